/*
 * Answers which window and which output have sway's focus by asking sway over its IPC socket, each
 * question on a new connection bounded by its own deadline. The focused window is found by a walk
 * of the GET_TREE reply and handed to the X11 workspace to be matched to an application; the
 * focused output's rectangle comes from GET_OUTPUTS. On the main thread the output is answered
 * from the last answer kept in the shared Outputs, while refreshOutputs posts the real question to
 * a dedicated queue; a detached thread subscribed to workspace events sets off the same refresh.
 * Outputs and Listener are held by shared_ptr so the queued task and the listening thread may
 * outlive the object.
 */
#include "platform/linux/wayland/sway_workspace.h"

#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>
#include <utility>

#include "platform/app_resources.h"
#include "platform/json_member.h"
#include "platform/linux/wayland/sway_ipc.h"
#include "platform/log_sink.h"
#include "runtime/call_budget.h"

namespace zd {
namespace {

// Depth-first search: the first object with "focused" true that also carries a "pid" is the
// answer, so a focused node without a "pid" is passed over and its children are searched; "nodes"
// are searched before "floating_nodes". Non-objects and children members that are not arrays give
// nothing.
const nlohmann::json* findFocused(const nlohmann::json& node) {
    if (!node.is_object()) return nullptr;
    if (jsonMember<bool>(node, "focused") == true && node.contains("pid")) return &node;
    for (const char* key : {"nodes", "floating_nodes"}) {
        auto children = node.find(key);
        if (children == node.end() || !children->is_array()) continue;
        for (const auto& child : *children)
            if (const auto* found = findFocused(child)) return found;
    }
    return nullptr;
}

// The string member, or an empty string when jsonMember yields none.
std::string text(const nlohmann::json& object, const char* key) {
    return jsonMember<std::string>(object, key).value_or("");
}


}  // namespace

// State shared by the object, the queued refresh task and the listener: `last` is sway's latest
// output answer, `refreshing` marks a refresh task in flight and `again` asks that task for one
// more question. All three are read and written only under `mutex`.
struct SwayWorkspace::Outputs {
    explicit Outputs(BackendLogPtr log) : log(std::move(log)) {}
    const BackendLogPtr log;
    std::mutex mutex;
    std::optional<ScreenFrame> last;
    bool refreshing = false;
    bool again = false;
};

// The connection that listens for sway's events; shut down to end the listening thread, which
// never outlives the connection and is not waited for (sway may be stopped).
struct SwayWorkspace::Listener {
    // `events` points at the listening thread's own connection while it reads, so the destructor
    // can shut it down; `stopping`, under the same mutex, keeps a thread that reaches the lock
    // after the destructor from registering and reading.
    std::mutex mutex;
    bool stopping = false;
    SwayIpc* events = nullptr;
};

SwayWorkspace::SwayWorkspace(std::string socketPath, BackendLogPtr log)
    : socketPath_(std::move(socketPath)),
      log_(std::move(log)),
      thread_(TaskQueue::dedicated("com.zantiqdictation.sway")),
      outputs_(std::make_shared<Outputs>(log_)),
      listener_(std::make_shared<Listener>()) {
    // The first output question goes out at once, so an early focusedOutputFrame on the main
    // thread may already find an answer; the detached listener holds its own copies of the shared
    // state.
    refreshOutputs(socketPath_, outputs_, thread_);
    std::thread(listen, socketPath_, outputs_, thread_, listener_).detach();
}

SwayWorkspace::~SwayWorkspace() {
    // Under the listener's mutex, either the thread has not registered its connection yet and will
    // see `stopping`, or it has and shutdown ends its read loop; the thread is not joined.
    std::lock_guard lock(listener_->mutex);
    listener_->stopping = true;
    if (listener_->events) listener_->events->shutdown();
}

void SwayWorkspace::listen(std::string socketPath, std::shared_ptr<Outputs> outputs,
                           std::shared_ptr<TaskQueue> thread, std::shared_ptr<Listener> listener) {
    // The connection is made before the lock is taken, so a slow connect does not hold up the
    // destructor.
    SwayIpc events(socketPath);
    {
        std::lock_guard lock(listener->mutex);
        if (listener->stopping || !events.connected()) return;
        listener->events = &events;
    }
    // Only workspace events are subscribed, and each one, whatever its change, sets off a refresh;
    // a failed subscription ends the thread at once. The loop ends when read gives none, after
    // shutdown or when sway closes.
    auto reply = events.request(SwayIpc::subscribe, R"(["workspace"])");
    if (reply && SwayIpc::succeeded(*reply)) {
        while (auto message = events.read()) {
            if (message->type == SwayIpc::workspaceEvent) refreshOutputs(socketPath, outputs, thread);
        }
    }
    // Cleared before `events` goes out of scope, so the destructor never shuts down a connection
    // that is gone.
    std::lock_guard lock(listener->mutex);
    listener->events = nullptr;
}

std::optional<std::string> SwayWorkspace::ask(BackendLog& log, const std::string& socketPath, uint32_t type,
                                              const char* what) {
    const auto asked = SwayIpc::Clock::now();
    // Its own deadline: the answer naming the focused window decides what a paste's reads mean,
    // so a budget that other questions used up does not leave it none.
    const auto deadline = asked + questionLimit;
    SwayIpc ipc(socketPath, deadline);
    auto reply = ipc.request(type, "");
    // The timeout is logged only when the connection was made and the deadline has passed; a
    // failed connect returns none without a log. A reply still missing after 512 ms logs "within
    // 512 ms".
    if (!reply && ipc.connected() && SwayIpc::Clock::now() >= deadline)
        log.write(LogType::error, "sway did not answer the question for its " + std::string(what) + " within " +
                      std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(SwayIpc::Clock::now() - asked)
                                         .count()) +
                      " ms; it is taken as unanswered");
    return reply;
}

