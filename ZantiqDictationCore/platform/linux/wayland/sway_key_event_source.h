#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>

#include "platform/backend_log.h"
#include "platform/key_event_source.h"
#include "platform/linux/wayland/sway_config_bindings.h"
#include "platform/linux/wayland/sway_ipc.h"

namespace zd {

// Keys for the program on sway, which shows no program the keys of others: a grabbed key
// combination becomes a key binding of the compositor (added over its IPC socket, removed on
// ungrab and stop) whose command does nothing but name the key, and the compositor's
// announcement that the binding ran is delivered as the key's press and release. Keys that are
// not grabbed are not seen at all, and a modifier key alone cannot be taken this way.
//
// A binding sent over the IPC socket replaces the one of the same keys without a word, and
// removing it later would leave the key unbound until sway reloads its configuration. So a
// combination that the user's configuration binds is left to that binding: where it runs this
// program with --toggle or --cancel it does what the program's own binding would (grabbed),
// otherwise the grab reports it as the user's (boundByUser). A reload of sway's configuration
// drops every binding added over IPC: the combinations are bound again after each.
class SwayKeyEventSource final : public KeyEventSource {
public:
    SwayKeyEventSource(std::string socketPath, BackendLogPtr log);
    ~SwayKeyEventSource() override;

    std::expected<void, Failure> start(EventHandler onEvent, InvalidationHandler onInvalidated) override;
    void stop() override;
    bool isRunning() const override;
    Grab grabKey(uint16_t keyCode, uint64_t modifiers) override;
    void ungrabKey(uint16_t keyCode, uint64_t modifiers) override;
    bool observesOnlyGrabbedKeys() const override { return true; }
    void setLayoutHandler(LayoutHandler handler) override;
    // Right Ctrl tapped alone is bound by its symbol: a layout in use that puts another symbol on
    // that key starts no dictation (as read by SwayKeyboardLayout when the source started, and
    // again at each change of a keyboard's layout and each reload). Other combinations are bound
    // by their keys' places and work under every layout.
    std::optional<std::string> layoutProblem(uint16_t keyCode, uint64_t modifiers) override;

    // Sway's name of the combination ("Ctrl+Mod1+space"), with the flags its binding needs: Right
    // Ctrl tapped alone is "--release Control_R"; none for another modifier key alone or a key the
    // stored vocabulary does not know.
    static std::optional<std::string> bindingName(uint16_t keyCode, uint64_t modifiers);
    // The same combination by the key's place ("Mod1+65"), which sway's `bindcode` takes, so that
    // the binding holds the same keys under every layout (one whose space bar types another symbol
    // too); none for a modifier key alone, Right Ctrl tapped alone included: that one follows the
    // layout in use, as on X11 (bound by its symbol).
    static std::optional<std::string> bindingCode(uint16_t keyCode, uint64_t modifiers);
    // The command of the binding for the combination, and the combination back from it.
    static std::string bindingCommand(uint16_t keyCode, uint64_t modifiers);
    static std::optional<std::pair<uint16_t, uint64_t>> parseBindingCommand(const std::string& command);

    // What an event from the compositor asks of the source. Its JSON is the compositor's: members
    // of another type than sway's make it `unreadable` (logged and skipped), never an exception.
    struct Event {
        enum Kind { none, reload, keys, layout, unreadable } kind = none;
        std::pair<uint16_t, uint64_t> combination{};  // of `keys`
    };
    static Event eventOf(uint32_t type, const std::string& payload);

private:
    bool runCommand(const std::string& command);
    // Binds the combination unless the user's configuration does. Called with `mutex_` held.
    Grab bind(std::pair<uint16_t, uint64_t> combination, const std::string& name);
    void bindAgainAfterReload();
    // Reads the configuration sway loaded when it is not known yet. Called with `mutex_` held.
    void readConfig(SwayIpc& ipc);
    // Asks sway for its keyboards' layouts and tells the handler when what Right Ctrl does changed.
    void readLayout();
    // The command that removes the binding this source added for the combination.
    static std::string unbindCommand(std::pair<uint16_t, uint64_t> combination, const std::string& name);
    void listen(std::shared_ptr<SwayIpc> events, EventHandler onEvent, InvalidationHandler onInvalidated);

    std::string socketPath_;
    BackendLogPtr log_;
    mutable std::mutex mutex_;
    std::shared_ptr<SwayIpc> events_;
    std::thread thread_;
    bool running_ = false;
    std::string program_;  // this program's file name, as a binding's command names it
    std::map<std::pair<uint16_t, uint64_t>, std::string> wanted_;  // grabbed combination -> sway's name
    std::set<std::pair<uint16_t, uint64_t>> bound_;                // those this source bound itself
    // The bindings of the configuration sway loaded: read at the first bind, again after a reload.
    std::optional<SwayConfigBindings> userConfig_;
    LayoutHandler layoutHandler_;
    std::optional<std::string> rightCtrlProblem_;
};

}  // namespace zd
