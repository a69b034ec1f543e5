/*
 * Floats the status indicator in a frameless, always-on-top, input-transparent tool window at the
 * top right of the screen in use, and moves it off the focused field's caret when it would cover
 * it. The constructor builds the window with the view inside, sends the view's caret reports to
 * avoidCaret, and follows the view model's state on a later turn of the main loop. windowDidLoad
 * must be called once: it places the window and sets loaded_, and followState does nothing before
 * that. followState hides the window when no dictation runs and shows it, rebuilt and resized,
 * when one starts.
 */
#include "shell/status_indicator_window_controller.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>

#include <algorithm>

#include "engine/context_service.h"
#include "platform/accessible.h"
#include "platform/compositing_manager.h"
#include "platform/workspace.h"
#include "shell/status_indicator_view.h"
#include "viewmodels/status_indicator_view_model.h"

namespace zd {

StatusIndicatorWindowController::StatusIndicatorWindowController(
    std::shared_ptr<StatusIndicatorViewModel> viewModel, std::shared_ptr<ContextServiceProtocol> contextService,
    std::shared_ptr<AccessibilityBackend> focusEvents, std::shared_ptr<Workspace> workspace,
    std::shared_ptr<HotkeyService> hotkeys, bool avoidsCaret)
    : viewModel_(std::move(viewModel)), workspace_(std::move(workspace)), avoidsCaret_(avoidsCaret) {
    // The window never takes focus or input and bypasses the window manager, so showing it leaves
    // the focus in the field being dictated into.
    window_ = std::make_unique<QWidget>(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                                                     Qt::WindowDoesNotAcceptFocus | Qt::WindowTransparentForInput |
                                                     Qt::NoDropShadowWindowHint | Qt::X11BypassWindowManagerHint);
    window_->setObjectName("StatusIndicatorWindow");
    window_->setAttribute(Qt::WA_TranslucentBackground);
    window_->setAttribute(Qt::WA_ShowWithoutActivating);
    window_->setAttribute(Qt::WA_TransparentForMouseEvents);
    window_->setFocusPolicy(Qt::NoFocus);
    window_->setFixedSize(windowSize);
    view_ = new StatusIndicatorView(std::move(contextService), viewModel_, window_.get(), std::move(focusEvents),
                                    std::move(hotkeys));
    view_->move(0, 0);
    view_->onCaretFrame = [this](const AccessibleRect& caret) { avoidCaret(caret); };
    // The window takes the size the view gave itself when it built its content.
    window_->setFixedSize(view_->size());
    // Announced before the new state is stored: followed on a later turn of the main loop. The
    // window is the context, so nothing runs once the controller is gone.
    stateSubscription_ = viewModel_->currentState.onChange([this](const StatusState&) {
        QMetaObject::invokeMethod(window_.get(), [this] { followState(); }, Qt::QueuedConnection);
    });
}

StatusIndicatorWindowController::~StatusIndicatorWindowController() = default;

std::optional<QPoint> StatusIndicatorWindowController::placement(const std::vector<Screen>& screens,
                                                                 std::optional<std::size_t> primary, QPoint pointer,
                                                                 QSize size) {
    if (screens.empty()) return std::nullopt;
    // The primary screen is the fallback, or the first screen when the primary is unknown or out
    // of range; a screen whose frame holds the point wins over both.
    const Screen* chosen = primary && *primary < screens.size() ? &screens[*primary] : &screens.front();
    for (const auto& screen : screens) {
        if (screen.frame.contains(pointer)) {
            chosen = &screen;
            break;
        }
    }
    const QRect& visible = chosen->visible;
    const int right = visible.x() + visible.width();
    // Example: visible area at (0, 25) and 1920 wide, panel 400 wide: the origin is (1520 - inset,
    // 25 + inset).
    return QPoint(right - size.width() - inset, visible.y() + inset);
}

std::optional<QPoint> StatusIndicatorWindowController::clearOfCaret(const QRect& visible, QPoint origin, QSize size,
                                                                   const QRect& caret) {
    const QRect covered = caret.adjusted(-caretMargin, -caretMargin, caretMargin, caretMargin);
    if (!QRect(origin, size).intersects(covered)) return std::nullopt;
    // bottom() is top + height - 1, so bottom() + 1 is the first row clear of the caret. Below is
    // tried first, then above; without overlap, or with no room on either side, nothing moves.
    const QPoint below(origin.x(), covered.bottom() + 1);
    if (QRect(below, size).bottom() <= visible.bottom()) return below;
    const QPoint above(origin.x(), covered.top() - size.height());
    if (above.y() >= visible.top()) return above;
    return std::nullopt;
}

void StatusIndicatorWindowController::avoidCaret(const AccessibleRect& caret) {
    if (!avoidsCaret_ || !window_ || !window_->isVisible()) return;
    // AT-SPI gives the X server's pixels; Qt places windows in its own, scaled ones.
    const qreal ratio = window_->devicePixelRatioF() > 0 ? window_->devicePixelRatioF() : 1.0;
    // Example: with ratio 2, a caret at x 800 lands at 400. The width is kept at least 1, so a
    // zero-width text caret still makes a non-empty rectangle.
    const QRect frame(QPoint(static_cast<int>(caret.x / ratio), static_cast<int>(caret.y / ratio)),
                      QSize(std::max(1, static_cast<int>(caret.width / ratio)), static_cast<int>(caret.height / ratio)));
    QScreen* screen = window_->screen();
    if (!screen) return;
    if (auto moved = clearOfCaret(screen->availableGeometry(), window_->pos(), window_->size(), frame))
        window_->move(*moved);
}

void StatusIndicatorWindowController::position() {
    std::vector<Screen> screens;
    std::optional<std::size_t> primary;
    for (QScreen* screen : QGuiApplication::screens()) {
        // primary is the screen's index in the list being built.
        if (screen == QGuiApplication::primaryScreen()) primary = screens.size();
        screens.push_back({screen->geometry(), screen->availableGeometry()});
    }
    // The panel is as wide as the recording's status needs (its hotkey may have changed).
    if (window_ && view_) window_->setFixedSize(view_->preferredSize());
    const QSize size = window_ ? window_->size() : windowSize;
    // Where the desktop names the output of the focused window (sway, KWin), the indicator shows there:
    // on Wayland the pointer's position is known only over the program's own windows.
    QPoint where = QCursor::pos();
    // The centre of the focused output then stands for the pointer when choosing the screen.
    if (const auto output = workspace_ ? workspace_->focusedOutputFrame() : std::nullopt)
        where = QPoint(output->x + output->width / 2, output->y + output->height / 2);
    if (auto origin = placement(screens, primary, where, size); origin && window_) window_->move(*origin);
}

// Catches up with whatever state the view model reached before loading.
void StatusIndicatorWindowController::windowDidLoad() {
    position();
    loaded_ = true;
    followState();
}

void StatusIndicatorWindowController::followState() {
    if (!loaded_) return;
    if (viewModel_->currentState.get() == StatusState::none) {
        window_->hide();
        return;
    }
    // Once shown, the window is left alone between phases; the view follows them through its own
    // subscriptions.
    if (window_->isVisible()) return;
    // The panel as it is now, before the first frame is drawn; square without a compositor.
    view_->setPaintsOwnBackground(!CompositingManager::isRunning());
    view_->rebuild();
    // rebuild may widen the view for the current hotkey's badge; the window follows.
    window_->setFixedSize(view_->size());
    window_->show();
    window_->raise();
}

}  // namespace zd
