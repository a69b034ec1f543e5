#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "foundation/keychain.h"
#include "runtime/error.h"

namespace zd {

// The typed store of the account's secrets: the installation's UUID, the refresh token, the API
// token, its expiry (sealed under the master key) and that master key.
class KeychainService {
public:
    using Date = std::chrono::system_clock::time_point;
    using Bytes = Keychain::Bytes;

    static constexpr const char* appUUIDKeychain = "com.zantiqdictation.appuuid";
    static constexpr const char* refreshTokenKeychain = "com.zantiqdictation.refreshtoken";
    static constexpr const char* apiTokenKeychain = "com.zantiqdictation.apitoken";
    static constexpr const char* apiTokenExpiryKeychain = "com.zantiqdictation.apitokenexpiry";
    static constexpr const char* masterKeychainKey = "com.zantiqdictation.masterencryptionkey";

    explicit KeychainService(std::shared_ptr<Keychain> keychain);

    const std::shared_ptr<Keychain>& keychain() const { return keychain_; }

    // The stored UUID, or a new one (upper-case, 36 characters) stored first.
    std::expected<std::string, Error> getAppUUID();
    bool hasAppUUID();
    std::expected<std::optional<std::string>, Error> getRefreshToken();
    std::expected<void, Error> setRefreshToken(const std::string& token);
    std::expected<void, Error> removeRefreshToken();
    bool hasRefreshToken();
    // Why the keyring cannot be asked at all (not running, not answering, locked), in words the
    // user can act on; none when it answers, with or without a refresh token.
    std::optional<std::string> keyringProblem();
    std::expected<std::optional<std::string>, Error> getAPIToken();
    std::expected<void, Error> setAPIToken(const std::string& token);
    std::expected<void, Error> removeAPIToken();
    // None without an expiry item (the master key is then not touched).
    std::expected<std::optional<Date>, Error> getAPITokenExpiry();

    // Removes refresh token, API token and expiry; any failure is reported as one deletionFailed
    // (-2070) listing what failed, after every removal was tried.
    std::expected<void, Error> clearTokens();
    // Removes the API token, then its expiry.
    std::expected<void, Error> removeAPITokenData();
    // Writes API token, sealed expiry and refresh token in this order, stopping at a failure.
    std::expected<void, Error> storeTokens(const std::string& apiToken, Date expiry, const std::string& refreshToken);
    // The stored master key, or 32 new random bytes stored first.
    std::expected<Bytes, Error> masterKey();
    std::expected<Bytes, Error> sealDate(Date date);
    std::expected<Date, Error> openDate(const Bytes& sealed);

private:
    std::shared_ptr<Keychain> keychain_;
    // Makes "read, else create and store" one step for the UUID and the master key, so two first
    // callers cannot create two values.
    std::mutex createMutex_;
};

}  // namespace zd
