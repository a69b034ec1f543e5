// The program's root built for the session descriptions of three desktops on this one X display:
// each gets the backends its desktop calls for or, where that desktop cannot be reached from here
// (no compositor at its Wayland socket, nobody on sway's IPC socket, no KWin), the one that serves
// instead; its start-up line says which, its windows follow the description, and its run ends in
// order.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "foundation/logger.h"
#include "platform/desktop_session.h"
#include "platform/linux/portal/remote_desktop_key_poster.h"
#include "platform/linux/wayland/kwin_workspace.h"
#include "platform/linux/wayland/sway_workspace.h"
#include "platform/linux/x11/x11_clipboard.h"
#include "platform/linux/x11/x11_workspace.h"
#include "platform/linux/x11/xtest_key_poster.h"
#include "shell/live_app_services.h"
#include "support/fake_log_sink.h"
#include "support/main_loop_fixture.h"
#include "support/qt_app.h"
#include "support/services.h"
#include "support/temp_dir.h"

namespace zd {
namespace {

enum class Front { x11, sway, kwin };

struct RootRow {
    const char* name;
    DesktopSession session;
    // The start-up line, whole.
    std::string startLine;
    bool clipboardTellsReaders;
    bool keysThroughPortal;
    Front workspace;
    // The hotkeys' observer starts (X11 RECORD, on KDE under the portal's shortcuts): sway's
    // bindings cannot be made without sway.
    bool hotkeysStart;
    // sway's own: its windows float, and it starts no autostart entries.
    bool swayWindows;
};

// Builds the root for `row`, looks at what it made, ends it, and exits 0, or 1 after saying on
// stderr what did not hold. In a process of its own: the backends' threads are the process's.
[[noreturn]] void buildRootAndEnd(const RootRow& row) {
    std::vector<std::string> problems;
    auto expect = [&problems](bool holds, const std::string& what) {
        if (!holds) problems.push_back(what);
    };
    test::qtApp();
    auto sink = std::make_shared<test::FakeLogSink>();
    auto root = LiveAppServices::make(row.session, std::make_shared<Logger>(true, sink, "com.zantiqdictation.tests"));
    const ProcessServices& process = root->process();

    std::vector<std::string> startLines;
    for (const auto& entry : sink->entries())
        if (entry.message.starts_with("Desktop session: ")) startLines.push_back(entry.message);
    expect(startLines == std::vector<std::string>{row.startLine},
           "the start-up line: " + (startLines.empty() ? std::string("none") : startLines.front()));

    const auto* clipboard = dynamic_cast<X11Clipboard*>(process.clipboard.get());
    expect(clipboard && clipboard->readsTellTheReader() == row.clipboardTellsReaders, "the clipboard");
    const bool portal = dynamic_cast<RemoteDesktopKeyPoster*>(process.keyPoster.get()) != nullptr;
    const bool xtest = dynamic_cast<XTestKeyPoster*>(process.keyPoster.get()) != nullptr;
    expect(row.keysThroughPortal ? portal : xtest, "the key poster");
    switch (row.workspace) {
        case Front::x11: expect(dynamic_cast<X11Workspace*>(process.workspace.get()) != nullptr, "the X11 workspace"); break;
        case Front::sway: expect(dynamic_cast<SwayWorkspace*>(process.workspace.get()) != nullptr, "sway's workspace"); break;
        case Front::kwin: expect(dynamic_cast<KWinWorkspace*>(process.workspace.get()) != nullptr, "KWin's workspace"); break;
    }
    // Off the main thread, where the question goes out: unanswered over sway's socket; without
    // KWin, the X11 server's front window.
    const auto front = std::async(std::launch::async, [&] { return process.workspace->activeWindowPid(); }).get();
    const auto x11Front = X11Workspace().activeWindowPid();
    if (row.workspace == Front::sway) expect(!front, "an answer without sway");
    else expect(front == x11Front, "the X11 server's front window");

    const AppWindows windows = root->windows();
    expect(windows.floatingWindows == row.swayWindows, "floating windows");
    expect(windows.preferences().runsNoAutostart == row.swayWindows, "the autostart note");

    sink->clear();
    root->startHotkeyMonitoring();
    bool failed = false;
    for (const auto& entry : sink->entries()) failed = failed || entry.message.starts_with("Failed to create event tap");
    expect(failed != row.hotkeysStart, row.hotkeysStart ? "the hotkeys did not start" : "hotkeys without sway");
    root->teardownHotkeys();

    root.reset();
    for (const auto& problem : problems) std::fprintf(stderr, "%s: %s\n", row.name, problem.c_str());
    std::fflush(stderr);
    std::exit(problems.empty() ? 0 : 1);
}

class LiveAppServicesTest : public test::MainLoopTest {};

TEST_F(LiveAppServicesTest, IsBuiltForTheSessionItIsGivenAndEndsInOrder) {
    ZD_REQUIRE_SERVICE(test::hasAtspi() && test::hasPulse() && test::hasSecretService(),
                       "the AT-SPI bus, a sound server and a keyring");
    const char* display = std::getenv("DISPLAY");
    if (!display) GTEST_SKIP() << "no X display";
    test::TempDir dir;
    DesktopSession x11;
    x11.type = DesktopSession::Type::x11;
    x11.chooseBackends();

    // The Wayland descriptions name sockets where nothing answers, and this display as their
    // Xwayland.
    auto wayland = [&](const std::string& compositor, std::set<std::string> globals, std::set<std::string> portal) {
        DesktopSession s;
        s.type = DesktopSession::Type::wayland;
        s.compositor = compositor;
        s.family = DesktopSession::familyOf(compositor);
        s.waylandGlobals = std::move(globals);
        s.waylandDisplay = (dir.path() / ("wayland-" + compositor)).string();
        if (s.family == DesktopSession::Family::sway) s.swaySocket = (dir.path() / "sway-ipc.sock").string();
        s.portalInterfaces = std::move(portal);
        s.xwaylandDisplay = display;
        s.chooseBackends();
        return s;
    };
    const DesktopSession sway =
        wayland("sway", {"wl_seat", "zwlr_data_control_manager_v1", "zwp_virtual_keyboard_manager_v1"}, {});
    ASSERT_EQ(sway.clipboard, DesktopSession::Clipboard::wlrDataControl);
    ASSERT_EQ(sway.keys, DesktopSession::Keys::virtualKeyboard);
    const DesktopSession kde =
        wayland("KDE", {"wl_seat", "xdg_wm_base", "org_kde_plasma_window_management"},
                {"org.freedesktop.portal.RemoteDesktop", "org.freedesktop.portal.GlobalShortcuts"});

    const RootRow rows[] = {
        {"X11", x11,
         "Desktop session: X11; windows: X11; clipboard: X11 selection owner; synthetic keys: XTEST; window names: "
         "X11; hotkeys and Escape: X11 RECORD and grabs",
         true, false, Front::x11, true, false},
        // The data-control clipboard and the virtual keyboard fall back to Xwayland's.
        {"sway", sway,
         "Desktop session: Wayland (sway); windows: Xwayland; clipboard: X11 selection owner on Xwayland; "
         "synthetic keys: XTEST; window names: sway IPC; hotkeys and Escape: sway key bindings; portal: none",
         false, false, Front::sway, false, true},
        {"KDE", kde,
         "Desktop session: Wayland (KDE); windows: Xwayland; clipboard: X11 selection owner on Xwayland; synthetic "
         "keys: RemoteDesktop portal (XTEST for Xwayland windows); window names: KWin script; hotkeys and Escape: "
         "GlobalShortcuts portal for the hotkey, X11 RECORD on Xwayland for the rest; portal: GlobalShortcuts "
         "RemoteDesktop",
         false, true, Front::kwin, true, false},
    };
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EXIT(buildRootAndEnd(row), ::testing::ExitedWithCode(0), "");
    }
}

}  // namespace
}  // namespace zd
