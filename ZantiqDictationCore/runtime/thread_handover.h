#pragma once

// Work handed from one thread to another through a queue that ThreadSanitizer cannot see: Qt's
// posted events and GLib's main contexts order their queues with locks inside libraries that are
// not instrumented, so the handed work's own memory (written by the thread that posts it, read and
// freed by the thread that runs it) would show as raced on. The thread that posts calls
// handOver(token) once it has written everything the work holds, just before the queue takes it;
// the thread that runs it calls takeOver(token) before it touches any of it. The token is the
// address of the object that carries the work (its event, its heap copy), unique while it is
// queued. Outside ThreadSanitizer builds both are empty.

#if defined(__SANITIZE_THREAD__)
#define ZD_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ZD_THREAD_SANITIZER 1
#endif
#endif

#if defined(ZD_THREAD_SANITIZER)
extern "C" {
void __tsan_acquire(void* addr);
void __tsan_release(void* addr);
}
#endif

namespace zd {

// On the posting thread, after the work is complete and before it is queued.
inline void handOver([[maybe_unused]] const void* token) noexcept {
#if defined(ZD_THREAD_SANITIZER)
    __tsan_release(const_cast<void*>(token));
#endif
}

// On the running thread, before the work is read.
inline void takeOver([[maybe_unused]] const void* token) noexcept {
#if defined(ZD_THREAD_SANITIZER)
    __tsan_acquire(const_cast<void*>(token));
#endif
}

}  // namespace zd
