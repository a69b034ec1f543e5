/*
 * Checks that UrlOpener returns whatever the launcher it wraps answers, counting each call. It
 * also checks that the launcher from UrlLauncher::make refuses text that is not an address.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/fake_url_opener.h"
#include "viewmodels/url_opener.h"

namespace zd {
namespace {

TEST(UrlOpenerTest, PassesTheDesktopsAnswerOn) {
    auto desktop = std::make_shared<test::FakeURLOpener>();
    desktop->answer = false;
    UrlOpener opener(desktop);
    EXPECT_FALSE(opener.open("https://example.com/help"));
    desktop->answer = true;
    EXPECT_TRUE(opener.open("https://example.com/help"));
    EXPECT_EQ(desktop->opened().size(), 2u);
}

TEST(UrlOpenerTest, TheDesktopOpenerRefusesWhatItCannotOpen) {
    EXPECT_FALSE(UrlOpener(UrlLauncher::make()).open("not an address"));
}

}  // namespace
}  // namespace zd
