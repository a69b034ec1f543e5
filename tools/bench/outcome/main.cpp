// zd_bench_outcome: where each dictation's words went. The real ZantiqDictation binary, signed in
// against the stand-in service, dictates into one target after another, quiet and with busy
// processes beside it; after each dictation the benchmark looks where the answer is: in the
// target, on the clipboard, among the kept recordings, and whether the program told the user.
// Run under the desktop services, in an X11 session or in a Wayland one (sway, GNOME, KDE), each
// pressing the hotkey its own way (see tools/bench/README.md).

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <atspi/atspi.h>
#include <gio/gio.h>

#include "bench_support.h"
#include "program_home.h"
#include "foundation/hotkey_preset.h"
#include "foundation/keychain.h"
#include "foundation/language.h"
#include "foundation/model.h"
#include "foundation/model_preset.h"
#include "foundation/settings_accessors.h"
#include "platform/app_resources.h"
#include "platform/desktop_session.h"
#include "platform/key_map.h"
#include "platform/key_poster.h"
#include "platform/linux/portal/remote_desktop_key_poster.h"
#include "platform/linux/wayland/virtual_keyboard_key_poster.h"
#include "platform/linux/wayland/wayland_connection.h"
#include "platform/settings.h"
#include "runtime/uuid.h"
#include "service/keychain_service.h"
#include "standin_server.h"

// Last: Xlib defines macros (Status, None) that the project's headers use as names.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

extern char** environ;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using namespace zd;

namespace {

std::string run(const std::string& command) {
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[512];
        while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
        ::pclose(pipe);
    }
    return out;
}

std::string trimmed(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
}

std::string envOr(const char* name, const char* fallback) {
    const char* v = std::getenv(name);
    return v && *v ? v : fallback;
}

// Run at every turn of a wait: what the session needs answered meanwhile (GNOME's question
// before the program's first keys).
std::function<void()> duringWaits;

bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
        if (duringWaits) duringWaits();
        if (done()) return true;
        std::this_thread::sleep_for(50ms);
    }
    return done();
}

// A program started without a shell, its output on a pipe.
struct Child {
    pid_t pid = -1;
    int out = -1;

