/*
 * Posts a step and waits for it under a deadline. A StepState shared by the waiter and the task
 * lets either outlive the other. The stage goes queued, running, finished, or queued to dropped.
 */
#include "runtime/posted_step.h"

#include <condition_variable>
#include <memory>
#include <mutex>

namespace zd {

namespace {

struct StepState {
    enum class Stage { queued, running, finished, dropped };
    std::mutex mutex;
    std::condition_variable finished;
    Stage stage = Stage::queued;
};

}  // namespace

bool runPostedStep(const std::function<void(Task)>& post, std::function<void()> step, Duration limit, bool kept) {
    using Stage = StepState::Stage;
    auto state = std::make_shared<StepState>();
    post([state, step = std::move(step)] {
        {
            std::scoped_lock lock(state->mutex);
            // A step reaching its thread after the waiter dropped it never runs.
            if (state->stage == Stage::dropped) return;
            state->stage = Stage::running;
        }
        step();
        std::scoped_lock lock(state->mutex);
        state->stage = Stage::finished;
        state->finished.notify_all();
    });
    std::unique_lock lock(state->mutex);
    const auto ran = [&] { return state->stage == Stage::finished; };
    if (state->finished.wait_for(lock, limit, ran)) return true;
    // Past the limit, a step already running is waited for with no limit.
    if (state->stage == Stage::running) {
        state->finished.wait(lock, ran);
        return true;
    }
    if (!kept) state->stage = Stage::dropped;
    return false;
}

}  // namespace zd
