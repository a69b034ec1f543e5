#include "platform/linux/xdg/desktop_entry.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>

namespace zd {
namespace {

namespace fs = std::filesystem;

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

std::string env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// Locale names to try for Name[...], most specific first ("de_DE@euro" -> de_DE@euro, de_DE, de@euro, de).
std::vector<std::string> localeCandidates() {
    std::string locale;
    for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        locale = env(var);
        if (!locale.empty()) break;
    }
    std::vector<std::string> result;
    if (locale.empty() || locale == "C" || locale == "POSIX") return result;
    std::string modifier;
    if (auto at = locale.find('@'); at != std::string::npos) {
        modifier = locale.substr(at);
        locale.erase(at);
    }
    if (auto dot = locale.find('.'); dot != std::string::npos) locale.erase(dot);
    std::string lang = locale.substr(0, locale.find('_'));
    if (!modifier.empty()) result.push_back(locale + modifier);
    result.push_back(locale);
    if (lang != locale) {
        if (!modifier.empty()) result.push_back(lang + modifier);
        result.push_back(lang);
    }
    return result;
}

std::string unescape(const std::string& value) {
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '\\' && i + 1 < value.size()) {
            char c = value[++i];
            out += c == 's' ? ' ' : c == 'n' ? '\n' : c == 't' ? '\t' : c == 'r' ? '\r' : c;
        } else {
            out += value[i];
        }
    }
    return out;
}

std::string trim(const std::string& s) {
    auto begin = s.find_first_not_of(" \t\r");
    if (begin == std::string::npos) return {};
    auto end = s.find_last_not_of(" \t\r");
    return s.substr(begin, end - begin + 1);
}

// The program's file name from an Exec line: first word, without path and without an env prefix.
std::string execProgram(const std::string& exec) {
    std::size_t pos = 0;
    std::string word;
    for (;;) {
        while (pos < exec.size() && exec[pos] == ' ') ++pos;
        auto end = exec.find(' ', pos);
        word = exec.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        if (word.empty() || end == std::string::npos) break;
        // "env VAR=x program" and "VAR=x program"
        if (word == "env" || word.find('=') != std::string::npos) {
            pos = end + 1;
            continue;
        }
        break;
    }
    if (!word.empty() && word.front() == '"') word.erase(0, 1);
    if (!word.empty() && word.back() == '"') word.pop_back();
    return fs::path(word).filename().string();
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
    std::ifstream in(path);
    if (!in) return std::nullopt;
    DesktopEntry entry;
    entry.id = id;
    entry.path = path;
    const auto locales = localeCandidates();
    int bestLocale = static_cast<int>(locales.size());
    bool inGroup = false;
    bool isApplication = false;
    std::string line;
    while (std::getline(in, line)) {
        line = trim(line);
        if (line.empty() || line[0] == '#') continue;
        if (line[0] == '[') {
            inGroup = line == "[Desktop Entry]";
            continue;
        }
        if (!inGroup) continue;
        auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string key = trim(line.substr(0, eq));
        std::string value = unescape(trim(line.substr(eq + 1)));
        if (key == "Type") {
            isApplication = value == "Application";
        } else if (key == "Name") {
            entry.name = value;
        } else if (key.starts_with("Name[") && key.back() == ']') {
            std::string lang = key.substr(5, key.size() - 6);
            auto found = std::find(locales.begin(), locales.end(), lang);
            int rank = static_cast<int>(found - locales.begin());
            if (found != locales.end() && rank < bestLocale) {
                bestLocale = rank;
                entry.localizedName = value;
            }
        } else if (key == "Icon") {
            entry.icon = value;
        } else if (key == "Exec") {
            entry.exec = value;
        } else if (key == "StartupWMClass") {
            entry.startupWMClass = value;
        } else if (key == "Categories") {
            std::size_t start = 0;
            while (start < value.size()) {
                auto end = value.find(';', start);
                std::string item = value.substr(start, end == std::string::npos ? std::string::npos : end - start);
                if (!item.empty()) entry.categories.push_back(item);
                if (end == std::string::npos) break;
                start = end + 1;
            }
        } else if ((key == "Hidden" || key == "NoDisplay") && value == "true") {
            entry.hidden = true;
        }
    }
    if (!isApplication) return std::nullopt;
    if (entry.localizedName.empty()) entry.localizedName = entry.name;
    return entry;
}

std::vector<std::string> DesktopEntry::applicationDirectories() {
    std::vector<std::string> dirs;
    std::string dataHome = env("XDG_DATA_HOME");
    if (dataHome.empty() && !env("HOME").empty()) dataHome = env("HOME") + "/.local/share";
    if (!dataHome.empty()) dirs.push_back(dataHome + "/applications");
    std::string dataDirs = env("XDG_DATA_DIRS");
    if (dataDirs.empty()) dataDirs = "/usr/local/share:/usr/share";
    std::size_t start = 0;
    while (start <= dataDirs.size()) {
        auto end = dataDirs.find(':', start);
        std::string dir = dataDirs.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!dir.empty()) dirs.push_back(dir + "/applications");
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return dirs;
}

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
