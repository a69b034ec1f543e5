#pragma once

#include "runtime/cancellable.h"
#include "runtime/task_queue.h"

namespace zd {

// A repeating timer on a queue (the main queue for anything that touches view state). The first
// tick comes one interval after scheduling; cancelling or destroying the Cancellable stops it.
struct Timer {
    static Cancellable scheduledRepeating(const TaskQueuePtr& queue, Duration interval, Task tick);
    static Cancellable scheduledOnce(const TaskQueuePtr& queue, Duration delay, Task fire);
};

}  // namespace zd
