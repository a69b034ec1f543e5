#include "shell/qt_main_executor.h"

#include <QEventLoop>
#include <QThread>
#include <QTimer>
#include <chrono>
#include <memory>

namespace zd {

QtMainExecutor::QtMainExecutor() = default;

void QtMainExecutor::post(Task task) {
    QMetaObject::invokeMethod(this, [task = std::move(task)] { task(); }, Qt::QueuedConnection);
}

void QtMainExecutor::postAfter(Duration delay, Task task) {
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(delay).count();
    if (ms <= 0) {
        post(std::move(task));
        return;
    }
    // Timers belong to the thread that starts them: started at once on the main thread, from
    // another one through a queued call.
    if (isMainThread()) {
        QTimer::singleShot(static_cast<int>(ms), Qt::PreciseTimer, this, std::move(task));
        return;
    }
    QMetaObject::invokeMethod(
        this,
        [this, ms, task = std::move(task)]() mutable {
            QTimer::singleShot(static_cast<int>(ms), Qt::PreciseTimer, this, std::move(task));
        },
        Qt::QueuedConnection);
}

bool QtMainExecutor::isMainThread() const { return QThread::currentThread() == thread(); }

}  // namespace zd
