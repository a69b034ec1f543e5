// A new user's first run, the whole program under the desktop services: from an empty home the
// real ZantiqDictation opens its wizard at "welcome", signs in with Apple through the desktop's
// browser (a script set as the browser in this test's own XDG folders, which follows the
// stand-in's page and hands the callback to xdg-open, so the registered scheme handler and the
// hand-off to the running instance are used), goes through every step, downloads a language from
// the stand-in's models folder, finishes and dictates once. Then it logs out from Preferences and
// signs in again with Google (PKCE, loopback redirect) while the wizard stays on screen. The
// wizard's controls are found over AT-SPI and clicked with XTEST, as a user would.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <cstdio>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "e2e/program_home.h"
#include "platform/unique_fd.h"
#include "support/program_process.h"
#include "platform/linux/xdg/xdg_url_scheme_handler.h"
#include "support/session_keychain.h"
#include "platform/app_resources.h"
#include "service/keychain_service.h"
#include "support/background_process.h"
#include "wizard/oauth_view.h"
#include "standin_server.h"
#include "support/desktop_input.h"
#include "support/held_port.h"
#include "support/services.h"
#include "support/temp_dir.h"
#include "support/test_models.h"
#include "support/text_target_process.h"
#include "support/process_end.h"

// Last: Xlib and AT-SPI define macros (Status, None) that the project's headers use as names.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <atspi/atspi.h>

extern char** environ;

namespace zd {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::pressKeys;
using test::run;
using test::waitUntil;

void withDisplay(const std::function<void(Display*)>& act) {
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    act(display);
    XSync(display, False);
    XCloseDisplay(display);
}

void clickAt(int x, int y) {
    withDisplay([&](Display* d) {
        // Paced like a hand: the toolkit sees the pointer arrive, then a press that lasts.
        XTestFakeMotionEvent(d, -1, x, y, CurrentTime);
        XSync(d, False);
        std::this_thread::sleep_for(50ms);
        XTestFakeButtonEvent(d, 1, True, CurrentTime);
        XSync(d, False);
        std::this_thread::sleep_for(30ms);
        XTestFakeButtonEvent(d, 1, False, CurrentTime);
    });
}

// Where a control of the program is on screen, as its accessible tells.
struct Place {
    int x = 0, y = 0, width = 0, height = 0;
    bool enabled = true;
    bool focused = false;
    int centerX() const { return x + width / 2; }
    int centerY() const { return y + height / 2; }
};

std::string textOf(gchar* text) {
    std::string out = text ? text : "";
    g_free(text);
    return out;
}

// Walks the showing part of the accessible tree of process `pid` for the first node `match`
// accepts (by name and role).
std::optional<Place> findShowing(pid_t pid, const std::function<bool(const std::string&, AtspiRole)>& match) {
    std::optional<Place> found;
    std::function<void(AtspiAccessible*, int)> walk = [&](AtspiAccessible* node, int depth) {
        if (found || depth > 40) return;
        AtspiStateSet* states = atspi_accessible_get_state_set(node);
        const bool showing = states && atspi_state_set_contains(states, ATSPI_STATE_SHOWING);
        const bool enabled = states && atspi_state_set_contains(states, ATSPI_STATE_ENABLED);
        const bool focused = states && atspi_state_set_contains(states, ATSPI_STATE_FOCUSED);
        if (states) g_object_unref(states);
        if (depth > 1 && !showing) return;
        const std::string name = textOf(atspi_accessible_get_name(node, nullptr));
        const AtspiRole role = atspi_accessible_get_role(node, nullptr);
        if (depth > 1 && match(name, role)) {
            if (AtspiComponent* component = atspi_accessible_get_component_iface(node)) {
                if (AtspiRect* rect = atspi_component_get_extents(component, ATSPI_COORD_TYPE_SCREEN, nullptr)) {
                    const Place place{rect->x, rect->y, rect->width, rect->height, enabled, focused};
                    if (rect->width > 0 && rect->height > 0) found = place;
                    g_free(rect);
                }
                g_object_unref(component);
            }
            if (found) return;
        }
        const gint children = atspi_accessible_get_child_count(node, nullptr);
        for (gint i = 0; i < children && i < 500 && !found; ++i) {
            if (AtspiAccessible* child = atspi_accessible_get_child_at_index(node, i, nullptr)) {
                walk(child, depth + 1);
                g_object_unref(child);
            }
        }
    };
    // The client caches what it saw; windows come and go: ask afresh every time.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    AtspiAccessible* desktop = atspi_get_desktop(0);
    atspi_accessible_clear_cache(desktop);
    const gint apps = atspi_accessible_get_child_count(desktop, nullptr);
    for (gint i = 0; i < apps && !found; ++i) {
        AtspiAccessible* app = atspi_accessible_get_child_at_index(desktop, i, nullptr);
        if (!app) continue;
        if (static_cast<pid_t>(atspi_accessible_get_process_id(app, nullptr)) == pid) {
            atspi_accessible_clear_cache(app);
            walk(app, 1);
        }
        g_object_unref(app);
    }
    g_object_unref(desktop);
    return found;
}

class FirstRunEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override {
        requireDesktop();
        if (IsSkipped() || HasFatalFailure()) return;
        programPath = fs::path(ZD_TEST_BUILD_DIR) / "bin" / "ZantiqDictation";
        ASSERT_TRUE(fs::exists(programPath)) << programPath;
        resources = home.path() / "resources";
        configHome = home.path() / "config";
        dataHome = home.path() / "data";
        programTmp = home.path() / "tmp";
        const fs::path models = home.path() / "standin-models";
        prepareHome(models);
        startService(models);
        // The controls are clicked where they are on screen: no notice of an earlier test may lie
        // over them.
        ASSERT_TRUE(test::dismissNotifications()) << run("dunstctl count displayed");
    }

    void requireDesktop() {
        ZD_REQUIRE_SERVICE(test::hasDisplay(), "X display");
        ZD_REQUIRE_SERVICE(test::hasPulse(), "PulseAudio");
        ZD_REQUIRE_SERVICE(test::hasSecretService(), "Secret Service");
        ZD_REQUIRE_SERVICE(test::hasAtspi(), "AT-SPI bus");
        ZD_REQUIRE_SERVICE(!run("command -v xdg-open").empty() && !run("command -v xdg-mime").empty(), "xdg-utils");
        ZD_REQUIRE_SERVICE(!run("command -v curl").empty(), "curl");
        ZD_REQUIRE_SERVICE(!run("command -v xdotool").empty(), "xdotool");
        atspi_init();
    }

    // The program's folders, the desktop's browser and an empty keyring; the stand-in serves the
    // scripted model from `models` as the only language model.
    void prepareHome(const fs::path& models) {
        for (const auto& dir : {resources, configHome, dataHome / "applications", models, programTmp})
            fs::create_directories(dir);
        fs::copy_file(test::testModelPath("scripted.bin"), models / "ggml-scripted.bin");
        setenv("XDG_CONFIG_HOME", configHome.c_str(), 1);
        setenv("XDG_DATA_HOME", dataHome.c_str(), 1);
        unsetenv("BROWSER");
        unsetenv("XDG_CURRENT_DESKTOP");
        if (usesDataFoldersOfItsOwn()) useDataFoldersOfItsOwn();
        installBrowser();
        // An empty home: no tokens left by an earlier run in the shared keyring.
        (void)KeychainService(test::sessionKeychain()).clearTokens();
    }

    // Whether the program is to see the machine's data folders without their application entries:
    // a build's program, which an installed package's entry (it claims the sign-in scheme) must not
    // change. The installed program's rows see the machine as it is.
    virtual bool usesDataFoldersOfItsOwn() const { return true; }

    // Each of the machine's data folders ($XDG_DATA_DIRS) stands in for itself by a folder of the
    // test's own that links everything in it (icons, MIME types, schemas...) but its application
    // entries.
    void useDataFoldersOfItsOwn() {
        const char* given = std::getenv("XDG_DATA_DIRS");
        savedDataDirs = given ? std::optional<std::string>(given) : std::nullopt;
        replacedDataDirs = true;
        std::istringstream dirs(given && *given ? given : "/usr/local/share:/usr/share");
        std::string own;
        int count = 0;
        for (std::string dir; std::getline(dirs, dir, ':');) {
            if (dir.empty()) continue;
            const fs::path mirror = home.path() / "system-data" / std::to_string(count++);
            fs::create_directories(mirror);
            std::error_code ec;
            for (const auto& entry : fs::directory_iterator(dir, fs::directory_options::skip_permission_denied, ec))
                if (entry.path().filename() != "applications") fs::create_symlink(entry.path(), mirror / entry.path().filename(), ec);
            own += (own.empty() ? "" : ":") + mirror.string();
        }
        setenv("XDG_DATA_DIRS", own.c_str(), 1);
    }

