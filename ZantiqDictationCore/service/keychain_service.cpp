/*
 * Keeps the app's credentials in the keychain under fixed item names: an app UUID, the refresh
 * token, the API token and its expiry. The expiry is stored sealed with a 32-byte master key,
 * which is made on first use and also kept in the keychain. getAppUUID and masterKey create their
 * items at most once under createMutex_. The token reads and writes take no lock.
 */
#include "service/keychain_service.h"

#include <openssl/rand.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "foundation/encrypter.h"
#include "foundation/keychain_error.h"
#include "runtime/uuid.h"
#include "service/auth_error.h"

namespace zd {

KeychainService::KeychainService(std::shared_ptr<Keychain> keychain) : keychain_(std::move(keychain)) {}

std::expected<std::string, Error> KeychainService::getAppUUID() {
    // The lock stops two threads that both find no UUID from saving two different ones.
    std::lock_guard lock(createMutex_);
    auto stored = keychain_->get(appUUIDKeychain);
    if (!stored) return std::unexpected(stored.error());
    if (*stored) return **stored;
    std::string uuid = UUID::uuidString();
    if (auto saved = keychain_->save(uuid, appUUIDKeychain); !saved) return std::unexpected(saved.error());
    return uuid;
}

bool KeychainService::hasAppUUID() { return keychain_->exists(appUUIDKeychain); }

std::expected<std::optional<std::string>, Error> KeychainService::getRefreshToken() {
    return keychain_->get(refreshTokenKeychain);
}

std::expected<void, Error> KeychainService::setRefreshToken(const std::string& token) {
    return keychain_->save(token, refreshTokenKeychain);
}

std::expected<void, Error> KeychainService::removeRefreshToken() { return keychain_->remove(refreshTokenKeychain); }

bool KeychainService::hasRefreshToken() { return keychain_->exists(refreshTokenKeychain); }

// Probes the refresh-token item and reports the keychain's message only when the store is
// unavailable or refuses interaction. A success or any other failure gives none.
std::optional<std::string> KeychainService::keyringProblem() {
    auto probe = keychain_->getData(refreshTokenKeychain);
    if (probe) return std::nullopt;
    const auto* error = probe.error().as<KeychainError>();
    if (error && (error->status == SecretStore::notAvailable || error->status == SecretStore::interactionNotAllowed))
        return error->message;
    return std::nullopt;
}

std::expected<std::optional<std::string>, Error> KeychainService::getAPIToken() { return keychain_->get(apiTokenKeychain); }

std::expected<void, Error> KeychainService::setAPIToken(const std::string& token) {
    return keychain_->save(token, apiTokenKeychain);
}

std::expected<void, Error> KeychainService::removeAPIToken() { return keychain_->remove(apiTokenKeychain); }

std::expected<std::optional<KeychainService::Date>, Error> KeychainService::getAPITokenExpiry() {
    auto sealed = keychain_->getData(apiTokenExpiryKeychain);
    if (!sealed) return std::unexpected(sealed.error());
    // No stored expiry is not an error; it gives an empty optional.
    if (!*sealed) return std::optional<Date>();
    auto date = openDate(**sealed);
    if (!date) return std::unexpected(date.error());
    return std::optional<Date>(*date);
}

std::expected<void, Error> KeychainService::clearTokens() {
    std::vector<std::string> failures;
    // Both removals are tried even when the first one fails. Their descriptions are then joined,
    // as in "[a, b]", into one deletionFailed error.
    if (auto removed = keychain_->remove(refreshTokenKeychain); !removed)
        failures.push_back(removed.error().plainDescription());
    if (auto removed = removeAPITokenData(); !removed) failures.push_back(removed.error().plainDescription());
    if (failures.empty()) return {};
    std::string list = "[";
    for (size_t i = 0; i < failures.size(); ++i) {
        if (i) list += ", ";
        list += failures[i];
    }
    list += "]";
    return std::unexpected(Error(KeychainError{KeychainError::deletionFailed, -2070, "Multiple items failed to delete: " + list}));
}

std::expected<void, Error> KeychainService::removeAPITokenData() {
    // The expiry is removed only after the token, so a failed token removal leaves the expiry in
    // place.
    if (auto removed = keychain_->remove(apiTokenKeychain); !removed) return removed;
    return keychain_->remove(apiTokenExpiryKeychain);
}

std::expected<void, Error> KeychainService::storeTokens(const std::string& apiToken, Date expiry,
                                                        const std::string& refreshToken) {
    // The items are written in this order with no undo. A failure partway leaves the earlier
    // items, for example a new API token beside the old refresh token.
    if (auto saved = keychain_->save(apiToken, apiTokenKeychain); !saved) return saved;
    auto sealed = sealDate(expiry);
    if (!sealed) return std::unexpected(sealed.error());
    if (auto saved = keychain_->save(*sealed, apiTokenExpiryKeychain); !saved) return saved;
    return keychain_->save(refreshToken, refreshTokenKeychain);
}

std::expected<KeychainService::Bytes, Error> KeychainService::masterKey() {
    std::lock_guard lock(createMutex_);
    auto stored = keychain_->getData(masterKeychainKey);
    if (!stored) return std::unexpected(stored.error());
    if (*stored) return **stored;
    // The key is 32 random bytes from OpenSSL. If the generator fails, the result is
    // encodingFailed and nothing is saved.
    Bytes key(32);
    if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1) return std::unexpected(Error(AuthError::encodingFailed()));
    if (auto saved = keychain_->save(key, masterKeychainKey); !saved) return std::unexpected(saved.error());
    return key;
}

