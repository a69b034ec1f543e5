#include "platform/linux/x11/x11_display.h"

#include <QCoreApplication>

#include <X11/Xlib.h>
#include <X11/Xlibint.h>  // the connection's resource-id mask
#undef min
#undef max

#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <set>

namespace zd {
namespace {

std::mutex& registryMutex() {
    static auto* mutex = new std::mutex;
    return *mutex;
}
// A multiset: a display closed on one thread may have its address handed to a display another
// thread opens before the first one is taken out.
std::multiset<Display*>& registry() {
    static auto* displays = new std::multiset<Display*>;
    return *displays;
}
void unregister(Display* display) {
    std::lock_guard lock(registryMutex());
    if (const auto it = registry().find(display); it != registry().end()) registry().erase(it);
}
// The handler ours replaced last: Xlib's default, or Qt's when Qt connected first.
std::atomic<XIOErrorHandler> chainedHandler{nullptr};

int onIOError(Display* display) {
    {
        std::lock_guard lock(registryMutex());
        if (registry().contains(display)) return 0;  // the display's exit handler decides
    }
    const XIOErrorHandler chained = chainedHandler.load();
    return chained ? chained(display) : 0;
}

void ignoreLoss(Display*, void*) {}

// The error traps, by the connection they watch (the innermost one of each).
std::mutex& trapMutex() {
    static auto* mutex = new std::mutex;
    return *mutex;
}
std::map<Display*, X11ErrorTrap*>& traps() {
    static auto* map = new std::map<Display*, X11ErrorTrap*>;
    return *map;
}
// The error handler ours replaced last: Xlib's default, or Qt's.
std::atomic<XErrorHandler> chainedErrorHandler{nullptr};

int onError(Display* display, XErrorEvent* error);

void installErrorHandler() {
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    const XErrorHandler replaced = XSetErrorHandler(&onError);
    if (replaced != &onError) chainedErrorHandler.store(replaced);
}

// Qt's display plugin sets its own handlers while the application object is made; the
// application's start-up routines run after that.
void reinstallAfterQt() {
    X11Display::installIOErrorPolicy();
    installErrorHandler();
}

}  // namespace

// The trap's fields, for the handler.
struct X11ErrorTrapAccess {
    static bool record(Display* display, const XErrorEvent& error) {
        std::lock_guard lock(trapMutex());
        const auto it = traps().find(display);
        if (it == traps().end()) return false;
        X11ErrorTrap& trap = *it->second;
        if (trap.errors_++ == 0) trap.firstError_ = error.error_code;
        if (error.error_code == BadAccess) trap.accessDenied_ = true;
        return true;
    }
};

namespace {
int onError(Display* display, XErrorEvent* error) {
    if (X11ErrorTrapAccess::record(display, *error)) return 0;
    const XErrorHandler chained = chainedErrorHandler.load();
    return chained ? chained(display, error) : 0;
}
}  // namespace

void X11Display::initThreads() { XInitThreads(); }

unsigned long X11Display::clientOf(Display* display, unsigned long window) {
    return window & ~display->resource_mask;
}

X11ErrorTrap::X11ErrorTrap(Display* display) : display_(display) {
    installErrorHandler();
    std::lock_guard lock(trapMutex());
    X11ErrorTrap*& current = traps()[display];
    outer_ = current;
    current = this;
}

X11ErrorTrap::~X11ErrorTrap() {
    sync();
    std::lock_guard lock(trapMutex());
    if (outer_) traps()[display_] = outer_;
    else traps().erase(display_);
}

void X11ErrorTrap::sync() {
    if (display_) XSync(display_, False);
}

void X11ErrorTrap::clear() {
    std::lock_guard lock(trapMutex());
    errors_ = 0;
    firstError_ = 0;
    accessDenied_ = false;
}

Q_COREAPP_STARTUP_FUNCTION(reinstallAfterQt)

void X11Display::installIOErrorPolicy() {
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    const XIOErrorHandler replaced = XSetIOErrorHandler(&onIOError);
    if (replaced != &onIOError) chainedHandler.store(replaced);
}

Display* X11Display::open(LostHandler onLost, void* data) {
    static std::once_flag once;
    std::call_once(once, [] { installIOErrorPolicy(); });
    Display* display = XOpenDisplay(nullptr);
    if (!display) return nullptr;
    {
        std::lock_guard lock(registryMutex());
        registry().insert(display);
    }
    XSetIOErrorExitHandler(display, onLost ? onLost : &ignoreLoss, data);
    return display;
}

void X11Display::close(Display* display) {
    if (!display) return;
    XCloseDisplay(display);
    unregister(display);
}

void X11Display::abandon(Display* display) {
    if (!display) return;
    ::close(ConnectionNumber(display));
    unregister(display);
}

X11Connection::~X11Connection() {
    close();
}

Display* X11Connection::get(bool* opened) {
    if (opened) *opened = false;
    if (display_ && lost_) {
        X11Display::abandon(display_);
        display_ = nullptr;
    }
    if (!display_) {
        lost_ = false;
        display_ = X11Display::open([](Display*, void* flag) { *static_cast<bool*>(flag) = true; }, &lost_);
        if (display_ && opened) *opened = true;
    }
    return display_;
}

void X11Connection::close() {
    if (display_ && lost_) X11Display::abandon(display_);
    else X11Display::close(display_);
    display_ = nullptr;
    lost_ = false;
}

}  // namespace zd
