#pragma once

#include <initializer_list>
#include <string>
#include <vector>

namespace zd {

// Opens a page of the desktop's own settings program, trying each candidate command in turn. The
// commands are fixed texts of ours; nothing from outside reaches them. False when none exists.
struct DesktopSettingsLauncher {
    static bool open(std::initializer_list<std::vector<std::string>> candidates);
};

}  // namespace zd
