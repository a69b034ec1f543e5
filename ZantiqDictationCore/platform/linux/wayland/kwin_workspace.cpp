#include "platform/linux/wayland/kwin_workspace.h"

#include <gio/gio.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "platform/app_resources.h"
#include "platform/json_member.h"
#include "platform/log_sink.h"
#include "platform/unique_fd.h"
#include "runtime/call_budget.h"

namespace zd {
namespace {

constexpr const char* kKWin = "org.kde.KWin";
constexpr const char* kReportPath = "/com/zantiqdictation/ActiveWindow";
constexpr const char* kReportInterface = "com.zantiqdictation.ActiveWindow";
constexpr guint kAnswerLimitMs = 500;
constexpr int kCallLimitMs = 1000;

const char* const kReportXml =
    "<node><interface name='com.zantiqdictation.ActiveWindow'>"
    "<method name='Report'><arg type='s' name='window' direction='in'/></method>"
    "</interface></node>";

// Runs inside KWin: the active window (activeWindow from Plasma 6 on, activeClient before), its
// process, class and instance, and the whole area of its output, sent back as JSON.
std::string scriptFor(const std::string& busName) {
    return "(function () {\n"
           "  const w = workspace.activeWindow || workspace.activeClient;\n"
           "  const a = w ? workspace.clientArea(KWin.FullScreenArea, w) : null;\n"
           "  const report = w ? {pid: w.pid, windowClass: String(w.resourceClass),\n"
           "    windowInstance: String(w.resourceName), output: a ? {x: Math.round(a.x), y: Math.round(a.y),\n"
           "    width: Math.round(a.width), height: Math.round(a.height)} : null} : null;\n"
           "  callDBus('" + busName + "', '" + kReportPath + "', '" + kReportInterface +
           "', 'Report', JSON.stringify(report));\n"
           "})();\n";
}

GVariant* callKWin(GDBusConnection* bus, const std::string& path, const char* interface, const char* method,
                   GVariant* parameters, const GVariantType* reply) {
    return g_dbus_connection_call_sync(bus, kKWin, path.c_str(), interface, method, parameters, reply,
                                       G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallLimitMs, nullptr, nullptr);
}

void unloadScript(GDBusConnection* bus, const std::string& name) {
    if (GVariant* done = callKWin(bus, "/Scripting", "org.kde.kwin.Scripting", "unloadScript",
                                  g_variant_new("(s)", name.c_str()), nullptr))
        g_variant_unref(done);
}

// Loads the script under `name`, runs it, and unloads it again; false when KWin would not.
bool runScript(GDBusConnection* bus, const std::string& file, const std::string& name) {
    unloadScript(bus, name);  // left over from a question that was cut short
    GVariant* loaded = callKWin(bus, "/Scripting", "org.kde.kwin.Scripting", "loadScript",
                                g_variant_new("(ss)", file.c_str(), name.c_str()), G_VARIANT_TYPE("(i)"));
    if (!loaded) return false;
    gint32 id = -1;
    g_variant_get(loaded, "(i)", &id);
    g_variant_unref(loaded);
    bool ran = false;
    if (id >= 0) {
        // The script's object: under /Scripting from Plasma 6 on, at the root before.
        for (const std::string& path : {"/Scripting/Script" + std::to_string(id), "/" + std::to_string(id)}) {
            if (GVariant* done = callKWin(bus, path, "org.kde.kwin.Script", "run", nullptr, nullptr)) {
                g_variant_unref(done);
                ran = true;
                break;
            }
        }
    }
    unloadScript(bus, name);
    return ran;
}

// A question in flight: the bus name KWin holds now, and its script's report once it came.
struct Question {
    std::string kwin;
    std::optional<std::string> report;
};

// The unique name that owns KWin's well-known name on `bus`, or empty.
std::string ownerOfKWin(GDBusConnection* bus) {
    GVariant* owner = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "GetNameOwner", g_variant_new("(s)", kKWin),
                                                  G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, kCallLimitMs, nullptr,
                                                  nullptr);
    if (!owner) return {};
    const gchar* name = nullptr;
    g_variant_get(owner, "(&s)", &name);
    std::string result = name ? name : "";
    g_variant_unref(owner);
    return result;
}

// Takes the report only from KWin itself: any program of the session can call this object.
void handleReport(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar*,
                  GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto* question = static_cast<Question*>(data);
    if (!sender || question->kwin != sender) {
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.AccessDenied",
                                                   "Only KWin reports the active window");
        return;
    }
    const gchar* text = nullptr;
    g_variant_get(parameters, "(&s)", &text);
    question->report = text ? text : "";
    g_dbus_method_invocation_return_value(invocation, nullptr);
}

