/*
 * Turns the program's command line into a launch request and moves requests from a later start to
 * the running copy as short key=value text. Parsing uses Qt's parser with the program's options,
 * and it accepts and ignores Qt's own options. At most one distinct action option may be given,
 * and every positional argument must be a callback address. encode writes one line per field and a
 * closing blank line; decode reads up to that blank line and refuses a request whose action is
 * missing or unknown.
 */
#include "shell/launch_request.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <utility>

#include <QCommandLineOption>
#include <QCommandLineParser>

namespace zd {

namespace {

using Action = LaunchRequest::Action;

// kOptions is the single table behind the command-line names, the wire names and optionName. Open
// has no entry: it is what a start with no option asks for.
constexpr std::array<std::pair<Action, std::string_view>, 6> kOptions{{
    {Action::toggle, "--toggle"},
    {Action::cancel, "--cancel"},
    {Action::preferences, "--preferences"},
    {Action::setup, "--setup"},
    {Action::quit, "--quit"},
    {Action::help, "--help"},
}};

// The names on the wire: the options without their dashes, and "open".
std::string_view wireName(Action action) {
    // Open is handled first because its option name is empty, and substr(2) on an empty view would
    // throw std::out_of_range.
    if (action == Action::open) return "open";
    // For example, "--toggle" becomes "toggle".
    return LaunchRequest::optionName(action).substr(2);
}

std::optional<Action> actionOfWireName(std::string_view name) {
    if (name == "open") return Action::open;
    for (const auto& [action, option] : kOptions)
        if (action != Action::help && option.substr(2) == name) return action;
    return std::nullopt;
}

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
               // Each char is cast to unsigned char first, as std::tolower on a negative char is
               // undefined. "HTTPS:" thus matches "https:".
               return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
           });
}

// A value goes on one line: nothing that could end it or hide in it.
bool fitsOnALine(std::string_view value) {
    // parse refuses a callback that fails this, and encode leaves out any such value.
    return value.find_first_of("\r\n") == std::string_view::npos && value.find('\0') == std::string_view::npos;
}

}  // namespace

std::string_view LaunchRequest::optionName(Action action) {
    for (const auto& [candidate, option] : kOptions)
        if (candidate == action) return option;
    // An action with no kOptions entry, such as open, gets an empty name.
    return "";
}

std::string LaunchRequest::usage(std::string_view program) {
    // An empty program name falls back to the product's name.
    const std::string name(program.empty() ? "ZantiqDictation" : program);
    return "Usage: " + name + " [OPTION]\n"
           "Starts Zantiq Dictation, or hands the option to the copy that is already running.\n"
           "\n"
           "  --toggle       start or stop a dictation, as the recording hotkey does\n"
           "  --cancel       cancel the dictation under way, as Escape does\n"
           "  --preferences  open Preferences\n"
           "  --setup        open the setup wizard\n"
           "  --quit         quit the running copy\n"
           "  --help         show this text\n"
           "\n"
           "Without an option it opens Preferences, or the setup wizard while the setup is incomplete.\n";
}

