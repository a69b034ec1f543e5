/*
 * Builds the Linux desktop's backends from the choices in a DesktopSession, and starts and stops
 * the threads they talk to other programs on. BackendThreads::start makes the accessibility, sound
 * and keyring threads. DesktopBackends::make checks that the settings and all three threads are
 * there, then makes the clipboard and the key poster. Those two helpers may fall back to another
 * backend and write that fallback into `inUse`, and they share one Wayland connection, opened
 * lazily through a callback. Then it makes the workspace, accessibility, audio and keyring
 * backends. Audio captures and key event sources are handed out as closures, so that each call
 * yields a new object.
 */
#include "platform/linux/desktop_backends.h"

#include <functional>
#include <optional>
#include <stdexcept>
#include <vector>

#include "platform/linux/atspi/atspi_accessibility_backend.h"
#include "platform/linux/atspi/atspi_thread.h"
#include "platform/linux/atspi/linux_accessibility_trust.h"
#include "platform/linux/audio/pulse_audio_capture.h"
#include "platform/linux/audio/pulse_audio_devices.h"
#include "platform/linux/audio/pulse_audio_volumes.h"
#include "platform/linux/audio/pulse_connection.h"
#include "platform/linux/audio/volume_restore_file.h"
#include "platform/linux/portal/global_shortcuts_key_event_source.h"
#include "platform/linux/portal/remote_desktop_key_poster.h"
#include "platform/linux/qt/qt_clipboard.h"
#include "platform/linux/secret/libsecret_store.h"
#include "platform/linux/secret/secret_service_thread.h"
#include "platform/linux/wayland/kwin_workspace.h"
#include "platform/linux/wayland/sway_key_event_source.h"
#include "platform/linux/wayland/sway_workspace.h"
#include "platform/linux/wayland/virtual_keyboard_key_poster.h"
#include "platform/linux/wayland/wayland_connection.h"
#include "platform/linux/wayland/wlr_data_control_clipboard.h"
#include "platform/linux/x11/x11_clipboard.h"
#include "platform/linux/x11/x11_record_key_event_source.h"
#include "platform/linux/x11/x11_workspace.h"
#include "platform/linux/x11/xtest_key_poster.h"

