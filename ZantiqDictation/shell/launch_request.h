#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zd {

// What the desktop's launcher gave a start of the program to bring a window forward with: the
// startup-notification id (X11, it carries the launch's time), the activation token (Wayland) and
// the X server's time when the start began. Each is empty (0) when the launch had none.
struct ActivationHint {
    std::string startupId;
    std::string activationToken;
    std::uint32_t userTime = 0;
    bool operator==(const ActivationHint&) const = default;
};

// One start of the program, as its command line and environment give it: the action asked for,
// the sign-in callback addresses among its arguments, and how it may bring a window forward. The
// first start carries it out itself; a later one hands it to the running instance, encoded as
// text (one "key=value" a line, ended by an empty line). Any thread.
struct LaunchRequest {
    enum class Action {
        // No option: a plain start opens the program's window, one with only callbacks does nothing more.
        open,
        toggle,       // --toggle: start or stop a dictation, as the recording hotkey does
        cancel,       // --cancel: cancel the dictation under way, as Escape does
        preferences,  // --preferences
        setup,        // --setup: the setup wizard
        quit,         // --quit
        help,         // --help: print the usage and exit; never handed on
    };

    Action action = Action::open;
    std::vector<std::string> callbacks;
    ActivationHint activation;

    bool operator==(const LaunchRequest&) const = default;

    // Reads the arguments after the program's name. An address on the callback scheme (compared
    // without case) is a sign-in callback. Anything else that is not one of the options, or a
    // second action, is refused with a message that names it. Qt's own options (-platform xcb,
    // --display=:1...) are accepted and left to Qt. Read with QCommandLineParser.
    static std::expected<LaunchRequest, std::string> parse(const std::vector<std::string>& arguments,
                                                           std::string_view callbackScheme);
    // The option's name on the command line ("--toggle"), "" for open.
    static std::string_view optionName(Action action);
    // The text --help prints and a refused command line ends with.
    static std::string usage(std::string_view program);

    // Whether a start with this action launches the program when none runs; --quit and --cancel
    // have nothing to act on then.
    bool startsProgram() const { return action != Action::quit && action != Action::cancel && action != Action::help; }

    std::string encode() const;
    // None when the text is not a request (no action line, an unknown action); unknown keys are
    // skipped, so a newer sender is still understood.
    static std::optional<LaunchRequest> decode(std::string_view text);
};

}  // namespace zd
