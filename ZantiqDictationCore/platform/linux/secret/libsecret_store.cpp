#include "platform/linux/secret/libsecret_store.h"

#include <libsecret/secret.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <utility>

#include "platform/linux/secret/secret_service_thread.h"

namespace zd {

namespace {

using Milliseconds = std::chrono::milliseconds;

const SecretSchema* schema() {
    static const SecretSchema s = [] {
        SecretSchema schema{};
        schema.name = LibsecretStore::kSchemaName;
        schema.flags = SECRET_SCHEMA_NONE;
        schema.attributes[0] = {"access_group", SECRET_SCHEMA_ATTRIBUTE_STRING};
        schema.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return schema;
    }();
    return &s;
}

struct Attributes {
    GHashTable* table;
    Attributes(const std::string& group, const std::string& account)
        : table(g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free)) {
        g_hash_table_insert(table, g_strdup("access_group"), g_strdup(group.c_str()));
        g_hash_table_insert(table, g_strdup("account"), g_strdup(account.c_str()));
    }
    ~Attributes() { g_hash_table_unref(table); }
    Attributes(const Attributes&) = delete;
    Attributes& operator=(const Attributes&) = delete;
};

// Past its limit a call is cancelled; one that does not end then is given up this much later, and
// its caller gives up by itself later still, should the thread's loop not run the give-up.
constexpr Milliseconds kLastResortAfterLimit{2000};
constexpr Milliseconds kCallerGivesUpAfterLimit = kLastResortAfterLimit + Milliseconds(3000);

constexpr const char* kNotAvailable = SecretStore::notAvailableMessage;
constexpr const char* kWhatToDo =
    ". Start your desktop's keyring (such as GNOME Keyring or KeePassXC with its Secret Service) and open "
    "Zantiq Dictation again.";

SecretStore::Status notAnswered(Milliseconds limit) {
    return {SecretStore::notAvailable, std::string(kNotAvailable) + "no keyring service answered within " +
                                           std::to_string(limit.count() / 1000) + " seconds" + kWhatToDo};
}

SecretStore::Status locked() {
    return {SecretStore::interactionNotAllowed,
            std::string(kNotAvailable) +
                "it is locked. Unlock it (log in again, or open your keyring application) and open Zantiq "
                "Dictation again."};
}

// Maps a GLib error to a status code with a message a user can act on, and frees it.
SecretStore::Status statusFrom(GError* error) {
    SecretStore::Status status{SecretStore::internalError, error && error->message ? error->message : ""};
    if (error) {
        if (error->domain == SECRET_ERROR && error->code == SECRET_ERROR_IS_LOCKED) {
            status = locked();
        } else if (error->domain == SECRET_ERROR && error->code == SECRET_ERROR_NO_SUCH_OBJECT) {
            status.code = SecretStore::itemNotFound;
        } else if (error->domain == G_DBUS_ERROR &&
                   (error->code == G_DBUS_ERROR_SERVICE_UNKNOWN || error->code == G_DBUS_ERROR_NAME_HAS_NO_OWNER ||
                    error->code == G_DBUS_ERROR_SPAWN_CHILD_EXITED || error->code == G_DBUS_ERROR_SPAWN_EXEC_FAILED ||
                    error->code == G_DBUS_ERROR_SPAWN_FAILED)) {
            status = {SecretStore::notAvailable, std::string(kNotAvailable) + "no keyring service is running" + kWhatToDo};
        } else if (error->domain == G_DBUS_ERROR || error->domain == G_IO_ERROR) {
            std::string reason = status.message.empty() ? "the session bus cannot be reached" : status.message;
            status = {SecretStore::notAvailable, std::string(kNotAvailable) + reason + kWhatToDo};
        }
        g_error_free(error);
    }
    return status;
}

// One asynchronous libsecret call, started on the libsecret thread (whose loop runs it and
// whatever it leaves behind to its end) while the calling thread waits, with a time limit of its
// own: `start` begins the call with the cancellable, callback and data it is given; past `limit`
// the call is cancelled. Answers the call's result (the caller finishes it and unrefs it), or null
// when it did not end even after the cancel, or the thread was stopped first. `start` runs before
// this returns, if at all, so it may use what the caller holds.
//
// The cancel and the give-up are timers on the thread's loop, which cannot fire while the thread
// is held elsewhere (a call before this one that does not return); the caller then gives up by
// itself a little after them. A call the thread has not started yet is dropped, and one whose
// `start` is running is waited for until `start` returns, since it uses the caller's values.
GAsyncResult* await(SecretServiceThread& thread, Milliseconds limit, bool& timedOut,
                    const std::function<void(GCancellable*, GAsyncReadyCallback, gpointer)>& start) {
    struct Call {
        std::mutex mutex;
        std::condition_variable ended;
        bool over = false;  // answered, or given up
        bool starting = false;  // `start` is running on the thread
        bool timedOut = false;
        GAsyncResult* result = nullptr;
        GCancellable* cancellable = g_cancellable_new();
        GSource* timer = nullptr;
        GSource* lastResort = nullptr;
        SecretServiceThread* thread = nullptr;
        int stopHook = -1;  // on the thread
        ~Call() {
            if (result) g_object_unref(result);
            g_object_unref(cancellable);
        }
        // On the thread.
        void end(GAsyncResult* answer) {
            {
                std::lock_guard lock(mutex);
                if (over) return;
                over = true;
                if (answer) result = G_ASYNC_RESULT(g_object_ref(answer));
            }
            if (stopHook >= 0) thread->forget(std::exchange(stopHook, -1));
            ended.notify_all();
        }
    };
    using Held = std::shared_ptr<Call>;
    auto call = std::make_shared<Call>();
    call->thread = &thread;
    auto attach = [](guint milliseconds, GSourceFunc fire, const Held& held) {
        GSource* source = g_timeout_source_new(milliseconds);
        g_source_set_callback(source, fire, new Held(held), [](gpointer raw) { delete static_cast<Held*>(raw); });
        g_source_attach(source, g_main_context_get_thread_default());
        return source;
    };
    const bool posted = thread.post([&start, call, limit, attach] {
        {
            std::lock_guard lock(call->mutex);
            if (call->over) return;  // given up by its caller: `start` may be gone
            call->starting = true;
        }
        // The end of the thread gives the call up (it answers nothing then) rather than leave
        // its caller waiting for a loop that no longer runs.
        std::weak_ptr<Call> weak = call;
        call->stopHook = call->thread->onStop([weak] {
            if (auto c = weak.lock()) {
                g_cancellable_cancel(c->cancellable);
                c->end(nullptr);
            }
        });
        start(
            call->cancellable,
            [](GObject*, GAsyncResult* result, gpointer raw) {
                std::unique_ptr<Held> held(static_cast<Held*>(raw));
                (*held)->end(result);
            },
            new Held(call));
        std::unique_lock lock(call->mutex);
        call->starting = false;
        if (call->over) {
            lock.unlock();
            call->ended.notify_all();
            return;
        }
        call->timer = attach(
            static_cast<guint>(limit.count()),
            [](gpointer raw) -> gboolean {
                Call& c = **static_cast<Held*>(raw);
                {
                    std::lock_guard lock(c.mutex);
                    c.timedOut = true;
                }
                g_cancellable_cancel(c.cancellable);
                return G_SOURCE_REMOVE;
            },
            call);
        // A cancelled D-Bus call ends at once; should one not, it is given up a little later.
        call->lastResort = attach(
            static_cast<guint>((limit + kLastResortAfterLimit).count()),
            [](gpointer raw) -> gboolean {
                (*static_cast<Held*>(raw))->end(nullptr);
                return G_SOURCE_REMOVE;
            },
            call);
    });
    if (!posted) return nullptr;
    GSource* timers[2];
    GAsyncResult* result;
    {
        std::unique_lock lock(call->mutex);
        const auto givenUpAt = std::chrono::steady_clock::now() + limit + kCallerGivesUpAfterLimit;
        if (!call->ended.wait_until(lock, givenUpAt, [&] { return call->over; })) {
            call->ended.wait(lock, [&] { return call->over || !call->starting; });
            if (!call->over) {
                call->over = true;  // an answer after this is dropped on the thread
                call->timedOut = true;
            }
        }
        timers[0] = std::exchange(call->timer, nullptr);
        timers[1] = std::exchange(call->lastResort, nullptr);
        timedOut = call->timedOut;
        result = std::exchange(call->result, nullptr);
    }
    // The timers hold the call: they go with it (a call given up still ends on the thread, where
    // its answer is dropped).
    for (GSource* source : timers) {
        if (!source) continue;
        g_source_destroy(source);
        g_source_unref(source);
    }
    return result;
}

}  // namespace

