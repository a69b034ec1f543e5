#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

typedef struct _GMainContext GMainContext;
typedef struct _GMainLoop GMainLoop;

namespace zd {

// The thread on which libsecret works: it owns a GMainContext of its own, iterates it until it is
// stopped, and is that context's thread-default one, so every asynchronous call started here
// answers here, and what libsecret keeps between calls (its service object, the D-Bus signals it
// follows, the work a call leaves behind) has a loop that runs it to its end. The program's root
// makes one for the run, hands it to the keyring's store and stops it at the end of the run; one
// at a time in a process, since libsecret's service object is the process's. post() is safe from
// any thread.
class SecretServiceThread {
public:
    SecretServiceThread();
    // Stops the thread (see stop) and waits for it to end.
    ~SecretServiceThread();
    SecretServiceThread(const SecretServiceThread&) = delete;
    SecretServiceThread& operator=(const SecretServiceThread&) = delete;

    // Runs `work` on the thread, after what was posted before it. False, and `work` is dropped
    // unrun, once the thread is stopping.
    bool post(std::function<void()> work);

    // On the thread, for a call under way: `giveUp` runs on the thread if the thread is stopped
    // before the call ends, so that its caller stops waiting. The number to forget it by.
    int onStop(std::function<void()> giveUp);
    // On the thread: the call ended.
    void forget(int id);

    // Ends the thread: what was posted before runs, the calls still under way are given up (their
    // callers hear no answer), libsecret's service object is let go, and the loop quits. Waits for
    // the thread no longer than `limit`; true when it ended. Any thread but this one.
    bool stop(std::chrono::milliseconds limit);

private:
    // On the thread: the last job.
    void end();

    GMainContext* context_ = nullptr;
    GMainLoop* loop_ = nullptr;
    std::thread thread_;
    std::thread::id id_;

    std::mutex mutex_;
    std::condition_variable ended_;
    bool stopping_ = false;
    bool running_ = true;
    std::map<int, std::function<void()>> underWay_;  // on the thread only
    int nextCall_ = 0;
};

}  // namespace zd
