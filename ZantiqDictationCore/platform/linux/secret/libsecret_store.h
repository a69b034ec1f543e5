#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/secret_store.h"

typedef struct _SecretService SecretService;

namespace zd {

class SecretServiceThread;

// Items of the freedesktop Secret Service through libsecret, with the attributes "access_group"
// and "account" of the schema "com.zantiqdictation.Keychain", stored in one collection (the
// default one unless another D-Bus path or alias is given).
//
// Every call to the service is asynchronous with a time limit (5 s by default), so a keyring that
// never answers (missing, or activatable but never starting) costs one wait, not minutes: it is
// reported as notAvailable, and for half a minute after such a time-out further calls give the
// same answer at once. A locked collection is unlocked first, which lets the keyring ask the user;
// that answer is waited for up to two minutes, and a refusal is interactionNotAllowed. The
// messages of both begin "The keyring is not available: " and say what to do. Any thread: each
// call runs on the libsecret thread it is handed (SecretServiceThread) while the calling thread
// waits for it, up to the limits above; once that thread is stopped, the keyring is not available.
class LibsecretStore : public SecretStore {
public:
    static constexpr const char* kSchemaName = "com.zantiqdictation.Keychain";
    static constexpr std::chrono::milliseconds kAnswerLimit{5000};
    static constexpr std::chrono::milliseconds kUnlockPromptLimit{120000};
    static constexpr std::chrono::seconds kUnansweredMemory{30};

    // Works on `thread` (required).
    explicit LibsecretStore(std::shared_ptr<SecretServiceThread> thread);
    LibsecretStore(std::shared_ptr<SecretServiceThread> thread, std::string collection,
                   std::chrono::milliseconds answerLimit = kAnswerLimit);

    Status store(const std::string& accessGroup, const std::string& account, const Bytes& data) override;
    Status lookup(const std::string& accessGroup, const std::string& account, Bytes& out) override;
    Status remove(const std::string& accessGroup, const std::string& account) override;

private:
    // Gets the service, unlocks the collection when it is locked, then runs `operation`.
    Status withService(const std::function<Status(SecretService*)>& operation);
    Status unlockCollection(SecretService* service);
    // Remembers that the service did not answer in time, and says so.
    Status timedOut();
    bool recentlyUnanswered() const;

    const std::shared_ptr<SecretServiceThread> thread_;
    std::string collection_;
    std::chrono::milliseconds answerLimit_ = kAnswerLimit;
    mutable std::mutex mutex_;
    std::chrono::steady_clock::time_point unansweredUntil_{};
};

}  // namespace zd
