/*
 * Drives the test's X display: XTEST key events by keysym or by XKB key name, and xdotool commands
 * run through the shell helper to list a program's visible windows, find its tray icon by size and
 * pick from its tray menu. The dunstctl tool clears notifications. Each key function opens and
 * closes its own display connection. The waits are waitUntil calls that poll a predicate until a
 * limit.
 */
#include "support/desktop_input.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <set>
#include <sstream>
#include <thread>

#include "support/services.h"

// Last: Xlib defines macros (Status, None) that the project's headers use as names.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace zd::test {

void pressKeys(const std::vector<unsigned long>& keysyms) {
    Display* display = XOpenDisplay(nullptr);
    // A fatal gtest assertion returns from this void function, so no keys are sent without a
    // display.
    ASSERT_NE(display, nullptr);
    std::vector<KeyCode> codes;
    for (KeySym sym : keysyms) codes.push_back(XKeysymToKeycode(display, sym));
    for (KeyCode code : codes) XTestFakeKeyEvent(display, code, True, CurrentTime);
    // XSync flushes the presses before the pause, so the receiver sees all the keys held together
    // before any release.
    XSync(display, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    for (auto it = codes.rbegin(); it != codes.rend(); ++it) XTestFakeKeyEvent(display, *it, False, CurrentTime);
    XSync(display, False);
    XCloseDisplay(display);
}

void pressPlaces(const std::vector<std::string>& places) {
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    XkbDescPtr keyboard = XkbGetMap(display, 0, XkbUseCoreKbd);
    ASSERT_NE(keyboard, nullptr);
    ASSERT_EQ(XkbGetNames(display, XkbKeyNamesMask, keyboard), Success);
    std::vector<unsigned> codes;
    for (const auto& place : places) {
        // Key names are fixed-width XkbKeyNameLength fields that need not end in a NUL, hence
        // strnlen; the scan covers min_key_code to max_key_code inclusive and takes the first
        // match.
        for (unsigned code = keyboard->min_key_code; code <= keyboard->max_key_code; ++code) {
            const char* name = keyboard->names->keys[code].name;
            if (place == std::string(name, strnlen(name, XkbKeyNameLength))) {
                codes.push_back(code);
                break;
            }
        }
    }
    XkbFreeKeyboard(keyboard, 0, True);
    // A place with no matching key adds no code, so, for example, {"LALT", "XXXX"} gives one code
    // for two places and fails here before any key is pressed.
    ASSERT_EQ(codes.size(), places.size());
    for (const unsigned code : codes) XTestFakeKeyEvent(display, code, True, CurrentTime);
    for (auto code = codes.rbegin(); code != codes.rend(); ++code) XTestFakeKeyEvent(display, *code, False, CurrentTime);
    XSync(display, False);
    XCloseDisplay(display);
}

namespace {

// The program's X windows that are on screen (Qt names its process on each, menus included).
std::set<std::string> visibleWindows(pid_t pid) {
    std::set<std::string> ids;
    // An empty --name pattern matches every window; xdotool prints one window id per line.
    std::istringstream lines(run("xdotool search --all --onlyvisible --pid " + std::to_string(pid) + " --name ''"));
    for (std::string id; std::getline(lines, id);)
        if (!id.empty()) ids.insert(id);
    return ids;
}

}  // namespace

std::string trayIconWindow(pid_t pid, std::chrono::milliseconds limit) {
    std::string icon;
    waitUntil([&] {
        for (const std::string& id : visibleWindows(pid)) {
            const std::string geometry = run("xdotool getwindowgeometry " + id);
            const auto at = geometry.find("Geometry: ");
            if (at == std::string::npos) continue;
            int w = 0, h = 0;
            // Ten characters skip "Geometry: ", so "24x24" parses to w = 24 and h = 24; the 8 to
            // 64 range keeps out the 1x1 helpers and full-size windows.
            std::sscanf(geometry.c_str() + at + 10, "%dx%d", &w, &h);
            if (w >= 8 && w <= 64 && h >= 8 && h <= 64) {
                icon = id;
                return true;
            }
        }
        return false;
    }, limit);
    return icon;
}

bool pickFromTrayMenu(pid_t pid, const std::string& keys, const std::function<bool()>& picked) {
    using namespace std::chrono_literals;
    const std::string icon = trayIconWindow(pid);
    if (icon.empty()) return false;
    for (int attempt = 0; attempt < 3; ++attempt) {
        // The snapshot taken before the click lets the menu be found as the windows that appear
        // after it.
        const std::set<std::string> before = visibleWindows(pid);
        std::set<std::string> menu;
        // Button 3 is a right click, at 4,4 inside the icon window.
        run("xdotool mousemove --window " + icon + " 4 4 click 3");
        const bool shown = waitUntil([&] {
            menu.clear();
            for (const std::string& id : visibleWindows(pid))
                if (!before.contains(id)) menu.insert(id);
            return !menu.empty();
        }, 10s);
        if (!shown) continue;
        run("xdotool key " + keys);
        if (waitUntil(picked, 15s)) return true;
        // The keys went elsewhere: the menu is still open, now with the keyboard.
        run("xdotool key Escape");
        // Waiting until every menu window has gone keeps them out of the next attempt's snapshot;
        // a timeout here is ignored.
        waitUntil([&] {
            const std::set<std::string> now = visibleWindows(pid);
            return std::none_of(menu.begin(), menu.end(), [&](const std::string& id) { return now.contains(id); });
        }, 5s);
    }
    return false;
}

bool dismissNotifications(std::chrono::milliseconds limit) {
    // Without dunstctl or a notification service on the session bus there is nothing to dismiss.
    if (run("command -v dunstctl").empty() || !sessionBusHasName("org.freedesktop.Notifications")) return true;
    return waitUntil([] {
        run("dunstctl close-all");
        return run("dunstctl count displayed") == "0";
    }, limit);
}

}  // namespace zd::test
