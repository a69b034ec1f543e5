#pragma once

#include <filesystem>
#include <optional>

#include "platform/unique_fd.h"

namespace zd {

// An exclusive advisory lock (flock) on a file, held until the FileLock goes. The kernel drops
// it when the process ends, however it ends. Two FileLocks on one file conflict even inside one
// process. Any thread; one owner at a time.
class FileLock {
public:
    // Opens (creating it user-only) and locks `path` without waiting; none when another holder
    // has it or the file cannot be opened.
    static std::optional<FileLock> tryLock(const std::filesystem::path& path);

private:
    explicit FileLock(UniqueFd fd) : fd_(std::move(fd)) {}
    UniqueFd fd_;
};

}  // namespace zd