LibsecretStore::LibsecretStore(std::shared_ptr<SecretServiceThread> thread)
    : LibsecretStore(std::move(thread), SECRET_COLLECTION_DEFAULT) {}
LibsecretStore::LibsecretStore(std::shared_ptr<SecretServiceThread> thread, std::string collection,
                               Milliseconds answerLimit)
    : thread_(std::move(thread)), collection_(std::move(collection)), answerLimit_(answerLimit) {
    if (!thread_) throw std::invalid_argument("LibsecretStore needs the keyring's thread");
}

SecretStore::Status LibsecretStore::timedOut() {
    std::lock_guard lock(mutex_);
    unansweredUntil_ = std::chrono::steady_clock::now() + kUnansweredMemory;
    return notAnswered(answerLimit_);
}

bool LibsecretStore::recentlyUnanswered() const {
    std::lock_guard lock(mutex_);
    return std::chrono::steady_clock::now() < unansweredUntil_;
}

SecretStore::Status LibsecretStore::withService(const std::function<Status(SecretService*)>& operation) {
    // A keyring that just let a call run out of time is not waited for again at once: the start-up
    // asks it several things in a row.
    if (recentlyUnanswered()) return notAnswered(answerLimit_);
    bool late = false;
    GAsyncResult* result = await(*thread_, answerLimit_, late, [](GCancellable* c, GAsyncReadyCallback done, gpointer data) {
        secret_service_get(SECRET_SERVICE_OPEN_SESSION, c, done, data);
    });
    if (!result) return timedOut();
    GError* error = nullptr;
    SecretService* service = secret_service_get_finish(result, &error);
    g_object_unref(result);
    if (!service) return late ? timedOut() : statusFrom(error);
    if (error) g_error_free(error);
    Status status = unlockCollection(service);
    if (status.ok()) status = operation(service);
    g_object_unref(service);
    return status;
}

