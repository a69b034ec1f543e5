/*
 * Closes descriptors for UniqueFd and makes pipes whose two ends each get their own owner, so
 * neither end leaks.
 */
#include "platform/unique_fd.h"

#include <unistd.h>

#include <cerrno>

namespace zd {

void UniqueFd::reset(int fd) {
    const int old = std::exchange(fd_, fd);
    // The old != fd check keeps reset(get()) from closing the descriptor it is told to keep.
    if (old >= 0 && old != fd) ::close(old);
}

std::optional<PipeEnds> PipeEnds::open(int flags) {
    int ends[2];
    if (::pipe2(ends, flags) != 0) return std::nullopt;
    return PipeEnds{UniqueFd(ends[0]), UniqueFd(ends[1])};
}

int UniqueFd::close() {
    // Released first, so the object holds no descriptor even when close fails.
    const int fd = release();
    if (fd < 0 || ::close(fd) == 0) return 0;
    return errno;
}

}  // namespace zd
