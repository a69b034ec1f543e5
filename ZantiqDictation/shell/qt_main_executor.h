#pragma once

#include <QObject>

#include "runtime/task_queue.h"

namespace zd {

// Binds the framework's main queue to the Qt event loop of the thread that creates it: work posted
// from any thread runs there in order, delayed work on Qt timers.
class QtMainExecutor final : public QObject, public MainExecutor {
    Q_OBJECT
public:
    QtMainExecutor();

    void post(Task task) override;
    void postAfter(Duration delay, Task task) override;
    bool isMainThread() const override;

protected:
    bool event(QEvent* event) override;
};

}  // namespace zd
