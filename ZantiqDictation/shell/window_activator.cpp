#include "shell/window_activator.h"

#include <QEvent>
#include <QGuiApplication>
#include <QTimer>
#include <QWindow>

#include "platform/window_activation.h"

namespace zd {

namespace {

bool onX11() { return QGuiApplication::platformName() == "xcb"; }

// A window that never reaches the screen (a window manager that refuses it) does not keep its
// activator for ever.
constexpr int kMapPatienceMs = 10000;

}  // namespace

std::uint32_t WindowActivator::timeFor(const ActivationHint& hint) {
    if (const auto time = WindowActivation::timeOfStartupId(hint.startupId)) return time;
    return hint.userTime;
}

void WindowActivator::activate(QWidget* window, const ActivationHint& hint) {
    if (!window) return;
    if (!onX11()) {
        // The compositor lets a surface activate itself with a token the launcher handed out;
        // Qt takes it from the environment at the activation.
        if (!hint.activationToken.empty()) qputenv("XDG_ACTIVATION_TOKEN", QByteArray::fromStdString(hint.activationToken));
        window->activateWindow();
        return;
    }
    QWindow* handle = window->windowHandle();
    if (handle && handle->isExposed()) {
        send(window, hint);
        return;
    }
    // Shown but not yet mapped: ask once the window manager has it on screen.
    auto* activator = new WindowActivator(window, hint);
    window->winId();  // makes the native window, so its events can be watched
    window->windowHandle()->installEventFilter(activator);
    QTimer::singleShot(kMapPatienceMs, activator, [activator] { activator->deleteLater(); });
}

WindowActivator::WindowActivator(QWidget* window, ActivationHint hint)
    : QObject(window), window_(window), hint_(std::move(hint)) {}

bool WindowActivator::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Expose && window_ && watched == window_->windowHandle() &&
        window_->windowHandle()->isExposed()) {
        watched->removeEventFilter(this);
        activateNow();
        deleteLater();
    }
    return QObject::eventFilter(watched, event);
}

void WindowActivator::activateNow() {
    if (window_) send(window_, hint_);
}

void WindowActivator::send(QWidget* window, const ActivationHint& hint) {
    WindowActivation::activate(static_cast<std::uint64_t>(window->winId()), timeFor(hint));
    WindowActivation::completeStartup(hint.startupId);
}

}  // namespace zd
