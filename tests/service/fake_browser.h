#pragma once

#include <functional>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "platform/url_opener.h"

namespace zd::test {

inline std::string queryValue(const std::string& url, const std::string& name) {
    std::smatch match;
    std::regex pattern("[?&]" + name + "=([^&#]*)");
    return std::regex_search(url, match, pattern) ? match[1].str() : std::string();
}

// A browser that, once asked to open a page, acts for the user on another thread.
class FakeBrowser : public URLOpener {
public:
    explicit FakeBrowser(std::function<void(const std::string& url)> user) : user_(std::move(user)) {}
    ~FakeBrowser() override {
        // The session that holds this browser may be released on the user's own thread.
        for (auto& t : threads_) t.get_id() == std::this_thread::get_id() ? t.detach() : t.join();
    }
    bool open(const std::string& url) override {
        std::lock_guard lock(mutex_);
        opened.push_back(url);
        threads_.emplace_back([this, url] { user_(url); });
        return true;
    }
    std::vector<std::string> opened;

private:
    std::function<void(const std::string&)> user_;
    std::mutex mutex_;
    std::vector<std::thread> threads_;
};

}  // namespace zd::test