    // The stand-in in this process on a port of its own, and the bundled configuration pointed at it.
    virtual void startService(const fs::path& models) {
        standin::Options options;
        options.quiet = true;
        options.modelsDir = models;
        server = std::make_unique<standin::StandinServer>(options);
        ASSERT_GT(server->start(), 0);
        configureService(server->baseUrl());
    }

    // The bundled configuration with the service at `base`, and logs on.
    void configureService(const std::string& base) {
        fs::copy_file(fs::path(ZD_TEST_SOURCE_DIR) / ".." / "ZantiqDictation" / "resources" / "ConfigBase.plist",
                      resources / "ConfigBase.plist", fs::copy_options::overwrite_existing);
        std::ofstream(resources / "ConfigProd.plist")
            << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
               "<key>website</key><string>" << base << "</string>"
               "<key>api</key><dict><key>base_url</key><string>" << base << "</string></dict>"
               "<key>oauth</key><dict><key>providers</key><dict><key>google</key><dict>"
               "<key>authorization_endpoint</key><string>" << base << "/dev/google/authorize</string>"
               "<key>token_endpoint</key><string>" << base << "/dev/google/token</string>"
               "</dict></dict></dict>"
               "<key>logging</key><dict><key>enabled</key><true/></dict></dict></plist>\n";
        setenv("ZD_RESOURCE_DIR", resources.c_str(), 1);
    }

    void TearDown() override {
        stopProgram();
        if (!IsSkipped()) {
            EXPECT_TRUE(test::dismissNotifications()) << run("dunstctl count displayed");
        }
        EXPECT_EQ(test::filesStartingWith(programTmp, "tempRecording-"), std::vector<std::string>{});
        EXPECT_EQ(test::filesStartingWith(dataHome / "Zantiq Dictation", "tempRecording-"), std::vector<std::string>{});
        (void)KeychainService(test::sessionKeychain()).clearTokens();
        if (server) server->stop();
        if (replacedDataDirs && savedDataDirs) setenv("XDG_DATA_DIRS", savedDataDirs->c_str(), 1);
        else if (replacedDataDirs) unsetenv("XDG_DATA_DIRS");
    }

    // The desktop's browser for this test: signs in on the stand-in's pages as the user would and
    // gives the callback back to the desktop.
    void installBrowser() {
        browserLog = home.path() / "browser.log";
        const fs::path script = home.path() / "browser";
        std::ofstream(script) << "#!/bin/sh\n"
                                 "url=\"$1\"\n"
                                 "printf '%s\\n' \"$url\" >> '" << browserLog.string() << "'\n"
                                 "case \"$url\" in\n"
                                 "  */dev/signin/apple\\?*)\n"
                                 "    curl -fsS -o /dev/null \"$url\" || exit 1\n"
                                 "    state=$(printf '%s' \"$url\" | sed -n 's/.*[?&]state=\\([^&]*\\).*/\\1/p')\n"
                                 "    base=${url%%/dev/signin/apple*}\n"
                                 "    curl -fsS -o '" << finalPage("apple").string() << "' "
                                 "\"$base/dev/signin/apple/continue?state=$state&email=first%40example.com\" || exit 1\n"
                                 "    callback=$(sed -n 's/.*id=\"callback\" href=\"\\([^\"]*\\)\".*/\\1/p' '"
                              << finalPage("apple").string() << "' | sed 's/&amp;/\\&/g')\n"
                                 "    [ -n \"$callback\" ] || exit 1\n"
                                 "    printf '%s\\n' \"$callback\" >> '" << browserLog.string() << "'\n"
                                 // A window standing for the browser takes the screen, as a browser does.
                                 "    [ -s '" << browserWindowFile().string() << "' ] && "
                                 "xdotool windowactivate --sync \"$(cat '" << browserWindowFile().string() << "')\" && "
                                 "echo 'browser window active' >> '" << browserLog.string() << "'\n"
                                 "    exec " << callbackOpener() << " ;;\n"
                                 "  */dev/google/authorize\\?*)\n"
                                 "    curl -fsS -o /dev/null \"$url\" || exit 1\n"
                                 "    base=${url%%/dev/google/authorize*}\n"
                                 "    exec curl -fsSL -o '" << finalPage("google").string() << "' "
                                 "\"$base/dev/google/continue?${url#*\\?}&email=second%40example.com\" ;;\n"
                                 "esac\n"
                                 "exit 1\n";
        ::chmod(script.c_str(), 0755);
        std::ofstream(dataHome / "applications" / "zd-test-browser.desktop")
            << "[Desktop Entry]\nType=Application\nName=Test Browser\nExec=" << script.string()
            << " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n";
        std::ofstream(configHome / "mimeapps.list") << "[Default Applications]\n"
                                                      "x-scheme-handler/http=zd-test-browser.desktop\n"
                                                      "x-scheme-handler/https=zd-test-browser.desktop\n";
    }

    // The command the browser hands the sign-in callback ("$callback") to the desktop with.
    virtual std::string callbackOpener() const { return "xdg-open \"$callback\""; }

    // The page the browser ends on after signing in with `provider`.
    fs::path finalPage(const std::string& provider) const { return home.path() / (provider + "-final.html"); }

    pid_t spawnProgram(const std::vector<std::string>& arguments, const fs::path& log) {
        std::vector<std::string> argv{programPath.string()};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        test::ProgramStart start;
        start.errorLog = log;
        start.environment = {"TMPDIR=" + programTmp.string()};
        const pid_t child = test::spawnProgram(argv, start);
        EXPECT_GT(child, 0) << "cannot start " << programPath;
        return child;
    }

    void startProgram() {
        pid = spawnProgram({}, home.path() / "program.log");
        ASSERT_GT(pid, 0);
    }

    void stopProgram() {
        test::endProcess(pid);
        pid = -1;
    }

    // The exit status once the program ended by itself within `limit`, else none.
    std::optional<int> exitStatus(std::chrono::milliseconds limit) {
        std::optional<int> result;
        waitUntil([&] {
            int status = 0;
            if (::waitpid(pid, &status, WNOHANG) != pid) return false;
            result = status;
            pid = -1;
            return true;
        }, limit);
        return result;
    }

