#pragma once

namespace zd::NotificationName {

// Posted after a logout, a forced sign-out or an account deletion; the object is the error that
// caused it, or none.
inline constexpr const char* userLoggedOut = "com.zantiqdictation.userLoggedOut";
// Posted after a sign-in whose tokens were stored; no object.
inline constexpr const char* authenticationSucceeded = "com.zantiqdictation.authenticationSucceeded";
// Posted when a sign-in fails at any step; the object is the error.
inline constexpr const char* authenticationFailed = "com.zantiqdictation.authenticationFailed";

}  // namespace zd::NotificationName