    static Child spawn(const std::vector<std::string>& args, const std::string& errorLog = "/dev/null") {
        Child child;
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return child;
        std::vector<char*> argv;
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        posix_spawn_file_actions_addopen(&actions, 2, errorLog.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        if (posix_spawnp(&child.pid, argv[0], &actions, &attributes, argv.data(), environ) != 0) child.pid = -1;
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        child.out = fds[0];
        return child;
    }

    // Reads what the program wrote until `done` says it is enough, or the time is up.
    std::string readUntil(const std::function<bool(const std::string&)>& done, std::chrono::milliseconds limit) {
        std::string seen;
        const auto deadline = Clock::now() + limit;
        while (Clock::now() < deadline && !done(seen)) {
            pollfd p{out, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            char buffer[4096];
            const ssize_t n = ::read(out, buffer, sizeof buffer);
            if (n <= 0) break;
            seen.append(buffer, static_cast<std::size_t>(n));
        }
        return seen;
    }

    void end() {
        if (pid <= 0) return;
        ::kill(-pid, SIGCONT);
        ::kill(-pid, SIGTERM);
        for (int i = 0; i < 100 && ::waitpid(pid, nullptr, WNOHANG) == 0; ++i) std::this_thread::sleep_for(50ms);
        ::kill(-pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        if (out >= 0) ::close(out);
        pid = -1;
    }
};

std::size_t occurrences(const std::string& text, const std::string& words) {
    std::size_t count = 0;
    for (auto at = text.find(words); at != std::string::npos; at = text.find(words, at + words.size())) ++count;
    return count;
}

std::size_t linesWith(const fs::path& log, const std::string& words) {
    std::ifstream in(log);
    std::size_t count = 0;
    for (std::string line; std::getline(in, line);) count += line.find(words) != std::string::npos;
    return count;
}

std::size_t keptRecordings(const fs::path& folder) {
    std::size_t count = 0;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) count += entry.path().extension() == ".wav";
    return count;
}

enum class Session { x11, sway, gnome, kde };

Session currentSession() {
    const std::string name = envOr("ZD_SESSION", "x11");
    if (name == "sway") return Session::sway;
    if (name == "gnome") return Session::gnome;
    if (name == "kde") return Session::kde;
    return Session::x11;
}

std::string sessionName(Session session) {
    switch (session) {
    case Session::sway: return "sway";
    case Session::gnome: return "GNOME";
    case Session::kde: return "KDE";
    case Session::x11: break;
    }
    const std::string manager = envOr("ZD_WINDOW_MANAGER", "");
    return manager.empty() ? "X11 without a window manager" : "X11 with " + manager;
}

// The accessible tree of the desktop, read as a screen reader reads it.
namespace accessible {

// The first element below `node` (depth first) that `match` takes, referenced; none when none.
AtspiAccessible* find(AtspiAccessible* node, const std::function<bool(AtspiAccessible*)>& match, int depth = 0) {
    const int count = depth > 24 ? 0 : atspi_accessible_get_child_count(node, nullptr);
    for (int i = 0; i < count; ++i) {
        AtspiAccessible* child = atspi_accessible_get_child_at_index(node, i, nullptr);
        if (!child) continue;
        if (match(child)) return child;
        AtspiAccessible* below = find(child, match, depth + 1);
        g_object_unref(child);
        if (below) return below;
    }
    return nullptr;
}

std::string name(AtspiAccessible* node) {
    gchar* text = atspi_accessible_get_name(node, nullptr);
    std::string result = text ? text : "";
    g_free(text);
    return result;
}

bool has(AtspiAccessible* node, AtspiStateType state) {
    AtspiStateSet* states = atspi_accessible_get_state_set(node);
    const bool result = states && atspi_state_set_contains(states, state);
    if (states) g_object_unref(states);
    return result;
}

// The application of process `pid`, referenced; none while it has not joined the tree.
AtspiAccessible* application(pid_t pid) {
    AtspiAccessible* desktop = atspi_get_desktop(0);
    AtspiAccessible* found = nullptr;
    const int apps = atspi_accessible_get_child_count(desktop, nullptr);
    for (int i = 0; i < apps && !found; ++i) {
        AtspiAccessible* app = atspi_accessible_get_child_at_index(desktop, i, nullptr);
        if (!app) continue;
        if (static_cast<pid_t>(atspi_accessible_get_process_id(app, nullptr)) == pid) found = app;
        else g_object_unref(app);
    }
    g_object_unref(desktop);
    return found;
}

// The editable text of an application (mousepad's document), referenced.
AtspiAccessible* editableText(pid_t pid) {
    AtspiAccessible* app = application(pid);
    if (!app) return nullptr;
    AtspiAccessible* text = find(app, [](AtspiAccessible* node) {
        return atspi_accessible_get_role(node, nullptr) == ATSPI_ROLE_TEXT && has(node, ATSPI_STATE_EDITABLE);
    });
    g_object_unref(app);
    return text;
}

std::string textOf(AtspiAccessible* node) {
    AtspiText* text = atspi_accessible_get_text_iface(node);
    if (!text) return "";
    gchar* chars = atspi_text_get_text(text, 0, -1, nullptr);
    std::string result = chars ? chars : "";
    g_free(chars);
    g_object_unref(text);
    return result;
}

bool press(AtspiAccessible* node) {
    AtspiAction* action = atspi_accessible_get_action_iface(node);
    if (!action) return false;
    const bool done = atspi_action_do_action(action, 0, nullptr);
    g_object_unref(action);
    return done;
}

// GNOME's question before the program's first keys ("Remote desktop", from the desktop portal),
// answered as the user who allows it does: "Allow remote interaction" ticked, then Share.
// Whether it was shown and answered now.
bool allowRemoteControl() {
    AtspiAccessible* desktop = atspi_get_desktop(0);
    AtspiAccessible* dialog = nullptr;
    const int apps = atspi_accessible_get_child_count(desktop, nullptr);
    for (int i = 0; i < apps && !dialog; ++i) {
        AtspiAccessible* app = atspi_accessible_get_child_at_index(desktop, i, nullptr);
        if (!app) continue;
        if (name(app) == "xdg-desktop-portal-gnome")
            dialog = find(app, [](AtspiAccessible* node) {
                return atspi_accessible_get_role(node, nullptr) == ATSPI_ROLE_FRAME && name(node) == "Remote desktop";
            });
        g_object_unref(app);
    }
    g_object_unref(desktop);
    if (!dialog) return false;
    auto named = [](AtspiRole role, std::string label) {
        return [role, label](AtspiAccessible* node) {
            return atspi_accessible_get_role(node, nullptr) == role && name(node).find(label) != std::string::npos;
        };
    };
    AtspiAccessible* check = find(dialog, named(ATSPI_ROLE_CHECK_BOX, "Allow remote interaction"));
    AtspiAccessible* share = find(dialog, named(ATSPI_ROLE_PUSH_BUTTON, "Share"));
    bool done = false;
    if (check && share && press(check)) {
        for (int i = 0; i < 100 && !has(share, ATSPI_STATE_SENSITIVE); ++i) std::this_thread::sleep_for(50ms);
        done = press(share);
    }
    if (check) g_object_unref(check);
    if (share) g_object_unref(share);
    g_object_unref(dialog);
    return done;
}

}  // namespace accessible

// A keyboard on GNOME's seat, as every desktop a user sits at has one. Headless mutter's seat has
// none until some device sends a key: the first keys of the program's remote control would then
// make the keyboard, and reach no window (the programs bind their keyboard only once the seat
// offers one), so the first dictation of a session would go nowhere for a reason no user meets.
// A session of mutter's own remote-desktop interface, which asks nobody, sends one Shift and is
// kept for the whole run (the keyboard goes with it).
class SeatKeyboard {
public:
    SeatKeyboard() {
        bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        if (!bus_) return;
        GVariant* reply = call("/org/gnome/Mutter/RemoteDesktop", "org.gnome.Mutter.RemoteDesktop", "CreateSession",
                               nullptr, G_VARIANT_TYPE("(o)"));
        if (!reply) return;
        const gchar* path = nullptr;
        g_variant_get(reply, "(&o)", &path);
        session_ = path;
        g_variant_unref(reply);
        const char* iface = "org.gnome.Mutter.RemoteDesktop.Session";
        if (GVariant* started = call(session_.c_str(), iface, "Start", nullptr, nullptr)) g_variant_unref(started);
        for (const gboolean down : {gboolean{TRUE}, gboolean{FALSE}})
            if (GVariant* sent = call(session_.c_str(), iface, "NotifyKeyboardKeysym", g_variant_new("(ub)", 0xffe1u, down),
                                      nullptr))
                g_variant_unref(sent);
    }
    ~SeatKeyboard() {
        if (!session_.empty())
            if (GVariant* stopped = call(session_.c_str(), "org.gnome.Mutter.RemoteDesktop.Session", "Stop", nullptr, nullptr))
                g_variant_unref(stopped);
        if (bus_) g_object_unref(bus_);
    }
    SeatKeyboard(const SeatKeyboard&) = delete;
    SeatKeyboard& operator=(const SeatKeyboard&) = delete;

    bool works() const { return !session_.empty(); }

private:
    GVariant* call(const char* path, const char* iface, const char* method, GVariant* parameters, const GVariantType* type) {
        return g_dbus_connection_call_sync(bus_, "org.gnome.Mutter.RemoteDesktop", path, iface, method, parameters, type,
                                           G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    }

    GDBusConnection* bus_ = nullptr;
    std::string session_;
};

// The keys a user presses, each session's way: XTEST on X11; on sway a virtual keyboard, whose
// keys reach sway's bindings (the program's hotkey is one); on KDE the desktop portal's remote
// control, through KWin's own shortcuts; on GNOME, where the user binds `ZantiqDictation --toggle`
// as a custom shortcut, that command. Keys for an X11 window of a Wayland session (Return in
// xterm) go through XTEST, which reaches the Xwayland window that has the keyboard.
class Keys {
public:
    Keys(Session session, Display* display, const fs::path& home) : session_(session), display_(display) {
        if (session == Session::sway)
            poster_ = VirtualKeyboardKeyPoster::make(WaylandConnection::connect(DesktopSession::current().waylandDisplay));
        if (session == Session::kde) {
            fs::create_directories(home / "keys");
            poster_ = std::make_shared<RemoteDesktopKeyPoster>(std::make_shared<Settings>(home / "keys", "bench-keys"),
                                                               nullptr);
        }
    }

    bool works() const { return session_ == Session::x11 || session_ == Session::gnome || poster_; }

    void hotkey() {
        if (poster_) {
            poster_->postKeyStroke(KeyMap::keyCodeSpace, KeyMap::controlFlag);
        } else if (session_ == Session::gnome) {
            Child toggle = Child::spawn({ZD_PROGRAM, "--toggle"});
            ::waitpid(toggle.pid, nullptr, 0);
            ::close(toggle.out);
        } else {
            press({XK_Control_L, XK_space});
        }
    }

    void x11Return() { press({XK_Return}); }

private:
    void press(const std::vector<KeySym>& chord) {
        std::vector<KeyCode> codes;
        for (KeySym sym : chord) codes.push_back(XKeysymToKeycode(display_, sym));
        for (KeyCode code : codes) XTestFakeKeyEvent(display_, code, True, CurrentTime);
        XSync(display_, False);
        std::this_thread::sleep_for(30ms);
        for (auto it = codes.rbegin(); it != codes.rend(); ++it) XTestFakeKeyEvent(display_, *it, False, CurrentTime);
        XSync(display_, False);
    }

    Session session_;
    Display* display_;
    std::shared_ptr<KeyPoster> poster_;
};

// One target: how it starts, how many times the answer shows in it now, and whether the focused
// program is stopped right after the stop key (and runs again a few seconds later).
struct Target {
    std::string name;
    std::function<bool(Target&)> start;
    std::function<std::size_t(Target&, const std::string& answer)> shown;
    bool stopAfterStopKey = false;
    Child child;
    std::string window;  // an X11 window's id, where it is one
    fs::path file;
    AtspiAccessible* text = nullptr;

    // Gives the target the keyboard where the session lets a program do so: an X11 window by the
    // window manager's activation, any window of sway by its process. GNOME and KDE give a new
    // window the keyboard, and nothing here takes it away.
    void focus(Session session) const {
        if (session == Session::x11 && !window.empty())
            run("xdotool windowactivate --sync " + window + " >/dev/null 2>&1");
        else if (session == Session::sway && child.pid > 0)
            run("swaymsg '[pid=" + std::to_string(child.pid) + "] focus' >/dev/null 2>&1");
    }

    void end() {
        if (text) g_object_unref(text);
        text = nullptr;
        child.end();
        window.clear();
    }
};

std::string windowOf(pid_t pid, const std::string& name) {
    std::string window;
    waitUntil([&] {
        window = trimmed(run("xdotool search --onlyvisible --pid " + std::to_string(pid) + " --name '" + name +
                             "' 2>/dev/null | head -1"));
        return !window.empty();
    }, 60s);
    return window;
}

struct Cell {
    int arrivedQuiet = 0, falseAlarm = 0, keptAndTold = 0, lost = 0, twice = 0;
    // Dictations after which the target was found ended (crashed): it is started again, so that
    // the cell's later dictations meet a running target.
    int targetEnded = 0;
    // Of the false alarms, those that said the text may not have arrived (the program could not
    // tell), rather than that it did not.
    int unsure = 0;
};

std::string fileText(const fs::path& file) {
    std::ifstream in(file);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

int main(int argc, char** argv) {
    int dictations = 10;
    int busy = 8;
    std::string only;
    std::vector<bool> loads{false, true};
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i], value = argv[i + 1];
        if (a == "--dictations") dictations = std::max(1, std::atoi(value.c_str()));
        else if (a == "--busy") busy = std::max(0, std::atoi(value.c_str()));
        else if (a == "--targets") only = "," + value + ",";
        else if (a == "--loads" && (value == "quiet" || value == "busy" || value == "both"))
            loads = value == "quiet" ? std::vector<bool>{false} : value == "busy" ? std::vector<bool>{true} : loads;
        else {
            std::fprintf(stderr, "usage: zd_bench_outcome [--dictations N] [--busy N] [--loads quiet|busy|both] "
                                 "[--targets a,b,...]\n");
            return 2;
        }
    }
    const Session session = currentSession();
    const bool wayland = session != Session::x11;
    const fs::path model = ZD_SCRIPTED_MODEL;
    std::string answer;
    {
        std::ifstream in(fs::path(model).replace_extension(".txt"));
        std::ostringstream text;
        text << in.rdbuf();
        answer = trimmed(text.str());
    }
    if (answer.empty()) {
        std::fprintf(stderr, "no scripted model text next to %s; build zd_test_models\n", model.c_str());
        return 1;
    }

    std::optional<SeatKeyboard> seatKeyboard;
    if (session == Session::gnome && !seatKeyboard.emplace().works()) {
        std::fprintf(stderr, "mutter's remote-desktop interface gave the seat no keyboard\n");
        return 1;
    }

    // A home of the program's own, as the dictation benchmark makes it.
    const auto made = bench::makeProgramHome("zd-bench-outcome", model);
    if (!made) return 1;
    const fs::path home = made->home, dataHome = made->dataHome;
    const std::string speech = (home / "speech.wav").string();
    run("espeak-ng -w '" + speech + "' 'testing the dictation from end to end' 2>/dev/null");
    const fs::path kept = dataHome / "Zantiq Dictation" / "failed-recordings";

    // The targets. The Qt field is read by asking it (SIGUSR1: it prints its text), natively in a
    // Wayland session; mousepad by its document's accessible text; Chromium's text area names its
    // text in the window title; bash in xterm keeps each line typed at its prompt in its history
    // file (sent Return after each dictation; the words run as a command that is not found);
    // foot runs cat into a file, the terminal in non-canonical mode so that no Return is needed;
    // the others take no text. Chromium and xterm run on Xwayland in a Wayland session.
    auto qtShown = [](Target& t, const std::string& words) -> std::size_t {
        ::kill(t.child.pid, SIGUSR1);
        std::string seen = t.child.readUntil([](const std::string& s) {
            const auto header = s.rfind("text ");
            if (header == std::string::npos) return false;
            long edits = 0, size = 0;
            if (std::sscanf(s.c_str() + header, "text %ld %ld", &edits, &size) != 2) return false;
            const auto body = s.find('\n', header);
            return body != std::string::npos && s.size() >= body + 1 + static_cast<std::size_t>(size);
        }, 10s);
        return occurrences(seen.substr(seen.rfind("text ") == std::string::npos ? 0 : seen.rfind("text ")), words);
    };
    auto startQt = [wayland](Target& t) {
        setenv("QT_QPA_PLATFORM", wayland ? "wayland" : "xcb", 1);
        t.child = Child::spawn({ZD_TEXT_TARGET, "--widget", "text", "--title", "Outcome target"});
        unsetenv("QT_QPA_PLATFORM");
        if (t.child.readUntil([](const std::string& s) { return s.find("ready") != std::string::npos; }, 30s)
                .find("ready") == std::string::npos)
            return false;
        if (!wayland) t.window = windowOf(t.child.pid, "Outcome target");
        return wayland || !t.window.empty();
    };
    auto startBrowser = [&](const std::string& page) {
        return [&, page](Target& t) {
            t.child = Child::spawn({"chromium", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                                    "--disable-background-networking", "--disable-component-update", "--disable-sync",
                                    "--ozone-platform=x11", "--force-renderer-accessibility",
                                    "--user-data-dir=" + (home / ("chromium-" + t.name)).string(), "--app=" + page});
            t.window = windowOf(t.child.pid, "^ready");
            if (t.window.empty()) return false;
            t.focus(session);
            std::this_thread::sleep_for(2s);
            return true;
        };
    };
    auto takesNothing = [](Target&, const std::string&) -> std::size_t { return 0; };
    Keys* keysForTargets = nullptr;  // set once the keys are made, before any target starts
    std::vector<Target> targets;
    targets.push_back({"Qt field", startQt, qtShown});
    targets.push_back({"Qt field stopped after the stop key", startQt, qtShown, true});
    targets.push_back({"mousepad",
                       [&](Target& t) {
                           t.file = home / ("notes-" + UUID::uuidString() + ".txt");
                           std::ofstream(t.file).close();
                           t.child = Child::spawn({"mousepad", t.file.string()}, (home / "mousepad.log").string());
                           waitUntil([&] { return (t.text = accessible::editableText(t.child.pid)) != nullptr; }, 60s);
                           if (!t.text) return false;
                           if (!wayland) t.window = windowOf(t.child.pid, "notes");
                           std::this_thread::sleep_for(1s);
                           return true;
                       },
                       [](Target& t, const std::string& words) -> std::size_t {
                           return occurrences(accessible::textOf(t.text), words);
                       }});
    targets.push_back({"bash in xterm",
                       [&](Target& t) {
                           t.file = home / "bash-history";
                           std::ofstream(t.file).close();
                           t.child = Child::spawn({"xterm", "-title", "Outcome bash", "-e", "env",
                                                   "HISTFILE=" + t.file.string(), "HISTCONTROL=", "HISTSIZE=10000",
                                                   "PROMPT_COMMAND=history -a", "PS1=$ ", "bash", "--norc",
                                                   "--noprofile", "-i"});
                           t.window = windowOf(t.child.pid, "Outcome bash");
                           std::this_thread::sleep_for(1s);  // the prompt
                           return !t.window.empty();
                       },
                       [&](Target& t, const std::string& words) -> std::size_t {
                           t.focus(session);
                           keysForTargets->x11Return();
                           std::this_thread::sleep_for(500ms);
                           return occurrences(fileText(t.file), words);
                       }});
    if (wayland && !run("command -v foot").empty())
        targets.push_back({"foot running cat",
                           [&](Target& t) {
                               t.file = home / "foot.txt";
                               const fs::path ready = home / "foot-ready";
                               fs::remove(ready);
                               std::ofstream(t.file).close();
                               t.child = Child::spawn({"foot", "sh", "-c",
                                                       "stty -icanon -echo; : >'" + ready.string() + "'; exec cat >>'" +
                                                           t.file.string() + "'"},
                                                      (home / "foot.log").string());
                               if (waitUntil([&] { return fs::exists(ready); }, 60s)) return true;
                               std::fprintf(stderr, "foot: %s\n", fileText(home / "foot.log").c_str());
                               return false;
                           },
                           [](Target& t, const std::string& words) -> std::size_t {
                               return occurrences(fileText(t.file), words);
                           }});
    targets.push_back({"xmessage (takes no text)", [](Target& t) {
                           t.child = Child::spawn({"xmessage", "-title", "Outcome message", "A message"});
                           t.window = windowOf(t.child.pid, "Outcome message");
                           return !t.window.empty();
                       },
                       takesNothing});
    targets.push_back({"Chromium text area",
                       startBrowser("data:text/html,<title>ready</title><textarea autofocus "
                                    "oninput=\"document.title='ready '+this.value\"></textarea>"),
                       [](Target& t, const std::string& words) -> std::size_t {
                           return occurrences(run("xdotool getwindowname " + t.window), words);
                       }});
    targets.push_back({"Chromium page without a field",
                       startBrowser("data:text/html,<title>ready</title><p>A paragraph of text.</p>"), takesNothing});

    Child program = Child::spawn({ZD_PROGRAM}, (home / "program.log").string());
    const fs::path programLog = home / "program.log";
    if (!waitUntil([&] { return linesWith(programLog, "Ready to dictate") > 0 || ::waitpid(program.pid, nullptr, WNOHANG) != 0; },
                   120s) ||
        linesWith(programLog, "Ready to dictate") == 0) {
        std::this_thread::sleep_for(8s);  // older logs say nothing: the splash and set-up take a few seconds
    }
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "no X display\n");
        return 1;
    }
    atspi_init();
    Keys keys(session, display, home);
    keysForTargets = &keys;
    if (!keys.works()) {
        std::fprintf(stderr, "no way to press keys in this session\n");
        return 1;
    }
    // The question comes once per session. It is looked for twice a second until it has been
    // answered, and not after: a walk of every application's tree at each turn of a wait would
    // load the accessibility bus, and the targets, that the program asks as well.
    if (session == Session::gnome)
        duringWaits = [answered = false, lastLook = Clock::time_point{}]() mutable {
            if (answered || Clock::now() - lastLook < 500ms) return;
            lastLook = Clock::now();
            answered = accessible::allowRemoteControl();
        };
    // The clipboard as the session's programs read it: on sway and KDE through Wayland, on X11 and
    // GNOME (where the program holds the Xwayland selection) through X11.
    const std::string readClipboard = session == Session::sway || session == Session::kde
                                          ? "timeout 10 wl-paste -n 2>/dev/null"
                                          : "timeout 10 xclip -selection clipboard -o 2>/dev/null";
    std::map<std::string, Cell> cells;
    std::vector<std::string> order;
    std::size_t dictated = 0;
    // What was seen of each counted dictation; whether the program told the user is read from its
    // log at the end, where each notice follows the dictation it is about: the program may decide
    // after the words showed (its waits for a late focus answer or read last seconds), when the
    // benchmark has gone on to the next dictation.
    struct Seen {
        Cell* cell;
        std::size_t dictation;  // its "Dictation timing" line, counted from 1
        bool arrived, kept, onClipboard;
    };
    std::vector<Seen> seen;
    // One dictation into `target`, counted in `cell` (none: a warm-up).
    auto dictate = [&](Target& target, const std::string& cellName, Cell* cell, int d) {
        target.focus(session);
        std::this_thread::sleep_for(300ms);
        const std::size_t shownBefore = target.shown(target, answer);
        const std::size_t toldBefore = linesWith(programLog, "Notification: ");
        const std::size_t keptBefore = keptRecordings(kept);
        keys.hotkey();
        if (!waitUntil([&] { return linesWith(programLog, "Recording started") > dictated; }, 30s)) {
            std::fprintf(stderr, "%s: the recording did not start\n", cellName.c_str());
            return;
        }
        std::this_thread::sleep_for(500ms);
        run("paplay --device=" + envOr("ZD_VMIC_FEED_SINK", "vmic_feed") + " '" + speech + "'");
        keys.hotkey();
        if (target.stopAfterStopKey) ::kill(target.child.pid, SIGSTOP);
        ++dictated;
        waitUntil([&] { return linesWith(programLog, "Dictation timing") >= dictated; }, 120s);
        if (target.stopAfterStopKey) {
            std::this_thread::sleep_for(4s);
            ::kill(target.child.pid, SIGCONT);
        }
        // The outcome: the words show, or the program tells (a target that never reads is told
        // after its read wait).
        // The target is asked twice a second: mousepad answers the benchmark's questions on the
        // thread that answers the program's, which it must not crowd out.
        auto lastAsked = Clock::time_point{};
        waitUntil([&] {
            if (linesWith(programLog, "Notification: ") > toldBefore) return true;
            if (Clock::now() - lastAsked < 500ms) return false;
            lastAsked = Clock::now();
            return target.shown(target, answer) > shownBefore;
        }, 20s);
        waitUntil([] { return false; }, 1500ms);  // a late notice, the restore
        const std::size_t shown = target.shown(target, answer);
        const bool arrived = shown > shownBefore;
        const bool told = linesWith(programLog, "Notification: ") > toldBefore;
        const bool keptNow = keptRecordings(kept) > keptBefore;
        const bool onClipboard = run(readClipboard).find(answer) != std::string::npos;
        std::printf("  %s, dictation %d: %s%s%s%s\n", cellName.c_str(), d + 1, arrived ? "arrived" : "not arrived",
                    told ? ", told" : "", keptNow ? ", kept" : "", onClipboard ? ", on the clipboard" : "");
        std::fflush(stdout);
        if (!cell) return;
        if (shown > shownBefore + 1) ++cell->twice;
        seen.push_back({cell, dictated, arrived, keptNow, onClipboard});
    };
    // A target that ended by itself (a crash) is said so and started again.
    auto restartIfEnded = [&](Target& target, const std::string& cellName, Cell& cell) {
        int status = 0;
        if (target.child.pid <= 0 || ::waitpid(target.child.pid, &status, WNOHANG) != target.child.pid) return true;
        const std::string how = WIFSIGNALED(status) ? "signal " + std::to_string(WTERMSIG(status))
                                                    : "exit status " + std::to_string(WEXITSTATUS(status));
        std::printf("  %s: the target ended (%s); started again\n", cellName.c_str(), how.c_str());
        std::fflush(stdout);
        ++cell.targetEnded;
        target.child.pid = -1;  // reaped
        if (target.child.out >= 0) ::close(target.child.out);
        target.child.out = -1;
        target.end();
        if (target.start(target)) return true;
        std::fprintf(stderr, "%s did not start again; the cell ends here\n", target.name.c_str());
        return false;
    };
    // A first dictation, not counted: the model's first load, and on GNOME the desktop's
    // question before the program's first keys, which the user answers once per session.
    if (Target& first = targets.front(); first.start(first)) {
        dictate(first, "warm-up", nullptr, 0);
        first.end();
    }
    // "--targets Qt,Chromium text" runs the targets whose name starts with one of the words given.
    const auto chosen = [&only](const std::string& name) {
        for (std::size_t from = 1; from < only.size();) {
            const std::size_t to = only.find(',', from);
            const std::string word = only.substr(from, to - from);
            if (!word.empty() && name.starts_with(word)) return true;
            from = to + 1;
        }
        return false;
    };
    for (const bool loaded : loads) {
        std::vector<Child> load;
        if (loaded)
            for (int i = 0; i < busy; ++i) load.push_back(Child::spawn({"sh", "-c", "while :; do :; done"}));
        for (Target& target : targets) {
            if (!only.empty() && !chosen(target.name)) continue;
            const std::string cellName = target.name + (loaded ? ", " + std::to_string(busy) + " busy" : ", quiet");
            if (!target.start(target)) {
                std::fprintf(stderr, "%s did not start; left out\n", target.name.c_str());
                target.end();
                continue;
            }
            order.push_back(cellName);
            for (int d = 0; d < dictations; ++d) {
                dictate(target, cellName, &cells[cellName], d);
                if (!restartIfEnded(target, cellName, cells[cellName])) break;
            }
            target.end();
        }
        for (auto& child : load) child.end();
    }
    XCloseDisplay(display);

