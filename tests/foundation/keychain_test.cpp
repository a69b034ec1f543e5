/*
 * Tests Keychain against a FakeSecretStore that records each call as text and can be set to fail
 * lookups, stores or removals with a chosen status. The access group comes from the config's
 * team_id and access_group values. The tests check how that group is formed, how absent items
 * read, that saving replaces an item in place, the UTF-8 rule for text, and how store failures
 * become KeychainError values with user messages.
 */
#include <gtest/gtest.h>

#include "foundation/config_manager.h"
#include "foundation/keychain.h"
#include "support/fake_secret_store.h"

namespace zd {
namespace {

using Bytes = Keychain::Bytes;

// Sets only the keys that are given, so passing nullopt leaves a key absent from the config.
std::shared_ptr<ConfigManager> configWith(std::optional<ConfigValue> team, std::optional<ConfigValue> group) {
    auto config = std::make_shared<ConfigManager>();
    if (team) config->set("team_id", *team);
    if (group) config->set("access_group", *group);
    return config;
}

class KeychainTest : public ::testing::Test {
protected:
    std::shared_ptr<test::FakeSecretStore> store = std::make_shared<test::FakeSecretStore>();
    Keychain keychain{store, configWith(ConfigValue("ABC"), ConfigValue("shared"))};
};

TEST_F(KeychainTest, AccessGroupFromConfiguration) {
    EXPECT_EQ(keychain.accessGroup(), "ABC.shared");
    // With neither key set, the group is still the two parts joined by a dot, giving ".".
    EXPECT_EQ(Keychain(store, configWith(std::nullopt, std::nullopt)).accessGroup(), ".");
    // A team_id that is a number rather than a string counts as empty, giving ".g".
    EXPECT_EQ(Keychain(store, configWith(ConfigValue(5), ConfigValue("g"))).accessGroup(), ".g");

    ASSERT_TRUE(keychain.save("v", "com.zantiqdictation.appuuid"));
    // Each store call records the access group and the key it wrote under.
    EXPECT_EQ(store->calls.back(), "store ABC.shared com.zantiqdictation.appuuid");
}

TEST_F(KeychainTest, AbsentItems) {
    // An absent item reads as a successful empty result, not an error, and removing it also
    // succeeds.
    EXPECT_EQ(keychain.getData("never").value(), std::nullopt);
    EXPECT_EQ(keychain.get("never").value(), std::nullopt);
    EXPECT_FALSE(keychain.exists("never"));
    EXPECT_TRUE(keychain.remove("never").has_value());
}

TEST_F(KeychainTest, SaveReplacesWithoutDeletingFirst) {
    ASSERT_TRUE(keychain.save("first", "k"));
    ASSERT_TRUE(keychain.save("second", "k"));
    EXPECT_EQ(store->items.size(), 1u);
    EXPECT_EQ(keychain.get("k").value(), "second");
    // rfind with position 0 tests for a prefix, so this checks that no recorded call was a
    // removal.
    for (const auto& call : store->calls) EXPECT_NE(call.rfind("remove", 0), 0u) << call;

    // A failed write keeps the refresh token that was there.
    store->failStore = SecretStore::Status{SecretStore::interactionNotAllowed, "Collection is locked"};
    auto failed = keychain.save("third", "k");
    ASSERT_FALSE(failed);
    // The generic error wraps a KeychainError, which carries the kind and the store's status.
    auto* error = failed.error().as<KeychainError>();
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->kind, KeychainError::storageFailed);
    EXPECT_EQ(error->status, SecretStore::interactionNotAllowed);
    EXPECT_EQ(failed.error().userMessage(), "Failed to store data (Collection is locked)");
    store->failStore.reset();
    EXPECT_EQ(keychain.get("k").value(), "second");
}

TEST_F(KeychainTest, TextMustBeUTF8BothWays) {
    // The 0xff byte makes the text invalid UTF-8, so it is refused before the store is called at
    // all.
    auto refused = keychain.save(std::string("bad\xff", 4), "k");
    ASSERT_FALSE(refused);
    EXPECT_EQ(*refused.error().as<KeychainError>(), (KeychainError{KeychainError::storageFailed, -50, "Failed to convert string to Data."}));
    EXPECT_TRUE(store->calls.empty());

    // 0xC3 must be followed by a continuation byte, and 0x28 is not one, so these bytes are not
    // valid UTF-8 text.
    const Bytes notText = {'o', 'k', 0xC3, 0x28};
    ASSERT_TRUE(keychain.save(notText, "bin"));
    // get reports a non-text item as absent, while getData still returns its bytes.
    EXPECT_EQ(keychain.get("bin").value(), std::nullopt);
    EXPECT_EQ(keychain.getData("bin").value(), notText);
    EXPECT_TRUE(keychain.exists("bin"));
}

TEST_F(KeychainTest, FailuresCarryStatusAndMessage) {
    store->failLookup = SecretStore::Status{-25293, ""};
    auto read = keychain.getData("k");
    ASSERT_FALSE(read);
    // With an empty store message, the user message falls back to the numeric status.
    EXPECT_EQ(read.error().userMessage(), "Failed to retrieve data (Keychain OSStatus -25293)");
    EXPECT_FALSE(keychain.get("k"));
    EXPECT_FALSE(keychain.exists("k"));  // never fails, answers false

    // Removal failures map to deletionFailed and carry the store's message text.
    store->failRemove = SecretStore::Status{SecretStore::notAvailable, "The name is not activatable"};
    auto removed = keychain.remove("k");
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error().as<KeychainError>()->kind, KeychainError::deletionFailed);
    EXPECT_EQ(removed.error().userMessage(), "Failed to delete data (The name is not activatable)");
}

}  // namespace
}  // namespace zd
