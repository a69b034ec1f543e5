#include "platform/linux/xdg/desktop_entry.h"

#include <glib.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <set>
#include <string_view>

#include "platform/user_folders.h"

namespace zd {
namespace {

namespace fs = std::filesystem;

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

// The program's file name from an Exec line: its first word, without path and without an env
// prefix ("env VAR=x program", "VAR=x program").
std::string execProgram(const std::string& exec) {
    gchar** argv = nullptr;
    if (!g_shell_parse_argv(exec.c_str(), nullptr, &argv, nullptr)) return {};
    std::string program;
    for (gchar** word = argv; word && *word; ++word) {
        if (std::string_view(*word) == "env" || std::string_view(*word).find('=') != std::string_view::npos) continue;
        program = fs::path(*word).filename().string();
        break;
    }
    g_strfreev(argv);
    return program;
}

template <class Visit>
void forEachEntry(Visit&& visit) {
    std::set<std::string> seen;
    for (const auto& dir : DesktopEntry::applicationDirectories()) {
        std::error_code ec;
        fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec);
        if (ec) continue;
        for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
            if (ec) break;
            const auto& path = it->path();
            if (path.extension() != ".desktop") continue;
            std::string id = fs::relative(path, dir, ec).string();
            if (ec) continue;
            id.resize(id.size() - std::string(".desktop").size());
            std::replace(id.begin(), id.end(), '/', '-');
            if (!seen.insert(id).second) continue;  // an earlier folder overrides
            if (auto entry = DesktopEntry::load(path.string(), id)) {
                if (visit(*entry)) return;
            }
        }
    }
}

}  // namespace

bool DesktopEntry::isTerminalEmulator() const {
    return std::find(categories.begin(), categories.end(), "TerminalEmulator") != categories.end();
}

std::optional<DesktopEntry> DesktopEntry::load(const std::string& path, const std::string& id) {
    // GKeyFile reads the file as GIO does (escapes, the name in the user's language), but not
    // through GDesktopAppInfo, which refuses an entry whose program is not on this process's PATH:
    // such an entry still names a running window's application.
    constexpr const char* kGroup = "Desktop Entry";
    GKeyFile* file = g_key_file_new();
    const auto text = [file](const char* key) {
        gchar* value = g_key_file_get_string(file, kGroup, key, nullptr);
        std::string out = value ? value : "";
        g_free(value);
        return out;
    };
    if (!g_key_file_load_from_file(file, path.c_str(), G_KEY_FILE_NONE, nullptr) || text("Type") != "Application") {
        g_key_file_free(file);
        return std::nullopt;
    }
    DesktopEntry entry;
    entry.id = id;
    entry.path = path;
    entry.name = text("Name");
    gchar* localized = g_key_file_get_locale_string(file, kGroup, "Name", nullptr, nullptr);
    entry.localizedName = localized && *localized ? localized : entry.name;
    g_free(localized);
    entry.icon = text("Icon");
    entry.exec = text("Exec");
    entry.startupWMClass = text("StartupWMClass");
    gchar** categories = g_key_file_get_string_list(file, kGroup, "Categories", nullptr, nullptr);
    for (gchar** item = categories; item && *item; ++item)
        if (**item) entry.categories.emplace_back(*item);
    g_strfreev(categories);
    entry.hidden = g_key_file_get_boolean(file, kGroup, "Hidden", nullptr) ||
                   g_key_file_get_boolean(file, kGroup, "NoDisplay", nullptr);
    g_key_file_free(file);
    return entry;
}

std::vector<std::string> DesktopEntry::applicationDirectories() {
    std::vector<std::string> dirs{(UserFolders::dataHome() / "applications").string()};
    for (const auto& dir : UserFolders::dataDirs()) dirs.push_back((dir / "applications").string());
    return dirs;
}

// GIO's own lookup by id (g_desktop_app_info_new) is not used: it keeps the folders and their
// entries for the life of the process, and misses an entry written since.
std::optional<DesktopEntry> DesktopEntry::findById(const std::string& id) {
    if (id.empty() || id.find('/') != std::string::npos || id == "." || id == "..") return std::nullopt;
    for (const auto& dir : applicationDirectories()) {
        // Ids map "-" back to subfolders; the plain file is by far the common case.
        std::string path = dir + "/" + id + ".desktop";
        if (fs::exists(path)) return load(path, id);
    }
    std::optional<DesktopEntry> found;
    forEachEntry([&](const DesktopEntry& entry) {
        if (entry.id != id) return false;
        found = entry;
        return true;
    });
    return found;
}

std::optional<DesktopEntry> DesktopEntry::findForWindow(const std::string& wmClass, const std::string& wmInstance,
                                                        const std::string& executableName) {
    // Exact file names first: "<class>.desktop", case-insensitively, then the instance.
    for (const auto& name : {wmClass, wmInstance}) {
        if (name.empty()) continue;
        if (auto entry = findById(name)) return entry;
        if (auto entry = findById(lower(name))) return entry;
    }
    std::optional<DesktopEntry> byWMClass, byFileName, byExec;
    const std::string cls = lower(wmClass), inst = lower(wmInstance), exe = lower(executableName);
    forEachEntry([&](const DesktopEntry& entry) {
        const std::string startup = lower(entry.startupWMClass);
        if (!startup.empty() && (startup == cls || startup == inst)) {
            byWMClass = entry;
            return true;
        }
        const std::string id = lower(entry.id);
        // Reverse-DNS ids end in the application's own name ("org.gnome.Terminal").
        auto lastSegment = id.substr(id.rfind('.') == std::string::npos ? 0 : id.rfind('.') + 1);
        if (!byFileName && ((!cls.empty() && lastSegment == cls) || (!inst.empty() && lastSegment == inst)))
            byFileName = entry;
        if (!byExec && !exe.empty() && lower(execProgram(entry.exec)) == exe) byExec = entry;
        return false;
    });
    if (byWMClass) return byWMClass;
    if (byFileName) return byFileName;
    return byExec;
}

}  // namespace zd
