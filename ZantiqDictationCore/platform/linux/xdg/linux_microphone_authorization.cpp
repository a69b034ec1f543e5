#include "platform/linux/xdg/linux_microphone_authorization.h"

#include "platform/linux/xdg/desktop_settings_launcher.h"
#include "runtime/task_queue.h"

namespace zd {

std::shared_ptr<MicrophoneAuthorization> MicrophoneAuthorization::make() {
    return std::make_shared<LinuxMicrophoneAuthorization>();
}

void LinuxMicrophoneAuthorization::requestAccess(std::function<void(bool granted)> completion) {
    if (!completion) return;
    TaskQueue::workerPool()->post([completion = std::move(completion)] { completion(true); });
}

bool LinuxMicrophoneAuthorization::openSettings() {
    return DesktopSettingsLauncher::open({{"gnome-control-center", "sound"}, {"systemsettings", "kcm_pulseaudio"}});
}

}  // namespace zd
