#pragma once

#include <functional>

#include "runtime/task_queue.h"

namespace zd {

// A step that a worker hands to another thread's loop (the main thread's) and waits for, with a
// deadline: the worker never blocks on that thread without one, as the thread may itself be
// waiting for the worker.
//
// `post` sends a task to the thread. The wait ends when the step has run, or after `limit`. A
// step that has not begun by then is dropped, unless it is `kept` (it holds its own data and may
// run after the wait); one that has begun is waited for to its end, as its thread runs it and
// waits for nothing meanwhile. True when the step ran. Any thread but the one `post` reaches.
bool runPostedStep(const std::function<void(Task)>& post, std::function<void()> step, Duration limit,
                   bool kept = false);

}  // namespace zd
