#include "platform/linux/secret/secret_service_thread.h"

#include <glib.h>
#include <pthread.h>

#include "runtime/thread_handover.h"

namespace zd {

SecretServiceThread& SecretServiceThread::shared() {
    // Never destroyed: libsecret's service object lives as long as the process and answers on
    // this context.
    static SecretServiceThread* const thread = new SecretServiceThread();
    return *thread;
}

SecretServiceThread::SecretServiceThread()
    : context_(g_main_context_new()), loop_(g_main_loop_new(context_, FALSE)) {
    thread_ = std::thread([context = context_, loop = loop_] {
        pthread_setname_np(pthread_self(), "zd-secret");
        g_main_context_push_thread_default(context);
        g_main_loop_run(loop);
        g_main_context_pop_thread_default(context);
    });
    thread_.detach();
}

void SecretServiceThread::post(std::function<void()> work) {
    // GLib's context orders the hand-over with its own lock, which ThreadSanitizer does not see.
    auto* held = new std::function<void()>(std::move(work));
    handOver(held);
    g_main_context_invoke_full(
        context_, G_PRIORITY_DEFAULT,
        [](gpointer raw) -> gboolean {
            takeOver(raw);
            (*static_cast<std::function<void()>*>(raw))();
            return G_SOURCE_REMOVE;
        },
        held, [](gpointer raw) { delete static_cast<std::function<void()>*>(raw); });
}

}  // namespace zd
