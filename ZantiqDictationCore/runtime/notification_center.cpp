/*
 * Keeps observers in a multimap keyed by name under one mutex. Each post copies the matching
 * observers under that lock and calls or queues their handlers with it released. Each observer's
 * atomic removed flag lets removeObserver stop deliveries already copied or queued.
 */
#include "runtime/notification_center.h"

#include <atomic>

namespace zd {

// Shared by the map, the caller's token and every queued delivery, so it outlives removal until
// the last of these lets go.
struct NotificationCenter::Observer {
    std::string name;
    TaskQueuePtr queue;
    Handler handler;
    std::atomic<bool> removed{false};
};

NotificationCenter& NotificationCenter::defaultCenter() {
    static auto* center = new NotificationCenter();
    return *center;
}

NotificationCenter::ObserverToken NotificationCenter::addObserver(const std::string& name, TaskQueuePtr queue,
                                                                  Handler handler) {
    auto observer = std::make_shared<Observer>();
    observer->name = name;
    observer->queue = std::move(queue);
    observer->handler = std::move(handler);
    std::lock_guard lock(mutex_);
    observers_.emplace(name, observer);
    return observer;
}

void NotificationCenter::removeObserver(const ObserverToken& token) {
    if (!token) return;
    // Set before taking the lock, so a post that already copied this observer skips it.
    token->removed = true;
    std::lock_guard lock(mutex_);
    auto [first, last] = observers_.equal_range(token->name);
    // Only the entry holding this exact token is erased; a second removal finds nothing.
    for (auto it = first; it != last; ++it) {
        if (it->second == token) {
            observers_.erase(it);
            break;
        }
    }
}

void NotificationCenter::post(const std::string& name, std::any object, UserInfo userInfo) {
    post(Notification{name, std::move(object), std::move(userInfo)});
}

void NotificationCenter::post(const Notification& notification) {
    std::vector<ObserverToken> targets;
    {
        std::lock_guard lock(mutex_);
        auto [first, last] = observers_.equal_range(notification.name);
        for (auto it = first; it != last; ++it) targets.push_back(it->second);
    }
    // Handlers run without the mutex, so they may add, remove or post themselves.
    for (auto& observer : targets) {
        if (observer->removed) continue;
        if (observer->queue) {
            observer->queue->post([observer, notification] {
                // Checked again here, as removal may come between queuing and running.
                if (!observer->removed) observer->handler(notification);
            });
        } else {
            observer->handler(notification);
        }
    }
}

}  // namespace zd
