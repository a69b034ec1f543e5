#pragma once

#include <any>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "runtime/task_queue.h"

namespace zd {

using UserInfo = std::map<std::string, std::any>;

struct Notification {
    std::string name;
    std::any object;  // empty when the poster gave none
    UserInfo userInfo;

    template <class T>
    const T* userInfoValue(const std::string& key) const {
        auto it = userInfo.find(key);
        return it == userInfo.end() ? nullptr : std::any_cast<T>(&it->second);
    }
    template <class T>
    const T* objectAs() const { return std::any_cast<T>(&object); }
};

// Delivers posted notifications to the observers of their name. Without a queue an observer runs
// synchronously on the posting thread; with one it runs there asynchronously. An observer removed
// while a post is under way is not called afterwards.
class NotificationCenter {
public:
    struct Observer;
    using ObserverToken = std::shared_ptr<Observer>;
    using Handler = std::function<void(const Notification&)>;

    static NotificationCenter& defaultCenter();

    ObserverToken addObserver(const std::string& name, TaskQueuePtr queue, Handler handler);
    void removeObserver(const ObserverToken& token);
    void post(const std::string& name, std::any object = {}, UserInfo userInfo = {});
    void post(const Notification& notification);

private:
    std::mutex mutex_;
    std::multimap<std::string, ObserverToken> observers_;
};

}  // namespace zd
