#include "platform/linux/desktop_backends.h"

#include <atomic>

#include "platform/linux/portal/global_shortcuts_key_event_source.h"
#include "platform/linux/portal/remote_desktop_key_poster.h"
#include "platform/linux/qt/qt_clipboard.h"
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
#include "platform/settings.h"

namespace zd {

namespace {
// Set once a backend of the session's choice could not be made and another serves instead.
std::atomic<bool> gClipboardFellBack{false};
std::atomic<bool> gKeysFellBack{false};
}  // namespace

std::shared_ptr<Clipboard> DesktopBackends::makeClipboard(const DesktopSession& session) {
    switch (session.clipboard) {
        case DesktopSession::Clipboard::wlrDataControl:
            if (auto board = WlrDataControlClipboard::make(WaylandConnection::shared())) return board;
            gClipboardFellBack = true;
            if (!session.xwaylandDisplay.empty()) return std::make_shared<X11Clipboard>(X11Clipboard::Readers::relayed);
            break;
        case DesktopSession::Clipboard::x11Selections:
            return std::make_shared<X11Clipboard>(session.isWayland() ? X11Clipboard::Readers::relayed
                                                                      : X11Clipboard::Readers::toldApart);
        case DesktopSession::Clipboard::qt:
            break;
    }
    return std::make_shared<QtClipboard>();
}

std::shared_ptr<KeyPoster> DesktopBackends::makeKeyPoster(const DesktopSession& session) {
    switch (session.keys) {
        case DesktopSession::Keys::virtualKeyboard:
            if (auto poster = VirtualKeyboardKeyPoster::make(WaylandConnection::shared())) return poster;
            gKeysFellBack = true;
            break;
        case DesktopSession::Keys::remoteDesktopPortal:
            return std::make_shared<RemoteDesktopKeyPoster>(Settings::shared(),
                                                            std::make_shared<XTestKeyPoster>(session.isWayland()));
        case DesktopSession::Keys::xtest:
            break;
    }
    return std::make_shared<XTestKeyPoster>(session.isWayland());
}

DesktopSession DesktopSession::inUse(DesktopSession session) {
    if (gClipboardFellBack && session.clipboard == DesktopSession::Clipboard::wlrDataControl)
        session.clipboard = session.xwaylandDisplay.empty() ? DesktopSession::Clipboard::qt
                                                            : DesktopSession::Clipboard::x11Selections;
    if (gKeysFellBack && session.keys == DesktopSession::Keys::virtualKeyboard) session.keys = DesktopSession::Keys::xtest;
    return session;
}

std::unique_ptr<KeyEventSource> DesktopBackends::makeKeyEventSource(const DesktopSession& session) {
    switch (session.hotkeyKeys) {
        case DesktopSession::HotkeyKeys::swayBindings:
            return std::make_unique<SwayKeyEventSource>(session.swaySocket);
        case DesktopSession::HotkeyKeys::globalShortcutsPortal:
            return std::make_unique<GlobalShortcutsKeyEventSource>(std::make_unique<X11RecordKeyEventSource>(),
                                                                   session.family);
        case DesktopSession::HotkeyKeys::x11Record:
            break;
    }
    return std::make_unique<X11RecordKeyEventSource>();
}

std::shared_ptr<Workspace> DesktopBackends::makeWorkspace(const DesktopSession& session) {
    switch (session.workspace) {
        case DesktopSession::Workspace::swayIpc: return std::make_shared<SwayWorkspace>(session.swaySocket);
        case DesktopSession::Workspace::kwinScript: return std::make_shared<KWinWorkspace>();
        case DesktopSession::Workspace::x11: break;
    }
    return std::make_shared<X11Workspace>();
}

// The services' accessors: one backend per process for the shared ones, chosen from this
// process's session.

std::shared_ptr<Clipboard> Clipboard::general() {
    static const std::shared_ptr<Clipboard> instance = DesktopBackends::makeClipboard(DesktopSession::current());
    return instance;
}

std::shared_ptr<KeyPoster> KeyPoster::shared() {
    static const std::shared_ptr<KeyPoster> instance = DesktopBackends::makeKeyPoster(DesktopSession::current());
    return instance;
}

std::unique_ptr<KeyEventSource> KeyEventSource::makeDefault() {
    return DesktopBackends::makeKeyEventSource(DesktopSession::current());
}

std::shared_ptr<Workspace> Workspace::shared() {
    static const std::shared_ptr<Workspace> instance = DesktopBackends::makeWorkspace(DesktopSession::current());
    return instance;
}

}  // namespace zd
