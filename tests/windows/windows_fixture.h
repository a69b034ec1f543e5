#pragma once

#include <QApplication>
#include <QWidget>
#include <memory>

#include "platform/settings.h"
#include "support/main_loop_fixture.h"
#include "support/qt_app.h"
#include "support/temp_dir.h"

namespace zd::test {

// A hand-driven main queue, the test QApplication, and a private standard settings store.
class WindowsTest : public MainLoopTest {
protected:
    void SetUp() override {
        MainLoopTest::SetUp();
        qtApp();
        defaults = std::make_shared<Settings>(dir.path() / "defaults", "com.zantiqdictation.windows-tests");
        Settings::setShared(defaults);
    }
    void TearDown() override {
        settle();
        Settings::setShared(nullptr);
        MainLoopTest::TearDown();
    }
    // Runs the main queue and Qt's own queued work (deferred deletions included) until both are idle.
    void settle() {
        for (int i = 0; i < 5; ++i) {
            loop->runUntilIdle();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QCoreApplication::processEvents();
        }
    }
    // Puts `w` on screen in a window of its own (offscreen) so that it gets its show events.
    template <class W>
    W* show(W* w) {
        w->resize(800, 600);
        w->show();
        settle();
        return w;
    }

    TempDir dir;
    std::shared_ptr<Settings> defaults;
};

}  // namespace zd::test
