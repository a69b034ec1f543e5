/*
 * Subscribes a refresh callback to a model's objectWillChange and runs it later on the main loop.
 * Bursts of changes are coalesced through a pending flag kept in shared state.
 */
#include "windows/model_observer.h"

#include <atomic>

#include "runtime/task_queue.h"
#include "viewmodels/observable_object.h"

namespace zd {

struct ModelObserver::State {
    std::function<void()> refresh;
    std::atomic<bool> pending{false};
};

ModelObserver::ModelObserver(ObservableObject& model, std::function<void()> refresh)
    : state_(std::make_shared<State>()) {
    state_->refresh = std::move(refresh);
    // The closures hold only a weak reference, so once the observer is destroyed a queued refresh
    // finds nothing and returns.
    std::weak_ptr<State> weak = state_;
    subscription_ = model.objectWillChange.sink([weak](const Unit&) {
        auto state = weak.lock();
        // exchange returns the old flag, so only the first change in a burst posts a task.
        if (!state || state->pending.exchange(true)) return;
        TaskQueue::mainLoop()->post([weak] {
            auto state = weak.lock();
            if (!state) return;
            // The flag is cleared before refreshing, so a change announced during the refresh
            // schedules one more.
            state->pending = false;
            state->refresh();
        });
    });
}

ModelObserver::~ModelObserver() = default;

}  // namespace zd
