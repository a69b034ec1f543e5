#include "support/text_target_process.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace zd::test {

std::string TextTargetProcess::programPath() { return std::string(ZD_TEST_BUILD_DIR) + "/bin/zd-text-target"; }

TextTargetProcess::TextTargetProcess(const std::vector<std::string>& args) {
    int pipefd[2];
    if (::pipe2(pipefd, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    const std::string program = programPath();
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipefd[1], STDOUT_FILENO);
    const int rc = ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipefd[1]);
    if (rc != 0) {
        ::close(pipefd[0]);
        pid_ = -1;
        throw std::runtime_error("cannot start " + program + ": " + std::strerror(rc));
    }
    out_ = pipefd[0];
}

TextTargetProcess::~TextTargetProcess() {
    if (!finished_ && pid_ > 0) {
        ::kill(pid_, SIGKILL);
        int status;
        ::waitpid(pid_, &status, 0);
    }
    if (out_ >= 0) ::close(out_);
}

bool TextTargetProcess::readSome(std::chrono::steady_clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{out_, POLLIN, 0};
    const int n = ::poll(&p, 1, static_cast<int>(left.count()));
    if (n <= 0) return n < 0 && errno == EINTR;
    char buf[4096];
    const ssize_t got = ::read(out_, buf, sizeof buf);
    if (got <= 0) return false;  // end of output
    buffer_.append(buf, static_cast<size_t>(got));
    return true;
}

bool TextTargetProcess::waitUntilReady(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!ready_) {
        if (const auto nl = buffer_.find('\n'); nl != std::string::npos) {
            ready_ = buffer_.substr(0, nl) == "ready";
            buffer_.erase(0, nl + 1);
            return ready_;
        }
        if (!readSome(deadline)) return false;
    }
    return true;
}

std::string TextTargetProcess::finish(std::chrono::milliseconds timeout) {
    if (finished_) return buffer_;
    if (!ready_) waitUntilReady(timeout);
    ::kill(pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (readSome(deadline)) {
    }
    int status = 0;
    if (std::chrono::steady_clock::now() >= deadline) ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &status, 0);
    finished_ = true;
    return buffer_;
}

}  // namespace zd::test