SecretStore::Status LibsecretStore::unlockCollection(SecretService* service) {
    // A collection named by its object path is used as it is; one named by an alias ("default")
    // is looked up and unlocked first.
    if (!collection_.empty() && collection_.front() == '/') return {};
    bool late = false;
    GAsyncResult* result = await(*thread_, answerLimit_, late, [&](GCancellable* c, GAsyncReadyCallback done, gpointer data) {
        secret_collection_for_alias(service, collection_.c_str(), SECRET_COLLECTION_NONE, c, done, data);
    });
    if (!result) return timedOut();
    GError* error = nullptr;
    SecretCollection* collection = secret_collection_for_alias_finish(result, &error);
    g_object_unref(result);
    if (late) {
        if (collection) g_object_unref(collection);
        if (error) g_error_free(error);
        return timedOut();
    }
    // No such collection: the operation itself reports what that means for it.
    if (!collection) {
        if (error) g_error_free(error);
        return {};
    }
    if (!secret_collection_get_locked(collection)) {
        g_object_unref(collection);
        return {};
    }
    // Locked: the keyring asks the user to unlock it, who is given time to answer.
    GList* objects = g_list_append(nullptr, collection);
    result = await(*thread_, kUnlockPromptLimit, late, [&](GCancellable* c, GAsyncReadyCallback done, gpointer data) {
        secret_service_unlock(service, objects, c, done, data);
    });
    g_list_free(objects);
    Status status;
    if (!result) {
        status = locked();
    } else {
        GList* unlocked = nullptr;
        const gint count = secret_service_unlock_finish(service, result, &unlocked, &error);
        g_object_unref(result);
        g_list_free_full(unlocked, g_object_unref);
        if (error) g_error_free(error);
        if (count < 1) status = locked();
    }
    g_object_unref(collection);
    return status;
}