std::expected<KeychainService::Bytes, Error> KeychainService::sealDate(Date date) {
    auto key = masterKey();
    if (!key) return std::unexpected(key.error());
    // The date becomes its seconds since the epoch as a double, whose eight bytes are written low
    // byte first and then encrypted. For example, 1.5 s is stored as the bit pattern of 1.5.
    const double seconds = std::chrono::duration<double>(date.time_since_epoch()).count();
    auto bits = std::bit_cast<std::uint64_t>(seconds);
    Bytes plain(8);
    for (int i = 0; i < 8; ++i) plain[i] = static_cast<std::uint8_t>(bits >> (8 * i));
    auto sealed = Encrypter().encrypt(plain, *key);
    if (!sealed) return std::unexpected(Error(AuthError::encodingFailed()));
    return *sealed;
}

std::expected<KeychainService::Date, Error> KeychainService::openDate(const Bytes& sealed) {
    auto key = masterKey();
    if (!key) return std::unexpected(key.error());
    const Error failure(AuthError::decodingFailed(Error(AuthError::unknown("Failed to decrypt date"))));
    auto plain = Encrypter().decrypt(sealed, *key);
    if (!plain) return std::unexpected(failure);
    // The store writes 8 bytes; 1 to 7 cannot hold a date and are not read past their end.
    if (plain->empty()) return Date{};
    if (plain->size() < 8) return std::unexpected(failure);
    std::uint64_t bits = 0;
    for (int i = 0; i < 8; ++i) bits |= static_cast<std::uint64_t>((*plain)[i]) << (8 * i);
    const double seconds = std::bit_cast<double>(bits);
    // Dates beyond what the clock can hold are clamped rather than overflowed.
    using Seconds = std::chrono::duration<double>;
    // Values are clamped to half the clock's range, infinities included. An empty plaintext gives
    // the epoch, which isApiTokenValid reads as expired.
    const double limit = std::chrono::duration_cast<Seconds>(Date::duration::max()).count() / 2;
    // A NaN cannot be ordered for the clamp, so it is rejected as a decoding failure.
    if (std::isnan(seconds)) return std::unexpected(failure);
    const double clamped = std::clamp(seconds, -limit, limit);
    return Date(std::chrono::duration_cast<Date::duration>(Seconds(clamped)));
}

}  // namespace zd
