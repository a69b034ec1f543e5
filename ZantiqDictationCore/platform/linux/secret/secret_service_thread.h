#pragma once

#include <functional>
#include <thread>

typedef struct _GMainContext GMainContext;
typedef struct _GMainLoop GMainLoop;

namespace zd {

// The one thread of the process on which libsecret works: it owns a GMainContext of its own,
// iterates it for the life of the process, and is that context's thread-default one, so every
// asynchronous call started here answers here, and what libsecret keeps between calls (its
// service object, the D-Bus signals it follows, the work a call leaves behind) has a loop that
// runs it to its end. Made on first use and never destroyed; post() is safe from any thread.
class SecretServiceThread {
public:
    static SecretServiceThread& shared();

    // Runs `work` on the thread, after what was posted before it.
    void post(std::function<void()> work);

    SecretServiceThread(const SecretServiceThread&) = delete;
    SecretServiceThread& operator=(const SecretServiceThread&) = delete;

private:
    SecretServiceThread();

    GMainContext* context_ = nullptr;
    GMainLoop* loop_ = nullptr;
    std::thread thread_;
};

}  // namespace zd