SecretStore::Status LibsecretStore::store(const std::string& accessGroup, const std::string& account, const Bytes& data) {
    return withService([&](SecretService* service) -> Status {
        Attributes attributes(accessGroup, account);
        SecretValue* value = secret_value_new(reinterpret_cast<const gchar*>(data.data()),
                                              static_cast<gssize>(data.size()), "application/octet-stream");
        const std::string label = "Zantiq Dictation: " + account;
        // The Secret Service replaces an item whose attributes match, in one call.
        bool late = false;
        GAsyncResult* result = await(*thread_, answerLimit_, late, [&](GCancellable* c, GAsyncReadyCallback done, gpointer d) {
            secret_service_store(service, schema(), attributes.table, collection_.c_str(), label.c_str(), value, c,
                                 done, d);
        });
        secret_value_unref(value);
        if (!result) return timedOut();
        GError* error = nullptr;
        const gboolean ok = secret_service_store_finish(service, result, &error);
        g_object_unref(result);
        if (ok) return {};
        if (late) {
            if (error) g_error_free(error);
            return timedOut();
        }
        auto status = statusFrom(error);
        if (status.code == itemNotFound) status.code = internalError;  // a missing collection is no missing item
        return status;
    });
}

SecretStore::Status LibsecretStore::lookup(const std::string& accessGroup, const std::string& account, Bytes& out) {
    return withService([&](SecretService* service) -> Status {
        Attributes attributes(accessGroup, account);
        bool late = false;
        GAsyncResult* result = await(*thread_, answerLimit_, late, [&](GCancellable* c, GAsyncReadyCallback done, gpointer d) {
            secret_service_lookup(service, schema(), attributes.table, c, done, d);
        });
        if (!result) return timedOut();
        GError* error = nullptr;
        SecretValue* value = secret_service_lookup_finish(service, result, &error);
        g_object_unref(result);
        if (error) {
            if (value) secret_value_unref(value);
            if (late) {
                g_error_free(error);
                return timedOut();
            }
            return statusFrom(error);
        }
        if (!value) return {itemNotFound, ""};
        gsize length = 0;
        const gchar* bytes = secret_value_get(value, &length);
        out.assign(reinterpret_cast<const std::uint8_t*>(bytes), reinterpret_cast<const std::uint8_t*>(bytes) + length);
        secret_value_unref(value);
        return {};
    });
}

SecretStore::Status LibsecretStore::remove(const std::string& accessGroup, const std::string& account) {
    return withService([&](SecretService* service) -> Status {
        Attributes attributes(accessGroup, account);
        bool late = false;
        GAsyncResult* result = await(*thread_, answerLimit_, late, [&](GCancellable* c, GAsyncReadyCallback done, gpointer d) {
            secret_service_clear(service, schema(), attributes.table, c, done, d);
        });
        if (!result) return timedOut();
        GError* error = nullptr;
        const gboolean removed = secret_service_clear_finish(service, result, &error);
        g_object_unref(result);
        if (error) {
            if (late) {
                g_error_free(error);
                return timedOut();
            }
            return statusFrom(error);
        }
        if (!removed) return {itemNotFound, ""};
        return {};
    });
}

}  // namespace zd
