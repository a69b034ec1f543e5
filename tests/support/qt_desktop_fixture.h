#pragma once

// A Qt GUI application in the test process, bound as the main queue, for the code that needs the
// desktop (clipboard, HTML import). Tests that cannot find the display fail under CI=true and are
// skipped elsewhere.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QThread>
#include <QTimer>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include "runtime/task_queue.h"
#include "platform/linux/qt/qt_thread_task.h"
#include "support/qt_wait.h"
#include "support/services.h"
#include "support/wait.h"

namespace zd::test {

// Holds the display for one test: tests that move the keyboard focus, post keys or own the
// clipboard run one at a time across the test processes ctest starts in parallel.
class DesktopLock {
public:
    DesktopLock() {
        const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        std::string display = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
        for (char& c : display) {
            if (c == '/' || c == ':') c = '_';
        }
        const std::string path = std::string(runtime && *runtime ? runtime : "/tmp") + "/zd-desktop" + display + ".lock";
        fd_ = ::open(path.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
        if (fd_ >= 0) ::flock(fd_, LOCK_EX);
    }
    ~DesktopLock() {
        if (fd_ >= 0) {
            ::flock(fd_, LOCK_UN);
            ::close(fd_);
        }
    }
    DesktopLock(const DesktopLock&) = delete;
    DesktopLock& operator=(const DesktopLock&) = delete;

private:
    int fd_ = -1;
};

// The main queue on the Qt event loop, as the application binds it: each task travels as an event
// of its own, marked as handed over (runtime/thread_handover.h), to a receiver on the
// application's thread.
class QtTestExecutor final : public MainExecutor {
public:
    void post(Task task) override {
        postQtThreadTask(receiver(), std::move(task));
    }
    void postAfter(Duration delay, Task task) override {
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(delay);
        post([ms, task = std::move(task)]() mutable {
            QTimer::singleShot(ms, QCoreApplication::instance(), std::move(task));
        });
    }
    bool isMainThread() const override { return QThread::currentThread() == QCoreApplication::instance()->thread(); }
    // Turns the Qt loop for up to `duration` or until `done` answers true.
    void pump(Duration duration, const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + duration;
        while (!(done && done()) && std::chrono::steady_clock::now() < deadline) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

private:
    class Receiver final : public QObject {
    protected:
        bool event(QEvent* event) override { return runQtThreadTask(event) || QObject::event(event); }
    };
    // One for the process, like the application; never deleted, as a task may still be on its way
    // when a test ends.
    static QObject* receiver() {
        static Receiver* const instance = [] {
            auto* made = new Receiver;
            made->moveToThread(QCoreApplication::instance()->thread());
            return made;
        }();
        return instance;
    }
};

// Runs `work` on a worker thread, as the program runs what waits on other programs, while this
// (the Qt) thread turns the loop; its answer.
template <class F>
auto offMainThread(F&& work, std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
    auto answer = std::async(std::launch::async, std::forward<F>(work));
    test::waitUntil([&] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, timeout, test::turnQtLoop);
    return answer.get();
}

class QtDesktopTest : public ::testing::Test {
protected:
    void SetUp() override {
        ZD_REQUIRE_SERVICE(hasDisplay(), "an X display (DISPLAY)");
        lock_.emplace();
        app();
        previous_ = TaskQueue::mainExecutor();
        TaskQueue::setMainExecutor(std::make_shared<QtTestExecutor>());
    }
    void TearDown() override {
        if (QCoreApplication::instance()) TaskQueue::setMainExecutor(previous_);
        lock_.reset();
    }

    // One application per process, made on first use and kept: Qt allows no second one.
    static QGuiApplication& app() {
        static int argc = 1;
        static char name[] = "zd-desktop-test";
        static char* argv[] = {name, nullptr};
        static QGuiApplication* instance = new QGuiApplication(argc, argv);
        return *instance;
    }

private:
    std::optional<DesktopLock> lock_;
    std::shared_ptr<MainExecutor> previous_;
};

}  // namespace zd::test