std::optional<ScreenFrame> SwayWorkspace::askOutputs(const std::string& socketPath, Outputs& outputs) {
    auto reply = ask(*outputs.log, socketPath, SwayIpc::getOutputs, "focused output");
    if (!reply) return std::nullopt;
    // A reply naming no usable output still overwrites `last` with none; only an unanswered
    // question leaves `last` as it was.
    auto frame = focusedOutput(*reply);
    std::lock_guard lock(outputs.mutex);
    outputs.last = frame;
    return frame;
}

void SwayWorkspace::refreshOutputs(const std::string& socketPath, const std::shared_ptr<Outputs>& outputs,
                                   const std::shared_ptr<TaskQueue>& thread) {
    {
        // At most one refresh task runs at a time: requests that come while it runs only set
        // `again`, and however many came, they lead to one further question.
        std::lock_guard lock(outputs->mutex);
        // The question under way may have gone out before what is to be refreshed changed: one
        // more follows it.
        if (outputs->refreshing) {
            outputs->again = true;
            return;
        }
        outputs->refreshing = true;
    }
    // The task owns a shared_ptr to the Outputs, so it can finish after the object is destroyed.
    // `again` is tested and `refreshing` cleared under one lock, so a request arriving after that
    // posts a new task.
    thread->post([socketPath, outputs] {
        for (;;) {
            (void)askOutputs(socketPath, *outputs);
            std::lock_guard lock(outputs->mutex);
            if (!std::exchange(outputs->again, false)) {
                outputs->refreshing = false;
                return;
            }
        }
    });
}

std::optional<SwayWorkspace::FocusedWindow> SwayWorkspace::focusedWindow(const std::string& tree) {
    // Parsing without exceptions: malformed text gives a discarded value, which findFocused
    // rejects as not an object.
    auto json = nlohmann::json::parse(tree, nullptr, false);
    const auto* node = findFocused(json);
    if (!node) return std::nullopt;
    FocusedWindow window;
    // A missing pid becomes 0, which activeWindowPid rejects.
    window.pid = jsonMember<int>(*node, "pid").value_or(0);
    // A native Wayland window gives its app_id as both class and instance; "window_properties"
    // replaces both, each empty if missing.
    window.windowClass = window.windowInstance = text(*node, "app_id");
    if (const auto* properties = jsonObjectMember(*node, "window_properties")) {
        window.windowClass = text(*properties, "class");
        window.windowInstance = text(*properties, "instance");
    }
    return window;
}

std::optional<ScreenFrame> SwayWorkspace::focusedOutput(const std::string& outputs) {
    auto json = nlohmann::json::parse(outputs, nullptr, false);
    if (!json.is_array()) return std::nullopt;
    // The first focused output decides: one without a rect, or with a width or height of zero or
    // less, gives none instead of looking further. A rect {x 1920, y 0, width 2560, height 1440}
    // gives that frame; a missing width reads as 0 and so gives none.
    for (const auto& output : json) {
        if (!output.is_object() || jsonMember<bool>(output, "focused") != true) continue;
        const auto* rect = jsonObjectMember(output, "rect");
        if (!rect) return std::nullopt;
        ScreenFrame frame{jsonMember<int>(*rect, "x").value_or(0), jsonMember<int>(*rect, "y").value_or(0),
                          jsonMember<int>(*rect, "width").value_or(0), jsonMember<int>(*rect, "height").value_or(0)};
        if (frame.width <= 0 || frame.height <= 0) return std::nullopt;
        return frame;
    }
    return std::nullopt;
}

std::optional<ScreenFrame> SwayWorkspace::focusedOutputFrame() {
    // The main thread never blocks on sway: it takes the kept answer (none before the first reply)
    // and asks for a fresh one; any other thread asks and waits up to questionLimit.
    if (TaskQueue::isMainThread()) {
        // sway's last answer; the question asked now is for the next caller.
        std::optional<ScreenFrame> last;
        {
            std::lock_guard lock(outputs_->mutex);
            last = outputs_->last;
        }
        refreshOutputs(socketPath_, outputs_, thread_);
        return last;
    }
    return askOutputs(socketPath_, *outputs_);
}

std::optional<RunningApplication> SwayWorkspace::activeApplication() {
    auto tree = ask(*log_, socketPath_, SwayIpc::getTree, "focused window");
    if (!tree) return std::nullopt;
    auto window = focusedWindow(*tree);
    if (!window) return std::nullopt;
    // Matching the window to a desktop entry is left to the X11 workspace.
    return entries_.applicationFor(window->pid, window->windowClass, window->windowInstance);
}

std::optional<int> SwayWorkspace::activeWindowPid() {
    auto tree = ask(*log_, socketPath_, SwayIpc::getTree, "focused window");
    if (!tree) return std::nullopt;
    auto window = focusedWindow(*tree);
    if (!window || window->pid <= 0) return std::nullopt;
    return window->pid;
}

std::optional<std::string> SwayWorkspace::desktopEntryPath(const std::string& bundleIdentifier) {
    return entries_.desktopEntryPath(bundleIdentifier);
}

std::optional<std::string> SwayWorkspace::desktopEntryName(const std::string& desktopEntryFile) { return entries_.desktopEntryName(desktopEntryFile); }

std::optional<AppIcon> SwayWorkspace::iconOfDesktopEntry(const std::string& path) { return entries_.iconOfDesktopEntry(path); }

}  // namespace zd
