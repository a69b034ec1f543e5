#pragma once

#include <filesystem>
#include <vector>

namespace zd {

// The user's base folders by the XDG Base Directory rules, one reading for the whole program: the
// variable when it holds an absolute path (a relative one is ignored, as the rules say), else the
// default under the home folder. The home folder is $HOME when it is absolute, else the password
// database's entry, else "/" (where nothing can be written, rather than a folder others share).
//
// Read from the environment at every call. GLib's g_get_user_*_dir do the same resolution but
// keep the first answer for the life of the process, while the tests give each case a home of its
// own. The runtime folder, which must be private, is FileSystem::runtimeDirectory. Any thread.
class UserFolders {
public:
    static std::filesystem::path home();
    static std::filesystem::path configHome();  // $XDG_CONFIG_HOME, else ~/.config
    static std::filesystem::path dataHome();    // $XDG_DATA_HOME, else ~/.local/share
    static std::filesystem::path stateHome();   // $XDG_STATE_HOME, else ~/.local/state
    static std::filesystem::path cacheHome();   // $XDG_CACHE_HOME, else ~/.cache
    // The shared data folders after dataHome(), in order: $XDG_DATA_DIRS' absolute entries, else
    // /usr/local/share and /usr/share.
    static std::vector<std::filesystem::path> dataDirs();
};

}  // namespace zd
