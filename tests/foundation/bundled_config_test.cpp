// The configuration the program ships with: it must carry everything the first run needs against
// the bundled stand-in service, and keep logging off.
#include <gtest/gtest.h>

#include "foundation/config_manager.h"

namespace zd {
namespace {

TEST(BundledConfigTest, SignInWorksAgainstTheStandInAndLoggingIsOff) {
    ConfigManager config(std::filesystem::path(ZD_TEST_SOURCE_DIR) / ".." / "ZantiqDictation" / "resources");
    auto text = [&](const char* key) {
        auto value = config.get(key);
        return value && value->isString() ? *value->asString() : std::string();
    };
    const std::string website = text("website");
    ASSERT_FALSE(website.empty());
    EXPECT_EQ(text("api.base_url"), website);
    for (const char* key : {"internal_routes.base_url", "oauth.providers.apple.redirect_uri",
                            "oauth.providers.google.client_id"})
        EXPECT_FALSE(text(key).empty()) << key;
    EXPECT_EQ(text("oauth.providers.google.authorization_endpoint"), website + "/dev/google/authorize");
    EXPECT_EQ(text("oauth.providers.google.token_endpoint"), website + "/dev/google/token");

    auto logging = config.get("logging.enabled");
    ASSERT_TRUE(logging && logging->asBool());
    EXPECT_FALSE(*logging->asBool());
}

}  // namespace
}  // namespace zd
