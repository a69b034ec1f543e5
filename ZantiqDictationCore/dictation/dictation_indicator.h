#pragma once

#include <string>

#include "viewmodels/status_state.h"

namespace zd {

// What the user sees of a dictation while it runs: the tray icon's recording look, the floating
// indicator, and the wizard's language step when there is nothing to dictate with. Main thread.
class DictationIndicator {
public:
    virtual ~DictationIndicator() = default;

    // The tray icon in its recording look (true) or its plain one; the floating indicator is
    // placed on the screen under the pointer as the recording look comes on.
    virtual void showRecording(bool isRecording) = 0;
    virtual void showState(StatusState state) = 0;
    virtual StatusState state() const = 0;
    // While the state is postProcessing: the service has not answered for a while, which the
    // indicator says until the next state.
    virtual void showWaitingForService() = 0;
    // While the state is recording: the microphone has delivered no sound since the hotkey, which
    // the indicator says until sound comes or the state changes.
    virtual void showWaitingForMicrophone() {}
    // Opens the setup wizard at its language and model step with `message`.
    virtual void showModelSetup(const std::string& message) = 0;
};

}  // namespace zd
