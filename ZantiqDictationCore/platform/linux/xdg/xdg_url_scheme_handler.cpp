#include "platform/linux/xdg/xdg_url_scheme_handler.h"

#include <glib.h>

#include <cctype>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "platform/file_system.h"
#include "platform/linux/xdg/desktop_entry.h"
#include "platform/linux/system/program_output.h"
#include "platform/linux/xdg/xdg_autostart_login_item.h"
#include "platform/user_folders.h"

namespace zd {

namespace fs = std::filesystem;

namespace {

fs::path handlerExecutable() {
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

// The key file's text written in one step (FileSystem::writeReplacing).
bool writeKeyFile(GKeyFile* file, const fs::path& path) {
    gsize length = 0;
    gchar* text = g_key_file_to_data(file, &length, nullptr);
    const bool written = FileSystem::writeReplacing(path, std::string_view(text, length)).has_value();
    g_free(text);
    return written;
}

bool sameFile(const fs::path& a, const fs::path& b) {
    std::error_code ec;
    return fs::equivalent(a, b, ec) && !ec;
}

}  // namespace

std::shared_ptr<URLSchemeHandler> URLSchemeHandler::makeDefault() { return std::make_shared<XdgURLSchemeHandler>(); }

XdgURLSchemeHandler::XdgURLSchemeHandler() : XdgURLSchemeHandler(UserFolders::dataHome(), handlerExecutable()) {}

XdgURLSchemeHandler::XdgURLSchemeHandler(fs::path dataHome, fs::path executable)
    : dataHome_(std::move(dataHome)), executable_(std::move(executable)) {}

fs::path XdgURLSchemeHandler::entryPath() const {
    return dataHome_ / "applications" / (std::string(kEntryId) + ".desktop");
}

std::optional<fs::path> XdgURLSchemeHandler::programOf(const std::string& exec) {
    // The first word of Exec, unquoted as GIO does when it starts the entry.
    gchar** argv = nullptr;
    if (!g_shell_parse_argv(exec.c_str(), nullptr, &argv, nullptr)) return std::nullopt;
    const std::string program = argv[0];
    g_strfreev(argv);
    // A path must be absolute; a bare name is found on PATH.
    if (program.find('/') != std::string::npos && !fs::path(program).is_absolute()) return std::nullopt;
    gchar* found = g_find_program_in_path(program.c_str());
    if (!found) return std::nullopt;
    fs::path path(found);
    g_free(found);
    return path;
}

URLSchemeHandler::Outcome XdgURLSchemeHandler::ensureRegistered(const std::string& scheme) {
    if (!validScheme(scheme) || executable_.empty()) return Outcome::failed;
    std::string lowered = scheme;
    for (auto& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const std::string mimeType = "x-scheme-handler/" + lowered;
    const std::string ourId = std::string(kEntryId) + ".desktop";

    // Through xdg-mime, a new process at each question, rather than GIO's defaults
    // (g_app_info_get_default_for_uri_scheme): GIO keeps the folders' entries for the life of the
    // process and learns of the entry written below only later, from a file monitor.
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
    constexpr const char* kGroup = "Desktop Entry";
    GKeyFile* entry = g_key_file_new();
    g_key_file_set_string(entry, kGroup, "Type", "Application");
    g_key_file_set_string(entry, kGroup, "Name", "Zantiq Dictation");
    g_key_file_set_string(entry, kGroup, "Comment", "Receives the sign-in of Zantiq Dictation");
    g_key_file_set_value(entry, kGroup, "Exec", (*exec + " %u").c_str());  // quoted and escaped already
    g_key_file_set_string(entry, kGroup, "Icon", "com.zantiqdictation.ZantiqDictation");
    g_key_file_set_boolean(entry, kGroup, "Terminal", FALSE);
    g_key_file_set_boolean(entry, kGroup, "NoDisplay", TRUE);
    g_key_file_set_boolean(entry, kGroup, "StartupNotify", FALSE);
    const gchar* types[] = {mimeType.c_str()};
    g_key_file_set_string_list(entry, kGroup, "MimeType", types, 1);
    const bool saved = writeKeyFile(entry, entryPath());
    g_key_file_free(entry);
    if (!saved) return Outcome::failed;
    if (!programOutput({"xdg-mime", "default", ourId, mimeType})) return Outcome::failed;
    const auto now = programOutput({"xdg-mime", "query", "default", mimeType});
    if (!now || *now != ourId || !listInMimeCache(mimeType, ourId)) return Outcome::failed;
    return Outcome::registered;
}

bool XdgURLSchemeHandler::listInMimeCache(const std::string& mimeType, const std::string& desktopId) const {
    // The file update-desktop-database writes: a [MIME Cache] group of "type=id;id;..." lists. The
    // entry goes first on its type's list; every other list and group is kept. A cache that is no
    // key file (which GIO cannot read either) is written anew.
    constexpr const char* kGroup = "MIME Cache";
    const fs::path cache = dataHome_ / "applications" / "mimeinfo.cache";
    GKeyFile* file = g_key_file_new();
    if (!g_key_file_load_from_file(file, cache.c_str(), G_KEY_FILE_KEEP_COMMENTS, nullptr)) {
        g_key_file_free(file);
        file = g_key_file_new();
    }
    gsize count = 0;
    gchar** listed = g_key_file_get_string_list(file, kGroup, mimeType.c_str(), &count, nullptr);
    const bool first = count > 0 && desktopId == listed[0];
    std::vector<std::string> ids{desktopId};
    for (gsize i = 0; i < count; ++i)
        if (*listed[i] && desktopId != listed[i]) ids.emplace_back(listed[i]);
    g_strfreev(listed);
    bool saved = first;
    if (!first) {
        std::vector<const gchar*> list;
        for (const auto& id : ids) list.push_back(id.c_str());
        g_key_file_set_string_list(file, kGroup, mimeType.c_str(), list.data(), list.size());
        std::error_code ec;
        fs::create_directories(cache.parent_path(), ec);
        saved = writeKeyFile(file, cache);
    }
    g_key_file_free(file);
    return saved;
}

}  // namespace zd
