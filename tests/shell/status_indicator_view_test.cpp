// The indicator's front-application label: read when a dictation starts and after focus events,
// never for the level and spectrum updates of a recording; those repaint the bars alone.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QImage>
#include <QPaintEvent>
#include <QPixmap>
#include <QWindow>

#include <chrono>
#include <cmath>
#include <functional>
#include <map>
#include <thread>

#include "engine/context_service.h"
#include "platform/accessible.h"
#include "runtime/task_queue.h"
#include "shell/adaptive_bar_visualizer.h"
#include "shell/named_colors.h"
#include "shell/qt_main_executor.h"
#include "shell/status_indicator_view.h"
#include "support/fake_accessibility_backend.h"
#include "support/fake_context_service.h"
#include "support/qt_app.h"
#include "support/qt_wait.h"
#include "support/wait.h"
#include "viewmodels/status_indicator_view_model.h"

namespace zd {
namespace {

using namespace std::chrono_literals;

class StatusIndicatorViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::qtApp();
        previous_ = TaskQueue::mainExecutor();
        TaskQueue::setMainExecutor(std::make_shared<QtMainExecutor>());
    }
    void TearDown() override {
        if (previous_) TaskQueue::setMainExecutor(previous_);
    }

private:
    std::shared_ptr<MainExecutor> previous_;
};

TEST_F(StatusIndicatorViewTest, FollowsFocusEventsNotTheLevelUpdates) {
    auto context = std::make_shared<test::FakeContextService>();
    context->context.appName = "Editor";
    auto focusEvents = std::make_shared<test::FakeAccessibilityBackend>();
    auto viewModel = std::make_shared<StatusIndicatorViewModel>();
    StatusIndicatorView view(context, viewModel, nullptr, focusEvents);
    // What the view queued and timed as it was made has run before a timer started now fires.
    test::runQtTimersDueWithin(0);
    EXPECT_EQ(context->nameReads, 0) << "nothing is read while no dictation runs";
    EXPECT_TRUE(focusEvents->token.expired()) << "no focus events are asked for while idle";

    viewModel->updateState(StatusState::recording);
    ASSERT_TRUE(test::waitUntil([&] { return view.applicationLabel() == "Editor"; }, 30s, test::turnQtLoop));
    EXPECT_FALSE(focusEvents->token.expired());
    const int readsAtStart = context->nameReads;
    const int focusReadsAtStart = context->focusReads;

    // A second of recording: the bars follow every buffer, the front application is not asked.
    std::vector<float> loud(96, 0.8f);
    for (int i = 0; i < 170; ++i) {
        viewModel->updateAudioLevel(0.5f);
        viewModel->updateFrequencyMagnitudes(loud);
        if (i % 10 == 0) test::turnQtLoop();
    }
    // The bars end on the last buffer, whatever frames were skipped on the way.
    viewModel->updateFrequencyMagnitudes(std::vector<float>(96, 0.2f));
    auto shown = [&] {
        const auto& magnitudes = viewModel->frequencyMagnitudes.get();
        return !magnitudes.empty() && magnitudes.front() < 0.5f &&
               view.visualizer()->barValues().front() ==
                   static_cast<double>(magnitudes.front() * viewModel->sensitivity.get());
    };
    ASSERT_TRUE(test::waitUntil(shown, 30s, test::turnQtLoop)) << "the bars do not show the last spectrum";
    EXPECT_EQ(context->nameReads, readsAtStart);
    EXPECT_EQ(context->focusReads, focusReadsAtStart);

    // The user moves to another application: a burst of focus events, one read. They come on the
    // accessibility backend's thread, as the desktop's do, which is not joined before they are
    // handled (a join would order what it wrote before the main thread reads it).
    context->context.appName = "Browser";
    {
        std::jthread backend([&] {
            for (int i = 0; i < 5; ++i) focusEvents->fire();
        });
        ASSERT_TRUE(test::waitUntil([&] { return view.applicationLabel() == "Browser"; }, 30s, test::turnQtLoop));
    }
    // Every settle delay the burst started is over once a timer started after them fires.
    test::runQtTimersDueWithin(2 * StatusIndicatorView::focusSettleMs);
    EXPECT_EQ(context->nameReads, readsAtStart + 1);

    // The next phases keep what was read; the end of the dictation stops the observation.
    viewModel->updateState(StatusState::transcribing);
    ASSERT_TRUE(test::waitUntil([&] { return view.statusTexts().value(0) == "Transcribing..."; }, 30s, test::turnQtLoop));
    EXPECT_EQ(view.applicationLabel(), "Browser");
    viewModel->updateState(StatusState::none);
    EXPECT_TRUE(test::waitUntil([&] { return focusEvents->token.expired(); }, 30s, test::turnQtLoop));
    const int readsAtEnd = context->nameReads;

    // The next dictation reads the front application afresh.
    context->context.appName = "Terminal";
    viewModel->updateState(StatusState::recording);
    ASSERT_TRUE(test::waitUntil([&] { return view.applicationLabel() == "Terminal"; }, 30s, test::turnQtLoop));
    EXPECT_EQ(context->nameReads, readsAtEnd + 1);
}