    std::string readFile(const fs::path& path) {
        std::ifstream in(path);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    std::string programLog() { return readFile(home.path() / "program.log"); }
    // How many lines of the program's log hold `words`.
    int logLines(const std::string& words) {
        std::istringstream log(programLog());
        int seen = 0;
        for (std::string line; std::getline(log, line);) seen += line.find(words) != std::string::npos;
        return seen;
    }
    std::string diagnostics() {
        std::string shown;
        findShowing(pid, [&](const std::string& name, AtspiRole role) {
            if (!name.empty()) shown += "  [" + std::to_string(role) + "] " + name + "\n";
            return false;
        });
        std::string tops;
        {
            AtspiAccessible* desktop = atspi_get_desktop(0);
            const gint apps = atspi_accessible_get_child_count(desktop, nullptr);
            for (gint i = 0; i < apps; ++i) {
                AtspiAccessible* app = atspi_accessible_get_child_at_index(desktop, i, nullptr);
                if (!app) continue;
                tops += "  app " + textOf(atspi_accessible_get_name(app, nullptr)) + " pid " +
                        std::to_string(atspi_accessible_get_process_id(app, nullptr)) + ":";
                const gint n = atspi_accessible_get_child_count(app, nullptr);
                for (gint j = 0; j < n; ++j) {
                    AtspiAccessible* top = atspi_accessible_get_child_at_index(app, j, nullptr);
                    if (!top) continue;
                    AtspiStateSet* st = atspi_accessible_get_state_set(top);
                    tops += " [" + textOf(atspi_accessible_get_name(top, nullptr)) +
                            (st && atspi_state_set_contains(st, ATSPI_STATE_SHOWING) ? " showing]" : "]");
                    if (st) g_object_unref(st);
                    g_object_unref(top);
                }
                tops += "\n";
                g_object_unref(app);
            }
            g_object_unref(desktop);
        }
        std::string windows;
        std::istringstream ids(run("xdotool search --all --onlyvisible --pid " + std::to_string(pid) + " --name ''"));
        for (std::string id; std::getline(ids, id);)
            windows += "  " + id + " " + run("xdotool getwindowname " + id) + " " +
                       run("xdotool getwindowgeometry " + id + " | tail -1") + "\n";
        const std::string notices = run("dunstctl count displayed 2>&1");
        return "--- accessible\n" + tops + "--- windows\n" + windows + "--- notifications shown\n  " + notices + "\n" + "--- on screen\n" + shown + "--- browser\n" + readFile(browserLog) + "--- program\n" + programLog();
    }

    std::optional<Place> find(const std::string& name) {
        return findShowing(pid, [&](const std::string& n, AtspiRole) { return n == name; });
    }
    std::optional<Place> waitFor(const std::string& name, std::chrono::milliseconds limit = 20s) {
        std::optional<Place> place;
        waitUntil([&] { return (place = find(name)).has_value(); }, limit);
        return place;
    }
    // Clicks the named control once it is on screen and enabled; given roles, only a control of
    // one of them carries the name (a button's own name, not the text drawn inside it).
    void click(const std::string& name, std::vector<AtspiRole> roles = {}) {
        auto match = [&](const std::string& n, AtspiRole role) {
            return n == name && (roles.empty() || std::find(roles.begin(), roles.end(), role) != roles.end());
        };
        std::optional<Place> place;
        ASSERT_TRUE(waitUntil([&] { return (place = findShowing(pid, match)) && place->enabled; }, 20s))
            << "no enabled \"" << name << "\" on screen\n" << diagnostics();
        clickAt(place->centerX(), place->centerY());
    }
    // Presses Next until `nextTitle` is shown.
    void nextStepTo(const std::string& nextTitle) {
        for (int attempt = 0; attempt < 3 && !find(nextTitle); ++attempt) {
            click("Next");
            if (waitFor(nextTitle, 10s)) return;
        }
        ASSERT_TRUE(waitFor(nextTitle, 1s)) << "the wizard did not reach \"" << nextTitle << "\"\n" << diagnostics();
    }
    // The wizard's X window while it is on screen; empty otherwise.
    std::string visibleWizard() {
        return run("xdotool search --all --onlyvisible --pid " + std::to_string(pid) + " --name '^Zantiq Dictation Setup$'");
    }
    bool wizardVisible() { return !visibleWizard().empty(); }
    // Takes the wizard off screen behind the program's back, starts the program a second time and
    // expects the running one to show its wizard again.
    void secondStartBringsBackTheWizard() {
        std::string window;
        ASSERT_TRUE(waitUntil([&] { return !(window = visibleWizard()).empty(); }, 30s)) << diagnostics();
        run("xdotool windowunmap " + window);
        ASSERT_TRUE(waitUntil([&] { return !wizardVisible(); }, 30s));
        const pid_t second = spawnProgram({}, home.path() / "second.log");
        int status = -1;
        ASSERT_TRUE(waitUntil([&] { return ::waitpid(second, &status, WNOHANG) == second; }, 30s));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        EXPECT_TRUE(waitUntil([&] { return wizardVisible(); }, 30s)) << diagnostics();
    }

    // From "You're Signed In" through the other steps to Finish: accessibility (on under the CI
    // services), microphone (always there), the Right Ctrl hotkey, English from the stand-in's
    // models folder, downloaded and verified.
    void finishTheSetupAfterTheSignIn() {
        // Accessibility (on under the CI services), microphone (always there), hotkey.
        nextStepTo("Accessibility Granted");
        nextStepTo("Microphone Ready");
        nextStepTo("Select Your Recording Hotkey");
        // The Right Ctrl card (a click on its key label reaches the card): a tap of the key that no
        // desktop keeps for itself, with or without a window manager.
        click("Right Ctrl");

        // A language from the stand-in's models folder, downloaded and verified.
        nextStepTo("Choose Your Language");
        ASSERT_TRUE(waitFor("Select a language", 30s)) << diagnostics();
        std::optional<Place> english;
        for (int attempt = 0; attempt < 3 && !english; ++attempt) {
            auto picker = findShowing(pid, [](const std::string&, AtspiRole role) { return role == ATSPI_ROLE_COMBO_BOX; });
            ASSERT_TRUE(picker) << diagnostics();
            clickAt(picker->centerX(), picker->centerY());
            waitUntil([&] {
                english = findShowing(pid, [](const std::string& n, AtspiRole role) {
                    return n == "English" && role != ATSPI_ROLE_COMBO_BOX;
                });
                return english.has_value();
            }, 5s);
        }
        ASSERT_TRUE(english) << diagnostics();
        clickAt(english->centerX(), english->centerY());
        nextStepTo("You're All Set!");
        EXPECT_TRUE(fs::exists(dataHome / "Zantiq Dictation" / "models" / "ggml-scripted.bin")) << diagnostics();

        click("Finish");
        ASSERT_TRUE(waitUntil([&] { return !wizardVisible(); }, 30s)) << diagnostics();
    }

    // Opens Settings from the tray icon's menu (the CI tray host embeds the icon): from the
    // bottom, Quit, Check for Updates, Give Feedback, Help, Settings.
    void openSettingsFromTheTray() {
        ASSERT_TRUE(test::pickFromTrayMenu(pid, "Up Up Up Up Up Return", [&] { return find("Account").has_value(); }))
            << "Settings did not open from the tray menu\n" << diagnostics();
    }

    // From the wizard's welcome step: signs in with Apple, goes through every step, downloads the
    // language of the stand-in's models folder, finishes and dictates once into another program.
    void signInChooseALanguageAndDictate() {
        // Sign in with Apple: the browser follows the page and hands the callback to xdg-open, which
        // starts a second program that gives it to this one.
        nextStepTo("Sign In to Continue");
        EXPECT_FALSE(find("It looks like your session has expired. Please sign in again to continue using Zantiq Dictation."));
        click("Continue with Apple", {ATSPI_ROLE_PUSH_BUTTON});
        ASSERT_TRUE(waitFor("You're Signed In", 60s)) << diagnostics();
        if (server) {
            EXPECT_TRUE(server->hasAccount("first@example.com"));
        }
        EXPECT_NE(readFile(browserLog).find("zantiqdictation://oauth/callback?state="), std::string::npos);
        EXPECT_NE(readFile(finalPage("apple")).find("Sign-in complete."), std::string::npos) << readFile(finalPage("apple"));
        EXPECT_TRUE(wizardVisible());

        finishTheSetupAfterTheSignIn();
        if (HasFatalFailure()) return;

        // One dictation into another program's text field with the chosen hotkey.
        {
            test::TextTargetProcess target({"--widget", "text"});
            ASSERT_TRUE(target.waitUntilReady());
            ASSERT_TRUE(test::startsRecordingUnder(dataHome / "Zantiq Dictation", [] { pressKeys({XK_Control_R}); })) << diagnostics();
            pressKeys({XK_Control_R});
            if (server) {
                ASSERT_TRUE(waitUntil([&] { return server->requestCount("completion_process_with_usage") == 1; }, 60s))
                    << diagnostics();
            }
            target.waitForText(test::scriptedModelText());
            EXPECT_EQ(target.finish(), test::scriptedModelText()) << diagnostics();
        }
    }

    // Where the test puts the X window that stands for the browser, which takes the screen before
    // it hands the sign-in callback back.
    fs::path browserWindowFile() const { return home.path() / "browser-window"; }

    // Starts the program once more with `arguments` and waits for that start to end; its exit
    // status, or none when it is still running after `limit`.
    std::optional<int> startAgain(const std::vector<std::string>& arguments, std::chrono::milliseconds limit = 15s) {
        const pid_t other = spawnProgram(arguments, home.path() / "again.log");
        int status = -1;
        if (!waitUntil([&] { return ::waitpid(other, &status, WNOHANG) == other; }, limit)) {
            test::endProcess(other, 0ms);
            return std::nullopt;
        }
        return status;
    }
    // The window manager's active window, as a decimal X window id ("" without one).
    static std::string activeWindow() {
        const std::string line = run("xprop -root -notype _NET_ACTIVE_WINDOW");
        const auto hash = line.find("# ");
        if (hash == std::string::npos) return "";
        const unsigned long id = std::strtoul(line.c_str() + hash + 2, nullptr, 16);
        return id ? std::to_string(id) : "";
    }
    // The program's visible top-level window with exactly this title; "" when there is none.
    std::string windowTitled(const std::string& title) {
        std::string id = run("xdotool search --all --onlyvisible --pid " + std::to_string(pid) + " --name '^" + title + "$'");
        if (const auto newline = id.find('\n'); newline != std::string::npos) id.resize(newline);
        return id;
    }
    bool isActive(const std::string& title) {
        const std::string window = windowTitled(title);
        return !window.empty() && window == activeWindow();
    }

    // With ZD_SCREENSHOT_DIR set, the whole screen as it is now, as <name>.png there.
    static void screenshot(const std::string& name) {
        const char* dir = std::getenv("ZD_SCREENSHOT_DIR");
        if (dir && *dir) run("import -window root '" + (fs::path(dir) / (name + ".png")).string() + "'");
    }
    // Whether a window of the program is embedded in the tray host's panel.
    bool iconInTray() {
        std::set<unsigned long> ours;
        std::istringstream ids(run("xdotool search --all --pid " + std::to_string(pid) + " --name ''"));
        for (std::string id; std::getline(ids, id);) ours.insert(std::strtoul(id.c_str(), nullptr, 10));
        std::istringstream tree(run("xwininfo -root -tree"));
        std::size_t panelDepth = std::string::npos;
        for (std::string line; std::getline(tree, line);) {
            const std::size_t depth = line.find_first_not_of(' ');
            if (depth == std::string::npos) continue;
            if (line.find("\"panel\"") != std::string::npos) {
                panelDepth = depth;
                continue;
            }
            if (panelDepth == std::string::npos) continue;
            if (depth <= panelDepth) {
                panelDepth = std::string::npos;
                continue;
            }
            if (ours.contains(std::strtoul(line.c_str() + depth, nullptr, 16))) return true;
        }
        return false;
    }

    test::TempDir home;
    fs::path resources, configHome, dataHome, programTmp, programPath, browserLog;
    // $XDG_DATA_DIRS as it was before useDataFoldersOfItsOwn() replaced it.
    bool replacedDataDirs = false;
    std::optional<std::string> savedDataDirs;
    std::unique_ptr<standin::StandinServer> server;
    pid_t pid = -1;
};

TEST_F(FirstRunEndToEndTest, FromAnEmptyHomeToADictationThenLogOutAndSignInWithGoogle) {
    startProgram();
    // A fresh machine: the wizard opens at "welcome", whatever the desktop's permissions are.
    ASSERT_TRUE(waitFor("Welcome to Zantiq Dictation", 30s)) << diagnostics();
    // The accessible tree may tell of the window before a busy window manager has mapped it.
    EXPECT_TRUE(waitUntil([&] { return wizardVisible(); }, 30s)) << diagnostics();
    // The program made itself the handler of its sign-in callbacks.
    ASSERT_TRUE(waitUntil([] {
        return run("xdg-mime query default x-scheme-handler/zantiqdictation") ==
               std::string(XdgURLSchemeHandler::kEntryId) + ".desktop";
    }, 30s)) << diagnostics();

    signInChooseALanguageAndDictate();
    if (HasFatalFailure()) return;

    // Log Out from Preferences; the wizard comes back at the sign-in step.
    openSettingsFromTheTray();
    click("Account");
    click("Log Out");
    ASSERT_TRUE(waitFor("Sign In to Continue", 20s)) << diagnostics();
    EXPECT_TRUE(waitUntil([&] { return wizardVisible(); }, 30s)) << diagnostics();

    // Sign in again with Google: PKCE, the browser follows the redirect to the loopback listener.
    const int setUpsBefore = logLines("Ready to dictate");
    click("Continue with Google", {ATSPI_ROLE_PUSH_BUTTON});
    ASSERT_TRUE(waitFor("You're Signed In", 60s)) << diagnostics();
    EXPECT_TRUE(server->hasAccount("second@example.com"));
    EXPECT_NE(readFile(finalPage("google")).find("Sign-in complete."), std::string::npos) << readFile(finalPage("google"));
    // The sign-in enabled the wizard's close button, then set the program up: the window must
    // still be there.
    EXPECT_TRUE(waitUntil([&] { return logLines("Ready to dictate") > setUpsBefore; }, 20s)) << diagnostics();
    EXPECT_TRUE(wizardVisible()) << diagnostics();
    EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), 0) << diagnostics();

    // Remove Account: the wizard comes back; a second start finds it even when it was hidden.
    openSettingsFromTheTray();
    click("Account");
    click("Remove Account");
    click("Type 'confirm'", {ATSPI_ROLE_TEXT, ATSPI_ROLE_ENTRY});
    EXPECT_TRUE(waitUntil([&] {
        const auto field = findShowing(pid, [](const std::string& n, AtspiRole role) {
            return n == "Type 'confirm'" && (role == ATSPI_ROLE_TEXT || role == ATSPI_ROLE_ENTRY);
        });
        return field && field->focused;
    }, 30s)) << diagnostics();
    run("xdotool type --delay 50 confirm");
    click("Confirm");
    ASSERT_TRUE(waitUntil([&] { return !server->hasAccount("second@example.com"); }, 20s)) << diagnostics();
    ASSERT_TRUE(waitFor("Sign In to Continue", 20s)) << diagnostics();
    secondStartBringsBackTheWizard();
}

