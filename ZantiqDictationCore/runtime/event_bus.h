#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <tuple>
#include <vector>

#include "runtime/task_queue.h"

namespace zd {

// The name of one kind of event and the values it carries. Each event is one constant object,
// defined beside whoever announces it, and observers and posters name that object, so a payload of
// the wrong type does not compile:
//
//     static constexpr Event<Change> recordingHotkeyDidChange{"recordingHotkeyDidChange"};
//     bus.post(recordingHotkeyDidChange, Change{old, now});
//     auto token = bus.observe(recordingHotkeyDidChange, queue, [](const Change& c) { ... });
// Events are told apart by their names, which are unique in the program.
template <class... Args>
struct Event {
    std::string_view name;
};

// Delivers posted events to the observers of that event, from any poster. Without a queue an
// observer runs synchronously on the posting thread; with one it runs there later, with its own copy
// of the values. An observer removed by its token is not called afterwards, even by a post already
// under way or a delivery already queued. The program's root makes one for the run and hands it to
// every service and view that posts or observes; a test makes its own.
class EventBus {
public:
    class Observer;
    using Token = std::shared_ptr<Observer>;

    template <class... Args, class Handler>
    Token observe(const Event<Args...>& event, TaskQueuePtr queue, Handler&& handler) {
        std::function<void(const Args&...)> typed(std::forward<Handler>(handler));
        auto observer = std::make_shared<Observer>(event.name, std::move(queue), [typed](const void* values) {
            std::apply(typed, *static_cast<const std::tuple<Args...>*>(values));
        });
        add(observer);
        return observer;
    }

    template <class... Args, class... Values>
    void post(const Event<Args...>& event, Values&&... values) {
        auto shared = std::make_shared<std::tuple<Args...>>(std::forward<Values>(values)...);
        for (auto& observer : observersOf(event.name)) deliver(observer, shared);
    }

    void remove(const Token& token);

    class Observer {
    public:
        Observer(std::string_view event, TaskQueuePtr queue, std::function<void(const void*)> call)
            : event_(event), queue_(std::move(queue)), call_(std::move(call)) {}

    private:
        friend class EventBus;
        std::string_view event_;
        TaskQueuePtr queue_;
        std::function<void(const void*)> call_;
        std::atomic<bool> removed_{false};
    };

private:
    void add(const Token& observer);
    std::vector<Token> observersOf(std::string_view event);

    template <class Values>
    static void deliver(const Token& observer, const std::shared_ptr<Values>& values) {
        if (observer->removed_) return;
        if (!observer->queue_) {
            observer->call_(values.get());
            return;
        }
        observer->queue_->post([observer, values] {
            if (!observer->removed_) observer->call_(values.get());
        });
    }

    std::mutex mutex_;
    std::vector<Token> observers_;
};

}  // namespace zd
