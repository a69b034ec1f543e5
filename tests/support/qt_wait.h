#pragma once

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <chrono>
#include <thread>

namespace zd::test {

// The `between` of test::waitUntil for a state that this (the main) thread's Qt loop brings
// about: handles what has come for up to 5 ms, then pauses a moment before the wait asks again.
// Handled in place, not in a nested event loop, which leaves alone the deferred deletes that the
// test's own code asked for outside any loop (a dialog closed by a click the test made).
//   ASSERT_TRUE(test::waitUntil([&] { return window.isVisible(); }, 30s, test::turnQtLoop));
inline void turnQtLoop() {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Waits until every Qt timer of this thread that is due within `delay` from now has fired and the
// work it posted has run: a timer started now fires after all of those. The later event an absence
// check waits for when what it rules out would come from such a timer (a settle delay, a frame).
inline void runQtTimersDueWithin(int delayMs) {
    QEventLoop loop;
    QTimer::singleShot(delayMs, &loop, [&loop] {
        // And what those timers posted, queued before this.
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    loop.exec();
}

}  // namespace zd::test
