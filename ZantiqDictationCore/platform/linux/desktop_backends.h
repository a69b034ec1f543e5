#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "platform/accessibility_trust.h"
#include "platform/accessible.h"
#include "platform/audio_capture.h"
#include "platform/audio_devices.h"
#include "platform/backend_log.h"
#include "platform/clipboard.h"
#include "platform/desktop_session.h"
#include "platform/key_event_source.h"
#include "platform/key_poster.h"
#include "platform/recording_volumes.h"
#include "platform/secret_store.h"
#include "platform/settings.h"
#include "platform/workspace.h"

namespace zd {

class AtspiThread;
class PulseConnection;
class SecretServiceThread;

// The threads on which the desktop's backends talk to other programs, one each for a run: the
// accessibility bus's (libatspi), the sound server's connection (libpulse) and the keyring's
// (libsecret). The root starts them before it makes the backends, in that order, hands them to
// the backends that use them, and stops them at the end of the run, once the services that use
// them are freed, in the reverse order. Each library is the process's, so a process has one set.
struct BackendThreads {
    // Starts the three, in that order; their lines go to `log`.
    static BackendThreads start(BackendLogPtr log);

    std::shared_ptr<AtspiThread> accessibility;
    std::shared_ptr<PulseConnection> sound;
    std::shared_ptr<SecretServiceThread> keyring;

    // Stops each in the reverse order of their start: the keyring's (what was posted to it runs,
    // its calls under way are given up), the sound server's connection, then the accessibility
    // thread (its questions not begun given up), each joined once its queue is drained, and lets
    // them go. A thread still inside another program's call after `limit` is left to end with the
    // process (it says so in the log). Not on one of these threads.
    void stop(std::chrono::milliseconds limit);
};

// The desktop's backends for one session: the one place that knows which class serves which
// choice of DesktopSession::chooseBackends. The root makes them once, from the session it is
// given, and hands each to what uses it; nothing else asks the session again. A backend that
// cannot be made (no virtual keyboard, no data-control after all) falls back to the X11 one (the
// toolkit's clipboard), and `inUse` says what serves. Every backend logs through `log`, and those
// that talk to the accessibility bus, the sound server or the keyring do so on `threads`.
struct DesktopBackends {
    // Makes every backend `session` chose, or the one that serves instead; the RemoteDesktop
    // portal's key poster keeps its grant in `settings`. Throws std::invalid_argument without
    // them or without one of `threads`. Any thread.
    static DesktopBackends make(const DesktopSession& session, BackendLogPtr log, std::shared_ptr<Settings> settings,
                                const BackendThreads& threads);

    // The session with each choice whose backend could not be made replaced by the one serving
    // instead (the start-up line names what is used).
    DesktopSession inUse;
    std::shared_ptr<Clipboard> clipboard;
    std::shared_ptr<KeyPoster> keyPoster;
    std::shared_ptr<Workspace> workspace;
    std::shared_ptr<AccessibilityBackend> accessibility;
    std::shared_ptr<AccessibilityTrust> accessibilityTrust;
    // The sound server's sources, a new capture for each recorder, and the volumes a recording
    // lowers and raises (noting their changes in the program's state folder).
    std::shared_ptr<AudioDevices> audioDevices;
    std::function<std::shared_ptr<AudioCapture>()> makeAudioCapture;
    std::shared_ptr<RecordingVolumes> recordingVolumes;
    // The session's keyring (the Secret Service).
    std::shared_ptr<SecretStore> secretStore;
    // A new observer of the keyboard for the session, one for each start of the hotkeys.
    std::function<std::unique_ptr<KeyEventSource>()> makeKeyEventSource;

    // One backend alone, for what needs no more than that (a test of one backend).
    static std::shared_ptr<Workspace> makeWorkspace(const DesktopSession& session, BackendLogPtr log);
    static std::unique_ptr<KeyEventSource> keyEventSourceFor(const DesktopSession& session, BackendLogPtr log);
    // The session's keyring on `threads`' keyring thread. Throws std::invalid_argument without it.
    static std::shared_ptr<SecretStore> makeSecretStore(const BackendThreads& threads);
};

}  // namespace zd
