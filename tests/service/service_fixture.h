/*
 * Provides the shared pieces of the service tests. ScriptedServer runs a loopback httplib server
 * that records each request and answers from handlers scripted per "METHOD /path". makeConfig
 * builds a ConfigManager that points the service at that server, and Await turns a completion
 * called on another thread into a blocking wait while counting its calls. TestLogger captures log
 * entries, and apiError pulls the APIError out of a failed result. A test usually scripts routes
 * with on(), builds a config from baseURL(), runs the service, waits through Await and then
 * inspects received().
 */
#pragma once

#include <httplib.h>

#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/config_manager.h"
#include "foundation/logger.h"
#include "service/api_service.h"
#include "support/log_capture.h"
#include "support/wait.h"

namespace zd::test {

// A loopback HTTP server answering from a script: one handler per "METHOD /path", every request
// recorded.
class ScriptedServer {
public:
    using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

    // A copy of each request as it arrived; the headers multimap compares names without regard to
    // case, and header() returns the first value or an empty string.
    struct Received {
        std::string method;
        std::string path;
        std::string query;  // as sent, "a=1&b=2"
        std::multimap<std::string, std::string, httplib::detail::ci> headers;
        std::string body;
        std::string header(const std::string& name) const {
            auto it = headers.find(name);
            return it == headers.end() ? std::string() : it->second;
        }
        bool hasHeader(const std::string& name) const { return headers.count(name) > 0; }
    };

    ScriptedServer() {
        // Recording and picking the handler happen under the lock, but the handler runs after the
        // lock is released, so a slow handler does not block other requests or received().
        auto dispatch = [this](const httplib::Request& req, httplib::Response& res) {
            Handler handler;
            {
                std::lock_guard lock(mutex_);
                Received r{req.method, req.path, {}, {}, req.body};
                const auto q = req.target.find('?');
                if (q != std::string::npos) r.query = req.target.substr(q + 1);
                for (auto& [k, v] : req.headers) r.headers.emplace(k, v);
                received_.push_back(std::move(r));
                auto it = handlers_.find(req.method + " " + req.path);
                if (it != handlers_.end() && !it->second.empty()) {
                    handler = it->second.front();
                    // The front answer is dropped only while more than one remains, so the last
                    // answer repeats: a script {a, b} answers a, b, b, b.
                    if (it->second.size() > 1) it->second.erase(it->second.begin());
                }
            }
            if (handler) {
                handler(req, res);
            } else {
                // A route with no script answers 404 with a small JSON message.
                res.status = 404;
                res.set_content(R"({"message":"no script"})", "application/json");
            }
        };
        // The ".*" pattern sends every path of these five methods to dispatch.
        server_.Get(".*", dispatch);
        server_.Post(".*", dispatch);
        server_.Put(".*", dispatch);
        server_.Delete(".*", dispatch);
        server_.Patch(".*", dispatch);
        // Binding to a free port before listening means baseURL() is valid as soon as the
        // constructor returns.
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        // Waits up to 10 s for the server to listen; on timeout it records a failed expectation
        // but the constructor still returns.
        EXPECT_TRUE(test::waitUntil([&] { return server_.is_running(); }, std::chrono::seconds(10),
                                    test::Seen{[&] { return "no server listening on port " + std::to_string(port_); }}));
    }
    ~ScriptedServer() {
        // stop() must come first, or listen_after_bind never returns and join blocks.
        server_.stop();
        thread_.join();
    }

    // Answers of "METHOD /path", in turn; the last one repeats.
    void on(const std::string& route, std::vector<Handler> answers) {
        std::lock_guard lock(mutex_);
        handlers_[route] = std::move(answers);
    }
    void on(const std::string& route, Handler answer) { on(route, std::vector<Handler>{std::move(answer)}); }

    // An empty body sets no content at all, as in reply(204, "").
    static Handler reply(int status, std::string body, std::string type = "application/json") {
        return [=](const httplib::Request&, httplib::Response& res) {
            res.status = status;
            if (!body.empty()) res.set_content(body, type);
        };
    }

    std::vector<Received> received() const {
        std::lock_guard lock(mutex_);
        return received_;
    }
    // Counts exact path matches over a snapshot of received(), whatever the method or query.
    std::size_t count(const std::string& path) const {
        std::size_t n = 0;
        for (auto& r : received())
            if (r.path == path) ++n;
        return n;
    }
    int port() const { return port_; }
    std::string baseURL() const { return "http://127.0.0.1:" + std::to_string(port_); }

private:
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    mutable std::mutex mutex_;
    std::map<std::string, std::vector<Handler>> handlers_;
    std::vector<Received> received_;
};

// A configuration with the service's base URL and endpoints.
struct EndpointSpec {
    std::string name;
    std::string method;
    std::string url;
    std::optional<bool> auth;
    std::optional<std::string> authType;
};

// Each endpoint is stored under "api.endpoints.{name}", with auth and auth_type only when given;
// the version defaults to "1.2.3", and nullopt leaves it unset.
inline std::shared_ptr<ConfigManager> makeConfig(const std::string& baseURL, const std::vector<EndpointSpec>& endpoints,
                                                 std::optional<std::string> version = "1.2.3") {
    auto config = std::make_shared<ConfigManager>();
    config->set("api.base_url", baseURL);
    if (version) config->set("version", *version);
    for (const auto& e : endpoints) {
        ConfigValue::Dictionary entry;
        entry.emplace("url", e.url);
        entry.emplace("method", e.method);
        if (e.auth) entry.emplace("auth", *e.auth);
        if (e.authType) entry.emplace("auth_type", *e.authType);
        config->set("api.endpoints.{" + e.name + "}", ConfigValue(entry));
    }
    return config;
}

// Waits for a completion that reports on another thread.
template <class T>
class Await {
public:
    std::function<void(T)> callback() {
        // Every copy shares one State; only the first call fulfils the promise, and later calls
        // are only counted, so set_value never runs twice.
        return [state = state_](T value) {
            std::lock_guard lock(state->mutex);
            ++state->calls;
            if (state->calls == 1) state->promise.set_value(std::move(value));
        };
    }
    T get(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        // Throws runtime_error on timeout instead of blocking forever; a future can be read once,
        // so get is for a single call.
        if (future_.wait_for(timeout) != std::future_status::ready) throw std::runtime_error("completion never called");
        return future_.get();
    }
    bool ready(std::chrono::milliseconds wait = std::chrono::milliseconds(0)) {
        return future_.wait_for(wait) == std::future_status::ready;
    }
    int calls() const {
        std::lock_guard lock(state_->mutex);
        return state_->calls;
    }
    // Waits until the service has let go of every copy of the completion: from then on no
    // further call can come, so calls() is final.
    bool released(std::chrono::milliseconds timeout = std::chrono::seconds(10)) const {
        // A use count of 1 means only this Await still holds the state.
        return test::waitUntil([&] { return state_.use_count() == 1; }, timeout);
    }

private:
    struct State {
        std::mutex mutex;
        std::promise<T> promise;
        int calls = 0;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
    // Declared after state_ so that state_ already exists when the future is taken from its
    // promise.
    std::future<T> future_ = state_->promise.get_future();
};

// A logger of its own whose entries the test reads.
struct TestLogger {
    std::shared_ptr<Logger> logger = std::make_shared<Logger>(true, LogSink::system(), std::string("com.zantiqdictation.tests"));
    LogCapture capture{logger};
};

template <class T>
const APIError* apiError(const APIResult<T>& result) {
    // Null for a success, or for an error that is not an APIError.
    return result ? nullptr : result.error().template as<APIError>();
}

}  // namespace zd::test