// Asks KWin for its active window on a connection of its own, whose calls are dispatched in
// `context` (this thread's default while it runs). The script's report, or none.
std::optional<std::string> askKWin(GMainContext* context) {
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!address) return std::nullopt;
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address,
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    g_free(address);
    if (!bus) return std::nullopt;

    Question question{ownerOfKWin(bus), std::nullopt};
    if (question.kwin.empty()) {
        g_dbus_connection_close_sync(bus, nullptr, nullptr);
        g_object_unref(bus);
        return std::nullopt;
    }
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kReportXml, nullptr);
    static const GDBusInterfaceVTable vtable = {handleReport, nullptr, nullptr, {}};
    const guint object = node ? g_dbus_connection_register_object(bus, kReportPath, node->interfaces[0], &vtable,
                                                                   &question, nullptr, nullptr)
                              : 0;
    std::string file = std::string(g_get_tmp_dir()) + "/zantiqdictation-kwin-XXXXXX.js";
    UniqueFd fd(object ? mkstemps(file.data(), 3) : -1);
    if (fd) {
        const std::string script = scriptFor(g_dbus_connection_get_unique_name(bus));
        const bool written = write(fd.get(), script.data(), script.size()) == static_cast<ssize_t>(script.size());
        fd.reset();
        const std::string name = "zantiqdictation-active-window-" + std::to_string(getpid());
        if (written && runScript(bus, file, name)) {
            bool late = false;
            GSource* limit = g_timeout_source_new(kAnswerLimitMs);
            g_source_set_callback(limit, [](gpointer flag) -> gboolean {
                *static_cast<bool*>(flag) = true;
                return G_SOURCE_REMOVE;
            }, &late, nullptr);
            g_source_attach(limit, context);
            while (!question.report && !late) g_main_context_iteration(context, TRUE);
            g_source_destroy(limit);
            g_source_unref(limit);
        }
        std::remove(file.c_str());
    }
    if (object) g_dbus_connection_unregister_object(bus, object);
    if (node) g_dbus_node_info_unref(node);
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
    return question.report;
}

}  // namespace

std::optional<KWinWorkspace::ActiveWindow> KWinWorkspace::activeWindowIn(const std::string& report) {
    const auto json = nlohmann::json::parse(report, nullptr, false);
    if (!json.is_object()) return std::nullopt;
    ActiveWindow window;
    window.pid = jsonMember<int>(json, "pid").value_or(0);
    window.windowClass = jsonMember<std::string>(json, "windowClass").value_or("");
    window.windowInstance = jsonMember<std::string>(json, "windowInstance").value_or("");
    if (const auto* area = jsonObjectMember(json, "output")) {
        ScreenFrame frame{jsonMember<int>(*area, "x").value_or(0), jsonMember<int>(*area, "y").value_or(0),
                          jsonMember<int>(*area, "width").value_or(0), jsonMember<int>(*area, "height").value_or(0)};
        if (frame.width > 0 && frame.height > 0) window.output = frame;
    }
    return window;
}