TEST_F(StatusIndicatorViewTest, AFocusEventAfterTheViewIsGoneReachesNothing) {
    auto context = std::make_shared<test::FakeContextService>();
    context->context.appName = "Editor";
    auto focusEvents = std::make_shared<test::FakeAccessibilityBackend>();
    auto viewModel = std::make_shared<StatusIndicatorViewModel>();
    auto view = std::make_unique<StatusIndicatorView>(context, viewModel, nullptr, focusEvents);
    viewModel->updateState(StatusState::recording);
    // The read at the start is over once its name is shown.
    ASSERT_TRUE(test::waitUntil([&] { return view->applicationLabel() == "Editor"; }, 30s, test::turnQtLoop));
    ASSERT_FALSE(focusEvents->token.expired());
    // The backend's thread may still be calling out as the observation ends with the view.
    const std::function<void()> late = focusEvents->onChange;
    view.reset();
    std::thread(late).join();
    const int reads = context->nameReads;
    test::runQtTimersDueWithin(2 * StatusIndicatorView::focusSettleMs);
    EXPECT_EQ(context->nameReads, reads);
}

// Collects the regions of the paint events of the widgets it watches.
class PaintWatch : public QObject {
public:
    std::map<QObject*, QRegion> painted;
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) painted[watched] += static_cast<QPaintEvent*>(event)->region();
        return false;
    }
};

TEST_F(StatusIndicatorViewTest, ANewSpectrumRepaintsTheBarsAloneAndTheyLookAsOverThePanel) {
    auto viewModel = std::make_shared<StatusIndicatorViewModel>();
    StatusIndicatorView view(std::make_shared<test::FakeContextService>(), viewModel);
    viewModel->updateState(StatusState::recording);
    ASSERT_TRUE(test::waitUntil([&] { return view.statusTexts().value(0) == "Stop Recording"; }, 30s, test::turnQtLoop));
    auto* bars = view.visualizer();
    viewModel->updateAudioLevel(0.5f);
    viewModel->updateFrequencyMagnitudes(std::vector<float>(96, 0.6f));
    PaintWatch watch;
    view.installEventFilter(&watch);
    bars->installEventFilter(&watch);
    view.show();
    ASSERT_TRUE(test::waitUntil([&] { return view.windowHandle() && view.windowHandle()->isExposed(); }, 30s, test::turnQtLoop));
    // The first frame, and what comes right behind it, are drawn before the watch starts.
    test::waitUntil([&] { return watch.painted.contains(&view); }, 30s, test::turnQtLoop);
    test::runQtTimersDueWithin(100);
    watch.painted.clear();

    for (int i = 0; i < 3; ++i) {
        viewModel->updateFrequencyMagnitudes(std::vector<float>(96, 0.2f * static_cast<float>(i + 1)));
        ASSERT_TRUE(test::waitUntil([&] { return watch.painted.contains(bars); }, 30s, test::turnQtLoop)) << "the bars were not repainted";
        test::runQtTimersDueWithin(32);  // the next frame
    }
    EXPECT_FALSE(watch.painted.contains(&view)) << "the panel behind the bars was repainted";
    const QRect barsRect = bars->barsRect();
    EXPECT_TRUE(barsRect.contains(watch.painted[bars].boundingRect()));
    EXPECT_LT(barsRect.width(), bars->width());
    // The same spectrum again (a silent recording's flat bars at every frame) repaints nothing.
    watch.painted.clear();
    for (int i = 0; i < 3; ++i) {
        viewModel->updateFrequencyMagnitudes(std::vector<float>(96, 0.6f));
        test::runQtTimersDueWithin(32);  // the next frame
    }
    EXPECT_FALSE(watch.painted.contains(bars)) << "unchanged bars were repainted";
    view.removeEventFilter(&watch);
    bars->removeEventFilter(&watch);

    // The bars' own background is the panel's: drawn transparent over the panel, they look the same.
    ASSERT_TRUE(bars->backgroundColor().isValid());
    const QImage opaque = view.grab().toImage();
    bars->setBackgroundColor(QColor());
    const QImage overPanel = view.grab().toImage();
    ASSERT_EQ(opaque.size(), overPanel.size());
    EXPECT_TRUE(opaque == overPanel);
    view.setPaintsOwnBackground(true);  // the square panel of a screen without a compositor
    const QImage squareOverPanel = view.grab().toImage();
    bars->setBackgroundColor(NamedColors::primaryLightBackground());
    EXPECT_TRUE(view.grab().toImage() == squareOverPanel);
}

}  // namespace
}  // namespace zd
