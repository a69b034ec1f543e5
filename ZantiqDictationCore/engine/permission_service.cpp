/*
 * Checks and requests the accessibility trust and microphone access the program needs, logging
 * each outcome. An accessibility request that is not yet granted starts a one-second main-loop
 * timer that polls trust and, on the change to trusted, calls the hotkey-monitoring callback and
 * stops itself. For the microphone the current status decides between answering at once and
 * asking; the prompting variant also shows an alert offering the settings on denial. Callbacks
 * hold only a weak pointer from weak_from_this, so they reach the service only while a shared_ptr
 * owns it.
 */
#include "engine/permission_service.h"

#include "runtime/task_queue.h"
#include "runtime/thread_assert.h"
#include "runtime/timer.h"

namespace zd {

using namespace std::chrono_literals;

PermissionService::PermissionService(std::shared_ptr<AccessibilityTrust> trust,
                                     std::shared_ptr<MicrophoneAuthorization> microphone,
                                     std::function<void()> startHotkeyMonitoring,
                                     std::shared_ptr<LoggerProtocol> logger)
    : trust_(std::move(trust)),
      microphone_(std::move(microphone)),
      startHotkeyMonitoring_(std::move(startHotkeyMonitoring)),
      logger_(std::move(logger)) {}

// The repeating timer is cancelled so it stops firing once the service is gone.
PermissionService::~PermissionService() { accessibilityCheckTimer_.cancel(); }

void PermissionService::log(const std::string& message, LogLevel level) {
    if (logger_) logger_->log(message, level);
}

bool PermissionService::hasAccessibilityPermissions() { return trust_->isTrusted(false); }

bool PermissionService::requestAccessibilityPermissions() {
    ZD_ASSERT_MAIN_THREAD();
    if (trust_->isTrusted(false)) {
        log("Accessibility permissions already granted.", LogLevel::info);
        return true;
    }
    // Monitoring starts before the second check, so if trust is still missing a later grant is
    // caught by the timer and starts hotkey monitoring.
    startMonitoringAccessibilityPermissions();
    if (trust_->isTrusted(true)) {
        log("Accessibility permissions granted.", LogLevel::info);
        return true;
    }
    log("Accessibility permissions not granted.", LogLevel::error);
    return false;
}

bool PermissionService::checkAndPromptForAccessibilityPermissions() { return requestAccessibilityPermissions(); }

PermissionService::MicrophoneStatus PermissionService::getMicrophonePermissionStatus() {
    return microphone_->status();
}

bool PermissionService::hasMicrophonePermissions() {
    return getMicrophonePermissionStatus() == MicrophoneStatus::authorized;
}

void PermissionService::requestMicrophonePermissions(std::function<void(bool)> completion) {
    switch (getMicrophonePermissionStatus()) {
        case MicrophoneStatus::authorized:
            log("Microphone access is already granted.", LogLevel::info);
            if (completion) completion(true);
            return;
        case MicrophoneStatus::notDetermined: {
            // Logging and the completion are posted to the main loop; the completion still runs if
            // the service was destroyed, and only the log lines are skipped.
            std::weak_ptr<PermissionService> weak = weak_from_this();
            microphone_->requestAccess([weak, completion = std::move(completion)](bool granted) {
                TaskQueue::mainLoop()->post([weak, completion, granted] {
                    if (auto self = weak.lock()) {
                        if (granted) self->log("Microphone access granted.", LogLevel::info);
                        else self->log("Microphone access denied.", LogLevel::error);
                    }
                    if (completion) completion(granted);
                });
            });
            return;
        }
        case MicrophoneStatus::restricted:
        case MicrophoneStatus::denied:
            log("Microphone access is denied or restricted.", LogLevel::error);
            if (completion) completion(false);
            return;
    }
}

void PermissionService::checkAndPromptForMicrophonePermissions(std::function<void(bool)> completion) {
    std::weak_ptr<PermissionService> weak = weak_from_this();
    // Holds only the weak pointer, so the alert is skipped if the service is gone when the posted
    // task runs.
    auto showAlert = [weak] {
        TaskQueue::mainLoop()->post([weak] {
            if (auto self = weak.lock()) self->showMicrophoneAccessAlert();
        });
    };
    switch (getMicrophonePermissionStatus()) {
        case MicrophoneStatus::authorized:
            log("Microphone access is already granted.", LogLevel::info);
            if (completion) completion(true);
            return;
        case MicrophoneStatus::notDetermined:
            // Unlike requestMicrophonePermissions, the completion here is called directly from the
            // access answer rather than posted; only the alert goes through the main loop.
            microphone_->requestAccess([showAlert, completion = std::move(completion)](bool granted) {
                if (!granted) showAlert();
                if (completion) completion(granted);
            });
            return;
        case MicrophoneStatus::restricted:
        case MicrophoneStatus::denied:
            log("Microphone access is denied or restricted.", LogLevel::error);
            showAlert();
            if (completion) completion(false);
            return;
    }
}

bool PermissionService::startMonitoringAccessibilityPermissions() {
    ZD_ASSERT_MAIN_THREAD();
    // Records the state the poll compares against; when already trusted, no timer is started and
    // the call returns true.
    previousAccessibilityState_ = trust_->isTrusted(false);
    if (previousAccessibilityState_) {
        log("Accessibility permissions already granted, no monitoring needed", LogLevel::info);
        return true;
    }
    // Cancels any earlier timer so repeated calls do not leave two timers polling.
    stopMonitoringAccessibilityPermissions();
    std::weak_ptr<PermissionService> weak = weak_from_this();
    accessibilityCheckTimer_ = Timer::scheduledRepeating(TaskQueue::mainLoop(), 1s, [weak] {
        if (auto self = weak.lock()) self->checkAccessibilityPermissionChange();
    });
    return false;
}

void PermissionService::stopMonitoringAccessibilityPermissions() {
    accessibilityCheckTimer_.cancel();
    // Logs on every call, including the one from startMonitoringAccessibilityPermissions when no
    // timer was running.
    log("Stopped monitoring accessibility permissions", LogLevel::info);
}

void PermissionService::checkAccessibilityPermissionChange() {
    ZD_ASSERT_MAIN_THREAD();
    const bool trusted = trust_->isTrusted(false);
    // Only the change from untrusted to trusted acts: hotkey monitoring starts first, then the
    // timer is cancelled from within its own callback.
    if (trusted && !previousAccessibilityState_) {
        log("Accessibility permissions newly granted", LogLevel::info);
        if (startHotkeyMonitoring_) startHotkeyMonitoring_();
        stopMonitoringAccessibilityPermissions();
    }
    // Stored on every tick so the next tick compares against this one.
    previousAccessibilityState_ = trusted;
}

void PermissionService::showMicrophoneAccessAlert() {
    Alert alert{kMicrophoneAlertMessage, kMicrophoneAlertText, "Open System Settings", "Cancel"};
    // Without a presenter the alert's text only reaches the log.
    if (!alertPresenter_) {
        log("Microphone access alert: " + alert.informativeText, LogLevel::error);
        return;
    }
    // The settings open only when the presenter returns true.
    if (alertPresenter_(alert)) microphone_->openSettings();
}

}  // namespace zd
