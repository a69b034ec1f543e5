// A session without what the program needs is told at once, with what to do there.
#include "shell/session_requirement.h"

#include <gtest/gtest.h>

namespace zd {
namespace {

TEST(SessionRequirementTest, AWaylandSessionWithoutXwaylandIsToldHowToTurnItOn) {
    // One session per row: a notice is expected exactly when words is set, and its body must then
    // contain that phrase.
    struct Case {
        DesktopSession::Type type;
        const char* compositor;
        bool hasX11Display;
        const char* words;  // in the notice; none: nothing missing
    };
    // With an X11 display nothing is missing for either session type; without one the hint depends
    // on the compositor: sway gets its configuration line, GNOME a setting, and an unnamed
    // compositor the package.
    const Case cases[] = {
        {DesktopSession::Type::x11, "", true, nullptr},
        {DesktopSession::Type::wayland, "sway", true, nullptr},
        {DesktopSession::Type::wayland, "sway", false, "\"xwayland disable\" from your sway configuration"},
        {DesktopSession::Type::wayland, "GNOME", false, "Turn on Xwayland"},
        {DesktopSession::Type::wayland, "", false, "the package xwayland"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "compositor \"" << c.compositor << "\", "
                                        << (c.hasX11Display ? "with" : "without") << " an X11 display");
        // Run as a lambda so that a failing ASSERT_EQ returns from this row only and the loop goes
        // on to the next.
        [&] {
            DesktopSession session;
            session.type = c.type;
            session.compositor = c.compositor;
            // family comes from familyOf instead of being set by hand, so each row gives only
            // type, compositor and display.
            session.family = DesktopSession::familyOf(c.compositor);
            const auto notice = SessionRequirement::missing(session, c.hasX11Display);
            ASSERT_EQ(notice.has_value(), c.words != nullptr) << c.compositor;
            if (!notice) return;
            EXPECT_EQ(notice->title, "Zantiq Dictation needs Xwayland");
            EXPECT_NE(notice->body.find(c.words), std::string::npos) << notice->body;
            EXPECT_TRUE(notice->persistent);
        }();
    }
}

}  // namespace
}  // namespace zd
