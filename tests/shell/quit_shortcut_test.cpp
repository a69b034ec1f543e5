// Ctrl+Q reaches the quit action from whatever widget of the program has the focus.
#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QLineEdit>
#include <QVBoxLayout>

#include "shell/quit_shortcut.h"
#include "support/qt_app.h"

namespace zd {
namespace {

TEST(QuitShortcutTest, CtrlQInAnyWindowQuitsAndOtherChordsDoNot) {
    auto& app = test::qtApp();
    int quits = 0;
    QuitShortcut shortcut(&app, [&] { ++quits; });
    QWidget window;
    auto* field = new QLineEdit(&window);
    (new QVBoxLayout(&window))->addWidget(field);
    window.show();

    auto press = [&](QWidget* target, Qt::KeyboardModifiers modifiers) {
        QKeyEvent event(QEvent::KeyPress, Qt::Key_Q, modifiers, modifiers == Qt::NoModifier ? "q" : "");
        QApplication::sendEvent(target, &event);
    };
    press(field, Qt::NoModifier);
    press(field, Qt::ControlModifier | Qt::ShiftModifier);
    press(field, Qt::AltModifier);
    EXPECT_EQ(quits, 0);
    EXPECT_EQ(field->text(), "q");  // typing goes on as before
    press(field, Qt::ControlModifier);
    EXPECT_EQ(quits, 1);
    press(&window, Qt::ControlModifier);
    EXPECT_EQ(quits, 2);
}

}  // namespace
}  // namespace zd
