/*
 * Holds one failure of the service client as a kind plus the data that kind carries. The
 * constructor is private, so values come only from the static factories, and each factory fills
 * just its kind's fields: the reader's error for decodingFailed, status and message for httpError,
 * the decoded errors for validationError. The member functions in api_error.cpp switch on the kind
 * to read those fields.
 */
#pragma once

#include <optional>
#include <string>

#include "runtime/error.h"
#include "service/validation_errors.h"

namespace zd {

// The failures of the service client.
class APIError {
public:
    enum class Kind {
        decodingFailed,
        httpError,
        validationError,
        missingBaseURL,
        invalidEndpointConfiguration,
        invalidURL,
        authenticationFailed,
        unsupportedAuthType,
        noData,
        unexpectedResponseFormat,
        noNetworkConnection,
        encodingFailed,
    };

    static APIError decodingFailed(Error error) { return APIError(Kind::decodingFailed, std::move(error)); }
    // The status is kept as given, unchecked; the message stays empty when the answer had none.
    static APIError httpError(int statusCode, std::optional<std::string> message) {
        APIError e(Kind::httpError);
        e.status_ = statusCode;
        e.message_ = std::move(message);
        return e;
    }
    static APIError validationError(ValidationErrors errors) {
        APIError e(Kind::validationError);
        e.validation_ = std::move(errors);
        return e;
    }
    static APIError missingBaseURL() { return APIError(Kind::missingBaseURL); }
    static APIError invalidEndpointConfiguration() { return APIError(Kind::invalidEndpointConfiguration); }
    static APIError invalidURL() { return APIError(Kind::invalidURL); }
    static APIError authenticationFailed() { return APIError(Kind::authenticationFailed); }
    static APIError unsupportedAuthType() { return APIError(Kind::unsupportedAuthType); }
    static APIError noData() { return APIError(Kind::noData); }
    static APIError unexpectedResponseFormat() { return APIError(Kind::unexpectedResponseFormat); }
    static APIError noNetworkConnection() { return APIError(Kind::noNetworkConnection); }
    static APIError encodingFailed() { return APIError(Kind::encodingFailed); }

    Kind kind() const { return kind_; }
    // httpError: its status; validationError: 422; encodingFailed: 400; otherwise none.
    std::optional<int> statusCode() const;
    // httpError: the service's "message", when it sent one.
    const std::optional<std::string>& message() const { return message_; }
    const std::optional<ValidationErrors>& validationErrors() const { return validation_; }
    // decodingFailed: the reader's error.
    const std::optional<Error>& underlyingError() const { return underlying_; }

    // Always engaged: the user message wrapped in an optional.
    std::optional<std::string> errorDescription() const { return userMessage(); }
    std::string userMessage() const;
    std::string plainDescription() const;

    friend bool operator==(const APIError& a, const APIError& b);

private:
    // Private: the factories above are the only way to build a value with its kind's fields in
    // place.
    explicit APIError(Kind kind, std::optional<Error> underlying = std::nullopt)
        : kind_(kind), underlying_(std::move(underlying)) {}

    Kind kind_;
    // Engaged only for decodingFailed.
    std::optional<Error> underlying_;
    // Zero for every kind but httpError.
    int status_ = 0;
    std::optional<std::string> message_;
    // Engaged only for validationError, which userMessage and plainDescription read through
    // directly.
    std::optional<ValidationErrors> validation_;
};

}  // namespace zd
