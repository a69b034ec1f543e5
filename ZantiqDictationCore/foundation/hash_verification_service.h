#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace zd {

// SHA-256 of a file as 64 lower-case hexadecimal digits. The file is streamed in fixed chunks so a
// speech model of several hundred megabytes never sits in memory whole.
class HashVerificationService {
public:
    HashVerificationService() = default;

    // The most bytes read from the file at once (10 MiB).
    const std::int64_t chunkSize = 10'485'760;

    // None when the file cannot be opened or a read fails; nothing is logged.
    std::optional<std::string> calculateSHA256(const std::filesystem::path& file) const;
};

}  // namespace zd
