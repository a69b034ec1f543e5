#include "platform/linux/secret/secret_service_thread.h"

#include <glib.h>
#include <libsecret/secret.h>
#include <pthread.h>

#include <utility>
#include <vector>

#include "runtime/thread_assert.h"
#include "runtime/thread_handover.h"

namespace zd {

SecretServiceThread::SecretServiceThread()
    : context_(g_main_context_new()), loop_(g_main_loop_new(context_, FALSE)) {
    // GLib registers a type at its first use, under locks that two threads doing so at once can
    // deadlock on: the keyring's first proxy (whose class names GDBusConnection) waited for good
    // for the accessibility thread's first bus connection, which was registering GDBusConnection
    // and waited for the proxy's class. The classes this thread sets up are set up by the thread
    // that makes it, before it runs.
    for (GType type : {G_TYPE_DBUS_CONNECTION, SECRET_TYPE_SERVICE}) g_type_class_unref(g_type_class_ref(type));
    thread_ = std::thread([this] {
        pthread_setname_np(pthread_self(), "zd-secret");
        g_main_context_push_thread_default(context_);
        g_main_loop_run(loop_);
        g_main_context_pop_thread_default(context_);
        std::lock_guard lock(mutex_);
        running_ = false;
        ended_.notify_all();
    });
    id_ = thread_.get_id();
}

SecretServiceThread::~SecretServiceThread() {
    ZD_ASSERT_THREAD(std::this_thread::get_id() != id_, "any thread but the keyring's");
    stop(std::chrono::seconds(5));
    // A call of libsecret's in hand ends with its own time-out, and the loop then quits.
    if (thread_.joinable()) thread_.join();
    // What was posted after the end goes with the context, unrun.
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
}

namespace {

// Queues `work` on `context`, owned by another thread.
void queue(GMainContext* context, std::function<void()> work) {
    // GLib's context orders the hand-over with its own lock, which ThreadSanitizer does not see.
    auto* held = new std::function<void()>(std::move(work));
    handOver(held);
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(
        source,
        [](gpointer raw) -> gboolean {
            takeOver(raw);
            (*static_cast<std::function<void()>*>(raw))();
            return G_SOURCE_REMOVE;
        },
        held, [](gpointer raw) { delete static_cast<std::function<void()>*>(raw); });
    g_source_attach(source, context);
    g_source_unref(source);
}

}  // namespace

bool SecretServiceThread::post(std::function<void()> work) {
    if (std::this_thread::get_id() == id_) {
        if (!running_) return false;
        work();
        return true;
    }
    // Under the lock, so that nothing is queued behind the end.
    std::lock_guard lock(mutex_);
    if (stopping_) return false;
    queue(context_, std::move(work));
    return true;
}

int SecretServiceThread::onStop(std::function<void()> giveUp) {
    ZD_ASSERT_THREAD(std::this_thread::get_id() == id_, "the keyring's thread");
    const int id = nextCall_++;
    underWay_.emplace(id, std::move(giveUp));
    return id;
}

void SecretServiceThread::forget(int id) {
    ZD_ASSERT_THREAD(std::this_thread::get_id() == id_, "the keyring's thread");
    underWay_.erase(id);
}

void SecretServiceThread::end() {
    // The calls under way are given up: their callers stop waiting, and what libsecret still
    // delivers for them (their cancelled answers) is handled here before the loop quits.
    auto underWay = std::exchange(underWay_, {});
    for (auto& [id, giveUp] : underWay) giveUp();
    while (g_main_context_iteration(context_, FALSE)) {
    }
    // libsecret keeps the session's service object, with its connection and the signals it
    // follows on this context, until it is let go.
    secret_service_disconnect();
    while (g_main_context_iteration(context_, FALSE)) {
    }
    g_main_loop_quit(loop_);
}

bool SecretServiceThread::stop(std::chrono::milliseconds limit) {
    if (std::this_thread::get_id() == id_) return false;
    std::unique_lock lock(mutex_);
    // Queued after what was posted before, which runs first.
    if (!std::exchange(stopping_, true)) queue(context_, [this] { end(); });
    return ended_.wait_for(lock, limit, [this] { return !running_; });
}

}  // namespace zd
