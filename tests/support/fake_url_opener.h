#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "platform/url_launcher.h"

namespace zd::test {

// An opener that records every address it is asked to open and answers `answer`. Given a user,
// it also acts for that user on a thread of its own once a page is opened, as a person in the
// browser would. Any thread.
class FakeURLOpener : public UrlLauncher {
public:
    FakeURLOpener() = default;
    explicit FakeURLOpener(std::function<void(const std::string& url)> user) : user_(std::move(user)) {}
    ~FakeURLOpener() override {
        // The session that holds this opener may be released on the user's own thread.
        for (auto& t : threads_) t.get_id() == std::this_thread::get_id() ? t.detach() : t.join();
    }

    std::atomic<bool> answer{true};

    bool open(const std::string& url) override {
        std::lock_guard lock(mutex_);
        opened_.push_back(url);
        if (user_) threads_.emplace_back([this, url] { user_(url); });
        return answer;
    }
    std::vector<std::string> opened() const {
        std::lock_guard lock(mutex_);
        return opened_;
    }

private:
    std::function<void(const std::string&)> user_;
    mutable std::mutex mutex_;
    std::vector<std::string> opened_;
    std::vector<std::thread> threads_;
};

// The value of the query parameter `name` of `url`, as written (not decoded); empty when absent.
inline std::string queryValue(const std::string& url, const std::string& name) {
    std::smatch match;
    std::regex pattern("[?&]" + name + "=([^&#]*)");
    return std::regex_search(url, match, pattern) ? match[1].str() : std::string();
}

// The address of the stand-in's "open it from here" link on its page after an Apple sign-in.
inline std::string callbackOf(const std::string& page) {
    std::smatch match;
    if (!std::regex_search(page, match, std::regex("id=\"callback\" href=\"([^\"]*)\""))) return {};
    return std::regex_replace(match[1].str(), std::regex("&amp;"), "&");
}

}  // namespace zd::test