namespace {

// One question on the KWin thread, with a main context of its own for its connection's calls.
std::optional<std::string> askOnThisThread() {
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    auto answer = askKWin(context);
    // Whatever the closed connection still had queued here.
    while (g_main_context_iteration(context, FALSE)) {
    }
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
    return answer;
}


}  // namespace

// The question under way, shared by every caller that comes while it is.
struct KWinWorkspace::Question {
    std::mutex mutex;
    std::condition_variable answered;
    bool done = false;
    std::optional<std::string> report;
    std::chrono::steady_clock::time_point asked = std::chrono::steady_clock::now();
};

KWinWorkspace::KWinWorkspace(BackendLogPtr log)
    : log_(std::move(log)), thread_(TaskQueue::dedicated("com.zantiqdictation.kwin")) {}

KWinWorkspace::~KWinWorkspace() = default;

std::shared_ptr<KWinWorkspace::Question> KWinWorkspace::ask() {
    std::lock_guard lock(mutex_);
    if (pending_) {
        // Its thread marks it done under its own lock.
        std::lock_guard questionLock(pending_->mutex);
        if (!pending_->done) return pending_;
    }
    auto question = pending_ = std::make_shared<Question>();
    thread_->post([question, last = last_, log = log_] {
        auto report = askOnThisThread();
        if (report) {
            std::lock_guard lock(last->mutex);
            last->report = report;
        }
        {
            std::lock_guard lock(question->mutex);
            question->report = std::move(report);
            question->done = true;
        }
        question->answered.notify_all();
        const auto took = std::chrono::steady_clock::now() - question->asked;
        if (took > questionLimit)
            log->write(LogType::error, "KWin answered the question for its active window after " +
                    std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()) +
                    " ms; the late answer is kept for the next question only");
    });
    return question;
}

std::optional<std::string> KWinWorkspace::report() {
    std::shared_ptr<Question> question = ask();
    if (TaskQueue::isMainThread()) {
        // The main thread does not wait: KWin's last answer, the question just asked being for
        // the callers after it.
        std::lock_guard lock(last_->mutex);
        return last_->report;
    }
    // Its own deadline: the answer naming the active window decides what a paste's reads mean,
    // so a budget that other questions used up does not leave it none.
    const auto deadline = std::chrono::steady_clock::now() + questionLimit;
    std::unique_lock lock(question->mutex);
    if (!question->answered.wait_until(lock, deadline, [&] { return question->done; })) {
        lock.unlock();
        log_->write(LogType::error, "KWin (org.kde.KWin) did not answer the question for its active window within " +
                std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                                      question->asked)
                                   .count()) +
                " ms; it is taken as unanswered");
        return std::nullopt;
    }
    return question->report;
}

std::optional<RunningApplication> KWinWorkspace::activeApplication() {
    const auto answer = report();
    if (!answer) return entries_.activeApplication();
    const auto window = activeWindowIn(*answer);
    if (!window) return std::nullopt;
    return entries_.applicationFor(window->pid, window->windowClass, window->windowInstance);
}

std::optional<int> KWinWorkspace::activeWindowPid() {
    const auto answer = report();
    if (!answer) return entries_.activeWindowPid();
    const auto window = activeWindowIn(*answer);
    if (!window || window->pid <= 0) return std::nullopt;
    return window->pid;
}

std::optional<ScreenFrame> KWinWorkspace::focusedOutputFrame() {
    const auto answer = report();
    const auto window = answer ? activeWindowIn(*answer) : std::nullopt;
    return window ? window->output : std::nullopt;
}

std::optional<std::string> KWinWorkspace::desktopEntryPath(const std::string& bundleIdentifier) {
    return entries_.desktopEntryPath(bundleIdentifier);
}

std::optional<std::string> KWinWorkspace::desktopEntryName(const std::string& desktopEntryFile) { return entries_.desktopEntryName(desktopEntryFile); }

std::optional<AppIcon> KWinWorkspace::iconOfDesktopEntry(const std::string& path) { return entries_.iconOfDesktopEntry(path); }

}  // namespace zd
