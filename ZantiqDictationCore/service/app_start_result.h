#pragma once

#include <optional>
#include <string>

#include "runtime/error.h"

namespace zd {

// The start-up session check ended before the refresh's answer could be handled.
struct AppStartError {
    enum class Kind {
        serviceGone  // the session check was released while the refresh ran
    };
    Kind kind = Kind::serviceGone;

    std::string userMessage() const { return "Service deallocated"; }
    std::string plainDescription() const { return "AppStartError.serviceGone"; }
    bool operator==(const AppStartError&) const = default;
};

// The outcome of the start-up session check.
struct AppStartResult {
    AppStartResult(bool isSuccess, std::optional<Error> error, bool shouldLogout)
        : isSuccess(isSuccess), error(std::move(error)), shouldLogout(shouldLogout) {}

    bool isSuccess;              // the user stays signed in
    std::optional<Error> error;  // the refresh's failure, also when the user stays signed in
    bool shouldLogout;           // the caller must log the user out
};

}  // namespace zd
