#include "platform/linux/x11/x11_workspace.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <filesystem>
#include <fstream>

#include "platform/linux/xdg/desktop_entry.h"
#include "platform/linux/x11/x11_display.h"

namespace zd {
namespace {

// A 32-bit property holding one value of `type` (XA_WINDOW, XA_CARDINAL); 0 when it is missing or
// of another form.
unsigned long singleValueProperty(Display* display, Window window, Atom property, Atom type) {
    Atom actualType;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    unsigned long result = 0;
    if (XGetWindowProperty(display, window, property, 0, 1, False, type, &actualType, &format, &count, &after,
                           &data) == Success && data) {
        // Xlib hands 32-bit items over as longs.
        if (actualType == type && format == 32 && count == 1) result = *reinterpret_cast<unsigned long*>(data);
        XFree(data);
    }
    return result;
}

Window windowProperty(Display* display, Window window, Atom property) {
    return static_cast<Window>(singleValueProperty(display, window, property, XA_WINDOW));
}

long cardinalProperty(Display* display, Window window, Atom property) {
    return static_cast<long>(singleValueProperty(display, window, property, XA_CARDINAL));
}

bool classHint(Display* display, Window window, std::string& instance, std::string& cls) {
    XClassHint hint{};
    if (!XGetClassHint(display, window, &hint)) return false;
    if (hint.res_name) instance = hint.res_name;
    if (hint.res_class) cls = hint.res_class;
    if (hint.res_name) XFree(hint.res_name);
    if (hint.res_class) XFree(hint.res_class);
    return true;
}

// The client window holding the input focus: the focus window itself or its nearest ancestor with a
// WM_CLASS (toolkits put the focus on an inner window).
Window focusedClient(Display* display) {
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(display, &focus, &revert);
    Window root = DefaultRootWindow(display);
    for (int depth = 0; focus != 0 && focus != PointerRoot && focus != root && depth < 64; ++depth) {
        std::string instance, cls;
        if (classHint(display, focus, instance, cls)) return focus;
        Window rootReturn = 0, parent = 0, *children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(display, focus, &rootReturn, &parent, &children, &count)) break;
        if (children) XFree(children);
        focus = parent;
    }
    return 0;
}

std::string readFirstLine(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

std::string executableName(int pid) {
    if (pid <= 0) return {};
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
    if (!ec) return exe.filename().string();
    return readFirstLine("/proc/" + std::to_string(pid) + "/comm");
}

std::optional<std::string> nonEmpty(const std::string& s) {
    if (s.empty()) return std::nullopt;
    return s;
}

// Whether the owner of the primary selection is `top` or one of its descendants (terminals own
// the selection with an inner window).
bool ownsPrimarySelection(Display* display, Window top) {
    Window owner = XGetSelectionOwner(display, XA_PRIMARY);
    for (int depth = 0; owner != 0 && depth < 64; ++depth) {
        if (owner == top) return true;
        Window rootReturn = 0, parent = 0, *children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(display, owner, &rootReturn, &parent, &children, &count)) break;
        if (children) XFree(children);
        if (owner == rootReturn) break;
        owner = parent;
    }
    return false;
}

}  // namespace

X11Workspace::X11Workspace() = default;

X11Workspace::~X11Workspace() = default;

// The connection, opened on first use and again after the display went away.
Display* X11Workspace::display() {
    display_ = connection_.get();
    return display_;
}

std::optional<RunningApplication> X11Workspace::activeApplication() {
    std::lock_guard lock(mutex_);
    if (!display()) return std::nullopt;
    // The active window may vanish between two requests; such errors only mean "no answer".
    X11ErrorTrap trap(display_);
    Window root = DefaultRootWindow(display_);
    Window active = windowProperty(display_, root, XInternAtom(display_, "_NET_ACTIVE_WINDOW", False));
    if (active == 0) active = focusedClient(display_);
    std::optional<RunningApplication> result;
    if (active != 0) {
        const int pid = static_cast<int>(cardinalProperty(display_, active, XInternAtom(display_, "_NET_WM_PID", False)));
        std::string instance, cls;
        classHint(display_, active, instance, cls);
        RunningApplication app = describe(pid, cls, instance);
        app.holdsPrimarySelection = ownsPrimarySelection(display_, active);
        result = app;
    }
    return result;
}

RunningApplication X11Workspace::describe(int pid, const std::string& cls, const std::string& instance) {
    RunningApplication app;
    app.pid = pid;
    std::string exe = executableName(pid);
    Match entry = matchEntry(cls, instance, exe);
    app.bundleIdentifier = entry.id;
    app.desktopEntryFile = entry.path;
    app.localizedName = entry.localizedName;
    app.isTerminal = entry.isTerminal;
    app.windowClass = nonEmpty(cls);
    app.windowInstance = nonEmpty(instance);
    app.executableName = nonEmpty(exe);
    if (!app.localizedName) app.localizedName = nonEmpty(cls);
    if (!app.localizedName) app.localizedName = nonEmpty(exe);
    return app;
}

RunningApplication X11Workspace::applicationFor(int pid, const std::string& wmClass, const std::string& wmInstance) {
    std::lock_guard lock(mutex_);
    return describe(pid, wmClass, wmInstance);
}

std::optional<int> X11Workspace::activeWindowPid() {
    std::lock_guard lock(mutex_);
    if (!display()) return std::nullopt;
    long pid = 0;
    {
        X11ErrorTrap trap(display_);  // the window may vanish meanwhile
        Window active = windowProperty(display_, DefaultRootWindow(display_),
                                       XInternAtom(display_, "_NET_ACTIVE_WINDOW", False));
        pid = active != 0 ? cardinalProperty(display_, active, XInternAtom(display_, "_NET_WM_PID", False)) : 0;
    }
    if (pid <= 0) return std::nullopt;
    return static_cast<int>(pid);
}

X11Workspace::Match X11Workspace::matchEntry(const std::string& wmClass, const std::string& wmInstance,
                                             const std::string& executable) {
    constexpr auto kLifetime = std::chrono::seconds(10);
    const auto now = std::chrono::steady_clock::now();
    const auto key = std::make_tuple(wmClass, wmInstance, executable);
    if (auto it = matches_.find(key); it != matches_.end() && now - it->second.found < kLifetime) return it->second;
    Match match;
    match.found = now;
    if (auto entry = DesktopEntry::findForWindow(wmClass, wmInstance, executable)) {
        match.id = nonEmpty(entry->id);
        match.path = nonEmpty(entry->path);
        match.localizedName = nonEmpty(entry->localizedName);
        match.isTerminal = entry->isTerminalEmulator();
    }
    if (matches_.size() > 64) matches_.clear();
    matches_[key] = match;
    return match;
}

std::optional<std::string> X11Workspace::desktopEntryPath(const std::string& bundleIdentifier) {
    auto entry = DesktopEntry::findById(bundleIdentifier);
    if (!entry) return std::nullopt;
    return entry->path;
}

std::optional<std::string> X11Workspace::desktopEntryName(const std::string& desktopEntryFile) {
    auto entry = DesktopEntry::load(desktopEntryFile, std::filesystem::path(desktopEntryFile).stem().string());
    if (!entry) return std::nullopt;
    return nonEmpty(entry->name);
}

std::optional<AppIcon> X11Workspace::iconOfDesktopEntry(const std::string& path) {
    auto entry = DesktopEntry::load(path, std::filesystem::path(path).stem().string());
    if (!entry || entry->icon.empty()) return std::nullopt;
    return AppIcon{entry->icon};
}

}  // namespace zd
