/*
 * Describes a sign-in or token failure as one of twelve kinds. Each kind is made only through its
 * named factory, because the constructor is private. Only decodingFailed and networkError carry a
 * wrapped Error, and only unknown carries a message; the other fields stay empty. The texts and
 * the equality in the source file rely on that.
 */
#pragma once

#include <optional>
#include <string>

#include "runtime/error.h"

namespace zd {

// The failures of sign-in and token handling.
class AuthError {
public:
    enum class Kind {
        decodingFailed,
        networkError,
        unknown,
        noRefreshToken,
        encodingFailed,
        retrievalFailed,
        unauthorized,
        rateLimitExceeded,
        serverError,
        networkConnectivity,
        networkTimeout,
        userCanceled,
    };

    static AuthError decodingFailed(Error error) { return AuthError(Kind::decodingFailed, std::move(error)); }
    static AuthError networkError(Error error) { return AuthError(Kind::networkError, std::move(error)); }
    // The message is set after construction because the private constructor takes only a kind and
    // an optional wrapped error.
    static AuthError unknown(std::string message) {
        AuthError e(Kind::unknown);
        e.message_ = std::move(message);
        return e;
    }
    static AuthError noRefreshToken() { return AuthError(Kind::noRefreshToken); }
    static AuthError encodingFailed() { return AuthError(Kind::encodingFailed); }
    static AuthError retrievalFailed() { return AuthError(Kind::retrievalFailed); }
    static AuthError unauthorized() { return AuthError(Kind::unauthorized); }
    static AuthError rateLimitExceeded() { return AuthError(Kind::rateLimitExceeded); }
    static AuthError serverError() { return AuthError(Kind::serverError); }
    static AuthError networkConnectivity() { return AuthError(Kind::networkConnectivity); }
    static AuthError networkTimeout() { return AuthError(Kind::networkTimeout); }
    static AuthError userCanceled() { return AuthError(Kind::userCanceled); }

    Kind kind() const { return kind_; }
    // unknown: its message.
    const std::string& message() const { return message_; }
    // decodingFailed and networkError: the error they carry.
    const std::optional<Error>& underlyingError() const { return underlying_; }

    std::string userMessage() const;
    std::string plainDescription() const;

    friend bool operator==(const AuthError& a, const AuthError& b);

private:
    explicit AuthError(Kind kind, std::optional<Error> underlying = std::nullopt)
        : kind_(kind), underlying_(std::move(underlying)) {}

    Kind kind_;
    // Set only by decodingFailed and networkError, and empty for every other kind.
    std::optional<Error> underlying_;
    // Set only by unknown; message() returns an empty string for every other kind.
    std::string message_;
};

}  // namespace zd
