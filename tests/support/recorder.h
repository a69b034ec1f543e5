#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "runtime/cancellable.h"
#include "runtime/event_bus.h"
#include "runtime/observable_value.h"
#include "support/wait.h"

namespace zd::test {

// Records what the core announces (an observable value's assignments, the notifications of some
// names) on whatever thread announces it, and waits for it as a QSignalSpy waits for a signal:
// woken by each announcement, with a deadline whose failure lists everything recorded.
//
//   test::Recorder<StatusState> states(viewModel.state);
//   ... act ...
//   ASSERT_TRUE(states.waitFor([](const auto& seen) { return seen.back() == StatusState::none; }));
//
// An absence is checked after a later announcement that must follow (wait for it, then look at
// what came before it), never after a pause.
template <class T>
class Recorder {
public:
    Recorder() = default;
    // Every later assignment of `value`, equal ones included.
    explicit Recorder(ObservableValue<T>& value) : subscription_(value.onChange([this](const T& v) { add(v); })) {}
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;
    ~Recorder() { subscription_.cancel(); }

    // Records `value`; any thread. For a handler that hands its values over itself.
    void add(const T& value) {
        {
            std::lock_guard lock(mutex_);
            values_.push_back(value);
        }
        changes_.announce();
    }
    std::vector<T> values() const {
        std::lock_guard lock(mutex_);
        return values_;
    }
    std::size_t size() const {
        std::lock_guard lock(mutex_);
        return values_.size();
    }

    // Waits until `done` accepts what was recorded so far.
    ::testing::AssertionResult waitFor(const std::function<bool(const std::vector<T>&)>& done,
                                       std::chrono::milliseconds limit = std::chrono::seconds(10)) const {
        return waitUntil(changes_, [&] { return done(values()); }, limit, Seen{[&] { return describe(); }});
    }
    // Waits until `value` was recorded.
    ::testing::AssertionResult waitForValue(const T& value, std::chrono::milliseconds limit = std::chrono::seconds(10)) const {
        return waitFor([&](const std::vector<T>& seen) { return std::ranges::find(seen, value) != seen.end(); }, limit);
    }
    // Waits until `count` values were recorded.
    ::testing::AssertionResult waitForCount(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10)) const {
        return waitFor([&](const std::vector<T>& seen) { return seen.size() >= count; }, limit);
    }

    const Changes& changes() const { return changes_; }

    std::string describe() const {
        const auto seen = values();
        std::string text = std::to_string(seen.size()) + " recorded:";
        for (const auto& value : seen) text += " " + ::testing::PrintToString(value);
        return text;
    }

private:
    mutable std::mutex mutex_;
    std::vector<T> values_;
    Changes changes_;
    Cancellable subscription_;
};

// The events posted on `bus` of those recorded with `record`, by name, in the order they came.
class EventRecorder {
public:
    explicit EventRecorder(EventBus& bus) : bus_(bus) {}
    ~EventRecorder() {
        for (const auto& token : tokens_) bus_.remove(token);
    }
    EventRecorder(const EventRecorder&) = delete;
    EventRecorder& operator=(const EventRecorder&) = delete;

    template <class... Args>
    void record(const Event<Args...>& event) {
        tokens_.push_back(bus_.observe(event, nullptr, [this, name = std::string(event.name)](const Args&...) {
            names_.add(name);
        }));
    }

    std::vector<std::string> names() const { return names_.values(); }
    std::size_t count(const std::string& name) const { return static_cast<std::size_t>(std::ranges::count(names(), name)); }
    // Waits until `name` was posted `times` times.
    ::testing::AssertionResult waitFor(const std::string& name, std::size_t times = 1,
                                       std::chrono::milliseconds limit = std::chrono::seconds(10)) const {
        return names_.waitFor([&](const std::vector<std::string>& seen) {
            return static_cast<std::size_t>(std::ranges::count(seen, name)) >= times;
        }, limit);
    }

private:
    EventBus& bus_;
    std::vector<EventBus::Token> tokens_;
    Recorder<std::string> names_;
};

}  // namespace zd::test
