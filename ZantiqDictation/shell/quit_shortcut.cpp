#include "shell/quit_shortcut.h"

#include <QKeyEvent>
#include <QWidget>

#include "runtime/thread_handover.h"

namespace zd {

QuitShortcut::QuitShortcut(QObject* application, std::function<void()> quit)
    : application_(application), quit_(std::move(quit)) {
    application_->installEventFilter(this);
}

QuitShortcut::~QuitShortcut() { application_->removeEventFilter(this); }

bool QuitShortcut::eventFilter(QObject* watched, QEvent* event) {
    // As the application's filter it sees every event before its receiver does, the tasks other
    // threads post to the main thread among them: taken over here, before they are read.
    takeOver(event);
    if (event->type() != QEvent::KeyPress || !watched->isWidgetType()) return false;
    const auto* key = static_cast<QKeyEvent*>(event);
    // Exactly Ctrl+Q: Ctrl+Shift+Q and the like stay with the window that has the focus.
    const auto modifiers = key->modifiers() & ~Qt::KeypadModifier;
    if (key->key() != Qt::Key_Q || modifiers != Qt::ControlModifier || key->isAutoRepeat()) return false;
    if (quit_) quit_();
    return true;
}

}  // namespace zd
