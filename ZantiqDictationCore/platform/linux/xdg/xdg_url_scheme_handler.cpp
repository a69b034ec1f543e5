#include "platform/linux/xdg/xdg_url_scheme_handler.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/file_system.h"
#include "platform/linux/xdg/desktop_entry.h"
#include "platform/linux/system/program_output.h"
#include "platform/linux/xdg/xdg_autostart_login_item.h"

extern char** environ;

namespace zd {

namespace fs = std::filesystem;

namespace {

fs::path defaultDataHome() {
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg && fs::path(xdg).is_absolute()) return xdg;
    const char* home = std::getenv("HOME");
    return fs::path(home && *home ? home : "/") / ".local" / "share";
}

fs::path runningExecutable() {
    std::error_code ec;
    fs::path path = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : path;
}

bool validScheme(const std::string& scheme) {
    if (scheme.empty() || !std::isalpha(static_cast<unsigned char>(scheme[0]))) return false;
    for (unsigned char c : scheme)
        if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return false;
    return true;
}

// The Exec value for the executable. A path of plain characters goes in as it is: the generic
// xdg-open takes the first blank-separated word of Exec as the program and does not unquote it.
std::optional<std::string> execFor(const fs::path& executable) {
    const std::string& path = executable.native();
    bool plain = !path.empty();
    for (unsigned char c : path)
        if (!std::isalnum(c) && std::string_view("/._+-,@").find(static_cast<char>(c)) == std::string_view::npos)
            plain = false;
    if (plain) return path;
    return XdgAutostartLoginItem::execValue(executable);
}

bool sameFile(const fs::path& a, const fs::path& b) {
    std::error_code ec;
    return fs::equivalent(a, b, ec) && !ec;
}

}  // namespace

std::shared_ptr<URLSchemeHandler> URLSchemeHandler::shared() {
    static auto instance = std::make_shared<XdgURLSchemeHandler>();
    return instance;
}

XdgURLSchemeHandler::XdgURLSchemeHandler() : XdgURLSchemeHandler(defaultDataHome(), runningExecutable()) {}

XdgURLSchemeHandler::XdgURLSchemeHandler(fs::path dataHome, fs::path executable)
    : dataHome_(std::move(dataHome)), executable_(std::move(executable)) {}

fs::path XdgURLSchemeHandler::entryPath() const {
    return dataHome_ / "applications" / (std::string(kEntryId) + ".desktop");
}

std::optional<fs::path> XdgURLSchemeHandler::programOf(const std::string& exec) {
    // The first word of Exec, with the desktop-entry quoting undone.
    std::string program;
    std::size_t i = 0;
    while (i < exec.size() && exec[i] == ' ') ++i;
    if (i < exec.size() && exec[i] == '"') {
        for (++i; i < exec.size() && exec[i] != '"'; ++i) {
            if (exec[i] == '\\' && i + 1 < exec.size()) ++i;
            program += exec[i];
        }
    } else {
        for (; i < exec.size() && exec[i] != ' ' && exec[i] != '\t'; ++i) program += exec[i];
    }
    if (program.empty()) return std::nullopt;
    std::error_code ec;
    auto runnable = [&ec](const fs::path& p) { return fs::is_regular_file(p, ec) && ::access(p.c_str(), X_OK) == 0; };
    if (program.find('/') != std::string::npos) {
        if (fs::path(program).is_absolute() && runnable(program)) return fs::path(program);
        return std::nullopt;
    }
    const char* pathVariable = std::getenv("PATH");
    std::stringstream dirs(pathVariable ? pathVariable : "/usr/local/bin:/usr/bin:/bin");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        if (dir.empty()) continue;
        const fs::path candidate = fs::path(dir) / program;
        if (runnable(candidate)) return candidate;
    }
    return std::nullopt;
}

