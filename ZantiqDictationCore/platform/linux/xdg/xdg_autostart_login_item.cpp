#include "platform/linux/xdg/xdg_autostart_login_item.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string_view>
#include <system_error>

#include "platform/file_system.h"

namespace zd {

namespace fs = std::filesystem;

namespace {

Error posixError(int code, const std::string& what) {
    return Error(SystemError{std::error_code(code, std::generic_category()), what + ": " + std::strerror(code)});
}

Error posixError(const std::error_code& code, const std::string& what) {
    return Error(SystemError{code, what + ": " + code.message()});
}

fs::path defaultConfigHome() {
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg && fs::path(xdg).is_absolute()) {
        return xdg;
    }
    const char* home = std::getenv("HOME");
    return fs::path(home && *home ? home : "/") / ".config";
}

fs::path runningExecutable() {
    std::error_code ec;
    fs::path path = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : path;
}

std::string trim(const std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// The source folder of the build folder `build`, from its CMakeCache.txt; none when `build` is
// not a build folder.
std::optional<fs::path> sourceFolderOfBuild(const fs::path& build) {
    std::ifstream cache(build / "CMakeCache.txt");
    if (!cache) return std::nullopt;
    constexpr std::string_view key = "CMAKE_HOME_DIRECTORY:INTERNAL=";
    for (std::string line; std::getline(cache, line);) {
        if (line.starts_with(key)) return fs::path(line.substr(key.size()));
    }
    return fs::path();  // a build folder whose sources it does not name
}

}  // namespace

XdgAutostartLoginItem::XdgAutostartLoginItem()
    : XdgAutostartLoginItem(defaultConfigHome(), runningExecutable()) {}

XdgAutostartLoginItem::XdgAutostartLoginItem(fs::path configHome, fs::path executable, std::string desktopId)
    : configHome_(std::move(configHome)), executable_(std::move(executable)), desktopId_(std::move(desktopId)) {}

fs::path XdgAutostartLoginItem::entryPath() const {
    return configHome_ / "autostart" / (desktopId_ + ".desktop");
}

std::optional<std::string> XdgAutostartLoginItem::execValue(const fs::path& executable) {
    // Quoting rule of the Exec key: the argument goes in double quotes, with ", `, $ and \ escaped
    // by a backslash and % doubled; then the general string escaping doubles every backslash again.
    std::string quoted = "\"";
    for (const char c : executable.native()) {
        if (c == '\n' || c == '\r' || c == '\0') return std::nullopt;
        if (c == '"' || c == '`' || c == '$' || c == '\\') {
            quoted += '\\';
            quoted += c;
        } else if (c == '%') {
            quoted += "%%";
        } else {
            quoted += c;
        }
    }
    quoted += '"';
    std::string escaped;
    for (const char c : quoted) {
        if (c == '\\') escaped += "\\\\";
        else if (c == '\t') escaped += "\\t";
        else escaped += c;
    }
    return escaped;
}

std::expected<std::vector<std::string>, Error> XdgAutostartLoginItem::loginCommand(const fs::path& executable) {
    const fs::path build = executable.parent_path().parent_path();
    const auto source = sourceFolderOfBuild(build);
    if (!source) return std::vector<std::string>{executable.string()};
    const fs::path run = *source / "scripts" / "run";
    if (source->empty() || ::access(run.c_str(), X_OK) != 0) {
        return std::unexpected(posixError(ENOENT, "The program runs from the build folder " + build.string() +
                                                      ", whose sources have no scripts/run to start it with its "
                                                      "service stand-in at login"));
    }
    return std::vector<std::string>{run.string(), "--build-dir", build.string(), "--no-build"};
}

LoginItem::Status XdgAutostartLoginItem::status() const {
    std::ifstream in(entryPath());
    if (!in) return Status::notRegistered;
    bool inMainGroup = false;
    bool sawMainGroup = false;
    std::string line;
    while (std::getline(in, line)) {
        line = trim(line);
        if (line.empty() || line.front() == '#') continue;
        if (line.front() == '[') {
            inMainGroup = line == "[Desktop Entry]";
            sawMainGroup = sawMainGroup || inMainGroup;
            continue;
        }
        if (!inMainGroup) continue;
        const auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = trim(line.substr(0, eq));
        const std::string value = trim(line.substr(eq + 1));
        if ((key == "Hidden" && value == "true") || (key == "X-GNOME-Autostart-enabled" && value == "false")) {
            return Status::notRegistered;
        }
    }
    return sawMainGroup ? Status::enabled : Status::notRegistered;
}

std::expected<void, Error> XdgAutostartLoginItem::registerItem() {
    if (executable_.empty() || !executable_.is_absolute()) {
        return std::unexpected(posixError(ENOENT, "No absolute path of the program to start at login"));
    }
    const auto command = loginCommand(executable_);
    if (!command) return std::unexpected(command.error());
    std::string exec;
    for (const auto& argument : *command) {
        const auto quoted = execValue(argument);
        if (!quoted) return std::unexpected(posixError(EINVAL, "The program's path cannot be written into a desktop entry"));
        exec += (exec.empty() ? "" : " ") + *quoted;
    }
    std::error_code ec;
    fs::create_directories(entryPath().parent_path(), ec);
    if (ec) return std::unexpected(posixError(ec, "Cannot create " + entryPath().parent_path().string()));

    std::ostringstream entry;
    entry << "[Desktop Entry]\n"
          << "Type=Application\n"
          << "Name=Zantiq Dictation\n"
          << "Comment=Dictate into any application\n"
          << "Exec=" << exec << "\n";
    // A program that was removed (a purged package, a deleted checkout) is skipped by the
    // desktop instead of failing at every login. The value is a plain string, not quoted.
    if (const std::string& program = executable_.string(); program.find_first_of("\n\r") == std::string::npos)
        entry << "TryExec=" << program << "\n";
    entry << "Icon=com.zantiqdictation.ZantiqDictation\n"
          << "Terminal=false\n"
          << "StartupNotify=false\n"
          << "X-GNOME-Autostart-enabled=true\n";

    // Written beside the entry and renamed over it, so the session never reads half an entry and
    // a failed write leaves the previous registration as it was.
    return FileSystem::writeReplacing(entryPath(), entry.str());
}

std::expected<void, Error> XdgAutostartLoginItem::unregisterItem() {
    std::error_code ec;
    fs::remove(entryPath(), ec);  // absent already: nothing to do
    if (ec) return std::unexpected(posixError(ec, "Cannot remove " + entryPath().string()));
    return {};
}

std::shared_ptr<LoginItem> LoginItem::mainApp() {
    return std::make_shared<XdgAutostartLoginItem>();
}

}  // namespace zd
