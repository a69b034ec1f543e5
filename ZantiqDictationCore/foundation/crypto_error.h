#pragma once

#include <string>

namespace zd {

// The one failure that opening a sealed value reports itself: input too short to hold a nonce
// and a tag.
struct CryptoError {
    enum Kind { invalidDataSize };
    Kind kind = invalidDataSize;

    std::string userMessage() const { return "Invalid data size for decryption"; }
    std::string plainDescription() const { return "invalidDataSize"; }
    bool operator==(const CryptoError&) const = default;
};

// A failure of the cryptographic layer itself, passed on unchanged: a tag that does not match (a
// wrong key or a changed byte) is authenticationFailure.
struct CipherError {
    enum Kind { authenticationFailure, underlyingFailure };
    Kind kind;
    std::string detail;

    std::string userMessage() const {
        return kind == authenticationFailure ? "The operation couldn't be completed. (authentication failure)"
                                             : "The operation couldn't be completed. (" + detail + ")";
    }
    std::string plainDescription() const {
        return kind == authenticationFailure ? "authenticationFailure" : "underlyingFailure(" + detail + ")";
    }
    bool operator==(const CipherError&) const = default;
};

}  // namespace zd
