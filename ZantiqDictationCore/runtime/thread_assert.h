#pragma once

// Checks of the thread an entry point expects, active in debug builds (NDEBUG not defined) and in
// sanitizer builds; they compile to nothing in a release build. A failed check names the place and
// the thread that was expected, then aborts, so that a call from the wrong thread shows in the
// tests that reach it rather than as a rare race in the field.
//
//   ZD_ASSERT_MAIN_THREAD();          // the main queue's thread
//   ZD_ASSERT_NOT_MAIN_THREAD();      // a worker: the code waits on another process
//   ZD_ASSERT_THREAD(cond, "name");   // any other rule, `name` saying which thread is meant

#include "runtime/task_queue.h"

#if !defined(NDEBUG) || defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || defined(ZD_SANITIZER_BUILD)
#define ZD_THREAD_ASSERTS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(undefined_behavior_sanitizer)
#define ZD_THREAD_ASSERTS 1
#endif
#endif

namespace zd::detail {
[[noreturn]] void threadAssertFailed(const char* expected, const char* file, int line, const char* function);
}  // namespace zd::detail

#if defined(ZD_THREAD_ASSERTS)
#define ZD_ASSERT_THREAD(condition, expected)                                                  \
    do {                                                                                       \
        if (!(condition)) ::zd::detail::threadAssertFailed(expected, __FILE__, __LINE__, __func__); \
    } while (false)
#else
#define ZD_ASSERT_THREAD(condition, expected) \
    do {                                      \
    } while (false)
#endif

#define ZD_ASSERT_MAIN_THREAD() ZD_ASSERT_THREAD(::zd::TaskQueue::isMainThread(), "the main thread")
#define ZD_ASSERT_NOT_MAIN_THREAD() ZD_ASSERT_THREAD(!::zd::TaskQueue::isMainThread(), "a worker thread, not the main thread")
