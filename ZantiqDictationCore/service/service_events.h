#pragma once

#include <optional>

#include "foundation/oauth_provider.h"
#include "runtime/error.h"
#include "runtime/event_bus.h"

namespace zd::ServiceEvents {

// Posted after a logout, a forced sign-out or an account deletion, with the error that caused it,
// or none.
inline constexpr Event<std::optional<Error>> userLoggedOut{"com.zantiqdictation.userLoggedOut"};
// Posted after a sign-in whose tokens were stored, with the provider signed in with (no reader
// relies on it).
inline constexpr Event<std::optional<OAuthProvider>> authenticationSucceeded{
    "com.zantiqdictation.authenticationSucceeded"};
// Posted when a sign-in fails at any step, with the error.
inline constexpr Event<std::optional<Error>> authenticationFailed{"com.zantiqdictation.authenticationFailed"};

}  // namespace zd::ServiceEvents
