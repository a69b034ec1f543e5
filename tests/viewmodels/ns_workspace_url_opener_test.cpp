/*
 * Checks that NSWorkspaceURLOpener forwards each URL to the opener it wraps and returns that
 * opener's answer. It also checks that the default-built opener rejects text that is not a URL.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "viewmodels/ns_workspace_url_opener.h"

namespace zd {
namespace {

// Records every URL it is asked to open and returns answer, which starts as false.
class RecordingOpener : public URLOpener {
public:
    bool answer = false;
    std::vector<std::string> opened;
    bool open(const std::string& url) override {
        opened.push_back(url);
        return answer;
    }
};

TEST(NSWorkspaceURLOpenerTest, PassesTheDesktopsAnswerOn) {
    auto desktop = std::make_shared<RecordingOpener>();
    NSWorkspaceURLOpener opener(desktop);
    EXPECT_FALSE(opener.open("https://example.com/help"));
    desktop->answer = true;
    EXPECT_TRUE(opener.open("https://example.com/help"));
    EXPECT_EQ(desktop->opened.size(), 2u);
}

TEST(NSWorkspaceURLOpenerTest, TheDesktopOpenerRefusesWhatItCannotOpen) {
    EXPECT_FALSE(NSWorkspaceURLOpener().open("not an address"));
}

}  // namespace
}  // namespace zd
