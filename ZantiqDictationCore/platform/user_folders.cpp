/*
 * Resolves the user's base folders from the environment at every call. A variable counts only when
 * its value starts with '/'; otherwise a default is joined under home(). home() tries $HOME, then
 * the password database entry for the effective user, then "/". dataDirs() splits $XDG_DATA_DIRS
 * on colons and keeps only absolute entries, in order. When no entry survives, it returns the two
 * system folders.
 */
#include "platform/user_folders.h"

#include <algorithm>
#include <cstdlib>
#include <string_view>
#include <vector>

#include <pwd.h>
#include <unistd.h>

namespace zd {

namespace fs = std::filesystem;

namespace {

// The variable's value when it is an absolute path, else `fallback` under the home folder.
fs::path folder(const char* variable, const fs::path& fallback) {
    if (const char* value = std::getenv(variable); value && value[0] == '/') return fs::path(value);
    return UserFolders::home() / fallback;
}

}  // namespace

fs::path UserFolders::home() {
    if (const char* value = std::getenv("HOME"); value && value[0] == '/') return fs::path(value);
    // Holds the strings getpwuid_r fills in. If the call fails (an entry too large for the buffer,
    // say), the result is nonzero or `found` stays null, and home() falls through to "/".
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir &&
        found->pw_dir[0] == '/')
        return fs::path(found->pw_dir);
    return fs::path("/");
}

fs::path UserFolders::configHome() { return folder("XDG_CONFIG_HOME", ".config"); }
fs::path UserFolders::dataHome() { return folder("XDG_DATA_HOME", fs::path(".local") / "share"); }
fs::path UserFolders::stateHome() { return folder("XDG_STATE_HOME", fs::path(".local") / "state"); }
fs::path UserFolders::cacheHome() { return folder("XDG_CACHE_HOME", ".cache"); }

std::vector<fs::path> UserFolders::dataDirs() {
    std::vector<fs::path> dirs;
    const char* value = std::getenv("XDG_DATA_DIRS");
    const std::string_view list = value ? value : "";
    // The `<=` lets the piece after the last colon be read. For example, "/a::rel:/b" yields /a
    // and /b, and the empty and relative pieces are dropped. An unset variable gives one empty
    // piece and no entries.
    for (std::size_t start = 0; start <= list.size();) {
        const std::size_t end = std::min(list.find(':', start), list.size());
        if (const auto dir = list.substr(start, end - start); dir.starts_with('/')) dirs.emplace_back(dir);
        start = end + 1;
    }
    if (dirs.empty()) dirs = {"/usr/local/share", "/usr/share"};
    return dirs;
}

}  // namespace zd
