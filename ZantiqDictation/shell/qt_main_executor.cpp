#include "shell/qt_main_executor.h"

#include <QCoreApplication>
#include <QEvent>
#include <QThread>
#include <QTimer>
#include <chrono>
#include <memory>

#include "runtime/thread_handover.h"

namespace zd {

namespace {

// A task on its way to the executor's thread. It travels as an event of its own rather than as a
// queued call so that its hand-over can be marked (runtime/thread_handover.h): the event holds
// all of the task, so its address is the token.
class TaskEvent final : public QEvent {
public:
    explicit TaskEvent(Task task) : QEvent(kind()), task(std::move(task)) {}
    static Type kind() {
        static const auto type = static_cast<Type>(registerEventType());
        return type;
    }
    Task task;
};

}  // namespace

QtMainExecutor::QtMainExecutor() = default;

void QtMainExecutor::post(Task task) {
    auto* event = new TaskEvent(std::move(task));
    handOver(event);
    QCoreApplication::postEvent(this, event);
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
    takeOver(event);  // before the event is read at all
    if (event->type() != TaskEvent::kind()) return QObject::event(event);
    static_cast<TaskEvent*>(event)->task();
    return true;
}

}  // namespace zd
