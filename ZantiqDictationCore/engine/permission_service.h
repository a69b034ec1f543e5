#pragma once

#include <functional>
#include <memory>
#include <string>

#include "foundation/logger_protocol.h"
#include "platform/accessibility_trust.h"
#include "platform/microphone_authorization.h"
#include "runtime/cancellable.h"

namespace zd {

// Answers and requests accessibility trust and microphone access, and watches trust after a
// refusal so that hotkey monitoring starts the moment the user grants it.
class PermissionService : public std::enable_shared_from_this<PermissionService> {
public:
    using MicrophoneStatus = MicrophoneAuthorization::Status;

    // The microphone alert: message, informative text and the two buttons; answers whether the
    // first button ("Open System Settings") was chosen. The application supplies the window.
    struct Alert {
        std::string messageText;
        std::string informativeText;
        std::string firstButton;
        std::string secondButton;
    };
    using AlertPresenter = std::function<bool(const Alert&)>;

    PermissionService(std::shared_ptr<AccessibilityTrust> trust, std::shared_ptr<MicrophoneAuthorization> microphone,
                      std::function<void()> startHotkeyMonitoring, std::shared_ptr<LoggerProtocol> logger);
    ~PermissionService();

    // Any thread; answers at once from what is known of the trust (the platform's check never
    // waits for the desktop).
    bool hasAccessibilityPermissions();
    // `changed` runs (on any thread) when the trust may have changed; an inactive subscription
    // where the platform does not announce it (see AccessibilityTrust::observeChanges).
    Cancellable observeAccessibilityChanges(std::function<void()> changed) {
        return trust_->observeChanges(std::move(changed));
    }
    // Main thread.
    bool requestAccessibilityPermissions();
    bool checkAndPromptForAccessibilityPermissions();
    MicrophoneStatus getMicrophonePermissionStatus();
    bool hasMicrophonePermissions();
    void requestMicrophonePermissions(std::function<void(bool)> completion);
    void checkAndPromptForMicrophonePermissions(std::function<void(bool)> completion);
    // Main thread.
    bool startMonitoringAccessibilityPermissions();
    void stopMonitoringAccessibilityPermissions();

    // Main thread; the application installs the presenter of its alert windows.
    void setAlertPresenter(AlertPresenter presenter) { alertPresenter_ = std::move(presenter); }
    bool isWatchingAccessibility() const { return accessibilityCheckTimer_.active(); }

    static constexpr const char* kMicrophoneAlertMessage = "Microphone Access Needed";
    static constexpr const char* kMicrophoneAlertText =
        "Zantiq Dictation needs access to your microphone to record audio. Please grant access in System Settings "
        "\u2192 Privacy & Security \u2192 Microphone.";

private:
    void showMicrophoneAccessAlert();
    void checkAccessibilityPermissionChange();
    void log(const std::string& message, LogLevel level);

    std::shared_ptr<AccessibilityTrust> trust_;
    std::shared_ptr<MicrophoneAuthorization> microphone_;
    std::function<void()> startHotkeyMonitoring_;
    std::shared_ptr<LoggerProtocol> logger_;
    AlertPresenter alertPresenter_;

    // Main thread only.
    Cancellable accessibilityCheckTimer_;
    bool previousAccessibilityState_ = false;
};

}  // namespace zd
