#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/linux/libsecret_store.h"
#include "runtime/uuid.h"

namespace zd {
namespace {

// Needs a Secret Service (gnome-keyring under scripts/ci-services). Without a session bus the
// test fails in CI and is skipped elsewhere; libsecret is never asked to start a bus of its own.
class LibsecretStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
        std::string reason;
        if (!bus || !*bus) {
            reason = "no D-Bus session bus (run under scripts/ci-services)";
        } else {
            SecretStore::Bytes out;
            auto probe = store.lookup(group, "probe", out);
            if (probe.code == SecretStore::notAvailable) reason = "no Secret Service on the session bus: " + probe.message;
        }
        if (!reason.empty()) {
            const char* ci = std::getenv("CI");
            if (ci && std::string(ci) == "true") FAIL() << reason;
            GTEST_SKIP() << reason;
        }
    }
    void TearDown() override {
        store.remove(group, account);
    }

    LibsecretStore store;
    std::string group = "test." + UUID::uuidString();
    std::string account = "com.zantiqdictation.refreshtoken";
};

TEST_F(LibsecretStoreTest, StoresReplacesReadsAndDeletes) {
    SecretStore::Bytes out;
    EXPECT_EQ(store.lookup(group, account, out).code, SecretStore::itemNotFound);
    EXPECT_EQ(store.remove(group, account).code, SecretStore::itemNotFound);

    const SecretStore::Bytes first = {'o', 'l', 'd', 0, 0xFF};  // binary, with a zero byte
    ASSERT_TRUE(store.store(group, account, first).ok());
    ASSERT_TRUE(store.lookup(group, account, out).ok());
    EXPECT_EQ(out, first);

    const SecretStore::Bytes second = {'n', 'e', 'w'};
    ASSERT_TRUE(store.store(group, account, second).ok());
    ASSERT_TRUE(store.lookup(group, account, out).ok());
    EXPECT_EQ(out, second);

    // Items of another access group are other items.
    EXPECT_EQ(store.lookup(group + ".other", account, out).code, SecretStore::itemNotFound);

    ASSERT_TRUE(store.remove(group, account).ok());
    EXPECT_EQ(store.lookup(group, account, out).code, SecretStore::itemNotFound);
}

TEST_F(LibsecretStoreTest, FailedReplaceLeavesTheOldValueReadable) {
    const SecretStore::Bytes old = {'k', 'e', 'e', 'p'};
    ASSERT_TRUE(store.store(group, account, old).ok());

    // A store whose collection does not exist cannot write; the item in the default one stays.
    LibsecretStore broken("/org/freedesktop/secrets/collection/zd_missing_collection");
    auto failed = broken.store(group, account, {'l', 'o', 's', 't'});
    EXPECT_FALSE(failed.ok());
    EXPECT_NE(failed.code, SecretStore::itemNotFound);
    EXPECT_FALSE(failed.message.empty());

    SecretStore::Bytes out;
    ASSERT_TRUE(store.lookup(group, account, out).ok());
    EXPECT_EQ(out, old);
}

}  // namespace
}  // namespace zd
