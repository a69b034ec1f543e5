/*
 * Turns each failure kind into two texts, a sentence for the user and a compact tag for logs, and
 * decides when two failures count as equal. The two kinds that wrap another error (decodingFailed,
 * networkError) build both texts from that wrapped error, and equality compares its user message.
 * unknown uses its own message. Every other kind has a fixed text and is equal by kind alone.
 */
#include "service/auth_error.h"

namespace zd {

// The wrapped error is read without a check because the only factories for these two kinds always
// store one.
std::string AuthError::userMessage() const {
    switch (kind_) {
        case Kind::decodingFailed: return "Failed to decode response: " + underlying_->userMessage();
        case Kind::networkError: return "Network error: " + underlying_->userMessage();
        case Kind::unknown: return message_;
        case Kind::noRefreshToken: return "No refresh token available.";
        case Kind::encodingFailed: return "Failed to encode request.";
        case Kind::retrievalFailed: return "Failed to retrieve authentication data.";
        case Kind::unauthorized: return "Unauthorized: Invalid credentials.";
        case Kind::rateLimitExceeded: return "Too many requests. Please try again later.";
        case Kind::serverError: return "Server error occurred. Please try again later";
        case Kind::networkConnectivity: return "No internet connection. Please check your network.";
        case Kind::networkTimeout: return "Request timed out. Please try again.";
        case Kind::userCanceled: return "Sign in canceled by user";
    }
    // Reached only for a value outside the listed kinds, and it gives an empty string.
    return {};
}

std::string AuthError::plainDescription() const {
    switch (kind_) {
        case Kind::decodingFailed: return "decodingFailed(" + underlying_->plainDescription() + ")";
        case Kind::networkError: return "networkError(" + underlying_->plainDescription() + ")";
        // For example unknown("timeout") reads unknown(message: "timeout"); quotes inside the
        // message are not escaped.
        case Kind::unknown: return "unknown(message: \"" + message_ + "\")";
        case Kind::noRefreshToken: return "noRefreshToken";
        case Kind::encodingFailed: return "encodingFailed";
        case Kind::retrievalFailed: return "retrievalFailed";
        case Kind::unauthorized: return "unauthorized";
        case Kind::rateLimitExceeded: return "rateLimitExceeded";
        case Kind::serverError: return "serverError";
        case Kind::networkConnectivity: return "networkConnectivity";
        case Kind::networkTimeout: return "networkTimeout";
        case Kind::userCanceled: return "userCanceled";
    }
    return {};
}

bool operator==(const AuthError& a, const AuthError& b) {
    if (a.kind_ != b.kind_) return false;
    switch (a.kind_) {
        case AuthError::Kind::decodingFailed:
        case AuthError::Kind::networkError:
            // Two wrapped errors that differ but read the same to the user make these equal.
            return a.underlying_->userMessage() == b.underlying_->userMessage();
        case AuthError::Kind::unknown: return a.message_ == b.message_;
        default: return true;
    }
}

}  // namespace zd
