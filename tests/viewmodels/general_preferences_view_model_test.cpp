/*
 * Tests the launch-at-login preference over a Settings store in a temp dir and a fake login-item
 * service that records enable and disable calls. An absent key reads as true, and reading it
 * writes nothing. Every assignment, even a repeated one, stores the value and applies it to the
 * service, and a failure is only logged. syncWithService goes the other way: it copies the
 * service's state into the setting without calling the service.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/launch_at_login_error.h"
#include "support/fake_launch_at_login_service.h"
#include "support/fake_logger.h"
#include "support/temp_store.h"
#include "viewmodels/app_container.h"
#include "viewmodels/general_preferences_view_model.h"

namespace zd {
namespace {

class GeneralPreferencesViewModelTest : public ::testing::Test {
protected:
    test::TempStore temp;
    std::shared_ptr<Settings> defaults = temp.defaults();
    std::shared_ptr<test::FakeLaunchAtLoginService> service = std::make_shared<test::FakeLaunchAtLoginService>();
    std::shared_ptr<test::FakeLogger> logger = std::make_shared<test::FakeLogger>();

    // Each call builds a fresh view model over the same store, so a second one shows what the
    // first persisted.
    std::unique_ptr<GeneralPreferencesViewModel> make() {
        return std::make_unique<GeneralPreferencesViewModel>(service, defaults, logger);
    }
};

TEST_F(GeneralPreferencesViewModelTest, AbsentSettingReadsTrueAndNothingIsWrittenOrApplied) {
    auto vm = make();
    EXPECT_TRUE(vm->launchAtLogin.get());
    EXPECT_FALSE(defaults->contains("launchAtLogin"));
    EXPECT_TRUE(service->calls.empty());

    defaults->set("launchAtLogin", false);
    EXPECT_FALSE(make()->launchAtLogin.get());
}

// Three assignments give three calls in order, so no equality check suppresses a repeat. The
// stored value is the last one assigned.
TEST_F(GeneralPreferencesViewModelTest, EveryAssignmentStoresAndApplies) {
    auto vm = make();
    vm->launchAtLogin = true;
    vm->launchAtLogin = true;
    vm->launchAtLogin = false;
    EXPECT_EQ(service->calls, (std::vector<std::string>{"enable", "enable", "disable"}));
    EXPECT_TRUE(defaults->contains("launchAtLogin"));
    EXPECT_FALSE(defaults->boolean("launchAtLogin"));
    EXPECT_TRUE(logger->lines().empty());
}

// With the service failing, both the assigned value and the stored setting still change. Only the
// log records the error, at error level, naming the failure case rather than a description.
TEST_F(GeneralPreferencesViewModelTest, FailureIsOnlyLoggedWithTheCaseName) {
    defaults->set("launchAtLogin", false);
    auto vm = make();
    service->failing = true;
    vm->launchAtLogin = true;
    EXPECT_TRUE(vm->launchAtLogin.get());
    EXPECT_TRUE(defaults->boolean("launchAtLogin"));
    ASSERT_EQ(logger->lines().size(), 1u);
    EXPECT_EQ(logger->lines()[0].message, "Failed to update launch at login: registrationFailed");
    EXPECT_EQ(logger->lines()[0].level, LogLevel::error);
}

TEST_F(GeneralPreferencesViewModelTest, SyncCopiesTheSystemStateWithoutApplyingIt) {
    defaults->set("launchAtLogin", false);
    auto vm = make();
    service->enabled = true;
    int notifications = 0;
    auto token = vm->objectWillChange.sink([&](const Unit&) { ++notifications; });

    // The values differ (stored false, service on), so one change is announced. The second sync
    // finds them equal and announces nothing. isSyncing is false again once the call returns.
    vm->syncWithService();
    EXPECT_TRUE(vm->launchAtLogin.get());
    EXPECT_TRUE(defaults->boolean("launchAtLogin"));
    EXPECT_TRUE(service->calls.empty());
    EXPECT_EQ(notifications, 1);
    EXPECT_FALSE(vm->isSyncing());

    vm->syncWithService();  // both agree now
    EXPECT_EQ(notifications, 1);
    EXPECT_TRUE(service->calls.empty());
}

TEST_F(GeneralPreferencesViewModelTest, TheContainersLoginItemIsTheOneApplied) {
    AppContainer container(nullptr, nullptr, nullptr, nullptr, nullptr, service);
    GeneralPreferencesViewModel vm(container, defaults, std::make_shared<test::FakeLogger>());
    EXPECT_EQ(vm.settings, defaults);
    EXPECT_EQ(vm.launchAtLoginService, service);
    vm.syncWithService();  // the item is off, the setting on: copied back, not applied
    EXPECT_TRUE(service->calls.empty());
}

}  // namespace
}  // namespace zd
