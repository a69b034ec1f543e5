#pragma once

#include <QObject>
#include <functional>

namespace zd {

// Ctrl+Q in any window of the program quits it, as the application menu's Quit does on other
// desktops. One filter on the application sees the key before any window does, so windows made
// later (the wizard after a logout, preferences, help, feedback) need nothing of their own.
// Main thread.
class QuitShortcut : public QObject {
public:
    QuitShortcut(QObject* application, std::function<void()> quit);
    ~QuitShortcut() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QObject* application_;
    std::function<void()> quit_;
};

}  // namespace zd