std::expected<LaunchRequest, std::string> LaunchRequest::parse(const std::vector<std::string>& arguments,
                                                               std::string_view callbackScheme) {
    QCommandLineParser parser;
    // "-platform xcb" as Qt writes its own options; "-abc" is then one option, never three.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    for (const auto& [action, option] : kOptions) {
        QStringList names{QString::fromLatin1(option.substr(2))};
        // Help also answers to -h, which optionNames later reports as "h".
        if (action == Action::help) names.prepend("h");
        parser.addOption(QCommandLineOption(names));
    }
    // Qt's own options, which QApplication takes out of the arguments when it starts (later, as a
    // start that only hands its request over never starts it): accepted and left to Qt.
    static const char* const qtOptionsWithValue[] = {"platform", "platformpluginpath", "platformtheme", "plugin",
                                                     "qwindowgeometry", "qwindowtitle", "qwindowicon", "display",
                                                     "name", "title", "session", "style", "stylesheet"};
    static const char* const qtFlags[] = {"reverse", "widgetcount", "sync"};
    // These take a value, so "-platform xcb" does not leave "xcb" behind as a positional argument,
    // which would be refused.
    for (const char* name : qtOptionsWithValue) {
        QCommandLineOption option(QString::fromLatin1(name), {}, "value");
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }
    for (const char* name : qtFlags) {
        QCommandLineOption option(QString::fromLatin1(name));
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }

    // Qt's parser takes the first entry as the program name, so a fixed one is put in front.
    QStringList list{QStringLiteral("ZantiqDictation")};
    for (const auto& argument : arguments) list << QString::fromStdString(argument);
    if (!parser.parse(list)) {
        // Named as it was written, whatever the dashes.
        for (const QString& name : parser.unknownOptionNames())
            for (const auto& argument : arguments) {
                // Worked example: for "--verbose=1", dashes is 2, and the name runs to the '='
                // (position 9), giving substr(2, 7) = "verbose". Without '=', npos minus dashes
                // wraps and the rest is taken. Arguments with no dash, or only dashes, are
                // skipped.
                const auto dashes = argument.find_first_not_of('-');
                if (dashes >= 1 && dashes <= 2 && argument.substr(dashes, argument.find('=') - dashes) == name.toStdString())
                    return std::unexpected("unknown argument '" + argument + "'");
            }
        // Otherwise, as for a missing value, Qt's own message is returned.
        return std::unexpected(parser.errorText().toStdString());
    }

    LaunchRequest request;
    std::optional<std::string_view> chosen;
    // optionNames lists an option once per time it was given, so "--toggle --toggle" passes, while
    // "--toggle --quit" is refused.
    for (const QString& name : parser.optionNames()) {
        const std::string option = "--" + (name == "h" ? std::string("help") : name.toStdString());
        const auto known = std::find_if(kOptions.begin(), kOptions.end(), [&](const auto& o) { return o.second == option; });
        if (known == kOptions.end()) continue;  // Qt's
        if (chosen && *chosen != known->second)
            return std::unexpected("'" + std::string(*chosen) + "' and '" + option + "' cannot be given together");
        chosen = known->second;
        request.action = known->first;
    }
    // What is not an option is a sign-in callback: an address on the callback scheme.
    const std::string prefix = std::string(callbackScheme) + ":";
    for (const QString& positional : parser.positionalArguments()) {
        const std::string argument = positional.toStdString();
        // With an empty scheme no positional argument is accepted. With scheme "app",
        // "APP:done?x=1" is accepted.
        if (callbackScheme.empty() || !startsWithNoCase(argument, prefix))
            return std::unexpected("unknown argument '" + argument + "'");
        if (!fitsOnALine(argument)) return std::unexpected("a sign-in address with a line break in it");
        request.callbacks.push_back(argument);
    }
    return request;
}

std::string LaunchRequest::encode() const {
    // The action always comes first. For toggle with user time 42 the text is
    // "action=toggle\nuser-time=42\n\n", and the final empty line is what ends decode's reading.
    std::string out = "action=" + std::string(wireName(action)) + "\n";
    for (const auto& url : callbacks)
        if (fitsOnALine(url)) out += "callback=" + url + "\n";
    if (!activation.startupId.empty() && fitsOnALine(activation.startupId))
        out += "startup-id=" + activation.startupId + "\n";
    if (!activation.activationToken.empty() && fitsOnALine(activation.activationToken))
        out += "activation-token=" + activation.activationToken + "\n";
    // Zero means no user time and is not written.
    if (activation.userTime != 0) out += "user-time=" + std::to_string(activation.userTime) + "\n";
    return out + "\n";
}

std::optional<LaunchRequest> LaunchRequest::decode(std::string_view text) {
    LaunchRequest request;
    bool hasAction = false;
    while (!text.empty()) {
        const auto end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        // The last line may lack its newline, and then the loop ends after it.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        // An empty line ends the request, so anything after it is ignored.
        if (line.empty()) break;
        const auto equals = line.find('=');
        // A line without '=' is skipped, as is any key not handled below.
        if (equals == std::string_view::npos) continue;
        const std::string_view key = line.substr(0, equals);
        const std::string_view value = line.substr(equals + 1);
        if (key == "action") {
            const auto action = actionOfWireName(value);
            // An unknown action name refuses the whole request, not just the line; a later action
            // line overrides an earlier one.
            if (!action) return std::nullopt;
            request.action = *action;
            hasAction = true;
        } else if (key == "callback") {
            // Callbacks accumulate in order, while the other fields keep the last value given.
            request.callbacks.emplace_back(value);
        } else if (key == "startup-id") {
            request.activation.startupId = value;
        } else if (key == "activation-token") {
            request.activation.activationToken = value;
        } else if (key == "user-time") {
            std::uint32_t time = 0;
            const auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), time);
            // A user time that is not a whole unsigned 32-bit number is ignored and stays zero.
            // "12x" fails the end check, and "4294967296" is out of range.
            if (ec == std::errc() && ptr == value.data() + value.size()) request.activation.userTime = time;
        }
    }
    // A request with no valid action line is refused, even if it carries callbacks.
    if (!hasAction) return std::nullopt;
    return request;
}

}  // namespace zd
