/*
 * Tests header handling, the curl-backed transport and log redaction against a loopback
 * ScriptedServer. The send helper turns the transport's asynchronous completion into a blocking
 * call: it packs the three optional values the completion reports into an Answer and waits on an
 * Await. The transport tests check empty bodies, timeouts, refused connections, a non-web scheme,
 * transfers that run side by side while their answers are delivered one at a time on the delivery
 * queue, and an idle worker that does not wake itself, measured from /proc.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/linux/net/curl_http_transport.h"
#include "service/log_redaction.h"
#include "service/service_fixture.h"

namespace zd::test {
namespace {

// Which fields are set depends on the outcome: an answered request gives data and response, and a
// transport failure gives an error with no data, as the tests below check.
struct Answer {
    std::optional<std::string> data;
    std::optional<HTTPResponse> response;
    std::optional<Error> error;
};

// Blocks for at most Await's default 10 seconds; if the completion never runs, get throws instead
// of hanging the test.
Answer send(HTTPTransport& transport, HTTPRequest request) {
    Await<Answer> done;
    auto callback = done.callback();
    // The callback is captured by value, so the completion still holds a live handle even if it
    // runs after send has returned.
    transport.send(std::move(request), [callback](auto data, auto response, auto error) {
        callback({std::move(data), std::move(response), std::move(error)});
    });
    return done.get();
}

// Names compare without regard to case, so setting "content-type" after "Content-Type" replaces
// the value instead of adding a field, which leaves 2 fields.
TEST(HTTPHeadersTest, NamesIgnoreCaseAndReplace) {
    HTTPHeaders headers;
    headers.set("Content-Type", "application/json");
    headers.set("content-type", "text/plain");
    headers.set("X-One", "1");
    EXPECT_EQ(headers.fields().size(), 2u);
    EXPECT_EQ(headers.get("CONTENT-TYPE"), "text/plain");
    headers.remove("x-one");
    EXPECT_FALSE(headers.get("X-One"));
}

TEST(HTTPTransportTest, DeliversAnswersAndTransportErrors) {
    ScriptedServer server;
    server.on("POST /empty", ScriptedServer::reply(204, ""));
    server.on("GET /slow", [](const httplib::Request&, httplib::Response& res) {
        std::this_thread::sleep_for(std::chrono::milliseconds(600));
        res.set_content("late", "text/plain");
    });
    CurlHTTPTransport transport("test.transport");

    // The last field works as seconds: 5 leaves plenty of time, while 0.2 below times out against
    // a 600 ms handler.
    HTTPRequest empty{server.baseURL() + "/empty", "POST", {}, std::nullopt, 5};
    auto answer = send(transport, empty);
    ASSERT_TRUE(answer.data);  // zero bytes, not "no data"
    EXPECT_EQ(*answer.data, "");
    EXPECT_EQ(answer.response->statusCode, 204);
    EXPECT_FALSE(answer.error);
    // A POST with no body still announces an explicit length of "0".
    EXPECT_EQ(server.received().back().header("Content-Length"), "0");

    // 0.2 s is shorter than the handler's 600 ms sleep, so the transfer ends in operationTimedOut
    // before any data arrives.
    auto timedOut = send(transport, {server.baseURL() + "/slow", "GET", {}, std::nullopt, 0.2});
    ASSERT_TRUE(timedOut.error);
    EXPECT_EQ(timedOut.error->as<NetworkError>()->code, NetworkError::operationTimedOut);
    EXPECT_FALSE(timedOut.data);

    // Nothing is expected to listen on port 1 of the loopback address, so the connection is
    // refused.
    auto refused = send(transport, {"http://127.0.0.1:1/", "GET", {}, std::nullopt, 5});
    EXPECT_EQ(refused.error->as<NetworkError>()->code, NetworkError::couldntConnect);

    // A file: URL must end in an error with no data, not in the file's contents being read.
    auto notWeb = send(transport, {"file:///etc/passwd", "GET", {}, std::nullopt, 5});
    ASSERT_TRUE(notWeb.error);
    EXPECT_FALSE(notWeb.data);
}

TEST(HTTPTransportTest, TransfersRunSideBySideAndAnswerOneAtATime) {
    // The slow answer comes only once the fast one, asked for after it, was delivered (or, were
    // the transfers run one after the other, after a long wait).
    auto fastDelivered = std::make_shared<std::atomic<bool>>(false);
    ScriptedServer server;
    // The handler holds its answer until the fast answer has been delivered, capped at 30 seconds
    // so that a serial transport fails the order check instead of hanging.
    server.on("GET /slow", [fastDelivered](const httplib::Request&, httplib::Response& res) {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!*fastDelivered && std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        res.set_content("slow", "text/plain");
    });
    server.on("GET /fast", ScriptedServer::reply(200, "fast", "text/plain"));
    CurlHTTPTransport transport("test.transport");
    std::mutex mutex;
    std::vector<std::string> order;
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    Await<bool> both;
    auto done = both.callback();
    // `done` by value: it must outlive the test's locals while the last answer returns.
    auto record = [&, done](std::optional<std::string> data, std::optional<HTTPResponse>, std::optional<Error>) {
        // inside counts the completions running at once; the 20 ms sleep widens the window so that
        // two overlapping deliveries would be caught.
        if (++inside > 1) overlapped = true;
        EXPECT_TRUE(transport.deliveryQueue()->isCurrent());
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        --inside;
        bool last = false;
        {
            std::lock_guard lock(mutex);
            order.push_back(data.value_or("?"));
            last = order.size() == 2;
        }
        // Setting the flag after recording releases the slow handler, so "slow" can only be
        // recorded second.
        if (data == "fast") *fastDelivered = true;
        if (last) done(true);  // the test's locals may go right after this
    };
    transport.send({server.baseURL() + "/slow", "GET", {}, std::nullopt, 5}, record);
    transport.send({server.baseURL() + "/fast", "GET", {}, std::nullopt, 5}, record);
    both.get();
    EXPECT_EQ(order, (std::vector<std::string>{"fast", "slow"}));
    EXPECT_FALSE(overlapped);
}

// Voluntary context switches of this process's threads named `name` (each wake-up from a wait
// is one).
long wakeUpsOfThreads(const std::string& name) {
    // Each thread under /proc/self/task has its name in comm; 24 is the length of
    // "voluntary_ctxt_switches:", and stol skips the whitespace after it.
    long total = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string threadName;
        std::getline(comm, threadName);
        if (threadName != name) continue;
        std::ifstream status(task.path() / "status");
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0) total += std::stol(line.substr(24));
        }
    }
    return total;
}

TEST(HTTPTransportTest, AnIdleWorkerSleepsUntilARequestComes) {
    ScriptedServer server;
    server.on("GET /hello", ScriptedServer::reply(200, "hi"));
    CurlHTTPTransport transport("test.transport");
    // This first request makes sure the worker thread exists and has gone idle before counting
    // starts.
    ASSERT_TRUE(send(transport, {server.baseURL() + "/hello", "GET", {}, std::nullopt, 5}).data);

    const long before = wakeUpsOfThreads("zd-http");
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    // At most one wake-up is allowed over the 2.5 s quiet spell.
    EXPECT_LE(wakeUpsOfThreads("zd-http") - before, 1) << "the idle HTTP worker woke up on its own";

    // A request after the quiet spell still wakes it at once.
    auto answer = send(transport, {server.baseURL() + "/hello", "GET", {}, std::nullopt, 5});
    ASSERT_TRUE(answer.data);
    EXPECT_EQ(*answer.data, "hi");
}

// Only credentials are replaced: a Bearer value keeps its scheme word, other headers and
// non-secret body keys stay as they are, and null values and plain text pass through unchanged.
TEST(LogRedactionTest, HidesCredentialsOnly) {
    HTTPHeaders headers;
    headers.set("authorization", "Bearer abc.def");
    headers.set("Proxy-Authorization", "opaque");
    headers.set("X-App-Version", "1.0");
    EXPECT_EQ(LogRedaction::headersText(headers),
              R"({"authorization":"Bearer <redacted>","Proxy-Authorization":"<redacted>","X-App-Version":"1.0"})");
    EXPECT_EQ(LogRedaction::bodyText(R"({"code":"c","app_uuid":"U","nested":[{"id_token":"t","refresh_token":null}]})"),
              R"({"code":"<redacted>","app_uuid":"U","nested":[{"id_token":"<redacted>","refresh_token":null}]})");
    EXPECT_EQ(LogRedaction::bodyText("plain text"), "plain text");
}

}  // namespace
}  // namespace zd::test