    // The last dictation's decision may still be pending: the program waits up to 10 s after the
    // paste keys for a read.
    if (!seen.empty()) std::this_thread::sleep_for(12s);
    struct Said {
        int told = 0, unsure = 0, kept = 0;
    };
    std::vector<Said> said;  // by "Dictation timing" line
    {
        std::ifstream in(programLog);
        for (std::string line; std::getline(in, line);) {
            if (line.find("Dictation timing") != std::string::npos) said.emplace_back();
            else if (said.empty()) continue;
            else if (line.find("Notification: ") != std::string::npos) {
                ++said.back().told;
                said.back().unsure += line.find("Notification: Text may not have been pasted") != std::string::npos;
            } else if (line.find("Undelivered dictation kept at") != std::string::npos) ++said.back().kept;
        }
    }
    for (const Seen& s : seen) {
        const Said what = s.dictation >= 1 && s.dictation <= said.size() ? said[s.dictation - 1] : Said{};
        const bool told = what.told > 0;
        Cell& cell = *s.cell;
        if (s.arrived) ++(told ? cell.falseAlarm : cell.arrivedQuiet);
        else if (told && (s.kept || what.kept > 0 || s.onClipboard)) ++cell.keptAndTold;
        else ++cell.lost;
        if (s.arrived && what.unsure > 0) ++cell.unsure;
    }

