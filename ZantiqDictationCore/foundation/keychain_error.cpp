/*
 * Builds the user text and the debug description of a keychain failure from its kind, status and
 * message.
 */
#include "foundation/keychain_error.h"

namespace zd {

std::string KeychainError::userMessage() const {
    switch (kind) {
        case storageFailed: return "Failed to store data (" + message + ")";
        case retrievalFailed: return "Failed to retrieve data (" + message + ")";
        case deletionFailed: return "Failed to delete data (" + message + ")";
    }
    // Reached only for a kind outside the enumeration.
    return message;
}

std::string KeychainError::plainDescription() const {
    // Any kind besides the first two is named deletionFailed.
    const char* name = kind == storageFailed ? "storageFailed" : kind == retrievalFailed ? "retrievalFailed" : "deletionFailed";
    return std::string(name) + "(status: " + std::to_string(status) + ", message: \"" + message + "\")";
}

}  // namespace zd
