#pragma once

#include <QApplication>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>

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

// Turns the Qt loop of this (the main) thread for up to `limit`, or until `done` answers true;
// whether it did.
inline bool spinQtLoop(std::chrono::milliseconds limit, const std::function<bool()>& done = {}) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!(done && done()) && std::chrono::steady_clock::now() < deadline) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return done && done();
}

}  // namespace zd::test
