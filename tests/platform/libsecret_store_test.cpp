#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>

#include "platform/linux/secret/libsecret_store.h"
#include "platform/linux/secret/secret_service_thread.h"
#include "runtime/uuid.h"
#include "support/temp_dir.h"
#include "support/services.h"
#include "support/shell_command.h"
#include "support/session_backends.h"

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
            if (test::inCi()) FAIL() << reason;
            GTEST_SKIP() << reason;
        }
    }
    void TearDown() override {
        store.remove(group, account);
    }

    LibsecretStore store{test::sessionThreads().keyring};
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
    LibsecretStore broken(test::sessionThreads().keyring, "/org/freedesktop/secrets/collection/zd_missing_collection");
    auto failed = broken.store(group, account, {'l', 'o', 's', 't'});
    EXPECT_FALSE(failed.ok());
    EXPECT_NE(failed.code, SecretStore::itemNotFound);
    EXPECT_FALSE(failed.message.empty());

    SecretStore::Bytes out;
    ASSERT_TRUE(store.lookup(group, account, out).ok());
    EXPECT_EQ(out, old);
}

// The end of the run: what was posted before it runs, a call still under way is given up (its
// caller stops waiting rather than wait for a loop that no longer runs), and what comes after is
// refused; a store on the ended thread answers at once that the keyring is not available.
TEST(SecretServiceThreadTest, TheEndGivesUpCallsUnderWayAndRefusesLaterWork) {
    auto thread = std::make_shared<SecretServiceThread>();
    std::promise<void> givenUp, ranBefore;
    ASSERT_TRUE(thread->post([&] {
        (void)thread->onStop([&] { givenUp.set_value(); });
    }));
    ASSERT_TRUE(thread->post([&] { ranBefore.set_value(); }));
    ASSERT_TRUE(thread->stop(std::chrono::seconds(60)));
    EXPECT_EQ(ranBefore.get_future().wait_for(std::chrono::seconds(0)), std::future_status::ready);
    EXPECT_EQ(givenUp.get_future().wait_for(std::chrono::seconds(0)), std::future_status::ready);

    bool ranAfter = false;
    EXPECT_FALSE(thread->post([&] { ranAfter = true; }));
    LibsecretStore store(thread);
    SecretStore::Bytes out;
    EXPECT_EQ(store.lookup("group", "account", out).code, SecretStore::notAvailable);
    thread.reset();
    EXPECT_FALSE(ranAfter);
}

// A keyring thread held by a call that does not return (inside a library call, where its own
// timers cannot fire) does not hold the callers behind it: each gives up by itself, saying the
// keyring did not answer, and its call, once the thread is free, is dropped unstarted.
TEST(SecretServiceThreadTest, CallersBehindAHeldThreadGiveUpByThemselves) {
    auto thread = std::make_shared<SecretServiceThread>();
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    ASSERT_TRUE(thread->post([released] { released.wait(); }));
    LibsecretStore store(thread, "/org/freedesktop/secrets/collection/zd_never_reached", std::chrono::milliseconds(100));
    SecretStore::Bytes out;
    const auto status = store.lookup("group", "account", out);
    EXPECT_EQ(status.code, SecretStore::notAvailable);
    EXPECT_NE(status.message.find("no keyring service answered within"), std::string::npos) << status.message;
    release.set_value();
    std::promise<void> drained;
    ASSERT_TRUE(thread->post([&] { drained.set_value(); }));
    drained.get_future().wait();
    EXPECT_TRUE(thread->stop(std::chrono::seconds(60)));
}

// Without a keyring that answers, the store says so in words the user can act on: at once when no
// keyring exists on the bus, after its time limit when the keyring's name is activatable but what
// it starts never registers (before, a blocking call hung there for minutes). Each case runs in a
// process of its own on a bus of the test's own: the session bus a process uses is fixed at its
// first use.
TEST(LibsecretStoreWithoutAKeyring, SaysTheKeyringIsNotAvailable) {
    if (const char* which = std::getenv("ZD_KEYRING_CASE")) {
        LibsecretStore store{test::sessionThreads().keyring};
        SecretStore::Bytes out;
        const auto start = std::chrono::steady_clock::now();
        const auto status = store.lookup("group", "account", out);
        const auto waited = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(status.code, SecretStore::notAvailable) << status.message;
        EXPECT_TRUE(status.message.starts_with("The keyring is not available: ")) << status.message;
        EXPECT_NE(status.message.find("Start your desktop's keyring"), std::string::npos) << status.message;
        if (std::string(which) == "never registers") {
            EXPECT_NE(status.message.find("no keyring service answered within 5 seconds"), std::string::npos)
                << status.message;
            // Given up at its own limit, not at the bus's 25 s activation time-out.
            EXPECT_LT(waited, std::chrono::seconds(20));
            // Asked again right away, it answers the same without a second wait.
            EXPECT_EQ(store.store("group", "account", {'x'}).message, status.message);
        } else {
            EXPECT_NE(status.message.find("no keyring service is running"), std::string::npos) << status.message;
        }
        return;
    }
    ZD_REQUIRE_INSTALLED(!test::run("command -v dbus-daemon").empty(), "dbus-daemon (dbus)");
    char self[4096];
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(length, 0);
    const std::string program(self, static_cast<std::size_t>(length));
    for (const std::string which : {"never registers", "absent"}) {
        SCOPED_TRACE(which);
        test::TempDir dir;
        std::filesystem::create_directories(dir / "services");
        if (which == "never registers") {
            std::ofstream(dir / "services" / "org.freedesktop.secrets.service")
                << "[D-BUS Service]\nName=org.freedesktop.secrets\nExec=/bin/sleep 15\n";
        }
        const std::string socket = (dir / "bus").string();
        std::ofstream(dir / "bus.conf")
            << "<busconfig><type>session</type><listen>unix:path=" << socket << "</listen><servicedir>"
            << (dir / "services").string()
            << "</servicedir><policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
               "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
        const auto [daemon, started] =
            test::runCommand("dbus-daemon --config-file='" + (dir / "bus.conf").string() + "' --fork --print-pid 2>&1");
        ASSERT_EQ(started, 0) << daemon;
        const pid_t busPid = std::atoi(daemon.c_str());
        const auto [output, status] = test::runCommand("ZD_KEYRING_CASE='" + which + "' DBUS_SESSION_BUS_ADDRESS=unix:path=" +
                                                       socket + " '" + program +
                                                       "' --gtest_filter=LibsecretStoreWithoutAKeyring.SaysTheKeyringIsNotAvailable 2>&1");
        if (busPid > 0) ::kill(busPid, SIGTERM);
        EXPECT_EQ(status, 0) << output;
        EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
    }
}

}  // namespace
}  // namespace zd
