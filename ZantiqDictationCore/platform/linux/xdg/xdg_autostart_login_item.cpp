#include "platform/linux/xdg/xdg_autostart_login_item.h"
#include "platform/user_folders.h"

#include <glib.h>

#include "platform/app_resources.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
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

fs::path runningExecutable() {
    std::error_code ec;
    fs::path path = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : path;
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
    : XdgAutostartLoginItem(UserFolders::configHome(), runningExecutable()) {}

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
    constexpr const char* kGroup = "Desktop Entry";
    GKeyFile* file = g_key_file_new();
    Status status = Status::notRegistered;
    if (g_key_file_load_from_file(file, entryPath().c_str(), G_KEY_FILE_NONE, nullptr) &&
        g_key_file_has_group(file, kGroup)) {
        GError* absent = nullptr;
        const bool hidden = g_key_file_get_boolean(file, kGroup, "Hidden", nullptr);
        const bool enabled = g_key_file_get_boolean(file, kGroup, "X-GNOME-Autostart-enabled", &absent) || absent;
        g_clear_error(&absent);
        status = hidden || !enabled ? Status::notRegistered : Status::enabled;
    }
    g_key_file_free(file);
    return status;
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

    constexpr const char* kGroup = "Desktop Entry";
    GKeyFile* entry = g_key_file_new();
    g_key_file_set_string(entry, kGroup, "Type", "Application");
    g_key_file_set_string(entry, kGroup, "Name", "Zantiq Dictation");
    g_key_file_set_string(entry, kGroup, "Comment", "Dictate into any application");
    g_key_file_set_value(entry, kGroup, "Exec", exec.c_str());  // quoted and escaped already
    // A program that was removed (a purged package, a deleted checkout) is skipped by the
    // desktop instead of failing at every login. The value is a plain string, not quoted.
    if (const std::string& program = executable_.string(); program.find_first_of("\n\r") == std::string::npos)
        g_key_file_set_string(entry, kGroup, "TryExec", program.c_str());
    g_key_file_set_string(entry, kGroup, "Icon", "com.zantiqdictation.ZantiqDictation");
    g_key_file_set_boolean(entry, kGroup, "Terminal", FALSE);
    g_key_file_set_boolean(entry, kGroup, "StartupNotify", FALSE);
    g_key_file_set_boolean(entry, kGroup, "X-GNOME-Autostart-enabled", TRUE);

    // Written beside the entry and renamed over it, so the session never reads half an entry and
    // a failed write leaves the previous registration as it was.
    gsize length = 0;
    gchar* text = g_key_file_to_data(entry, &length, nullptr);
    g_key_file_free(entry);
    const auto written = FileSystem::writeReplacing(entryPath(), std::string_view(text, length));
    g_free(text);
    return written;
}

std::expected<std::string, Error> XdgAutostartLoginItem::shellCommand() const {
    if (executable_.empty() || !executable_.is_absolute()) {
        return std::unexpected(posixError(ENOENT, "No absolute path of the program to start at login"));
    }
    const auto command = loginCommand(executable_);
    if (!command) return std::unexpected(command.error());
    std::string line;
    for (const auto& argument : *command) {
        if (argument.find_first_of("\n\r") != std::string::npos)
            return std::unexpected(posixError(EINVAL, "The program's path cannot be written into one command line"));
        line += (line.empty() ? "" : " ") + AppResources::shellWord(argument);
    }
    return line;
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
