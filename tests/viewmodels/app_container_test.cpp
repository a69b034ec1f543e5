#include "viewmodels/app_container.h"

#include <gtest/gtest.h>

#include <future>
#include <vector>

#include "engine/context_service.h"
#include "engine/model_preset_service.h"
#include "foundation/launch_at_login_service_protocol.h"
#include "service/api_service_protocol.h"
#include "service/auth_service_protocol.h"
#include "service/user_service_protocol.h"
#include "support/xdg_temp_dir.h"

namespace zd {
namespace {

TEST(AppContainerTest, LiveIsBuiltOnceForEveryThread) {
    test::XdgTempDir home;
    std::vector<std::future<std::shared_ptr<AppContainer>>> reads;
    for (int i = 0; i < 4; ++i) reads.push_back(std::async(std::launch::async, [] { return AppContainer::live(); }));
    const auto live = AppContainer::live();
    ASSERT_NE(live, nullptr);
    for (auto& read : reads) EXPECT_EQ(read.get(), live);
    EXPECT_NE(live->contextService(), nullptr);
    EXPECT_NE(live->launchAtLoginService(), nullptr);
}

TEST(AppContainerTest, NewContainersShareOnlyTheSharedServices) {
    test::XdgTempDir home;
    AppContainer a;
    AppContainer b;
    EXPECT_EQ(a.apiService(), b.apiService());
    EXPECT_EQ(a.authService(), b.authService());
    EXPECT_EQ(a.modelPresetService(), b.modelPresetService());
    EXPECT_EQ(a.modelPresetService(), std::static_pointer_cast<ModelPresetServiceProtocol>(ModelPresetService::shared()));
    EXPECT_NE(a.contextService(), b.contextService());
    EXPECT_NE(a.userService(), b.userService());
    EXPECT_NE(a.launchAtLoginService(), b.launchAtLoginService());
    EXPECT_NE(a.contextService(), nullptr);
    EXPECT_NE(a.userService(), nullptr);
}

TEST(AppContainerTest, MemberwiseKeepsWhatItWasGiven) {
    test::XdgTempDir home;
    AppContainer defaults;
    auto context = std::make_shared<ContextService>();
    AppContainer given(defaults.apiService(), defaults.authService(), context, defaults.modelPresetService(),
                       defaults.userService(), defaults.launchAtLoginService());
    EXPECT_EQ(given.apiService(), defaults.apiService());
    EXPECT_EQ(given.authService(), defaults.authService());
    EXPECT_EQ(given.contextService(), context);
    EXPECT_EQ(given.modelPresetService(), defaults.modelPresetService());
    EXPECT_EQ(given.userService(), defaults.userService());
    EXPECT_EQ(given.launchAtLoginService(), defaults.launchAtLoginService());
}

}  // namespace
}  // namespace zd
