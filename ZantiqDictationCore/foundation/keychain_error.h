#pragma once

#include <cstdint>
#include <string>

namespace zd {

// A failed keychain operation, with the store's status code and a readable message. The status
// is not part of the description text.
struct KeychainError {
    enum Kind { storageFailed, retrievalFailed, deletionFailed };

    Kind kind;
    std::int32_t status;
    std::string message;

    std::string userMessage() const;
    std::string plainDescription() const;
    bool operator==(const KeychainError&) const = default;
};

}  // namespace zd
