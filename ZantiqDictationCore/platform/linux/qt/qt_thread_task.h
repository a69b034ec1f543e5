#pragma once

#include <QCoreApplication>
#include <QEvent>
#include <QObject>

#include <utility>

#include "runtime/task_queue.h"
#include "runtime/thread_handover.h"

namespace zd {

// A task on its way to the thread of a Qt object. It travels as an event of its own rather than as
// a queued call so that its hand-over can be marked (runtime/thread_handover.h): the event holds
// all of the task, so its address is the token.
class QtThreadTask final : public QEvent {
public:
    explicit QtThreadTask(Task task) : QEvent(kind()), task(std::move(task)) {}
    static Type kind() {
        static const auto type = static_cast<Type>(registerEventType());
        return type;
    }
    Task task;
};

// Posts `task` to `receiver`, whose event() runs it through runQtThreadTask(); from any thread.
inline void postQtThreadTask(QObject* receiver, Task task) {
    auto* event = new QtThreadTask(std::move(task));
    handOver(event);
    QCoreApplication::postEvent(receiver, event);
}

// In a receiver's event(): runs `event` where it is a posted task; false for any other event.
inline bool runQtThreadTask(QEvent* event) {
    takeOver(event);  // before the event is read at all
    if (event->type() != QtThreadTask::kind()) return false;
    static_cast<QtThreadTask*>(event)->task();
    return true;
}

}  // namespace zd
