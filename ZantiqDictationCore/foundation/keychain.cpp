/*
 * Wraps the secret store in a mutex and turns its status codes into KeychainError values. Every
 * operation addresses the item by the caller's key within accessGroup(), which is recomputed from
 * the configuration each time. The text methods sit on top of the byte methods and take no lock
 * themselves, so the lock is never held twice.
 */
#include "foundation/keychain.h"
#include "runtime/text_encoding.h"

#include "foundation/config_manager.h"

namespace zd {

namespace {

// A missing key and a value that is not text both give "".
std::string configText(const ConfigManager& config, const char* key) {
    auto value = config.get(key);
    return value ? value->asString().value_or("") : "";
}

}  // namespace

Keychain::Keychain(std::shared_ptr<SecretStore> store, std::shared_ptr<const ConfigManager> config)
    : store_(std::move(store)),
      config_(std::move(config)) {}

// With team_id "ABC" and access_group "dict", the group is "ABC.dict".
std::string Keychain::accessGroup() const { return configText(*config_, "team_id") + "." + configText(*config_, "access_group"); }

std::string Keychain::errorMessage(const SecretStore::Status& status) {
    if (!status.message.empty()) return status.message;
    return "Keychain OSStatus " + std::to_string(status.code);
}

std::expected<void, Error> Keychain::save(const std::string& value, const std::string& key) {
    // Refused before any lock is taken, with the store's parameter status, and nothing is written.
    if (!isValidUTF8(value)) {
        return std::unexpected(Error(KeychainError{KeychainError::storageFailed, SecretStore::param, "Failed to convert string to Data."}));
    }
    return save(Bytes(value.begin(), value.end()), key);
}

std::expected<void, Error> Keychain::save(const Bytes& data, const std::string& key) {
    std::scoped_lock lock(mutex_);
    // No delete first: the store replaces the item itself, so a failed write keeps the old one.
    auto status = store_->store(accessGroup(), key, data);
    if (!status.ok()) return std::unexpected(Error(KeychainError{KeychainError::storageFailed, status.code, errorMessage(status)}));
    return {};
}

std::expected<std::optional<Keychain::Bytes>, Error> Keychain::getData(const std::string& key) {
    std::scoped_lock lock(mutex_);
    Bytes out;
    auto status = store_->lookup(accessGroup(), key, out);
    // Checked before ok(), so an absent item is a success holding none, not a retrievalFailed
    // error.
    if (status.code == SecretStore::itemNotFound) return std::optional<Bytes>();
    if (!status.ok()) return std::unexpected(Error(KeychainError{KeychainError::retrievalFailed, status.code, errorMessage(status)}));
    return std::optional<Bytes>(std::move(out));
}

std::expected<std::optional<std::string>, Error> Keychain::get(const std::string& key) {
    auto data = getData(key);
    if (!data) return std::unexpected(data.error());
    // Bytes that are not valid UTF-8 answer none rather than an error, the same as an absent item.
    if (!*data || !isValidUTF8(std::string_view(reinterpret_cast<const char*>((*data)->data()), (*data)->size()))) return std::optional<std::string>();
    return std::optional<std::string>(std::string((*data)->begin(), (*data)->end()));
}

std::expected<void, Error> Keychain::remove(const std::string& key) {
    std::scoped_lock lock(mutex_);
    auto status = store_->remove(accessGroup(), key);
    // Removing a key that was never saved succeeds.
    if (status.ok() || status.code == SecretStore::itemNotFound) return {};
    return std::unexpected(Error(KeychainError{KeychainError::deletionFailed, status.code, errorMessage(status)}));
}

bool Keychain::exists(const std::string& key) {
    std::scoped_lock lock(mutex_);
    Bytes out;
    // The bytes read are thrown away; an absent item and a store failure both answer false.
    return store_->lookup(accessGroup(), key, out).ok();
}

}  // namespace zd
