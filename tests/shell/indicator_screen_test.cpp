// What the floating indicator and the splash leave on a real screen without a compositing manager
// (the CI display has none): screenshots of the root window, taken with an X GetImage.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>
#include <QPalette>
#include <QPixmap>
#include <QScreen>
#include <QThread>
#include <QWidget>

#include <chrono>
#include <functional>
#include <thread>

#include "platform/compositing_manager.h"
#include "runtime/task_queue.h"
#include "shell/qt_main_executor.h"
#include "shell/splash_window_controller.h"
#include "shell/status_indicator_view.h"
#include "shell/status_indicator_window_controller.h"
#include "support/qt_app.h"
#include "support/services.h"
#include "support/qt_wait.h"
#include "support/wait.h"
#include "viewmodels/status_indicator_view_model.h"

namespace zd {
namespace {

using namespace std::chrono_literals;

// Pixels of the screen in a global rectangle, as the X server shows them.
QImage screenshot(const QRect& area) {
    QScreen* screen = QGuiApplication::screenAt(area.center());
    if (!screen) screen = QGuiApplication::primaryScreen();
    const QPoint origin = area.topLeft() - screen->geometry().topLeft();
    return screen->grabWindow(0, origin.x(), origin.y(), area.width(), area.height())
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
}

int differingPixels(const QImage& a, const QImage& b) {
    if (a.size() != b.size()) return a.width() * a.height() + 1;
    int count = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) count += a.pixel(x, y) != b.pixel(x, y);
    return count;
}

class ScreenWithoutCompositorTest : public ::testing::Test {
protected:
    void SetUp() override {
        ZD_REQUIRE_SERVICE(test::hasDisplay(), "an X display (DISPLAY)");
        test::qtApp();
        if (QGuiApplication::platformName() != "xcb") GTEST_SKIP() << "needs the X11 platform, not " << platformName();
        if (CompositingManager::isRunning()) GTEST_SKIP() << "the display has a compositing manager";
        previous_ = TaskQueue::mainExecutor();
        TaskQueue::setMainExecutor(std::make_shared<QtMainExecutor>());
    }
    void TearDown() override {
        if (previous_) TaskQueue::setMainExecutor(previous_);
    }
    static std::string platformName() { return QGuiApplication::platformName().toStdString(); }

private:
    std::shared_ptr<MainExecutor> previous_;
};

TEST_F(ScreenWithoutCompositorTest, IdleIndicatorLeavesItsCornerOfTheScreenUntouched) {
    auto viewModel = std::make_shared<StatusIndicatorViewModel>();
    StatusIndicatorWindowController controller(viewModel, nullptr);
    controller.position();
    const QRect area = controller.window()->geometry();
    // 400 x 120, wider where the recording's hotkey badge needs it.
    ASSERT_EQ(area.height(), StatusIndicatorWindowController::windowSize.height());
    ASSERT_GE(area.width(), StatusIndicatorWindowController::windowSize.width());
    const QImage background = screenshot(area);

    controller.windowDidLoad();
    // A window mapped and drawn would be on the server once Qt has handled what it posted and
    // the server has handled Qt's requests.
    QCoreApplication::processEvents();
    QGuiApplication::sync();
    EXPECT_FALSE(controller.window()->isVisible());
    EXPECT_EQ(differingPixels(screenshot(area), background), 0) << "the idle indicator covers the screen";

    // A recording maps the panel; its corners are painted, not left black.
    viewModel->updateState(StatusState::recording);
    ASSERT_TRUE(test::waitUntil([&] { return controller.window()->isVisible(); }, 30s, test::turnQtLoop));
    QImage shown;
    test::waitUntil([&] {
        shown = screenshot(area);
        return differingPixels(shown, background) > area.width() * area.height() / 2;
    }, 30s, test::turnQtLoop);
    EXPECT_GT(differingPixels(shown, background), area.width() * area.height() / 2) << "the panel never showed";
    EXPECT_TRUE(controller.view()->paintsOwnBackground());
    for (const QPoint corner : {QPoint(0, 0), QPoint(area.width() - 1, 0), QPoint(0, area.height() - 1),
                                QPoint(area.width() - 1, area.height() - 1)}) {
        EXPECT_NE(shown.pixel(corner), qRgb(0, 0, 0)) << corner.x() << "," << corner.y();
    }
    EXPECT_FALSE(QGuiApplication::focusWindow() == controller.window()->windowHandle());

    // Back to idle: unmapped again, the screen as it was.
    viewModel->updateState(StatusState::none);
    ASSERT_TRUE(test::waitUntil([&] { return !controller.window()->isVisible(); }, 30s, test::turnQtLoop));
    EXPECT_TRUE(test::waitUntil([&] { return differingPixels(screenshot(area), background) == 0; }, 30s, test::turnQtLoop))
        << "the indicator left pixels behind";
}

TEST_F(ScreenWithoutCompositorTest, SplashCornersShowWhatIsBehind) {
    SplashWindowController splash;
    const QRect area = splash.window()->geometry();
    // A window of one colour under the splash: its corners must show it, neither black nor a
    // background of the splash's own.
    const QColor behind(200, 40, 40);
    QWidget backdrop(nullptr, Qt::FramelessWindowHint);
    QPalette palette = backdrop.palette();
    palette.setColor(QPalette::Window, behind);
    backdrop.setPalette(palette);
    backdrop.setAutoFillBackground(true);
    backdrop.setGeometry(area);
    backdrop.show();
    ASSERT_TRUE(test::waitUntil([&] { return screenshot(area).pixel(240, 240) == behind.rgb(); }, 30s, test::turnQtLoop));

    splash.showWindow();
    const QRgb logo = QColor(0x1B, 0x23, 0x40).rgb();
    QImage shown;
    EXPECT_TRUE(test::waitUntil([&] {
        shown = screenshot(area);
        return shown.pixel(240, 60) == logo;  // the logo's square, above its letter
    }, 30s, test::turnQtLoop)) << std::hex << shown.pixel(240, 60);
    for (const QPoint corner : {QPoint(1, 1), QPoint(area.width() - 2, 1), QPoint(1, area.height() - 2),
                                QPoint(area.width() - 2, area.height() - 2)}) {
        EXPECT_EQ(shown.pixel(corner), behind.rgb()) << corner.x() << "," << corner.y();
    }
    // The rounded square keeps its edges: halfway along each side the logo reaches the border.
    for (const QPoint edge : {QPoint(240, 1), QPoint(1, 240), QPoint(area.width() - 2, 240), QPoint(240, area.height() - 2)})
        EXPECT_EQ(shown.pixel(edge), logo) << edge.x() << "," << edge.y();
    splash.close();
}

}  // namespace
}  // namespace zd
