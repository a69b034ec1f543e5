/*
 * Turns an APIError into the status code, user text, plain description and equality that callers
 * use. Each of these switches on the kind and reads only the fields its factory set.
 */
#include "service/api_error.h"

namespace zd {

std::optional<int> APIError::statusCode() const {
    switch (kind_) {
        case Kind::httpError: return status_;
        case Kind::validationError: return 422;
        case Kind::encodingFailed: return 400;
        default: return std::nullopt;
    }
}

std::string APIError::userMessage() const {
    switch (kind_) {
        case Kind::httpError: return message_.value_or("HTTP error occurred");
        case Kind::validationError: {
            const auto& errors = validation_->errors();
            // Shows the first message of the first entry when there is one; otherwise the
            // validation's own message, then a fixed text.
            if (!errors.empty() && !errors.front().second.empty()) return errors.front().second.front();
            return validation_->message().value_or("Validation failed");
        }
        case Kind::noNetworkConnection:
            return "No network connection available. Please check your internet connection and try again.";
        case Kind::encodingFailed: return "Failed to encode data for API request";
        // decodingFailed and the configuration and auth kinds all share this generic text.
        default: return "An error occurred";
    }
}

std::string APIError::plainDescription() const {
    switch (kind_) {
        case Kind::decodingFailed: return "decodingFailed(" + underlying_->plainDescription() + ")";
        case Kind::httpError:
            return "httpError(statusCode: " + std::to_string(status_) + ", message: " +
                   (message_ ? "\"" + *message_ + "\"" : std::string("nil")) + ")";
        case Kind::validationError: return "validationError(" + validation_->errorsText() + ")";
        case Kind::missingBaseURL: return "missingBaseURL";
        case Kind::invalidEndpointConfiguration: return "invalidEndpointConfiguration";
        case Kind::invalidURL: return "invalidURL";
        case Kind::authenticationFailed: return "authenticationFailed";
        case Kind::unsupportedAuthType: return "unsupportedAuthType";
        case Kind::noData: return "noData";
        case Kind::unexpectedResponseFormat: return "unexpectedResponseFormat";
        case Kind::noNetworkConnection: return "noNetworkConnection";
        case Kind::encodingFailed: return "encodingFailed";
    }
    // Reached only for a value outside the listed kinds.
    return "unknown";
}

bool operator==(const APIError& a, const APIError& b) {
    if (a.kind_ != b.kind_) return false;
    switch (a.kind_) {
        case APIError::Kind::decodingFailed:
            // Two decoding failures are equal when their reader errors give the same user message,
            // whatever else differs.
            return a.underlying_->userMessage() == b.underlying_->userMessage();
        case APIError::Kind::httpError: return a.status_ == b.status_ && a.message_ == b.message_;
        case APIError::Kind::validationError: return a.validation_ == b.validation_;
        // Kinds without data are equal whenever the kinds match.
        default: return true;
    }
}

}  // namespace zd
