/*
 * Tests how windows are matched to desktop entries and how the X11 workspace names the application
 * whose window has the focus. ApplicationsFixture saves the locale and data-dir variables, points
 * them at a private temporary folder, and writes four desktop files into its data home; TearDown
 * restores each variable. DesktopEntryTest checks the window-class, instance and executable
 * lookups and an entry's fields. X11WorkspaceTest starts a text target process on the display and
 * reads the front application once that window is focused, first with the target's entry present
 * and then with it removed.
 */
#include "platform/linux/x11/x11_workspace.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <thread>

#include "platform/linux/xdg/desktop_entry.h"
#include "support/qt_desktop_fixture.h"
#include "support/services.h"
#include "support/text_target_process.h"
#include "support/xdg_temp_dir.h"
#include "support/wait.h"

namespace zd {
namespace {

// The front application once the target's window has the focus (it arrives shortly after "ready").
std::optional<RunningApplication> frontOf(X11Workspace& workspace, pid_t pid) {
    // Polls until the active application has the target's pid or 30 seconds pass. The waitUntil
    // result is ignored, so on timeout this returns whatever was last seen, which may be another
    // program or nullopt; callers check the pid themselves.
    std::optional<RunningApplication> app;
    test::waitUntil([&] {
        app = workspace.activeApplication();
        return app && app->pid == pid;
    }, std::chrono::seconds(30));
    return app;
}

// Points the desktop-entry lookup at a private applications folder only.
class ApplicationsFixture : public ::testing::Test {
protected:
    // Each variable is saved before it is changed, so TearDown can put back exactly the caller's
    // environment.
    void SetUp() override {
        saveEnv("XDG_DATA_DIRS");
        saveEnv("LC_ALL");
        saveEnv("LC_MESSAGES");
        saveEnv("LANG");
        setenv("XDG_DATA_DIRS", (home.path() / "system").c_str(), 1);
        // LC_ALL and LC_MESSAGES are removed so that LANG alone decides the locale; the German
        // name "Schreiber" expected below depends on it.
        unsetenv("LC_ALL");
        unsetenv("LC_MESSAGES");
        setenv("LANG", "de_DE.UTF-8", 1);
        // StartupWMClass gives the Writer entry a window class unlike its id. The Name under the
        // action group must not replace the main Name, which stays "Writer".
        write("org.example.Writer.desktop",
              "[Desktop Entry]\nType=Application\nName=Writer\nName[de]=Schreiber\nName[fr]=Rédacteur\n"
              "Icon=writer\nExec=writer %U\nStartupWMClass=WriterMain\n[Desktop Action New]\nName=Other\n");
        // Lives in a subfolder, so its id is "vendor-term". Its Exec runs the program through env,
        // and the matcher must still find myterm. The TerminalEmulator category makes
        // isTerminalEmulator true.
        write("vendor/term.desktop",
              "[Desktop Entry]\nType=Application\nName=Term\nExec=env TERM=x /opt/term/bin/myterm --login\n"
              "Categories=System;TerminalEmulator;\n");
        // The file name equals the text target's window class, and this is the only way that class
        // reaches an entry.
        write("zd-text-target.desktop",
              "[Desktop Entry]\nType=Application\nName=Text Target\nIcon=accessories-text-editor\n");
        // Type=Link, so the lookup must skip it even though a window class could match its name.
        write("weblink.desktop", "[Desktop Entry]\nType=Link\nName=Site\nURL=https://example.com\n");
    }
    void TearDown() override {
        for (auto& [name, value] : saved_) {
            if (value) setenv(name.c_str(), value->c_str(), 1);
            else unsetenv(name.c_str());
        }
    }
    // Creates parent folders first so nested names like "vendor/term.desktop" can be written.
    void write(const std::string& name, const std::string& content) {
        auto path = home.dataHome() / "applications" / name;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path) << content;
    }
    void saveEnv(const char* name) {
        const char* value = std::getenv(name);
        // nullopt records that the variable was unset, so TearDown removes it instead of setting
        // it to an empty value.
        saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }

