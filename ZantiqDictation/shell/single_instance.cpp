#include "shell/single_instance.h"
#include "platform/file_system.h"
#include "platform/local_socket_client.h"
#include "platform/local_socket_server.h"
#include "platform/linux/qt/qt_thread_task.h"

#include <QObject>
#include <fstream>
#include <thread>

namespace zd {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// A request is a few lines; anything much longer is not one of ours.
constexpr std::size_t kMaxRequest = 64 * 1024;
// How long a start waits for the running copy to say it took the request. The running copy answers
// from a thread of its own, whatever its main thread is doing (waiting on a stopped compositor,
// say): one that does not answer in this time is not going to.
constexpr auto kAnswerTimeout = 3s;
// Later starts send their request as soon as they are connected; a peer that has not done so
// by then is not one, and the running copy serves this many at a time.
constexpr auto kRequestDeadline = 5s;
constexpr std::size_t kMaxConnections = 32;

// Why the process `pid` gives no answer, as far as its state in /proc tells; empty when it looks
// busy only.
std::string whyItIsSilent(int pid) {
    if (pid <= 0) return {};
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return "it has ended";
    // "pid (name) S ...": the name may hold spaces and parentheses, the state follows its last ")".
    const auto close = line.rfind(')');
    if (close == std::string::npos || close + 2 >= line.size()) return {};
    switch (line[close + 2]) {
        case 'T': return "it is stopped (kill -CONT " + std::to_string(pid) + " lets it go on)";
        case 't': return "a debugger holds it";
        case 'D': return "it waits on a device or a file system";
        case 'Z': case 'X': return "it has ended";
        default: return {};
    }
}

}  // namespace

SingleInstance::SingleInstance(std::filesystem::path directory, std::string name)
    : socketPath_(directory / (name + ".sock")), lockPath_(directory / (name + ".lock")) {}

SingleInstance::~SingleInstance() {
    server_.reset();  // stops its thread before the receiver of its requests goes
    receiver_.reset();
}

std::expected<std::filesystem::path, std::string> SingleInstance::defaultDirectory() {
    auto runtime = FileSystem::runtimeDirectory();
    if (!runtime) return std::unexpected(runtime.error().userMessage());
    return *runtime;
}

bool SingleInstance::tryLock() {
    lock_ = FileLock::tryLock(lockPath_);
    return lock_.has_value();
}

SingleInstance::HandOver SingleInstance::handOver(const LaunchRequest& request) {
    // The answer: "ok" once the running copy has the request, "refused" when it cannot read it.
    int listener = 0;
    const auto answer = LocalSocketClient::exchange(socketPath_, request.encode(), kAnswerTimeout, &listener);
    silentPid_ = listener;
    if (!answer)
        return answer.error() == LocalSocketClient::Failure::noAnswer ? HandOver::noAnswer : HandOver::noListener;
    if (*answer == "ok\n") return HandOver::taken;
    if (*answer == "refused\n") return HandOver::refused;
    return HandOver::noListener;  // closed without an answer: it was quitting
}

std::expected<SingleInstance::Outcome, std::string> SingleInstance::claimOrHandOver(const LaunchRequest& request,
                                                                                    std::chrono::milliseconds patience) {
    const auto deadline = Clock::now() + patience;
    for (;;) {
        switch (handOver(request)) {
            case HandOver::taken: return Outcome::handedOver;
            case HandOver::refused: return std::unexpected(std::string("the running copy refused the request"));
            case HandOver::noAnswer: {
                std::string message = "the running copy";
                if (silentPid_ > 0) message += " (process " + std::to_string(silentPid_) + ")";
                message += " did not answer within " +
                           std::to_string(std::chrono::duration_cast<std::chrono::seconds>(kAnswerTimeout).count()) + " s";
                const std::string why = whyItIsSilent(silentPid_);
                return std::unexpected(message + (why.empty() ? std::string() : ": " + why));
            }
            case HandOver::noListener: break;
        }
        // Nobody listens. Whoever holds the lock is the running copy about to listen, or one
        // that is quitting; without a holder this process may take over.
        if (tryLock()) {
            if (request.startsProgram()) return Outcome::running;
            lock_.reset();
            return Outcome::notRunning;
        }
        if (Clock::now() >= deadline)
            return std::unexpected("another copy holds " + lockPath_.string() + " but does not listen on " +
                                   socketPath_.string());
        std::this_thread::sleep_for(25ms);
    }
}

namespace {

// Runs the tasks the server's thread posts to it on the main thread.
class RequestReceiver final : public QObject {
public:
    bool event(QEvent* event) override { return runQtThreadTask(event) || QObject::event(event); }
};

}  // namespace

std::expected<void, std::string> SingleInstance::listen(std::function<void(LaunchRequest)> handler) {
    if (!lock_) return std::unexpected(std::string("not the running copy"));
    receiver_ = std::make_unique<RequestReceiver>();
    QObject* receiver = receiver_.get();  // outlives the server's thread (see the destructor)
    auto shared = std::make_shared<std::function<void(LaunchRequest)>>(std::move(handler));
    // Only the lock's holder gets here: a socket file left now is a crashed run's, and the server
    // replaces it.
    auto server = LocalSocketServer::listen(
        socketPath_, "\n\n",
        [receiver, shared](std::string_view text) -> LocalSocketServer::Reply {
            auto request = LaunchRequest::decode(text);
            if (!request) return {"refused\n", {}};
            // The starting process has its answer before the action runs: a --quit ends this
            // process, which must not leave the other waiting for an answer.
            return {"ok\n", [receiver, shared, request = std::move(*request)] {
                        postQtThreadTask(receiver, [shared, request] {
                            if (*shared) (*shared)(request);
                        });
                    }};
        },
        LocalSocketServer::Limits{kMaxConnections, kRequestDeadline, kMaxRequest});
    if (!server) return std::unexpected(server.error());
    server_ = std::move(*server);
    return {};
}

}  // namespace zd
