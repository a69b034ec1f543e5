/*
 * Checks that the container hands back each service exactly as it was passed to the constructor,
 * nulls included, and builds no replacement for a missing one.
 */
#include "viewmodels/app_container.h"

#include <gtest/gtest.h>

#include "service/api_service_protocol.h"
#include "service/auth_service_protocol.h"
#include "service/user_service_protocol.h"
#include "support/fake_context_service.h"
#include "support/fake_launch_at_login_service.h"
#include "support/xdg_temp_dir.h"

namespace zd {
namespace {

// The root builds the services; the container only keeps them, as given.
TEST(AppContainerTest, KeepsWhatItWasGiven) {
    test::XdgTempDir home;
    auto context = std::make_shared<test::FakeContextService>();
    auto launchAtLogin = std::make_shared<test::FakeLaunchAtLoginService>();
    // The argument order follows the getters below: api, auth, context, model preset, user, launch
    // at login. Putting two distinct fakes among the nulls shows that each slot maps to its own
    // getter.
    const AppContainer given(nullptr, nullptr, context, nullptr, nullptr, launchAtLogin);
    EXPECT_EQ(given.apiService(), nullptr);
    EXPECT_EQ(given.authService(), nullptr);
    EXPECT_EQ(given.contextService(), context);
    EXPECT_EQ(given.modelPresetService(), nullptr);
    EXPECT_EQ(given.userService(), nullptr);
    EXPECT_EQ(given.launchAtLoginService(), launchAtLogin);
}

}  // namespace
}  // namespace zd
