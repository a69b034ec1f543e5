#include "shell/qt_main_executor.h"

#include <QCoreApplication>
#include <QEvent>
#include <QThread>
#include <QTimer>
#include <chrono>
#include <memory>

#include "platform/linux/qt/qt_thread_task.h"

namespace zd {

QtMainExecutor::QtMainExecutor() = default;

void QtMainExecutor::post(Task task) {
    postQtThreadTask(this, std::move(task));
}

void QtMainExecutor::postAfter(Duration delay, Task task) {
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(delay).count();
    if (ms <= 0) {
        post(std::move(task));
        return;
    }
    // Timers belong to the thread that starts them: started at once on the main thread, from
    // another one through a posted task.
    if (isMainThread()) {
        QTimer::singleShot(static_cast<int>(ms), Qt::PreciseTimer, this, std::move(task));
        return;
    }
    post([this, ms, task = std::move(task)]() mutable {
        QTimer::singleShot(static_cast<int>(ms), Qt::PreciseTimer, this, std::move(task));
    });
}

bool QtMainExecutor::isMainThread() const { return QThread::currentThread() == thread(); }

bool QtMainExecutor::event(QEvent* event) {
    return runQtThreadTask(event) || QObject::event(event);
}

}  // namespace zd
