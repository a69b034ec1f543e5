/*
 * Subject keeps its handlers in a shared State keyed by rising ids. sink adds one and returns a
 * Cancellable that erases that id; send calls a snapshot of the handlers outside the lock. Unit is
 * an empty value type that compares equal to itself.
 */
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "runtime/cancellable.h"

namespace zd {

struct Unit {
    bool operator==(const Unit&) const = default;
};

// A subject that hands every value to the subscribers present when it is sent, synchronously,
// on the sending thread. Subscribers may cancel (themselves or others) while being called.
template <class T>
class Subject {
public:
    using Handler = std::function<void(const T&)>;

    Subject() : state_(std::make_shared<State>()) {}
    Subject(const Subject&) = delete;
    Subject& operator=(const Subject&) = delete;

    Cancellable sink(Handler handler) {
        std::lock_guard lock(state_->mutex);
        // Ids only count up, so a stale Cancellable cannot erase a newer subscriber.
        auto id = state_->next++;
        state_->handlers.emplace(id, std::make_shared<Handler>(std::move(handler)));
        // Only a weak reference is kept, so cancelling after the Subject is gone does nothing.
        std::weak_ptr<State> weak = state_;
        return Cancellable([weak, id] {
            if (auto state = weak.lock()) {
                std::lock_guard lock(state->mutex);
                state->handlers.erase(id);
            }
        });
    }

    void send(const T& value) const {
        // Holding each handler by shared_ptr keeps it alive through its call even if it is
        // cancelled meanwhile.
        std::vector<std::pair<unsigned long, std::shared_ptr<Handler>>> snapshot;
        {
            std::lock_guard lock(state_->mutex);
            snapshot.assign(state_->handlers.begin(), state_->handlers.end());
        }
        // A subscriber added during a send is not in the snapshot and gets only later values. The
        // lock is dropped before each call, so a handler may sink or cancel without deadlock.
        for (auto& [id, handler] : snapshot) {
            {
                std::lock_guard lock(state_->mutex);
                if (!state_->handlers.count(id)) continue;  // cancelled by an earlier subscriber
            }
            (*handler)(value);
        }
    }

    std::size_t subscriberCount() const {
        std::lock_guard lock(state_->mutex);
        return state_->handlers.size();
    }

private:
    // Owned through a shared_ptr so that Cancellables can outlive the Subject.
    struct State {
        mutable std::mutex mutex;
        unsigned long next = 0;
        std::map<unsigned long, std::shared_ptr<Handler>> handlers;
    };
    std::shared_ptr<State> state_;
};

}  // namespace zd
