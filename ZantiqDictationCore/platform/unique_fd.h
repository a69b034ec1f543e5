#pragma once

#include <optional>
#include <utility>

namespace zd {

// Owns one file descriptor and closes it when it goes: the one owner type for descriptors that
// the program opens (sockets, pipes, lock files, event descriptors). -1 is "none". Move-only;
// not thread-safe (one owner at a time).
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    explicit operator bool() const { return valid(); }

    // Gives the descriptor up without closing it.
    int release() { return std::exchange(fd_, -1); }
    // Closes the held descriptor (a close interrupted by a signal is not retried: on Linux the
    // descriptor is gone either way) and holds `fd` instead.
    void reset(int fd = -1);
    // Closes the held descriptor now: 0, or the errno of a close that failed (where a file system
    // reports a write that did not reach it).
    int close();

private:
    int fd_ = -1;
};

// The two ends of a pipe.
struct PipeEnds {
    UniqueFd read;
    UniqueFd write;
    // pipe2(2) with `flags` (O_CLOEXEC, O_NONBLOCK); none when no pipe can be made.
    static std::optional<PipeEnds> open(int flags);
};

}  // namespace zd
