#include "platform/user_folders.h"

#include <cstdlib>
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

}  // namespace zd
