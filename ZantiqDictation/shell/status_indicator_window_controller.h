#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>
#include <QWidget>
#include <memory>
#include <optional>
#include <vector>

#include "platform/accessible.h"
#include "runtime/cancellable.h"

namespace zd {

class AccessibilityBackend;
class HotkeyService;
class Workspace;

class StatusIndicatorViewModel;
class StatusIndicatorView;
class ContextServiceProtocol;

// The floating indicator window: frameless, transparent, above other windows, click-through and
// never focused, so the application being dictated into keeps its focus. While no dictation runs
// (state `none`) it shows nothing and is unmapped: without a compositing manager its transparent
// pixels would cover the corner of the screen in black. It is mapped, without being activated,
// when a dictation starts.
class StatusIndicatorWindowController {
public:
    struct Screen {
        QRect frame;    // full geometry, top-left origin
        QRect visible;  // available geometry (without panels)
    };
    static constexpr QSize windowSize{400, 120};
    static constexpr int inset = 100;

    // `focusEvents` tells the view of focus changes, `workspace` names the output of the focused
    // window (without it the indicator follows the pointer's screen), `hotkeys` the recording
    // hotkey it shows (without it, the fn key's name); each may be left out. `avoidsCaret`: the
    // window moves off the caret, whose frame the session gives in screen positions the window can
    // be placed by (an X11 session; not a Wayland one).
    StatusIndicatorWindowController(std::shared_ptr<StatusIndicatorViewModel> viewModel,
                                    std::shared_ptr<ContextServiceProtocol> contextService,
                                    std::shared_ptr<AccessibilityBackend> focusEvents = nullptr,
                                    std::shared_ptr<Workspace> workspace = nullptr,
                                    std::shared_ptr<HotkeyService> hotkeys = nullptr, bool avoidsCaret = true);
    ~StatusIndicatorWindowController();

    // Places the window and from then on keeps it mapped exactly while a dictation runs.
    void windowDidLoad();
    // Moves the window to the top-right corner of the screen of the focused window where the
    // desktop tells it, else of the screen under the pointer.
    void position();

    // The window's top-left position: 100 in from the right and 100 down from the top of the
    // visible area of the first screen, in the desktop's order, whose frame holds the pointer;
    // when none does, of the primary screen (`primary` indexes `screens`; the first screen when it
    // names none). None without any screen.
    static std::optional<QPoint> placement(const std::vector<Screen>& screens, std::optional<std::size_t> primary,
                                           QPoint pointer, QSize size);
    // Where the window at `origin` goes so as not to cover `caret` (with `caretMargin` around it):
    // just below the caret's line where that fits in `visible`, else just above it; none where it
    // covers nothing, or where neither fits.
    static std::optional<QPoint> clearOfCaret(const QRect& visible, QPoint origin, QSize size, const QRect& caret);
    static constexpr int caretMargin = 8;

    QWidget* window() const { return window_.get(); }
    StatusIndicatorView* view() const { return view_; }
    const std::shared_ptr<StatusIndicatorViewModel>& viewModel() const { return viewModel_; }

private:
    // Maps or unmaps the window for the view model's current state.
    void followState();
    // Moves the shown window off the caret (X11 screen positions; in the desktop's pixels).
    void avoidCaret(const AccessibleRect& caret);

    std::shared_ptr<StatusIndicatorViewModel> viewModel_;
    std::shared_ptr<Workspace> workspace_;
    std::unique_ptr<QWidget> window_;
    StatusIndicatorView* view_ = nullptr;
    Cancellable stateSubscription_;
    bool loaded_ = false;
    bool avoidsCaret_;
};

}  // namespace zd
