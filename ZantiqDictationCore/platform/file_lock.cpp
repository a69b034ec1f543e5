/*
 * Opens a file and takes a non-blocking exclusive flock on it; the returned FileLock keeps the
 * descriptor, and with it the lock.
 */
#include "platform/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>

namespace zd {

std::optional<FileLock> FileLock::tryLock(const std::filesystem::path& path) {
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (!fd || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return std::nullopt;
    return FileLock(std::move(fd));
}

}  // namespace zd
