/*
 * Starts zd-text-target with its standard output on a pipe and talks to it by signals: SIGUSR1
 * asks for its field, answered on the pipe as a "text <edits> <bytes>" line followed by that many
 * bytes, and SIGTERM ends it. A "ready" line must come first; waitUntilReady reads it, and field()
 * calls it when needed. Output piles up in buffer_, which readSome fills under a deadline and
 * takeAnswer drains, while unanswered_ counts questions still owed an answer so late answers can
 * be skipped. Until finish(), a ProcessWatch makes waits give up if the program ends; finish() and
 * the destructor check its exit status.
 */
#include "support/text_target_process.h"
#include "support/process_end.h"
#include "support/program_process.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

#include "support/desktop_input.h"
#include "support/wait.h"

extern char** environ;

namespace zd::test {

std::string TextTargetProcess::programPath() { return std::string(ZD_TEST_BUILD_DIR) + "/bin/zd-text-target"; }

TextTargetProcess::TextTargetProcess(const std::vector<std::string>& args) {
    int pipefd[2];
    // O_CLOEXEC keeps both ends out of the child; only the copy made on its standard output
    // survives exec, so the read end sees end of output once that copy is closed.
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
    // The watch captures the pid by value and reports nothing while endedStatus gives -1, that is
    // while the program still runs.
    watch_ = std::make_unique<ProcessWatch>([pid = pid_]() -> std::optional<std::string> {
        const int status = endedStatus(pid);
        if (status == -1) return std::nullopt;
        // Its standard error is the test's: a sanitizer's report about it stands above.
        return "zd-text-target ended with " + describeStatus(status) +
               " before the test was done with it (its standard error is above)";
    });
}

TextTargetProcess::~TextTargetProcess() {
    // The watch goes first, so ending the program here is not reported as an early end.
    watch_.reset();
    // Ended as finish() ends it, so that its end is checked too (a sanitizer's report).
    if (!finished_ && pid_ > 0) checkEnd(endProcess(pid_, std::chrono::seconds(10)));
    if (out_ >= 0) ::close(out_);
}

void TextTargetProcess::checkEnd(int status) {
    // It quits on SIGTERM and exits with 0; a sanitizer build's report about it (its leaks
    // included) ends it with another status, which its output above explains.
    EXPECT_TRUE(endedCleanly(status, false)) << "zd-text-target ended with " << describeStatus(status);
}

bool TextTargetProcess::readSome(std::chrono::steady_clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{out_, POLLIN, 0};
    const int n = ::poll(&p, 1, static_cast<int>(left.count()));
    // A timeout returns false; a poll cut short by a signal returns true with nothing read, so the
    // caller loops and polls again with what is left of the deadline.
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
            // Only a first line exactly "ready" counts; any other first line is dropped and this
            // returns false with ready_ still false.
            ready_ = buffer_.substr(0, nl) == "ready";
            buffer_.erase(0, nl + 1);
            return ready_;
        }
        if (!readSome(deadline)) return false;
    }
    return true;
}

std::optional<TextTargetProcess::Field> TextTargetProcess::takeAnswer() {
    const auto nl = buffer_.find('\n');
    if (nl == std::string::npos) return std::nullopt;
    Field answer;
    long long bytes = -1;
    char tail = 0;
    // Exactly two fields must convert; the %c catches anything after the byte count, so "text 3 5"
    // passes while "text 3 5x" or "text 3" throw.
    if (std::sscanf(buffer_.substr(0, nl).c_str(), "text %d %lld%c", &answer.edits, &bytes, &tail) != 2 || bytes < 0)
        throw std::runtime_error("zd-text-target answered: " + buffer_.substr(0, nl));
    // The header stays in buffer_ until all its bytes have arrived; with "text 0 3\nab" this
    // returns none and the next call parses the header again.
    if (buffer_.size() - nl - 1 < static_cast<size_t>(bytes)) return std::nullopt;
    answer.text = buffer_.substr(nl + 1, static_cast<size_t>(bytes));
    buffer_.erase(0, nl + 1 + static_cast<size_t>(bytes));
    return answer;
}

std::optional<TextTargetProcess::Field> TextTargetProcess::field(std::chrono::milliseconds timeout) {
    if (finished_ || (!ready_ && !waitUntilReady(timeout))) return std::nullopt;
    ::kill(pid_, SIGUSR1);
    ++unanswered_;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::optional<Field> last;
    // Answers to earlier questions that timed out come first; only the newest one counts.
    while (unanswered_ > 0) {
        if (auto answer = takeAnswer()) {
            --unanswered_;
            last = std::move(answer);
        } else if (!readSome(deadline)) {
            return std::nullopt;
        }
    }
    return last;
}

bool TextTargetProcess::waitForField(const std::function<bool(const Field&)>& done, std::chrono::milliseconds timeout) {
    using namespace std::chrono;
    // The same deadline as the wait's own.
    const auto deadline = steady_clock::now() + stretched(timeout);
    return waitUntil([&] {
        const auto left = std::max(duration_cast<milliseconds>(deadline - steady_clock::now()), milliseconds(1));
        const auto now = field(left);
        return now && done(*now);
    }, timeout);
}

bool TextTargetProcess::waitForText(const std::string& text, std::chrono::milliseconds timeout) {
    return waitForField([&](const Field& f) { return f.text == text; }, timeout);
}

std::string TextTargetProcess::finish(std::chrono::milliseconds timeout) {
    if (finished_) return buffer_;
    if (!ready_) waitUntilReady(timeout);
    watch_.reset();
    ::kill(pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (readSome(deadline)) {
    }
    int status = -1;
    // SIGKILL only when the deadline passed, so the waitpid below cannot block on a program still
    // running after SIGTERM.
    if (std::chrono::steady_clock::now() >= deadline) ::kill(pid_, SIGKILL);
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    finished_ = true;
    checkEnd(status);
    // Answers that came too late to be read go before the final text.
    while (unanswered_ > 0 && buffer_.starts_with("text ") && takeAnswer()) --unanswered_;
    return buffer_;
}

}  // namespace zd::test
