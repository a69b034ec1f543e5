#pragma once

#include <optional>

#include "runtime/error.h"

namespace zd {

// The outcome of the start-up session check.
struct AppStartResult {
    AppStartResult(bool isSuccess, std::optional<Error> error, bool shouldLogout)
        : isSuccess(isSuccess), error(std::move(error)), shouldLogout(shouldLogout) {}

    bool isSuccess;              // the user stays signed in
    std::optional<Error> error;  // the refresh's failure, also when the user stays signed in
    bool shouldLogout;           // the caller must log the user out
};

}  // namespace zd
