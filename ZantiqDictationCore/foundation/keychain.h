#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "foundation/keychain_error.h"
#include "platform/secret_store.h"
#include "runtime/error.h"

namespace zd {

class ConfigManager;

// Small secrets (installation id, tokens, sealed expiry, master key) as items addressed by a key
// within the access group "team_id" + "." + "access_group" of the configuration. Any thread: one
// operation at a time, so no two secret-store calls are ever in flight.
// Failures are KeychainError values inside Error.
class Keychain {
public:
    using Bytes = std::vector<std::uint8_t>;

    // The root makes the run's one keychain over the session's keyring.
    Keychain(std::shared_ptr<SecretStore> store, std::shared_ptr<const ConfigManager> config);

    // Worked out anew for every operation; missing or non-text values count as empty, so with
    // neither configured the group is ".".
    std::string accessGroup() const;

    // Text that is not valid UTF-8 is refused with status -50 and nothing is written.
    std::expected<void, Error> save(const std::string& value, const std::string& key);
    // Replaces any earlier item of the key in one step: a failed save leaves the old item.
    std::expected<void, Error> save(const Bytes& data, const std::string& key);
    // None when absent (-25300); other failures are retrievalFailed.
    std::expected<std::optional<Bytes>, Error> getData(const std::string& key);
    // getData decoded as UTF-8; bytes that are not valid UTF-8 read as none.
    std::expected<std::optional<std::string>, Error> get(const std::string& key);
    // Absent counts as done.
    std::expected<void, Error> remove(const std::string& key);
    // Never fails: any failure answers false.
    bool exists(const std::string& key);

    // The store's own text for a status, else "Keychain OSStatus " + the decimal status.
    static std::string errorMessage(const SecretStore::Status& status);

private:
    std::shared_ptr<SecretStore> store_;
    std::shared_ptr<const ConfigManager> config_;
    std::mutex mutex_;
};

}  // namespace zd