namespace zd {

namespace {

// The one connection to the compositor that the clipboard and the key poster share, made when the
// first of them needs it; it goes with the last of them.
using WaylandLink = std::function<std::shared_ptr<WaylandConnection>()>;

// Tries the session's chosen clipboard. When data-control cannot be made, it falls back to X11
// selections relayed through Xwayland if there is an Xwayland display, and to Qt's clipboard
// otherwise. Each fallback is written back into `inUse.clipboard` so that the session describes
// what actually serves. Calling `wayland()` here opens the shared connection if it is not open
// yet.
std::shared_ptr<Clipboard> makeClipboard(DesktopSession& inUse, const BackendLogPtr& log, const WaylandLink& wayland) {
    switch (inUse.clipboard) {
        case DesktopSession::Clipboard::wlrDataControl:
            // A falsy result from make means data-control could not be set up on this connection,
            // so the fallbacks below are tried.
            if (auto board = WlrDataControlClipboard::make(wayland(), log)) return board;
            if (!inUse.xwaylandDisplay.empty()) {
                inUse.clipboard = DesktopSession::Clipboard::x11Selections;
                return std::make_shared<X11Clipboard>(X11Clipboard::Readers::relayed, log);
            }
            inUse.clipboard = DesktopSession::Clipboard::qt;
            break;
        case DesktopSession::Clipboard::x11Selections:
            // The reader mode follows the session type: relayed when the X11 selections live on
            // Xwayland under Wayland, told apart on a plain X11 session.
            return std::make_shared<X11Clipboard>(inUse.isWayland() ? X11Clipboard::Readers::relayed
                                                                    : X11Clipboard::Readers::toldApart,
                                                  log);
        case DesktopSession::Clipboard::qt:
            break;
    }
    return std::make_shared<QtClipboard>();
}

// Follows the same pattern as makeClipboard. A virtual keyboard that cannot be made falls back to
// XTEST, and `inUse.keys` records the fallback. The RemoteDesktop portal poster wraps an XTEST
// poster, matching describe()'s "XTEST for Xwayland windows".
std::shared_ptr<KeyPoster> makeKeyPoster(DesktopSession& inUse, const std::shared_ptr<Settings>& settings,
                                         const WaylandLink& wayland) {
    switch (inUse.keys) {
        case DesktopSession::Keys::virtualKeyboard:
            if (auto poster = VirtualKeyboardKeyPoster::make(wayland())) return poster;
            inUse.keys = DesktopSession::Keys::xtest;
            break;
        case DesktopSession::Keys::remoteDesktopPortal:
            return std::make_shared<RemoteDesktopKeyPoster>(settings,
                                                            std::make_shared<XTestKeyPoster>(inUse.isWayland()));
        case DesktopSession::Keys::xtest:
            break;
    }
    return std::make_shared<XTestKeyPoster>(inUse.isWayland());
}

}  // namespace

// Constructs the threads in the order accessibility, sound, keyring. The order matters because
// stop() tears them down in the reverse order.
BackendThreads BackendThreads::start(BackendLogPtr log) {
    BackendThreads threads;
    threads.accessibility = std::make_shared<AtspiThread>(log);
    threads.sound = std::make_shared<PulseConnection>(std::string(), PulseConnection::kDeadline,
                                                      [log](const std::string& line) {
                                                          if (log) log->write(LogType::error, line);
                                                      });
    threads.keyring = std::make_shared<SecretServiceThread>();
    return threads;
}

// The order is keyring, sound connection, accessibility. Each pointer is reset afterwards, so a
// second call finds nothing left to stop. The sound connection's stop takes no limit and its
// handle is always released.
void BackendThreads::stop(std::chrono::milliseconds limit) {
    // One that does not end in time is kept, unjoined, to end with the process.
    if (keyring && !keyring->stop(limit)) {
        // A heap vector that is never deleted, so a thread that outlived `limit` keeps a live
        // owner and is never destroyed (and joined) here or at static destruction. Each thread
        // type has its own vector.
        static auto* const leftRunning = new std::vector<std::shared_ptr<SecretServiceThread>>;
        leftRunning->push_back(keyring);
    }
    keyring.reset();
    if (sound) sound->stop();
    sound.reset();
    if (accessibility && !accessibility->stop(limit)) {
        static auto* const leftRunning = new std::vector<std::shared_ptr<AtspiThread>>;
        leftRunning->push_back(accessibility);
    }
    accessibility.reset();
}

DesktopBackends DesktopBackends::make(const DesktopSession& session, BackendLogPtr log,
                                      std::shared_ptr<Settings> settings, const BackendThreads& threads) {
    // Both checks run before anything is built, so a throw leaves no half-made backends behind.
    if (!settings) throw std::invalid_argument("DesktopBackends needs the settings");
    if (!threads.accessibility || !threads.sound || !threads.keyring)
        throw std::invalid_argument("DesktopBackends needs the backends' threads");
    DesktopBackends backends;
    // A copy of the session, so the fallbacks chosen below change `inUse` and leave the caller's
    // session untouched.
    backends.inUse = session;
    // Engaged after the first call even when connect yields a null pointer. A failed connect is
    // therefore not retried for the key poster, which gets the same null. The lambda captures this
    // local by reference, so it is only used within make.
    std::optional<std::shared_ptr<WaylandConnection>> connection;
    const WaylandLink wayland = [&connection, display = session.waylandDisplay] {
        if (!connection) connection = WaylandConnection::connect(display);
        return *connection;
    };
    backends.clipboard = makeClipboard(backends.inUse, log, wayland);
    backends.keyPoster = makeKeyPoster(backends.inUse, settings, wayland);
    // The workspace follows the original session, not `inUse`. It has to exist before the
    // accessibility backend below, which takes it.
    backends.workspace = makeWorkspace(session, log);
    backends.accessibility = std::make_shared<AtspiAccessibilityBackend>(threads.accessibility, backends.workspace);
    backends.accessibilityTrust = std::make_shared<LinuxAccessibilityTrust>(threads.accessibility, log);
    backends.audioDevices = std::make_shared<PulseAudioDevices>(threads.sound);
    // Each call makes a new capture, and every capture shares the one sound connection captured
    // here.
    backends.makeAudioCapture = [sound = threads.sound]() -> std::shared_ptr<AudioCapture> {
        return std::make_shared<PulseAudioCapture>(sound);
    };
    backends.recordingVolumes = std::make_shared<PulseAudioVolumes>(threads.sound, VolumeRestoreFile::defaultPath());
    backends.secretStore = makeSecretStore(threads);
    // Captures the session and log by value, so the closure stays valid after make returns. It
    // uses the original session's hotkey choice.
    backends.makeKeyEventSource = [session, log] { return keyEventSourceFor(session, log); };
    return backends;
}

// Sway bindings read from the sway socket. The GlobalShortcuts portal source wraps an X11 RECORD
// source and is told the desktop family. Every other case gets plain X11 RECORD.
std::unique_ptr<KeyEventSource> DesktopBackends::keyEventSourceFor(const DesktopSession& session, BackendLogPtr log) {
    switch (session.hotkeyKeys) {
        case DesktopSession::HotkeyKeys::swayBindings:
            return std::make_unique<SwayKeyEventSource>(session.swaySocket, std::move(log));
        case DesktopSession::HotkeyKeys::globalShortcutsPortal:
            return std::make_unique<GlobalShortcutsKeyEventSource>(std::make_unique<X11RecordKeyEventSource>(),
                                                                   session.family);
        case DesktopSession::HotkeyKeys::x11Record:
            break;
    }
    return std::make_unique<X11RecordKeyEventSource>();
}

std::shared_ptr<SecretStore> DesktopBackends::makeSecretStore(const BackendThreads& threads) {
    return std::make_shared<LibsecretStore>(threads.keyring);
}

// Sway IPC goes through the sway socket and the KWin script needs only the log. Anything else uses
// X11.
std::shared_ptr<Workspace> DesktopBackends::makeWorkspace(const DesktopSession& session, BackendLogPtr log) {
    switch (session.workspace) {
        case DesktopSession::Workspace::swayIpc: return std::make_shared<SwayWorkspace>(session.swaySocket, std::move(log));
        case DesktopSession::Workspace::kwinScript: return std::make_shared<KWinWorkspace>(std::move(log));
        case DesktopSession::Workspace::x11: break;
    }
    return std::make_shared<X11Workspace>();
}

}  // namespace zd
