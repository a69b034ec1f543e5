#pragma once

#include <QApplication>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>

#include "support/qt_wait.h"
#include "support/wait.h"

namespace zd::test {

// One QApplication for the whole test program, made on first use. Without an X display the
// offscreen platform draws into memory.
inline QApplication& qtApp() {
    static int argc = 1;
    static char name[] = "zd-shell-tests";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        if (!std::getenv("DISPLAY")) setenv("QT_QPA_PLATFORM", "offscreen", 0);
        return new QApplication(argc, argv);
    }();
    return *app;
}

}  // namespace zd::test