    test::XdgTempDir home;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

using DesktopEntryTest = ApplicationsFixture;

TEST_F(DesktopEntryTest, MatchesWindowsToEntries) {
    struct Case {
        std::string wmClass, wmInstance, executable;
        std::optional<std::string> id;
    };
    // Each row is a window class, an instance, an executable, and the entry id expected, or
    // nullopt when no entry should match. The empty class and the path-like class must both find
    // nothing.
    const std::vector<Case> cases = {
        {"WriterMain", "main", "", "org.example.Writer"},      // StartupWMClass
        {"Writer", "writer", "", "org.example.Writer"},        // last part of a reverse-DNS id
        {"Xt", "xt", "myterm", "vendor-term"},                 // the program named in Exec
        {"zd-text-target", "", "", "zd-text-target"},          // the file name itself
        {"Weblink", "", "", std::nullopt},                     // not an application
        {"", "", "", std::nullopt},
        {"../../etc/passwd", "", "", std::nullopt},
    };
    for (const auto& c : cases) {
        // Labels each failure with its row, since all rows share one loop.
        SCOPED_TRACE(c.wmClass + "/" + c.executable);
        auto entry = DesktopEntry::findForWindow(c.wmClass, c.wmInstance, c.executable);
        EXPECT_EQ(entry ? std::optional(entry->id) : std::nullopt, c.id);
    }
    auto writer = DesktopEntry::findById("org.example.Writer");
    ASSERT_TRUE(writer);
    EXPECT_EQ(writer->name, "Writer");
    EXPECT_EQ(writer->localizedName, "Schreiber");
    EXPECT_EQ(writer->icon, "writer");
    EXPECT_FALSE(writer->isTerminalEmulator());
    EXPECT_TRUE(DesktopEntry::findById("vendor-term")->isTerminalEmulator());
}

using X11WorkspaceTest = ApplicationsFixture;

TEST_F(X11WorkspaceTest, FrontApplicationOfTheFocusedWindow) {
    // The test is skipped when there is no X display to run on.
    ZD_REQUIRE_SERVICE(test::hasDisplay(), "an X display (DISPLAY)");
    test::DesktopLock lock;
    X11Workspace workspace;
    {
        // Starts a real process with a one-line text widget. Its window class is zd-text-target,
        // which matches the entry written in SetUp.
        test::TextTargetProcess target({"--widget", "line", "--text", "x"});
        ASSERT_TRUE(target.waitUntilReady());
        auto app = frontOf(workspace, target.pid());
        ASSERT_TRUE(app);
        EXPECT_EQ(app->pid, target.pid());
        EXPECT_EQ(app->bundleIdentifier, "zd-text-target");
        EXPECT_EQ(app->localizedName, "Text Target");
        EXPECT_FALSE(app->isTerminal);
        ASSERT_TRUE(app->desktopEntryFile);
        // The path the workspace reports for the id must be the same file it attached to the front
        // application.
        EXPECT_EQ(workspace.desktopEntryPath("zd-text-target"), app->desktopEntryFile);
        EXPECT_EQ(workspace.desktopEntryName(*app->desktopEntryFile), "Text Target");
        EXPECT_EQ(workspace.iconOfDesktopEntry(*app->desktopEntryFile), AppIcon{"accessories-text-editor"});
    }
    {
        // Without a desktop entry the window class still names the application. (A new workspace:
        // the answer for a window class is kept for a while.)
        std::filesystem::remove(home.dataHome() / "applications" / "zd-text-target.desktop");
        X11Workspace workspace;
        test::TextTargetProcess target({"--widget", "line", "--text", "x"});
        ASSERT_TRUE(target.waitUntilReady());
        auto app = frontOf(workspace, target.pid());
        ASSERT_TRUE(app);
        EXPECT_EQ(app->pid, target.pid());
        // With no entry there is no identifier, yet the name is still taken from the window and is
        // not empty.
        EXPECT_EQ(app->bundleIdentifier, std::nullopt);
        ASSERT_TRUE(app->localizedName);
        EXPECT_FALSE(app->localizedName->empty());
    }
}

}  // namespace
}  // namespace zd