    std::printf("outcome, %d dictations per cell (session: %s)\n", dictations, sessionName(session).c_str());
    std::printf("| session | target, load | arrived, quiet | arrived, told (false alarm) | not arrived, told and kept | lost |\n");
    std::printf("|---|---|---|---|---|---|\n");
    for (const auto& name : order) {
        const Cell& c = cells[name];
        const std::string falseAlarms =
            std::to_string(c.falseAlarm) + (c.unsure ? " (" + std::to_string(c.unsure) + " \"may not\")" : "");
        std::printf("| %s | %s | %d | %s | %d | %d |%s\n", sessionName(session).c_str(), name.c_str(), c.arrivedQuiet,
                    falseAlarms.c_str(), c.keptAndTold, c.lost,
                    (std::string(c.twice ? " (" + std::to_string(c.twice) + " pasted twice)" : "") +
                     (c.targetEnded ? " (the target crashed " + std::to_string(c.targetEnded) + "x)" : ""))
                        .c_str());
    }
    std::fflush(stdout);
    program.end();
    (void)KeychainService(bench::sessionKeychain()).clearTokens();
    made->server->stop();
    // ZD_BENCH_KEEP=1 keeps the program's home, its log among it, to see why a cell went as it did.
    if (envOr("ZD_BENCH_KEEP", "") == "1") {
        std::printf("kept: %s\n", home.c_str());
        std::fflush(stdout);
    } else {
        std::error_code ec;
        fs::remove_all(home, ec);
    }
    std::_Exit(0);
}