URLSchemeHandler::Outcome XdgURLSchemeHandler::ensureRegistered(const std::string& scheme) {
    if (!validScheme(scheme) || executable_.empty()) return Outcome::failed;
    std::string lowered = scheme;
    for (auto& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const std::string mimeType = "x-scheme-handler/" + lowered;
    const std::string ourId = std::string(kEntryId) + ".desktop";

    const auto current = programOutput({"xdg-mime", "query", "default", mimeType});
    if (!current) return Outcome::failed;  // no xdg-utils
    if (!current->empty()) {
        std::string id = *current;
        if (id.size() > 8 && id.ends_with(".desktop")) id.resize(id.size() - 8);
        const auto entry = DesktopEntry::findById(id);
        const auto program = entry ? programOf(entry->exec) : std::nullopt;
        // Listed in the cache as well: the desktop portal, which browsers hand the scheme's links
        // to, offers only the handlers the cache lists.
        if (program && sameFile(*program, executable_))
            return listInMimeCache(mimeType, *current) ? Outcome::alreadyRegistered : Outcome::failed;
        // Another copy that still exists keeps the scheme; one whose program is gone is replaced.
        if (program) {
            (void)listInMimeCache(mimeType, *current);
            return Outcome::ownedByAnotherCopy;
        }
    }

    const auto exec = execFor(executable_);
    if (!exec) return Outcome::failed;
    std::error_code ec;
    fs::create_directories(entryPath().parent_path(), ec);
    if (ec) return Outcome::failed;
    std::ostringstream entry;
    entry << "[Desktop Entry]\n"
          << "Type=Application\n"
          << "Name=Zantiq Dictation\n"
          << "Comment=Receives the sign-in of Zantiq Dictation\n"
          << "Exec=" << *exec << " %u\n"
          << "Icon=com.zantiqdictation.ZantiqDictation\n"
          << "Terminal=false\n"
          << "NoDisplay=true\n"
          << "StartupNotify=false\n"
          << "MimeType=" << mimeType << ";\n";
    if (!FileSystem::writeReplacing(entryPath(), entry.str())) return Outcome::failed;
    if (!programOutput({"xdg-mime", "default", ourId, mimeType})) return Outcome::failed;
    const auto now = programOutput({"xdg-mime", "query", "default", mimeType});
    if (!now || *now != ourId || !listInMimeCache(mimeType, ourId)) return Outcome::failed;
    return Outcome::registered;
}

bool XdgURLSchemeHandler::listInMimeCache(const std::string& mimeType, const std::string& desktopId) const {
    // The file update-desktop-database writes: a [MIME Cache] group of "type=id;id;..." lines. The
    // entry goes first on its type's line; every other line and group is kept as it was.
    const fs::path cache = dataHome_ / "applications" / "mimeinfo.cache";
    std::vector<std::string> lines;
    {
        std::ifstream in(cache);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
    }
    std::size_t group = lines.size();
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (lines[i] == "[MIME Cache]") group = i;
    if (group == lines.size()) {
        lines.insert(lines.begin(), "[MIME Cache]");
        group = 0;
    }
    std::size_t end = group + 1;
    while (end < lines.size() && !lines[end].starts_with('[')) ++end;
    std::optional<std::size_t> found;
    for (std::size_t i = group + 1; i < end; ++i)
        if (lines[i].starts_with(mimeType + "=")) found = i;
    std::vector<std::string> ids{desktopId};
    if (found) {
        std::stringstream listed(lines[*found].substr(mimeType.size() + 1));
        for (std::string id; std::getline(listed, id, ';');)
            if (!id.empty() && id != desktopId) ids.push_back(id);
    }
    std::string line = mimeType + "=";
    for (const auto& id : ids) line += id + ";";
    if (found && lines[*found] == line) return true;
    if (found)
        lines[*found] = line;
    else
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(end), line);

    std::error_code ec;
    fs::create_directories(cache.parent_path(), ec);
    std::string text;
    for (const auto& l : lines) text += l + '\n';
    return FileSystem::writeReplacing(cache, text).has_value();
}

}  // namespace zd
