#include "shell/single_instance.h"
#include "platform/file_system.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <cerrno>
#include <cstring>
#include <thread>

namespace zd {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// A request is a few lines; anything much longer is not one of ours.
constexpr qsizetype kMaxRequest = 64 * 1024;
// How long a start waits for the running copy to say it took the request.
constexpr auto kAnswerTimeout = 10s;

int remainingMs(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

}  // namespace

SingleInstance::SingleInstance(std::filesystem::path directory, std::string name)
    : socketPath_(directory / (name + ".sock")), lockPath_(directory / (name + ".lock")) {}

SingleInstance::~SingleInstance() {
    if (server_) server_->close();
    server_.reset();
    if (lockFd_ >= 0) ::close(lockFd_);
}

std::expected<std::filesystem::path, std::string> SingleInstance::defaultDirectory() {
    auto runtime = FileSystem::runtimeDirectory();
    if (!runtime) return std::unexpected(runtime.error().userMessage());
    return *runtime;
}

bool SingleInstance::tryLock() {
    const int fd = ::open(lockPath_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return false;
    }
    lockFd_ = fd;
    return true;
}

SingleInstance::HandOver SingleInstance::handOver(const LaunchRequest& request) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = socketPath_.string();
    if (path.size() >= sizeof(address.sun_path)) return HandOver::noListener;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return HandOver::noListener;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        ::close(fd);
        return HandOver::noListener;
    }
    const std::string text = request.encode();
    std::size_t sent = 0;
    while (sent < text.size()) {
        const ssize_t n = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ::close(fd);
            return HandOver::noListener;  // it went away: a copy that is quitting
        }
        sent += static_cast<std::size_t>(n);
    }
    // The answer: "ok" once the running copy has the request, "refused" when it cannot read it.
    std::string answer;
    const auto deadline = Clock::now() + kAnswerTimeout;
    while (answer.find('\n') == std::string::npos) {
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, remainingMs(deadline));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) {
            ::close(fd);
            return HandOver::noAnswer;
        }
        char buffer[64];
        const ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        answer.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    if (answer.starts_with("ok\n")) return HandOver::taken;
    if (answer.starts_with("refused\n")) return HandOver::refused;
    return HandOver::noListener;  // closed without an answer: it was quitting
}

std::expected<SingleInstance::Outcome, std::string> SingleInstance::claimOrHandOver(const LaunchRequest& request,
                                                                                    std::chrono::milliseconds patience) {
    const auto deadline = Clock::now() + patience;
    for (;;) {
        switch (handOver(request)) {
            case HandOver::taken: return Outcome::handedOver;
            case HandOver::refused: return std::unexpected(std::string("the running copy refused the request"));
            case HandOver::noAnswer:
                return std::unexpected("the running copy did not answer within " +
                                       std::to_string(std::chrono::duration_cast<std::chrono::seconds>(kAnswerTimeout).count()) +
                                       " s");
            case HandOver::noListener: break;
        }
        // Nobody listens. Whoever holds the lock is the running copy about to listen, or one
        // that is quitting; without a holder this process may take over.
        if (tryLock()) {
            if (request.startsProgram()) return Outcome::running;
            ::close(lockFd_);
            lockFd_ = -1;
            return Outcome::notRunning;
        }
        if (Clock::now() >= deadline)
            return std::unexpected("another copy holds " + lockPath_.string() + " but does not listen on " +
                                   socketPath_.string());
        std::this_thread::sleep_for(25ms);
    }
}

std::expected<void, std::string> SingleInstance::listen(std::function<void(LaunchRequest)> handler) {
    if (lockFd_ < 0) return std::unexpected(std::string("not the running copy"));
    server_ = std::make_unique<QLocalServer>();
    server_->setSocketOptions(QLocalServer::UserAccessOption);  // this user only
    // Only the lock's holder gets here: a socket file left now is a crashed run's.
    QLocalServer::removeServer(QString::fromStdString(socketPath_.string()));
    if (!server_->listen(QString::fromStdString(socketPath_.string())))
        return std::unexpected("cannot listen on " + socketPath_.string() + ": " + server_->errorString().toStdString());
    QLocalServer* server = server_.get();
    auto shared = std::make_shared<std::function<void(LaunchRequest)>>(std::move(handler));
    QObject::connect(server, &QLocalServer::newConnection, server, [server, shared] {
        while (QLocalSocket* peer = server->nextPendingConnection()) {
            QObject::connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
            auto received = std::make_shared<QByteArray>();
            QObject::connect(peer, &QLocalSocket::readyRead, peer, [peer, received, shared] {
                *received += peer->readAll();
                const auto end = received->indexOf("\n\n");
                if (end < 0) {
                    if (received->size() > kMaxRequest) peer->abort();
                    return;
                }
                const auto request = LaunchRequest::decode(std::string_view(received->constData(), std::size_t(end) + 2));
                received->clear();
                peer->write(request ? "ok\n" : "refused\n");
                peer->flush();
                peer->disconnectFromServer();
                // The starting process has its answer before the action runs: a --quit ends this
                // process, which must not leave the other waiting for an answer.
                if (request && *shared) (*shared)(*request);
            });
        }
    });
    return {};
}

}  // namespace zd
