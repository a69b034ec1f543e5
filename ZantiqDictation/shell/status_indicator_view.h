#pragma once

#include <QLabel>

class QHBoxLayout;
class QVBoxLayout;
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "foundation/hotkey_preset.h"
#include "platform/accessible.h"
#include "platform/workspace.h"
#include "runtime/cancellable.h"
#include "viewmodels/status_state.h"

namespace zd {

class AccessibilityBackend;
class HotkeyService;
class ContextServiceProtocol;
class StatusIndicatorViewModel;
class AdaptiveBarVisualizer;

// The content of the floating indicator: nothing while no dictation runs, otherwise a light panel
// with the bars, the front application (or web site) and the phase with the keys that act on it.
//
// The front application and its page are read when a dictation starts and again whenever the
// desktop reports that the focus moved or another window became active (`focusEvents`), not at
// every change of the view model: while recording the level and the spectrum change at every
// frame of the screen, and those changes only repaint the bars (a new spectrum is handed to the
// bars as it is announced, without a turn of the main loop in between).
class StatusIndicatorView : public QWidget {
public:
    StatusIndicatorView(std::shared_ptr<ContextServiceProtocol> contextService,
                        std::shared_ptr<StatusIndicatorViewModel> viewModel, QWidget* parent = nullptr,
                        std::shared_ptr<AccessibilityBackend> focusEvents = nullptr,
                        std::shared_ptr<HotkeyService> hotkeys = nullptr);
    ~StatusIndicatorView() override;

    // How long the view waits after a focus event before it reads the front application again:
    // one focus move comes as several events, and the window manager names the new active window
    // a moment after the application reports it.
    static constexpr int focusSettleMs = 100;

    // The label's site name for a page address: the host's last two parts with the first
    // character upper-cased, or a one-part host capitalised; none without a host.
    static std::optional<std::string> siteName(const std::string& pageURL);

    // Rebuilds the content from the view model and the front application now.
    void rebuild();
    // The panel's size: 400 x 120 (larger with a larger desktop font), wide enough for the status
    // of a recording with the current hotkey's badge and a name of about fourteen characters.
    QSize preferredSize() const;
    // Reads the front application and its page again, on a worker, and shows them when read.
    void refreshApplication();
    // Told, on the main thread, where the focused field's caret is on the screen (the desktop's
    // pixels) whenever a read of the front application finds one.
    std::function<void(const AccessibleRect&)> onCaretFrame;
    void showApplication(const std::optional<std::string>& name, const std::optional<AppIcon>& icon,
                         const std::optional<std::string>& site);

    // What the panel shows, for tests: the label and the status group's texts in order.
    QString applicationLabel() const;
    QStringList statusTexts() const;
    bool isPanelVisible() const { return panel_->isVisible(); }

    // Without a compositing manager the panel's rounded corners would show black: it is then
    // drawn with square corners, covering its whole rectangle.
    void setPaintsOwnBackground(bool paints);
    bool paintsOwnBackground() const { return paintsOwnBackground_; }
    AdaptiveBarVisualizer* visualizer() const { return visualizer_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    // Runs the tasks other threads post to the view (the focus events' hand-over).
    bool event(QEvent* event) override;

private:
    // The content, built once by the constructor, in this order; each sets the members it makes.
    QVBoxLayout* buildPanel(QSize size);
    QWidget* buildRow();
    QWidget* buildStatusGroup(QWidget* row, const QFont& font);
    void subscribeToViewModel();
    void scheduleRebuild();
    // Follows the view model: the whole content when the phase changed, else only the bars.
    void followViewModel();
    void followFocus(bool observe);
    void drawBars(std::vector<float> bars);

    std::shared_ptr<ContextServiceProtocol> contextService_;
    std::shared_ptr<StatusIndicatorViewModel> viewModel_;
    std::vector<Cancellable> subscriptions_;
    bool rebuildQueued_ = false;
    std::shared_ptr<AccessibilityBackend> focusEvents_;
    // The recording hotkey shown while recording; none: the fn key's name.
    std::shared_ptr<HotkeyService> hotkeys_;
    std::optional<HotkeyPreset> recordingHotkey() const;
    std::shared_ptr<void> focusObservation_;
    // The view as the focus events' thread reaches it: posted to while the view lives, forgotten
    // by its destructor under the lock, so a late event never posts to a view being destroyed.
    struct FocusRelay {
        explicit FocusRelay(StatusIndicatorView* view) : view(view) {}
        std::mutex mutex;
        StatusIndicatorView* view;
    };
    std::shared_ptr<FocusRelay> focusRelay_;
    QTimer focusSettle_;
    int applicationReads_ = 0;  // the latest read of the front application
    std::optional<StatusState> shownState_;
    bool shownWaiting_ = false;  // the phase text says the service is awaited
    bool shownMicrophoneWait_ = false;  // the phase text says the microphone is awaited
    bool paintsOwnBackground_ = false;
    QWidget* panel_;
    AdaptiveBarVisualizer* visualizer_ = nullptr;
    QLabel* appIcon_;
    QLabel* appName_;
    QLabel* phase_;
    QLabel* hotkeyBadge_;
    QWidget* divider_;
    QLabel* cancel_;
    QLabel* escBadge_;
    QWidget* status_;
    QHBoxLayout* row_;
};

}  // namespace zd
