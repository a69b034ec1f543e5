/*
 * Tests KeychainService over a FakeSecretStore that the test can read and tamper with directly.
 * They cover creating and keeping the app UUID, agreeing on one UUID and one master key when first
 * calls race, sealing the token expiry with the master key, and mapping seals that cannot be
 * opened to decodingFailed. They also check that clearTokens attempts every item and reports a
 * single error, and what storeTokens leaves behind when sealing fails. Each test gets a fresh
 * store and service from the fixture.
 */
#include <gtest/gtest.h>

#include <thread>

#include "foundation/config_manager.h"
#include "foundation/encrypter.h"
#include "foundation/keychain_error.h"
#include "runtime/uuid.h"
#include "service/auth_error.h"
#include "service/keychain_service.h"
#include "support/fake_secret_store.h"

namespace zd::test {
namespace {

class KeychainServiceTest : public ::testing::Test {
protected:
    // Shared with the service's Keychain so tests can plant, inspect and refuse raw items under
    // it.
    std::shared_ptr<FakeSecretStore> store = std::make_shared<FakeSecretStore>();
    std::shared_ptr<KeychainService> service = std::make_shared<KeychainService>(
        std::make_shared<Keychain>(store, std::make_shared<ConfigManager>()));
    // A fixed expiry 1,900,000,000 seconds after the epoch, so reading it back can be compared
    // exactly.
    const KeychainService::Date expiry = KeychainService::Date(std::chrono::seconds(1'900'000'000));
};

TEST_F(KeychainServiceTest, AppUUIDIsMadeOnceAndKept) {
    auto first = service->getAppUUID();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->size(), 36u);
    EXPECT_TRUE(UUID::isValid(*first));
    // The UUID must already be upper case: it is compared with an upper-cased copy of itself.
    EXPECT_EQ(*first, [&] { auto s = *first; for (auto& c : s) c = static_cast<char>(std::toupper(c)); return s; }());
    EXPECT_EQ(*service->getAppUUID(), *first);
    // Signing out keeps the installation's identity.
    ASSERT_TRUE(service->clearTokens());
    EXPECT_TRUE(service->hasAppUUID());
    EXPECT_FALSE(service->hasRefreshToken());
}

TEST_F(KeychainServiceTest, ConcurrentFirstCallsCreateOneValue) {
    // Eight threads race the first calls; every thread must then see the same UUID and the same
    // master key.
    std::vector<std::string> uuids(8);
    std::vector<KeychainService::Bytes> keys(8);
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&, i] {
            uuids[i] = service->getAppUUID().value();
            keys[i] = service->masterKey().value();
        });
    }
    for (auto& t : threads) t.join();
    for (int i = 1; i < 8; ++i) {
        EXPECT_EQ(uuids[i], uuids[0]);
        EXPECT_EQ(keys[i], keys[0]);
    }
}

TEST_F(KeychainServiceTest, StoresAndReadsTheSealedExpiry) {
    EXPECT_EQ(service->getAPITokenExpiry().value(), std::nullopt);
    // Reading an expiry when none is stored must not create a master key as a side effect.
    EXPECT_FALSE(store->has(KeychainService::masterKeychainKey));  // reading none made no key

    ASSERT_TRUE(service->storeTokens("api", expiry, "refresh"));
    // After one store, the master key is 32 bytes and the sealed expiry 36 bytes.
    EXPECT_EQ(store->bytes(KeychainService::masterKeychainKey).size(), 32u);
    EXPECT_EQ(store->bytes(KeychainService::apiTokenExpiryKeychain).size(), 36u);
    EXPECT_EQ(service->getAPITokenExpiry().value(), expiry);
    EXPECT_EQ(service->getAPIToken().value(), "api");
    EXPECT_EQ(service->getRefreshToken().value(), "refresh");
}

TEST_F(KeychainServiceTest, ExpiriesThatCannotBeOpenedAreDecodingFailures) {
    const Error expected(AuthError::decodingFailed(Error(AuthError::unknown("Failed to decrypt date"))));
    ASSERT_TRUE(service->storeTokens("api", expiry, "refresh"));
    const auto key = service->masterKey().value();

    // Another master key.
    store->put(KeychainService::masterKeychainKey, KeychainService::Bytes(32, 7));
    auto opened = service->getAPITokenExpiry();
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), expected);
    EXPECT_EQ(opened.error().userMessage(), "Failed to decode response: Failed to decrypt date");

    // Sealed plaintexts of 1 to 7 bytes hold no date; an empty one reads as the epoch.
    store->put(KeychainService::masterKeychainKey, key);
    Encrypter encrypter;
    // Well-sealed plaintexts of 1, 4 and 7 bytes all fail with the same error.
    for (std::size_t size : {1u, 4u, 7u}) {
        SCOPED_TRACE(size);
        auto sealed = encrypter.encrypt(KeychainService::Bytes(size, 0x41), key).value();
        EXPECT_EQ(service->openDate(sealed).error(), expected);
    }
    // An empty plaintext opens as a default Date instead of failing.
    EXPECT_EQ(service->openDate(encrypter.encrypt({}, key).value()).value(), KeychainService::Date{});
}

TEST_F(KeychainServiceTest, ClearTokensTriesEveryItemAndReportsOneError) {
    ASSERT_TRUE(service->storeTokens("api", expiry, "refresh"));
    // Refusing removal of the refresh token alone still lets clearTokens delete the other two
    // items, then report one deletionFailed with status -2070 and the "Multiple items failed to
    // delete: " prefix.
    store->refuseRemove.insert(KeychainService::refreshTokenKeychain);
    auto cleared = service->clearTokens();
    ASSERT_FALSE(cleared);
    const auto* error = cleared.error().as<KeychainError>();
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->kind, KeychainError::deletionFailed);
    EXPECT_EQ(error->status, -2070);
    EXPECT_EQ(error->message.rfind("Multiple items failed to delete: ", 0), 0u);
    EXPECT_FALSE(store->has(KeychainService::apiTokenKeychain));
    EXPECT_FALSE(store->has(KeychainService::apiTokenExpiryKeychain));
    EXPECT_TRUE(store->has(KeychainService::refreshTokenKeychain));
}

TEST_F(KeychainServiceTest, AFailedSealLeavesTheNewAPITokenAndTheOldRest) {
    ASSERT_TRUE(service->storeTokens("old-api", expiry, "old-refresh"));
    // With master key lookups refused, storeTokens writes the new API token and then fails at
    // sealing the expiry, without writing the new refresh token, so the old expiry and old refresh
    // token remain.
    store->refuseLookup.insert(KeychainService::masterKeychainKey);
    ASSERT_FALSE(service->storeTokens("new-api", expiry, "new-refresh"));
    store->refuseLookup.clear();
    EXPECT_EQ(service->getAPIToken().value(), "new-api");
    EXPECT_EQ(service->getRefreshToken().value(), "old-refresh");
    EXPECT_EQ(service->getAPITokenExpiry().value(), expiry);
}

}  // namespace
}  // namespace zd::test
