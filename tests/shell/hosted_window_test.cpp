// The window that hosts the setup wizard and the preferences: changing whether it may be closed
// must leave it, and what it shows, on screen.
#include <gtest/gtest.h>

#include <QHideEvent>

#include "shell/hosted_window.h"
#include "support/qt_app.h"

namespace zd {
namespace {

// Content that counts how often it was hidden, as the wizard's steps stop their work then.
class Content : public QWidget {
public:
    int hides = 0;

protected:
    void hideEvent(QHideEvent* event) override {
        ++hides;
        QWidget::hideEvent(event);
    }
};

TEST(HostedWindowTest, TheCloseButtonChangesWithoutHidingTheWindowOrItsContent) {
    test::qtApp();
    HostedWindow window("Setup", QSize(400, 300), false, false);
    auto* content = new Content;
    window.setContentWidget(content);
    window.setCloseButtonEnabled(false);
    window.show();
    QApplication::processEvents();
    ASSERT_TRUE(content->isVisible());

    for (bool enabled : {true, false, true}) {
        window.setCloseButtonEnabled(enabled);
        QApplication::processEvents();
        EXPECT_TRUE(window.isVisible());
        EXPECT_EQ(window.isCloseButtonEnabled(), enabled);
        EXPECT_EQ(window.windowFlags().testFlag(Qt::WindowCloseButtonHint), enabled);
    }
    EXPECT_EQ(content->hides, 0);

}

// Help opened while the preferences are open does not stand exactly over them.
TEST(HostedWindowTest, WindowsOfTheSameSizeDoNotOpenOverOneAnother) {
    test::qtApp();
    HostedWindow first("Preferences", QSize(400, 300), true, false);
    first.show();
    QApplication::processEvents();
    HostedWindow second("Help", QSize(400, 300), true, false);
    second.show();
    QApplication::processEvents();
    HostedWindow third("Setup", QSize(400, 300), false, false);
    EXPECT_NE(second.pos(), first.pos());
    EXPECT_NE(third.pos(), first.pos());
    EXPECT_NE(third.pos(), second.pos());
}

}  // namespace
}  // namespace zd
