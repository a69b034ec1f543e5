#include "support/desktop_input.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <thread>

// Last: Xlib defines macros (Status, None) that the project's headers use as names.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace zd::test {

std::string run(const std::string& command) {
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[512];
        while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
        ::pclose(pipe);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
}

void pressKeys(const std::vector<unsigned long>& keysyms) {
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    std::vector<KeyCode> codes;
    for (KeySym sym : keysyms) codes.push_back(XKeysymToKeycode(display, sym));
    for (KeyCode code : codes) XTestFakeKeyEvent(display, code, True, CurrentTime);
    XSync(display, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    for (auto it = codes.rbegin(); it != codes.rend(); ++it) XTestFakeKeyEvent(display, *it, False, CurrentTime);
    XSync(display, False);
    XCloseDisplay(display);
}

}  // namespace zd::test