// On a first run the wizard cannot be closed and there is no tray menu yet: Ctrl+Q quits.
TEST_F(FirstRunEndToEndTest, CtrlQQuitsFromTheWizardOnAFirstRun) {
    startProgram();
    auto welcome = waitFor("Welcome to Zantiq Dictation", 30s);
    ASSERT_TRUE(welcome) << diagnostics();
    clickAt(welcome->centerX(), welcome->centerY());
    // The click gives the wizard the keyboard: the X input focus is on a window of the program.
    EXPECT_TRUE(waitUntil([&] { return run("xdotool getwindowfocus getwindowpid 2>/dev/null") == std::to_string(pid); }, 30s))
        << diagnostics();
    pressKeys({XK_Control_L, XK_q});
    const auto status = exitStatus(30s);
    ASSERT_TRUE(status) << "the program is still running\n" << diagnostics();
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
}

// A second start without arguments brings the running program's wizard back on screen.
TEST_F(FirstRunEndToEndTest, ASecondStartShowsTheWizardOfTheRunningProgram) {
    startProgram();
    ASSERT_TRUE(waitFor("Welcome to Zantiq Dictation", 30s)) << diagnostics();
    secondStartBringsBackTheWizard();
}

// The installed packages, as a user installs them with apt (the package tests install them and set
// ZD_INSTALLED_PACKAGE): the program of the menu entry, its bundled configuration, and the stand-in
// started by the command of its systemd user unit (CI has no user systemd to start it by its socket).
class InstalledPackageEndToEndTest : public FirstRunEndToEndTest {
protected:
    void SetUp() override {
        if (!std::getenv("ZD_INSTALLED_PACKAGE")) GTEST_SKIP() << "the packages are not installed (the package tests run this)";
        requireDesktop();
        if (IsSkipped() || HasFatalFailure()) return;
        // The menu entry starts the program by name from the search path.
        const std::string entry = readFile("/usr/share/applications/com.zantiqdictation.ZantiqDictation.desktop");
        ASSERT_NE(entry.find("\nExec=ZantiqDictation %u\n"), std::string::npos) << entry;
        programPath = "/usr/bin/ZantiqDictation";
        ASSERT_TRUE(fs::exists(programPath));
        // A home of its own: the unit's %h and the program's default folders lie inside it.
        const char* home_ = std::getenv("HOME");
        previousHome = home_ ? home_ : "";
        setenv("HOME", home.path().c_str(), 1);
        configHome = home.path() / ".config";
        dataHome = home.path() / ".local" / "share";
        programTmp = home.path() / "tmp";
        resources = home.path() / "unused";
        unsetenv("ZD_RESOURCE_DIR");
        const fs::path models = dataHome / "zantiq-dictation" / "standin-models";
        prepareHome(models);
        startService(models);
        // The controls are clicked where they are on screen: no notice of an earlier test may lie
        // over them.
        ASSERT_TRUE(test::dismissNotifications()) << run("dunstctl count displayed");
    }

