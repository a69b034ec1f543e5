/*
 * Runs tasks after a delay on a queue, once or repeatedly, each stopped through the Cancellable it
 * returns. A repeating timer's state is held strongly only by that Cancellable; each posted tick
 * holds it weakly and re-posts itself.
 */
#include "runtime/timer.h"

#include <atomic>
#include <memory>

namespace zd {
namespace {

struct TimerState {
    std::atomic<bool> cancelled{false};
    TaskQueuePtr queue;
    Duration interval{};
    Task tick;
};

void arm(const std::shared_ptr<TimerState>& state) {
    std::weak_ptr<TimerState> weak = state;
    state->queue->postAfter(state->interval, [weak] {
        auto s = weak.lock();
        if (!s || s->cancelled) return;
        s->tick();
        // Re-armed only after the tick returns, so each interval starts when a tick ends, and a
        // tick that cancels ends the chain.
        if (!s->cancelled) arm(s);
    });
}

}  // namespace

Cancellable Timer::scheduledRepeating(const TaskQueuePtr& queue, Duration interval, Task tick) {
    auto state = std::make_shared<TimerState>();
    state->queue = queue;
    state->interval = interval;
    state->tick = std::move(tick);
    arm(state);
    // The Cancellable owns the timer: once it is gone, pending ticks find nothing to run.
    return Cancellable([state]() mutable {
        state->cancelled = true;
        state.reset();
    });
}

Cancellable Timer::scheduledOnce(const TaskQueuePtr& queue, Duration delay, Task fire) {
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    queue->postAfter(delay, [cancelled, fire = std::move(fire)] {
        // Cancelling only sets the flag; the posted task still runs at its time and skips fire.
        if (!*cancelled) fire();
    });
    return Cancellable([cancelled] { *cancelled = true; });
}

}  // namespace zd
