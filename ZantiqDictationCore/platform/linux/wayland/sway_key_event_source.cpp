#include "platform/linux/wayland/sway_key_event_source.h"

#include <xkbcommon/xkbcommon.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>

#include "platform/app_resources.h"
#include "platform/json_member.h"
#include "platform/key_map.h"
#include "platform/log_sink.h"
#include "platform/linux/wayland/sway_config_bindings.h"
#include "platform/linux/wayland/sway_keyboard_layout.h"
#include "platform/linux/wayland/us_keyboard.h"

namespace zd {
namespace {

// Sway's names of the modifiers, in the order it writes them ("Ctrl+Mod1+").
std::string modifierPrefix(uint64_t modifiers) {
    std::string out;
    const std::pair<uint64_t, const char*> parts[] = {{KeyMap::controlFlag, "Ctrl+"}, {KeyMap::shiftFlag, "Shift+"},
                                                      {KeyMap::optionFlag, "Mod1+"}, {KeyMap::commandFlag, "Mod4+"}};
    for (const auto& [flag, part] : parts) {
        if (modifiers & flag) out += part;
    }
    return out;
}

constexpr const char* kCommandPrefix = "nop zantiqdictation-key ";

// Grabs come from the main thread (Escape at every recording): a stopped or busy sway ends each
// of them unanswered by this deadline, the key then not grabbed.
constexpr std::chrono::milliseconds kQuestionLimit{500};
SwayIpc::Clock::time_point questionDeadline() { return SwayIpc::Clock::now() + kQuestionLimit; }

std::string thisProgram() {
    std::error_code error;
    return std::filesystem::read_symlink("/proc/self/exe", error).filename().string();
}

std::string stringField(const std::optional<std::string>& reply, const char* key) {
    if (!reply) return "";
    return jsonMember<std::string>(nlohmann::json::parse(*reply, nullptr, false), key).value_or("");
}

// What the configuration or the compositor gave that was left out.
void logIgnored(BackendLog& log, const std::string& what) { log.write(LogType::error, "sway: ignored " + what); }

}  // namespace

SwayKeyEventSource::SwayKeyEventSource(std::string socketPath, BackendLogPtr log)
    : socketPath_(std::move(socketPath)), log_(std::move(log)), program_(thisProgram()) {}

SwayKeyEventSource::~SwayKeyEventSource() { stop(); }

std::optional<std::string> SwayKeyEventSource::bindingName(uint16_t keyCode, uint64_t modifiers) {
    // Right Ctrl tapped on its own: a binding on its release, which sway runs only when no other
    // key went down while it was held (Right Ctrl+C stays a copy).
    if (keyCode == KeyMap::keyCodeFn && (modifiers & KeyMap::hotkeyModifierMask) == 0) return "--release Control_R";
    if (KeyMap::modifierFlagForKeyCode(keyCode) != 0) return std::nullopt;
    const auto keysym = KeyMap::keysymForKeyCode(keyCode);
    if (!keysym) return std::nullopt;
    char name[64];
    if (xkb_keysym_get_name(*keysym, name, sizeof name) <= 0) return std::nullopt;
    return modifierPrefix(modifiers) + name;
}

std::optional<std::string> SwayKeyEventSource::bindingCode(uint16_t keyCode, uint64_t modifiers) {
    // Right Ctrl tapped on its own is bound by its symbol, which sway looks up in the layout in
    // use at each press: a layout (or the second layout of several, once switched to) that puts
    // another symbol on that key (a slash, Hangul_Hanja) has no Right Ctrl, and the key types
    // what it types there instead of also starting a dictation.
    if (KeyMap::modifierFlagForKeyCode(keyCode) != 0 || keyCode == KeyMap::keyCodeFn) return std::nullopt;
    const auto code = UsKeyboard::xkbKeycode(keyCode);
    if (!code) return std::nullopt;
    return modifierPrefix(modifiers) + std::to_string(*code);
}

std::string SwayKeyEventSource::bindingCommand(uint16_t keyCode, uint64_t modifiers) {
    return kCommandPrefix + std::to_string(keyCode) + " " + std::to_string(modifiers & KeyMap::hotkeyModifierMask);
}

std::optional<std::pair<uint16_t, uint64_t>> SwayKeyEventSource::parseBindingCommand(const std::string& command) {
    const std::string prefix = kCommandPrefix;
    if (command.rfind(prefix, 0) != 0) return std::nullopt;
    std::istringstream in(command.substr(prefix.size()));
    unsigned long code = 0;
    unsigned long long modifiers = 0;
    if (!(in >> code >> modifiers) || code > 0xFFFF) return std::nullopt;
    return std::make_pair(static_cast<uint16_t>(code), static_cast<uint64_t>(modifiers));
}

SwayKeyEventSource::Event SwayKeyEventSource::eventOf(uint32_t type, const std::string& payload) {
    if (type != SwayIpc::workspaceEvent && type != SwayIpc::bindingEvent && type != SwayIpc::inputEvent) return {};
    const auto json = nlohmann::json::parse(payload, nullptr, false);
    const auto change = jsonMember<std::string>(json, "change");
    if (!change) return {.kind = Event::unreadable};
    // A keyboard came, went, got another keymap or switched to another of its layouts.
    if (type == SwayIpc::inputEvent)
        return {.kind = *change == "xkb_layout" || *change == "xkb_keymap" || *change == "added" || *change == "removed"
                            ? Event::layout
                            : Event::none};
    // Sway announces a reload of its configuration as a change of the workspaces.
    if (type == SwayIpc::workspaceEvent) return {.kind = *change == "reload" ? Event::reload : Event::none};
    if (*change != "run") return {};
    const auto* binding = jsonObjectMember(json, "binding");
    const auto command = binding ? jsonMember<std::string>(*binding, "command") : std::nullopt;
    if (!command) return {.kind = Event::unreadable};
    const auto combination = parseBindingCommand(*command);
    if (!combination) return {};  // a binding of the user's
    return {.kind = Event::keys, .combination = *combination};
}

bool SwayKeyEventSource::runCommand(const std::string& command) {
    SwayIpc ipc(socketPath_, questionDeadline());
    auto reply = ipc.request(SwayIpc::runCommand, command);
    return reply && SwayIpc::commandsSucceeded(*reply);
}

std::expected<void, KeyEventSource::Failure> SwayKeyEventSource::start(EventHandler onEvent,
                                                                      InvalidationHandler onInvalidated) {
    std::lock_guard lock(mutex_);
    if (running_) return {};
    auto events = std::make_shared<SwayIpc>(socketPath_);
    if (!events->connected()) return std::unexpected(Failure::noDisplay);
    auto reply = events->request(SwayIpc::subscribe, R"(["binding","workspace","input"])");
    if (!reply || !SwayIpc::succeeded(*reply)) {
        if (reply) logIgnored(*log_, "a reply to the subscription that is not sway's: " + reply->substr(0, 200));
        return std::unexpected(Failure::noContext);
    }
    events_ = events;
    running_ = true;
    thread_ = std::thread([this, events, onEvent = std::move(onEvent), onInvalidated = std::move(onInvalidated)] {
        listen(events, onEvent, onInvalidated);
    });
    // Combinations grabbed before the start are bound now.
    for (const auto& [combination, name] : wanted_) (void)bind(combination, name);
    SwayIpc ipc(socketPath_, questionDeadline());
    readConfig(ipc);
    if (const auto inputs = ipc.request(SwayIpc::getInputs, ""))
        rightCtrlProblem_ = SwayKeyboardLayout::rightCtrlProblem(*inputs, userConfig_ ? &*userConfig_ : nullptr);
    return {};
}

void SwayKeyEventSource::setLayoutHandler(LayoutHandler handler) {
    std::lock_guard lock(mutex_);
    layoutHandler_ = std::move(handler);
}

std::optional<std::string> SwayKeyEventSource::layoutProblem(uint16_t keyCode, uint64_t modifiers) {
    if (keyCode != KeyMap::keyCodeFn || (modifiers & KeyMap::hotkeyModifierMask) != 0) return std::nullopt;
    std::lock_guard lock(mutex_);
    return running_ ? rightCtrlProblem_ : std::nullopt;
}

void SwayKeyEventSource::readConfig(SwayIpc& ipc) {
    if (userConfig_) return;
    // Kept until sway reloads it; without an answer, asked again next time.
    const auto config = ipc.request(SwayIpc::getConfig, "");
    const std::string path = stringField(ipc.request(SwayIpc::getVersion, ""), "loaded_config_file_name");
    if (!config) return;
    userConfig_ = SwayConfigBindings::parse(stringField(config, "config"), path);
    for (const auto& what : userConfig_->ignored()) logIgnored(*log_, "in the configuration, " + what);
}

void SwayKeyEventSource::readLayout() {
    // Asked without the lock: a grab on the main thread does not wait for this answer.
    const auto inputs = SwayIpc(socketPath_, questionDeadline()).request(SwayIpc::getInputs, "");
    if (!inputs) return;
    LayoutHandler handler;
    {
        std::lock_guard lock(mutex_);
        if (!running_) return;
        if (!userConfig_) {
            SwayIpc ipc(socketPath_, questionDeadline());
            readConfig(ipc);
        }
        auto problem = SwayKeyboardLayout::rightCtrlProblem(*inputs, userConfig_ ? &*userConfig_ : nullptr);
        if (problem == rightCtrlProblem_) return;
        rightCtrlProblem_ = std::move(problem);
        handler = layoutHandler_;
    }
    if (handler) handler();
}

void SwayKeyEventSource::listen(std::shared_ptr<SwayIpc> events, EventHandler onEvent,
                                InvalidationHandler onInvalidated) {
    for (;;) {
        auto message = events->read();
        if (!message) break;
        const auto received = eventOf(message->type, message->payload);
        if (received.kind == Event::reload) {
            bindAgainAfterReload();
            readLayout();
            continue;
        }
        if (received.kind == Event::layout) {
            readLayout();
            continue;
        }
        if (received.kind == Event::unreadable) {
            logIgnored(*log_, "an event that is not sway's: " + message->payload.substr(0, 200));
            continue;
        }
        if (received.kind != Event::keys || !onEvent) continue;
        KeyEvent event;
        event.keyCode = received.combination.first;
        event.flags = received.combination.second;
        event.type = KeyEvent::keyDown;
        onEvent(event);
        event.type = KeyEvent::keyUp;
        onEvent(event);
    }
    bool wasRunning = false;
    {
        std::lock_guard lock(mutex_);
        wasRunning = running_;
    }
    // The compositor went away (not a stop()).
    if (wasRunning && onInvalidated) onInvalidated();
}

void SwayKeyEventSource::bindAgainAfterReload() {
    std::lock_guard lock(mutex_);
    if (!running_) return;
    bound_.clear();
    userConfig_.reset();
    for (const auto& [combination, name] : wanted_) (void)bind(combination, name);
}

void SwayKeyEventSource::stop() {
    std::thread thread;
    std::vector<std::string> bound;
    {
        std::lock_guard lock(mutex_);
        if (!running_) return;
        running_ = false;
        if (events_) events_->shutdown();
        events_.reset();
        thread = std::move(thread_);
        for (const auto& combination : bound_) bound.push_back(unbindCommand(combination, wanted_[combination]));
        bound_.clear();
    }
    if (thread.joinable() && thread.get_id() != std::this_thread::get_id()) thread.join();
    else if (thread.joinable()) thread.detach();
    for (const auto& command : bound) runCommand(command);
}

bool SwayKeyEventSource::isRunning() const {
    std::lock_guard lock(mutex_);
    return running_;
}

KeyEventSource::Grab SwayKeyEventSource::grabKey(uint16_t keyCode, uint64_t modifiers) {
    modifiers &= KeyMap::hotkeyModifierMask;
    auto name = bindingName(keyCode, modifiers);
    if (!name) return Grab::notGrabbable;
    std::lock_guard lock(mutex_);
    wanted_[{keyCode, modifiers}] = *name;
    if (!running_) return Grab::notGrabbable;
    return bind({keyCode, modifiers}, *name);
}

KeyEventSource::Grab SwayKeyEventSource::bind(std::pair<uint16_t, uint64_t> combination, const std::string& name) {
    if (bound_.contains(combination)) return Grab::grabbed;
    const auto code = bindingCode(combination.first, combination.second);
    {
        // What the configuration sway loaded binds in the mode it is in.
        SwayIpc ipc(socketPath_, questionDeadline());
        readConfig(ipc);
        std::string mode = stringField(ipc.request(SwayIpc::getBindingState, ""), "name");
        if (mode.empty()) mode = "default";
        // The user's binding of the same symbols, or of the same key codes, which ours would
        // replace.
        auto users = userConfig_ ? userConfig_->bindingReplacedBy(name, mode) : std::nullopt;
        if (!users && code && userConfig_) users = userConfig_->bindingReplacedBy(*code, mode, true);
        if (users) {
            for (const char* option : {"--toggle", "--cancel"})
                if (SwayConfigBindings::runsProgram(users->command, program_, option)) return Grab::grabbed;
            return Grab::boundByUser;
        }
    }
    const std::string binding = code ? "bindcode --no-repeat " + *code : "bindsym --no-repeat " + name;
    if (!runCommand(binding + " " + bindingCommand(combination.first, combination.second))) return Grab::notGrabbable;
    bound_.insert(combination);
    return Grab::grabbed;
}

std::string SwayKeyEventSource::unbindCommand(std::pair<uint16_t, uint64_t> combination, const std::string& name) {
    const auto code = bindingCode(combination.first, combination.second);
    return code ? "unbindcode " + *code : "unbindsym " + name;
}

void SwayKeyEventSource::ungrabKey(uint16_t keyCode, uint64_t modifiers) {
    modifiers &= KeyMap::hotkeyModifierMask;
    std::lock_guard lock(mutex_);
    auto found = wanted_.find({keyCode, modifiers});
    if (found == wanted_.end()) return;
    const std::string name = found->second;
    wanted_.erase(found);
    // Only a binding of this source's own: one of the user's stays.
    if (bound_.erase({keyCode, modifiers}) && running_) runCommand(unbindCommand({keyCode, modifiers}, name));
}

}  // namespace zd