    bool usesDataFoldersOfItsOwn() const override { return false; }

    void TearDown() override {
        FirstRunEndToEndTest::TearDown();
        test::endProcess(standinPid);
        if (!previousHome.empty()) setenv("HOME", previousHome.c_str(), 1);
    }

    // The unit's ExecStart, with %h as the home: the stand-in on the user's own socket in the
    // runtime folder, the address of the bundled configuration.
    void startService(const fs::path&) override {
        const std::string unit = readFile("/usr/lib/systemd/user/zantiq-dictation-standin.service");
        const auto at = unit.find("\nExecStart=");
        ASSERT_NE(at, std::string::npos) << unit;
        std::string start = unit.substr(at + 11, unit.find('\n', at + 1) - at - 11);
        for (std::size_t h; (h = start.find("%h")) != std::string::npos;) start.replace(h, 2, home.path().string());
        standinPid = ::fork();
        ASSERT_GE(standinPid, 0);
        if (standinPid == 0) {
            const std::string log = (home.path() / "standin.log").string();
            ::execl("/bin/sh", "sh", "-c", ("exec " + start + " >/dev/null 2>'" + log + "'").c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        // What answers must be this test's stand-in: it runs, its own log says it serves the
        // configuration's socket, and the socket answers. Another one there makes it end at once,
        // which says so instead of the program later missing its models.
        const std::string socket = std::string(std::getenv("XDG_RUNTIME_DIR")) + "/zd-standin.sock";
        const fs::path log = home.path() / "standin.log";
        bool ended = false;
        const bool serving = waitUntil([&] {
            if (::waitpid(standinPid, nullptr, WNOHANG) == standinPid) {
                ended = true;
                standinPid = -1;
                return true;
            }
            return readFile(log).find(" on the socket " + socket + " ") != std::string::npos &&
                   run("curl -s -o /dev/null -w '%{http_code}' --unix-socket '" + socket +
                       "' http://zd-standin.invalid/updates/feed") == "200";
        }, 30s);
        ASSERT_TRUE(serving && !ended) << "the stand-in this test started does not serve " << socket
                                       << (ended ? " (it ended)" : "") << ":\n" << readFile(log);
    }

    // Mapped files of a process that lie in this build's or sources' folders: none for an
    // installed program.
    static std::vector<std::string> mappedFromTheBuild(pid_t process) {
        std::ifstream maps("/proc/" + std::to_string(process) + "/maps");
        const std::string build = fs::weakly_canonical(ZD_TEST_BUILD_DIR).string() + "/";
        const std::string source = fs::weakly_canonical(fs::path(ZD_TEST_SOURCE_DIR) / "..").string() + "/";
        std::vector<std::string> found;
        for (std::string line; std::getline(maps, line);) {
            const auto slash = line.find('/');
            if (slash == std::string::npos) continue;
            const std::string path = line.substr(slash);
            if ((path.starts_with(build) || path.starts_with(source)) &&
                std::find(found.begin(), found.end(), path) == found.end())
                found.push_back(path);
        }
        return found;
    }
    static bool maps(pid_t process, const std::string& prefix) {
        std::ifstream in("/proc/" + std::to_string(process) + "/maps");
        for (std::string line; std::getline(in, line);)
            if (line.find(" " + prefix) != std::string::npos) return true;
        return false;
    }

    std::string previousHome;
    pid_t standinPid = -1;
};

TEST_F(InstalledPackageEndToEndTest, SignsInListsModelsAndDictatesFromTheInstalledFilesAlone) {
    startProgram();
    ASSERT_TRUE(waitFor("Welcome to Zantiq Dictation", 30s)) << diagnostics();
    EXPECT_TRUE(waitUntil([&] { return wizardVisible(); }, 30s)) << diagnostics();
    EXPECT_TRUE(maps(pid, "/usr/lib/zantiq-dictation/libZantiqDictationCore.so"));
    EXPECT_EQ(mappedFromTheBuild(pid), std::vector<std::string>{});

    signInChooseALanguageAndDictate();
    if (HasFatalFailure()) return;
    // The speech engine ran with a CPU module of the private library folder (one of the variants,
    // or the one module of a sanitizer build).
    EXPECT_TRUE(maps(pid, "/usr/lib/zantiq-dictation/libggml-cpu")) << diagnostics();
    EXPECT_TRUE(maps(pid, "/usr/lib/zantiq-dictation/libwhisper.so"));
    EXPECT_EQ(mappedFromTheBuild(pid), std::vector<std::string>{});
    EXPECT_TRUE(maps(standinPid, "/usr/bin/zd-standin"));
    EXPECT_EQ(mappedFromTheBuild(standinPid), std::vector<std::string>{});
}

// The commands the installed program shows run as it shows them, the package's forms: with the
// stand-in down, the sign-in step names the start of the installed unit, on a line of its own after
// a colon. Each command is run through sh in a harmless form: the program's own with --help in
// place of an option that would change the session, systemctl's with --help (which starts nothing;
// CI has no user systemd), its unit installed.
TEST_F(InstalledPackageEndToEndTest, TheCommandsItShowsRunAsShown) {
    test::endProcess(standinPid);
    standinPid = -1;
    startProgram();
    ASSERT_TRUE(waitFor("Welcome to Zantiq Dictation", 30s)) << diagnostics();
    nextStepTo("Sign In to Continue");
    click("Continue with Apple", {ATSPI_ROLE_PUSH_BUTTON});
    std::string shown;
    ASSERT_TRUE(waitUntil([&] {
        return findShowing(pid, [&](const std::string& name, AtspiRole) {
            if (name.find(" Start it with this command:\n") == std::string::npos) return false;
            shown = name;
            return true;
        }).has_value();
    }, 30s)) << diagnostics();
    // The lines after a line that ends in a colon.
    std::vector<std::string> commands;
    {
        std::istringstream text(shown);
        std::string previous;
        for (std::string line; std::getline(text, line); previous = line)
            if (previous.ends_with(':') && !line.empty()) commands.push_back(line);
    }
    const std::string start = "systemctl --user start zantiq-dictation-standin.socket";
    EXPECT_NE(std::find(commands.begin(), commands.end(), start), commands.end()) << shown;
    for (const auto& command : commands) {
        SCOPED_TRACE(command);
        EXPECT_EQ(command.find('"'), std::string::npos) << "a command in quotes";
        std::string harmless = command;
        for (const std::string option : {" --toggle", " --quit", " --cancel"})
            if (harmless.ends_with(option)) harmless.resize(harmless.size() - option.size());
        std::string output = run("sh -c " + AppResources::shellWord(harmless + " --help") + " 2>&1; echo \"exit $?\"");
        while (!output.empty() && std::isspace(static_cast<unsigned char>(output.back()))) output.pop_back();
        EXPECT_TRUE(output.ends_with("\nexit 0")) << output;
        if (command.starts_with("systemctl ")) {
            const std::string unit = command.substr(command.rfind(' ') + 1);
            EXPECT_TRUE(fs::exists("/usr/lib/systemd/user/" + unit)) << unit;
        } else {
            EXPECT_TRUE(command.starts_with("/usr/bin/ZantiqDictation")) << "a command of another program";
            EXPECT_NE(output.find("ZantiqDictation [OPTION]"), std::string::npos) << output;
        }
    }
}

// Two starts at the same moment, ten times: one hands its request over and ends, the other is the
// one running copy, which a third start's --quit ends.
TEST_F(FirstRunEndToEndTest, StartsAtTheSameMomentLeaveOneRunningCopy) {
    for (int round = 0; round < 10; ++round) {
        const pid_t first = spawnProgram({}, home.path() / "program.log");
        const pid_t second = spawnProgram({}, home.path() / "program.log");
        pid_t ended = -1;
        int status = -1;
        ASSERT_TRUE(waitUntil([&] {
            for (const pid_t p : {first, second})
                if (::waitpid(p, &status, WNOHANG) == p) ended = p;
            return ended != -1;
        }, 20s)) << "round " << round << ": neither start ended\n" << programLog();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "round " << round << ": " << status;
        pid = ended == first ? second : first;
        // The running copy took the request the other start handed over.
        EXPECT_TRUE(waitUntil([&] { return logLines("Launch request: open") > round; }, 20s))
            << "round " << round << "\n" << programLog();
        ASSERT_EQ(::waitpid(pid, nullptr, WNOHANG), 0) << "round " << round << ": no copy is running\n" << programLog();
        // Copies this test started: other tests may run the same program beside it.
        EXPECT_EQ(run("pgrep -c -P " + std::to_string(::getpid()) + " -x -f '" + programPath.string() + "'"), "1")
            << "round " << round;
        const auto quit = startAgain({"--quit"});
        ASSERT_TRUE(quit && WIFEXITED(*quit) && WEXITSTATUS(*quit) == 0) << "round " << round;
        const auto running = exitStatus(15s);
        ASSERT_TRUE(running) << "round " << round << ": --quit did not end the running copy\n" << programLog();
        EXPECT_TRUE(WIFEXITED(*running) && WEXITSTATUS(*running) == 0) << *running;
    }
}

// The command line of a start that finds nothing to act on, and of one the program does not know.
TEST_F(FirstRunEndToEndTest, CommandLinesWithoutARunningCopy) {
    for (const char* option : {"--quit", "--cancel"}) {
        const auto status = startAgain({option});
        ASSERT_TRUE(status) << option;
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << option;
        EXPECT_NE(readFile(home.path() / "again.log").find("Zantiq Dictation is not running"), std::string::npos);
    }
    const auto unknown = startAgain({"--frobnicate"});
    ASSERT_TRUE(unknown);
    EXPECT_TRUE(WIFEXITED(*unknown) && WEXITSTATUS(*unknown) == 2) << *unknown;
    EXPECT_NE(readFile(home.path() / "again.log").find("unknown argument '--frobnicate'"), std::string::npos);
    EXPECT_EQ(run("pgrep -c -P " + std::to_string(::getpid()) + " -f '^" + programPath.string() + "( |$)'"), "0");
}

// A compositor that does not answer (a stopped one: its socket takes connections and nobody reads
// them) and a running copy that does not either: a start that only hands its request over ends at
// once whatever the compositor does, and within seconds when the running copy is stopped, saying
// so; the request it gave up on is not acted on when the copy goes on. A start with no copy
// running ends within seconds too, saying that the compositor does not answer.
TEST_F(FirstRunEndToEndTest, CommandLinesEndWhateverTheDesktopAndTheRunningCopyAreDoing) {
    const fs::path stuck = home.path() / "wayland-stuck";
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(stuck.string().size(), sizeof(address.sun_path));
    std::memcpy(address.sun_path, stuck.c_str(), stuck.string().size() + 1);
    const UniqueFd compositor(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ASSERT_EQ(::bind(compositor.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(compositor.get(), 64), 0);
    struct Environment {
        std::vector<std::pair<std::string, std::optional<std::string>>> saved;
        Environment() {
            for (const char* name : {"WAYLAND_DISPLAY", "XDG_SESSION_TYPE"}) {
                const char* value = std::getenv(name);
                saved.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
            }
        }
        void stuckCompositor(const fs::path& socket) const {
            setenv("WAYLAND_DISPLAY", socket.c_str(), 1);
            setenv("XDG_SESSION_TYPE", "wayland", 1);
        }
        void restore() const {
            for (const auto& [name, value] : saved) {
                if (value) setenv(name.c_str(), value->c_str(), 1);
                else unsetenv(name.c_str());
            }
        }
        ~Environment() { restore(); }
    } environment;

    environment.stuckCompositor(stuck);
    const auto alone = startAgain({"--quit"});
    ASSERT_TRUE(alone) << "--quit did not end\n" << readFile(home.path() / "again.log");
    EXPECT_TRUE(WIFEXITED(*alone) && WEXITSTATUS(*alone) == 0) << *alone;
    EXPECT_NE(readFile(home.path() / "again.log").find("Zantiq Dictation is not running"), std::string::npos);

    environment.restore();
    startProgram();
    ASSERT_TRUE(waitFor("Welcome to Zantiq Dictation", 30s)) << diagnostics();
    environment.stuckCompositor(stuck);
    const auto second = startAgain({});
    ASSERT_TRUE(second) << "a second start did not end\n" << readFile(home.path() / "again.log");
    EXPECT_TRUE(WIFEXITED(*second) && WEXITSTATUS(*second) == 0) << *second;
    EXPECT_TRUE(waitUntil([&] { return logLines("Launch request: open") > 0; }, 20s)) << programLog();

    ASSERT_EQ(::kill(pid, SIGSTOP), 0);
    const auto toggle = startAgain({"--toggle"});
    ::kill(pid, SIGCONT);
    ASSERT_TRUE(toggle) << "--toggle did not end while the running copy was stopped";
    EXPECT_TRUE(WIFEXITED(*toggle) && WEXITSTATUS(*toggle) == 1) << *toggle;
    EXPECT_NE(readFile(home.path() / "again.log").find("it is stopped"), std::string::npos)
        << readFile(home.path() / "again.log");

    // The copy goes on: the quit that follows is the one request it acts on.
    const auto quit = startAgain({"--quit"});
    ASSERT_TRUE(quit && WIFEXITED(*quit) && WEXITSTATUS(*quit) == 0) << readFile(home.path() / "again.log");
    const auto ended = exitStatus(15s);
    ASSERT_TRUE(ended) << "--quit did not end the running copy\n" << programLog();
    EXPECT_EQ(logLines("Launch request: toggle"), 0) << programLog();

    // With no copy running, a start is the running copy (--toggle starts it): it asks the
    // compositor how the session works, and one that does not answer ends the start within
    // seconds, saying so, instead of holding it without end.
    environment.stuckCompositor(stuck);
    const auto first = startAgain({"--toggle"});
    ASSERT_TRUE(first) << "a first start did not end while the compositor did not answer\n"
                       << readFile(home.path() / "again.log");
    EXPECT_TRUE(WIFEXITED(*first) && WEXITSTATUS(*first) == 1) << *first;
    EXPECT_NE(readFile(home.path() / "again.log").find("compositor (WAYLAND_DISPLAY " + stuck.string() + ") did not answer"),
              std::string::npos)
        << readFile(home.path() / "again.log");
}

// A desktop without a tray (the CI services started with --no-tray, under openbox): the user sets
// up, dictates with --toggle, finds Preferences by starting the program again, learns of a failed
// transcription from the desktop's notifications, and quits from Preferences.
TEST_F(FirstRunEndToEndTest, WithoutATrayEverythingStaysReachable) {
    const char* tray = std::getenv("ZD_TRAY");
    const char* wm = std::getenv("ZD_WINDOW_MANAGER");
    if (!tray || std::string_view(tray) != "0" || !wm || std::string_view(wm) != "openbox")
        GTEST_SKIP() << "runs under scripts/ci-services --no-tray --wm openbox";
    ZD_REQUIRE_SERVICE(!run("command -v dunstctl").empty(), "dunst");
    startProgram();
    ASSERT_TRUE(waitFor("Welcome to Zantiq Dictation", 30s)) << diagnostics();
    ASSERT_TRUE(waitUntil([&] { return isActive("Zantiq Dictation Setup"); }, 30s)) << diagnostics();

    // Signed out, closing the wizard asks whether to quit; Continue Setup keeps it.
    pressKeys({XK_Alt_L, XK_F4});
    ASSERT_TRUE(waitFor("Continue Setup", 30s)) << diagnostics();
    screenshot("quit-question");
    click("Continue Setup", {ATSPI_ROLE_PUSH_BUTTON});
    ASSERT_TRUE(waitUntil([&] { return !find("Continue Setup"); }, 30s)) << diagnostics();
    EXPECT_TRUE(wizardVisible());

    // The browser takes the screen; once the sign-in completes there, the wizard comes back to it.
    nextStepTo("Sign In to Continue");
    {
        test::TextTargetProcess browser({"--widget", "text"});
        ASSERT_TRUE(browser.waitUntilReady());
        std::ofstream(browserWindowFile()) << run("xdotool search --all --onlyvisible --pid " + std::to_string(browser.pid()) +
                                                  " --name '' | head -1");
        ASSERT_TRUE(waitUntil([&] { return isActive("Zantiq Dictation Setup"); }, 5s) ||
                    (run("xdotool windowactivate --sync " + windowTitled("Zantiq Dictation Setup")), true));
        click("Continue with Apple", {ATSPI_ROLE_PUSH_BUTTON});
        ASSERT_TRUE(waitFor("You're Signed In", 60s)) << diagnostics();
        EXPECT_NE(readFile(browserLog).find("browser window active"), std::string::npos) << readFile(browserLog);
        EXPECT_TRUE(waitUntil([&] { return isActive("Zantiq Dictation Setup"); }, 30s))
            << "active " << activeWindow() << ", wizard " << windowTitled("Zantiq Dictation Setup") << "\n" << diagnostics();
        fs::remove(browserWindowFile());
    }
    finishTheSetupAfterTheSignIn();
    if (HasFatalFailure()) return;
    EXPECT_TRUE(waitUntil([&] { return programLog().find("No system tray on this desktop") != std::string::npos; }, 30s));

    // A dictation with --toggle, as a launcher's Dictate action or a desktop shortcut runs it.
    {
        test::TextTargetProcess target({"--widget", "text"});
        ASSERT_TRUE(target.waitUntilReady());
        EXPECT_TRUE(test::startsRecordingUnder(dataHome / "Zantiq Dictation", [&] {
            EXPECT_EQ(startAgain({"--toggle"}), std::optional<int>(0));
        })) << diagnostics();
        EXPECT_EQ(startAgain({"--toggle"}), std::optional<int>(0));
        EXPECT_TRUE(target.waitForText(test::scriptedModelText())) << diagnostics();
        target.finish();
    }

    // Starting the program again brings Preferences to the front, over the program that had it.
    {
        test::TextTargetProcess other({"--widget", "text"});
        ASSERT_TRUE(other.waitUntilReady());
        for (int start = 0; start < 2; ++start) {
            EXPECT_EQ(startAgain({}), std::optional<int>(0));
            EXPECT_TRUE(waitUntil([&] { return isActive("Preferences"); }, 30s))
                << "start " << start << ": active " << activeWindow() << "\n" << diagnostics();
            if (start == 0) screenshot("preferences-without-tray");
            run("xdotool windowactivate --sync $(xdotool search --all --onlyvisible --pid " + std::to_string(other.pid()) +
                " --name '' | head -1)");
        }
        other.finish();
    }

    // A transcription that fails (its model went away during the recording) is told through the
    // desktop's notifications, which keep the message until the user dismisses it.
    {
        test::TextTargetProcess target({"--widget", "text"});
        ASSERT_TRUE(target.waitUntilReady());
        EXPECT_TRUE(test::startsRecordingUnder(dataHome / "Zantiq Dictation", [&] {
            EXPECT_EQ(startAgain({"--toggle"}), std::optional<int>(0));
        })) << diagnostics();
        fs::remove(dataHome / "Zantiq Dictation" / "models" / "ggml-scripted.bin");
        EXPECT_EQ(startAgain({"--toggle"}), std::optional<int>(0));
        ASSERT_TRUE(waitUntil([&] { return programLog().find("Notification: Transcription failed") != std::string::npos; }, 30s))
            << diagnostics();
        target.finish();
    }
    // The notice outlives one that expires: a notice of the test's own, given six seconds, is sent
    // and waited for until the daemon has taken it away into its history, where the failed
    // transcription's notice is not yet. (Counting the shown notices instead misreads a notice of
    // the program's that reaches the daemon just after the count.)
    run("gdbus call --session --dest org.freedesktop.Notifications --object-path /org/freedesktop/Notifications "
        "--method org.freedesktop.Notifications.Notify zd-test 0 '' 'zd-test-expiring' '' '[]' '{}' 6000 >/dev/null");
    EXPECT_TRUE(waitUntil([&] { return run("dunstctl history").find("zd-test-expiring") != std::string::npos; }, 30s))
        << "the test's notice never expired";
    EXPECT_EQ(run("dunstctl history").find("Transcription failed"), std::string::npos) << "the failure's notice expired";
    EXPECT_NE(run("dunstctl count displayed"), "0");
    run("dunstctl close-all");
    std::string history;
    EXPECT_TRUE(waitUntil([&] {
        history = run("dunstctl history");
        return history.find("Transcription failed") != std::string::npos;
    }, 30s)) << history;
    EXPECT_NE(history.find("The recording was kept at"), std::string::npos) << history;
    EXPECT_NE(history.find("running without a tray icon"), std::string::npos) << history;

    // A tray that starts later shows the icon, without a restart.
    const std::string trayPid = run("trayer --edge top --align right --widthtype pixel --width 200 --height 24 "
                                    ">/dev/null 2>&1 & echo $!");
    EXPECT_TRUE(waitUntil([&] { return iconInTray(); }, 15s)) << run("xwininfo -root -tree");
    run("kill " + trayPid);

    // Quit from Preferences.
    click("Quit Zantiq Dictation", {ATSPI_ROLE_PUSH_BUTTON});
    const auto status = exitStatus(30s);
    ASSERT_TRUE(status) << "the program is still running\n" << diagnostics();
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
}

// Without a default route: the program, the browser it opens and the stand-in run in a network
// namespace of the test's own with only loopback up, and the browser hands the scheme link to the
// desktop portal's OpenURI, as browsers do, on a bus of the test's own (the portal's frontend with
// the GTK backend, whose chooser would show "No Apps available" if the portal found no handler).
// The program runs with the configuration the build ships, whose service is the stand-in on the
// user's socket ($XDG_RUNTIME_DIR/zd-standin.sock), which serves its sign-in pages on loopback.
// Both providers sign in; a Log Out of the user's own in between brings no expiry sentence.
class OfflineFirstRunEndToEndTest : public FirstRunEndToEndTest {
protected:
    static constexpr const char* kPortal = "/usr/libexec/xdg-desktop-portal";
    static constexpr const char* kChooser = "/usr/libexec/xdg-desktop-portal-gtk";

    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "a network namespace needs root (CI runs as root)";
        ZD_REQUIRE_SERVICE(!run("command -v ip").empty(), "iproute2");
        ZD_REQUIRE_SERVICE(!run("command -v gdbus").empty(), "gdbus");
        ZD_REQUIRE_SERVICE(::access(kPortal, X_OK) == 0 && ::access(kChooser, X_OK) == 0,
                           "xdg-desktop-portal and xdg-desktop-portal-gtk");
        static int made = 0;
        netns = "zd-offline-" + std::to_string(::getpid()) + "-" + std::to_string(++made);
        ASSERT_EQ(run("ip netns add " + netns + " && ip -n " + netns + " link set lo up && echo ok"), "ok");
        netnsFd = ::open(("/run/netns/" + netns).c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(netnsFd, 0);
        ASSERT_EQ(run("ip -n " + netns + " route show default; ip -n " + netns + " -6 route show default"), "");
        busAddress = "unix:path=" + (portalDir.path() / "bus").string();
        FirstRunEndToEndTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        startPortal();
    }

    void TearDown() override {
        FirstRunEndToEndTest::TearDown();
        portal.reset();
        bus.reset();
        if (netnsFd >= 0) ::close(netnsFd);
        if (!netns.empty()) run("ip netns del " + netns);
    }

    // Runs `work` on a thread inside the namespace: the sockets it makes and the processes it
    // starts belong to the namespace.
    void insideNamespace(const std::function<void()>& work) {
        std::thread([&] {
            ASSERT_EQ(::setns(netnsFd, CLONE_NEWNET), 0) << std::strerror(errno);
            work();
        }).join();
    }

    void startService(const fs::path& models) override {
        useShippedConfiguration();
        insideNamespace([&] {
            standin::Options options;
            options.quiet = true;
            options.modelsDir = models;
            options.socketPath = socketPath();
            server = std::make_unique<standin::StandinServer>(options);
            ASSERT_GT(server->start(), 0);
        });
    }
    // The build's own configuration, as a user's build runs with it.
    void useShippedConfiguration() { unsetenv("ZD_RESOURCE_DIR"); }
    // Where the shipped configuration's service answers.
    static fs::path socketPath() {
        const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        return fs::path(runtime ? runtime : "") / "zd-standin.sock";
    }
    void startProgramOffline() {
        insideNamespace([&] { startProgram(); });
    }

    std::string callbackOpener() const override {
        return "env DBUS_SESSION_BUS_ADDRESS='" + busAddress +
               "' gdbus call --session --dest org.freedesktop.portal.Desktop --object-path "
               "/org/freedesktop/portal/desktop --method org.freedesktop.portal.OpenURI.OpenURI '' \"$callback\" '{}' "
               ">> '" + browserLog.string() + "'";
    }

    // The portal on the test's bus, with this test's folders (the program's handler entry and
    // the desktop-file cache the program writes) and the GTK backend for the app chooser.
    void startPortal() {
        fs::create_directories(portalDir.path() / "portals");
        std::ofstream(portalDir.path() / "portals" / "zdtest.portal")
            << "[portal]\nDBusName=org.freedesktop.impl.portal.desktop.gtk\n"
               "Interfaces=org.freedesktop.impl.portal.AppChooser;\nUseIn=zdtest\n";
        const std::vector<std::string> env{"env", "DBUS_SESSION_BUS_ADDRESS=" + busAddress,
                                           "XDG_DESKTOP_PORTAL_DIR=" + (portalDir.path() / "portals").string(),
                                           "XDG_CURRENT_DESKTOP=zdtest"};
        auto with = [&](std::vector<std::string> command) {
            command.insert(command.begin(), env.begin(), env.end());
            return command;
        };
        bus = std::make_unique<test::BackgroundProcess>(
            with({"dbus-daemon", "--session", "--nofork", "--address=" + busAddress}));
        ASSERT_TRUE(waitUntil([&] { return fs::exists(portalDir.path() / "bus"); }, 30s));
        portal = std::make_unique<test::BackgroundProcess>(with({kPortal, "--replace"}));
        ASSERT_TRUE(waitUntil([&] {
            return run("env DBUS_SESSION_BUS_ADDRESS='" + busAddress +
                       "' gdbus introspect --session --dest org.freedesktop.portal.Desktop --object-path "
                       "/org/freedesktop/portal/desktop | grep -c 'interface org.freedesktop.portal.OpenURI '") == "1";
        }, 20s)) << "the portal did not offer OpenURI";
    }

    test::TempDir portalDir;
    std::string netns, busAddress;
    int netnsFd = -1;
    std::unique_ptr<test::BackgroundProcess> bus, portal;
};

TEST_F(OfflineFirstRunEndToEndTest, SignsInWithBothProvidersThroughThePortalWithoutADefaultRoute) {
    ASSERT_TRUE(fs::exists(fs::path(ZD_TEST_BUILD_DIR) / "share" / "zantiq-dictation" / "ConfigBase.plist"));
    startProgramOffline();
    ASSERT_TRUE(waitFor("Welcome to Zantiq Dictation", 30s)) << diagnostics();
    nextStepTo("Sign In to Continue");
    click("Continue with Apple", {ATSPI_ROLE_PUSH_BUTTON});
    ASSERT_TRUE(waitFor("You're Signed In", 60s)) << diagnostics();
    EXPECT_TRUE(server->hasAccount("first@example.com"));
    // The portal took the link (gdbus printed its request) and started the registered handler.
    EXPECT_NE(readFile(browserLog).find("/org/freedesktop/portal/desktop/request/"), std::string::npos)
        << readFile(browserLog);
    EXPECT_EQ(programLog().find("No network connection"), std::string::npos) << programLog();

    // Log Out of the user's own from Preferences (reached by starting the program again, with or
    // without a tray): the sign-in step comes back without the expiry sentence.
    EXPECT_EQ(startAgain({"--preferences"}), std::optional<int>(0));
    click("Account");
    click("Log Out");
    ASSERT_TRUE(waitFor("Sign In to Continue", 20s)) << diagnostics();
    EXPECT_FALSE(find(OAuthView::expirySentence)) << diagnostics();

    click("Continue with Google", {ATSPI_ROLE_PUSH_BUTTON});
    ASSERT_TRUE(waitFor("You're Signed In", 60s)) << diagnostics();
    EXPECT_TRUE(server->hasAccount("second@example.com"));
    EXPECT_NE(readFile(finalPage("google")).find("Sign-in complete."), std::string::npos) << readFile(finalPage("google"));
}

// Without a default route and with the stand-in not running, with the configuration the build
// ships: the sign-in step names the socket where the service should answer and the command that
// starts it from this build (the build's own stand-in by its full path), and no browser opens.
// That command, run as the message gives it, starts a service the program then signs in with.
class ServiceDownOfflineEndToEndTest : public OfflineFirstRunEndToEndTest {
protected:
    void startService(const fs::path&) override { useShippedConfiguration(); }
    std::unique_ptr<test::BackgroundProcess> started;
};

TEST_F(ServiceDownOfflineEndToEndTest, TheSignInStepNamesTheSocketAndTheBuildsCommandWhichWorks) {
    ASSERT_FALSE(fs::exists(socketPath()));
    startProgramOffline();
    ASSERT_TRUE(waitFor("Welcome to Zantiq Dictation", 30s)) << diagnostics();
    nextStepTo("Sign In to Continue");
    const std::string standin = fs::weakly_canonical(fs::path(ZD_TEST_BUILD_DIR) / "bin" / "zd-standin").string();
    const std::string expected = "Zantiq Dictation cannot reach its service. The service is not running at " +
                                 socketPath().string() + ". Start it with this command:\n" + standin + "\nThen try again.";
    for (const char* provider : {"Continue with Apple", "Continue with Google"}) {
        SCOPED_TRACE(provider);
        click(provider, {ATSPI_ROLE_PUSH_BUTTON});
        ASSERT_TRUE(waitUntil([&] {
            return findShowing(pid, [&](const std::string& name, AtspiRole) { return name == expected; }).has_value();
        }, 30s)) << expected << "\n" << diagnostics();
        EXPECT_FALSE(fs::exists(browserLog)) << readFile(browserLog);
    }

    // The command as the message gives it, on its own line, run by a shell in the same offline
    // namespace.
    const std::string hint = "Start it with this command:\n";
    const auto from = expected.find(hint) + hint.size();
    const std::string command = expected.substr(from, expected.find('\n', from) - from);
    insideNamespace([&] { started = std::make_unique<test::BackgroundProcess>(std::vector<std::string>{"sh", "-c", command}); });
    ASSERT_TRUE(waitUntil([&] {
        return run("curl -s -o /dev/null -w '%{http_code}' --unix-socket '" + socketPath().string() +
                   "' 'http://zd-standin.invalid/updates/feed?version=1.0.0&build=1'") == "200";
    }, 30s)) << command << " does not answer on " << socketPath();
    click("Continue with Apple", {ATSPI_ROLE_PUSH_BUTTON});
    ASSERT_TRUE(waitFor("You're Signed In", 60s)) << diagnostics();
    // Stopped as a terminal's Ctrl+C or a logout would (the whole group), it takes its socket away.
    ::kill(-started->pid(), SIGTERM);
    EXPECT_TRUE(waitUntil([&] { return !fs::exists(socketPath()); }, 30s)) << "the stand-in left its socket behind";
    started.reset();
}

// Nothing answers at the service's address (a port the test holds without listening): the sign-in
// step says so, with the address, and no browser opens on a page that cannot load.
class ServiceDownEndToEndTest : public FirstRunEndToEndTest {
protected:
    void startService(const fs::path&) override {
        ASSERT_GT(held.port(), 0);
        base = held.baseUrl();
        configureService(base);
    }

    test::HeldPort held;
    std::string base;
};

TEST_F(ServiceDownEndToEndTest, TheSignInStepNamesTheAddressAndWhatStartsTheService) {
    startProgram();
    ASSERT_TRUE(waitFor("Welcome to Zantiq Dictation", 30s)) << diagnostics();
    nextStepTo("Sign In to Continue");
    for (const char* provider : {"Continue with Apple", "Continue with Google"}) {
        SCOPED_TRACE(provider);
        click(provider, {ATSPI_ROLE_PUSH_BUTTON});
        std::optional<Place> message;
        ASSERT_TRUE(waitUntil([&] {
            message = findShowing(pid, [&](const std::string& name, AtspiRole) {
                return name == "Zantiq Dictation cannot reach its service at " + base +
                                   ". Start the service there, then try again.";
            });
            return message.has_value();
        }, 30s)) << diagnostics();
        EXPECT_FALSE(fs::exists(browserLog)) << readFile(browserLog);
    }
}

}  // namespace
}  // namespace zd
