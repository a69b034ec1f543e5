#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

#include "support/shell_command.h"
#include "support/wait.h"

namespace zd::test {

// Presses a chord on the test display with XTEST: the keys (X keysyms) down in order, then up in
// reverse order.
void pressKeys(const std::vector<unsigned long>& keysyms);

// Presses keys by their place on the keyboard (XKB key names: "LALT", "SPCE", "LFSH"), whatever
// the layout makes them type, as a user's fingers do: down in order, up in reverse order.
void pressPlaces(const std::vector<std::string>& places);

// The program's tray icon as the CI tray host embeds it: its only small visible X window (Qt
// also keeps 1x1 helpers). Empty when none shows within `limit`.
std::string trayIconWindow(pid_t pid, std::chrono::milliseconds limit = std::chrono::seconds(10));

// Opens the tray icon's menu with a right click and picks an entry with the keys given (xdotool
// key names; pop-up menus are not in the accessible tree). The keys go out once the menu is on
// screen; a menu that takes its keyboard grab late loses them, so `picked` says whether the
// entry did its work and the menu is closed and opened again, at most three times, until it has.
// False when the menu never showed or the entry never did its work.
bool pickFromTrayMenu(pid_t pid, const std::string& keys, const std::function<bool()>& picked);

// Dismisses what the desktop's notification daemon (the CI services' dunst) shows and waits until
// it shows nothing. Its pop-ups stay on top of every window, and the ones that never expire pile
// up down the right of the screen: a click meant for a window below lands on them instead. The
// desktop tests run one at a time on a desktop, so what it shows is the running test's own.
// True at once without the daemon; false when it still shows something after `limit`.
bool dismissNotifications(std::chrono::milliseconds limit = std::chrono::seconds(5));

}  // namespace zd::test
