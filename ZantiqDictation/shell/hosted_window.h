#pragma once

#include <QLabel>
#include <QWidget>
#include <functional>

#include "runtime/cancellable.h"

namespace zd {

class ObservableObject;

// A plain application window around a content whose text follows an observable view model; it
// tells its owner when it is about to close.
class HostedWindow : public QWidget {
public:
    // `size` in points (Theme::windowSize): larger with a larger desktop font. `floats`: the
    // desktop tiles its windows (sway), and this one floats at its own size, as a dialog does.
    HostedWindow(const QString& title, QSize size, bool resizable, bool floats);
    ~HostedWindow() override;

    // Shows `describe()` and again after every change of `model`.
    void host(ObservableObject& model, std::function<QString()> describe);
    // Replaces the plain text with the window's real content, which fills the window.
    void setContentWidget(QWidget* widget);
    void setCloseButtonEnabled(bool enabled);
    // Makes it a plain window (Qt::Window) or one kept out of the task bar (Qt::Tool), without
    // taking a shown window off the screen.
    void setWindowType(Qt::WindowType type);
    bool isCloseButtonEnabled() const { return closeEnabled_; }
    void setWindowWillClose(std::function<void()> handler) { windowWillClose_ = std::move(handler); }
    // Asked when the user closes the window with its close button enabled: false keeps it open.
    void setCloseRequest(std::function<bool()> handler) { closeRequest_ = std::move(handler); }
    QString contentText() const { return content_->text(); }
    // Closes the window even while its close button is disabled (the wizard's own finish).
    void closeFromCode();
    // Shows the window, raised and given the keyboard. A window that was hidden, minimised or
    // unmapped behind its back (another workspace, a window manager that let go of it) is shown
    // anew; one whose map the window manager has yet to carry out is left to it.
    void bringToFront();

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refresh();
    // Hands new flags to the window as it stands, shown or not.
    void changeWindowFlags(Qt::WindowFlags flags);

    QLabel* content_;
    std::function<QString()> describe_;
    std::function<void()> windowWillClose_;
    std::function<bool()> closeRequest_;
    Cancellable subscription_;
    bool closeEnabled_ = true;
    bool closingFromCode_ = false;
    // Shown and not yet on screen: the window manager has the map request. Hiding and showing
    // again meanwhile would withdraw the window before the window manager has managed it, and
    // a window manager that is still busy with the withdrawal drops the second map (the ICCCM
    // asks a client to wait for the withdrawal before mapping again).
    bool awaitingMap_ = false;
};

}  // namespace zd
