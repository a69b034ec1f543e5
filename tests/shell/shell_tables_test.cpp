// Table tests of the shell's decisions: launch routing, the tray menu, the indicator's placement
// and label, and the activation-policy rule.
#include <gtest/gtest.h>

#include "foundation/language.h"
#include "foundation/model.h"
#include "shell/activation_policy.h"
#include "shell/menu_model.h"
#include "shell/startup_route.h"
#include "shell/status_indicator_view.h"
#include "shell/status_indicator_window_controller.h"
#include "support/qt_app.h"
#include "support/row_name.h"

namespace zd {
namespace {

// One row of the launch-routing table; name is both the printed row and, through rowName, the
// generated test name.
struct RouteCase {
    const char* name;
    StartupState state;
    StartupRoute expected;
};

// gtest finds this PrintTo by argument lookup and prints a failing row by its name instead of its
// raw bytes.
void PrintTo(const RouteCase& c, std::ostream* os) { *os << c.name; }

// Every flag set; rows start from here and clear one or two through with, so each row states only
// what is missing.
const StartupState kAll{true, true, true, true, true, true};
// Takes the state by value, applies the lambda to the copy and returns it, so kAll itself never
// changes.
StartupState with(StartupState s, auto change) {
    change(s);
    return s;
}

// Traced rows: with accessibility and microphone both missing the step is accessibility; a preset
// gone along with its file gives the language message, the file alone the model message. Signed
// out, a stored hotkey or preset means an expired session, nothing stored means welcome. In these
// rows the reset text is joined to a step's own message after a blank line, and a notification is
// added in every row except the one whose step is model.
const RouteCase kRoutes[] = {
    {"everything present", kAll, {.runSetup = true}},
    {"accessibility and microphone missing",
     with(kAll, [](auto& s) { s.accessibility = s.microphone = false; }),
     {.runSetup = true, .step = "accessibility"}},
    {"microphone missing", with(kAll, [](auto& s) { s.microphone = false; }), {.runSetup = true, .step = "microphone"}},
    {"no hotkey", with(kAll, [](auto& s) { s.hotkeyStored = false; }), {.runSetup = true, .step = "hotkey"}},
    {"no language",
     with(kAll, [](auto& s) { s.presetSelected = s.modelFileExists = false; }),
     {.runSetup = true, .step = "model", .message = StartupRoute::languageMissingMessage}},
    {"model file deleted",
     with(kAll, [](auto& s) { s.modelFileExists = false; }),
     {.runSetup = true, .step = "model", .message = StartupRoute::modelMissingMessage}},
    {"fresh machine", StartupState{}, {.runSetup = false, .step = "welcome"}},
    // A fresh machine with the desktop's accessibility on and the microphone (always there).
    {"signed out, only permissions granted",
     StartupState{.accessibility = true, .microphone = true},
     {.runSetup = false, .step = "welcome"}},
    {"signed out, only a hotkey stored",
     StartupState{.hotkeyStored = true},
     {.runSetup = false, .step = "oauth", .message = "Your session has expired."}},
    {"signed out, only a preset selected",
     StartupState{.presetSelected = true},
     {.runSetup = false, .step = "oauth", .message = "Your session has expired."}},
    {"signed out with everything else", with(kAll, [](auto& s) { s.fullyAuthenticated = false; }),
     {.runSetup = false, .step = "oauth", .message = "Your session has expired."}},
    // The user logged out last time: asked to sign in, not told of an expiry.
    {"signed out by the user after a setup",
     with(kAll, [](auto& s) { s.fullyAuthenticated = false, s.signedOutByUser = true; }),
     {.runSetup = false, .step = "oauth"}},
    // Without the keyring no session is known: the user is told about the keyring instead.
    {"keyring missing after a setup",
     with(kAll, [](auto& s) { s.fullyAuthenticated = false, s.keyringProblem = "The keyring is not available: x"; }),
     {.runSetup = false, .step = "oauth", .message = "The keyring is not available: x"}},
    // The welcome step shows no message: a notification tells it.
    {"keyring missing on a fresh machine", StartupState{.keyringProblem = "The keyring is not available: x"},
     {.runSetup = false, .step = "welcome", .message = "The keyring is not available: x",
      .notices = {{"The keyring is not available", "The keyring is not available: x"}}}},
    // Reset settings: the language step shows it with its own message; on every other step,
    // and without a wizard, a notification tells it.
    {"settings reset", StartupState{.fullyAuthenticated = true, .accessibility = true, .microphone = true,
                                    .settingsResetNotice = "Reset."},
     {.runSetup = true, .step = "hotkey", .message = "Reset.", .notices = {{"Settings were reset", "Reset."}}}},
    {"settings reset while the session has gone",
     StartupState{.presetSelected = true, .settingsResetNotice = "Reset."},
     {.runSetup = false, .step = "oauth", .message = "Your session has expired.\n\nReset.",
      .notices = {{"Settings were reset", "Reset."}}}},
    {"settings reset with nothing to set up", with(kAll, [](auto& s) { s.settingsResetNotice = "Reset."; }),
     {.runSetup = true, .notices = {{"Settings were reset", "Reset."}}}},
    {"settings reset and no language",
     StartupState{.fullyAuthenticated = true, .accessibility = true, .microphone = true, .hotkeyStored = true,
                  .settingsResetNotice = "Reset."},
     {.runSetup = true, .step = "model", .message = std::string(StartupRoute::languageMissingMessage) + "\n\nReset."}},
};

class StartupRouteTableTest : public ::testing::TestWithParam<RouteCase> {};

// The whole route is compared, so fields a row leaves out keep their defaults and the decision
// must leave them at those defaults too.
TEST_P(StartupRouteTableTest, Decides) { EXPECT_EQ(StartupRoute::decide(GetParam().state), GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(Routes, StartupRouteTableTest, ::testing::ValuesIn(kRoutes),
                         [](const auto& info) { return test::rowName(info.param.name); });

// The keys come in another order than the sentence, which names recording hotkey, languages,
// microphone; hasCompletedFirstRun is named nowhere in it, so known keys are turned into words in
// a fixed order.
TEST(StartupRouteTest, SettingsResetMessageNamesWhatTheDamagedFileHeld) {
    EXPECT_EQ(StartupRoute::settingsResetMessage({"selectedMicrophoneID", "hasCompletedFirstRun", "modelPresets",
                                                  "recordingHotkeyPreset"},
                                                 "/home/u/.config/x/s.json.corrupt-20261213-120000"),
              "Your settings could not be read and were reset: recording hotkey, languages, microphone. The "
              "damaged file was kept as /home/u/.config/x/s.json.corrupt-20261213-120000. Please set them again.");
    // With no keys and no kept path both sentences change: reset to defaults, and the damaged file
    // could not be kept.
    EXPECT_EQ(StartupRoute::settingsResetMessage({}, {}),
              "Your settings could not be read and were reset to their defaults. The damaged settings file could "
              "not be kept. Please set them again.");
}

// The model is fixed and the language code is the name's first two letters, so English gives En;
// the menu tests check only id and name.
ModelPreset preset(const std::string& id, const std::string& language) {
    return ModelPreset(id, Model("base", "multi", 1, false, "ggml-base.bin", "00", 1, std::nullopt),
                       Language(language.substr(0, 2), language));
}

// Flattens one menu level to titles, with each separator as ---, so a whole layout compares as one
// vector.
std::vector<std::string> titles(const std::vector<MenuEntry>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back(e.kind == MenuEntry::Kind::separator ? "---" : e.title);
    return out;
}

TEST(MenuModelTest, ItemsInOrderWithEmptyLanguages) {
    const auto menu = MenuModel::build(false, std::nullopt, {}, std::nullopt);
    // Languages sits at index 3; the tests below reach it by that fixed index, so an item added
    // above it shifts them all.
    EXPECT_EQ(titles(menu), (std::vector<std::string>{"Dictate", "---", "---", "Languages", "Setup", "Settings", "---",
                                                      "Help", "Give Feedback", "---", "Check for Updates...", "Quit"}));
    EXPECT_FALSE(menu[0].checked);
    const auto& languages = menu[3];
    ASSERT_EQ(languages.kind, MenuEntry::Kind::submenu);
    EXPECT_EQ(titles(languages.children),
              (std::vector<std::string>{"Manage Languages", "Add Language", "---", "No Languages configured yet"}));
    // With no presets the placeholder is present but disabled.
    EXPECT_FALSE(languages.children[3].enabled);
    EXPECT_EQ(languages.children[0].action, "handleOpenModelPreferences");
    EXPECT_EQ(languages.children[1].action, "handleOpenAddModelPreferences");
}

TEST(MenuModelTest, RecordingItemAndPresetCheckMarks) {
    // Presets follow the three fixed children in the order given; only the one whose id matches
    // the selected id is checked and carries that id as its represented object.
    const auto menu = MenuModel::build(true, std::nullopt, {preset("a", "English"), preset("b", "German")}, "b");
    EXPECT_EQ(menu[0].title, "Stop Dictating");
    EXPECT_TRUE(menu[0].checked);
    const auto& items = menu[3].children;
    ASSERT_EQ(items.size(), 5u);
    EXPECT_EQ(items[3].title, "English");
    EXPECT_EQ(items[4].title, "German");
    EXPECT_FALSE(items[3].checked);
    EXPECT_TRUE(items[4].checked);
    EXPECT_EQ(items[4].representedObject, std::optional<std::string>("b"));
    EXPECT_EQ(items[4].action, "handleLanguageSelected");
}

// The rows show key code 63 never yields a key whatever the flags, a key without modifier flags
// shows none, and a code without a printable character gives nothing, its modifiers dropped as
// well.
TEST(MenuModelTest, KeyEquivalentOfTheRecordingHotkey) {
    struct Case {
        std::optional<HotkeyPreset> hotkey;
        std::string key;
        std::uint64_t modifiers;
    } cases[] = {
        {std::nullopt, "", 0},
        {HotkeyPreset(63, 0), "", 0},           // fn
        {HotkeyPreset(63, 0x80000), "", 0},     // fn never shows, whatever the flags
        {HotkeyPreset(49, 0x80000), " ", 0x80000},  // Option-Space
        {HotkeyPreset(49, 0), "", 0},           // plain Space
        {HotkeyPreset(0, 0x100000), "a", 0x100000},
        {HotkeyPreset(200, 0x100000), "", 0},   // no printable character
    };
    for (const auto& c : cases) {
        const auto [key, mods] = MenuModel::keyEquivalent(c.hotkey);
        EXPECT_EQ(key, c.key);
        EXPECT_EQ(mods, c.modifiers);
    }
}

using Screen = StatusIndicatorWindowController::Screen;
// A 1440 x 900 screen with a 25-point panel at the top.
const Screen kSingle{QRect(0, 0, 1440, 900), QRect(0, 25, 1440, 875)};
// A 1920 x 1080 screen right of kSingle whose bottom 40 points lie outside its visible area.
const Screen kSecond{QRect(1440, 0, 1920, 1080), QRect(1440, 0, 1920, 1040)};
// Mirrored: the same frame as `kSingle`, another visible area.
const Screen kMirror{QRect(0, 0, 1440, 900), QRect(0, 0, 1440, 900)};

// primary is an index into screens; expected is empty only in the row with no screen.
struct PlacementCase {
    const char* name;
    std::vector<Screen> screens;
    std::optional<std::size_t> primary;
    QPoint pointer;
    std::optional<QPoint> expected;
};

void PrintTo(const PlacementCase& c, std::ostream* os) { *os << c.name; }

// The numbers fit a 100-point margin from the visible area's top-right corner for a 400 x 120
// window: 1440 - 400 - 100 = 940 and 25 + 100 = 125; on kSecond 3360 - 400 - 100 = 2860 and 0 +
// 100 = 100. A frame's right edge is exclusive, so x = 1440 belongs to kSecond; where frames
// overlap the first listed wins over the primary.
const PlacementCase kPlacements[] = {
    {"single screen", {kSingle}, 0, QPoint(10, 10), QPoint(940, 125)},
    {"pointer on the second screen", {kSingle, kSecond}, 0, QPoint(2000, 500), QPoint(2860, 100)},
    {"left edge belongs to the screen", {kSingle, kSecond}, 0, QPoint(1440, 0), QPoint(2860, 100)},
    {"pointer off every screen: the primary", {kSingle, kSecond}, 0, QPoint(-50, -50), QPoint(940, 125)},
    {"pointer off every screen: the primary, listed second", {kSecond, kSingle}, 1, QPoint(-50, -50), QPoint(940, 125)},
    {"overlapping frames: the first listed, not the primary", {kSingle, kMirror}, 1, QPoint(10, 10), QPoint(940, 125)},
    {"no primary known: the first listed", {kSecond, kSingle}, std::nullopt, QPoint(-50, -50), QPoint(2860, 100)},
    {"no screen at all", {}, std::nullopt, QPoint(0, 0), std::nullopt},
};

class IndicatorPlacementTest : public ::testing::TestWithParam<PlacementCase> {};

TEST_P(IndicatorPlacementTest, TopRightOfTheScreenUnderThePointer) {
    const auto& c = GetParam();
    EXPECT_EQ(StatusIndicatorWindowController::placement(c.screens, c.primary, c.pointer, QSize(400, 120)), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Placements, IndicatorPlacementTest, ::testing::ValuesIn(kPlacements),
                         [](const auto& info) { return test::rowName(info.param.name); });

// The indicator at its place on `kSingle` (940, 125; 400 x 120) and a caret somewhere.
struct CaretCase {
    const char* name;
    QRect caret;
    // Empty means the indicator stays; otherwise its new top-left corner.
    std::optional<QPoint> expected;
};

void PrintTo(const CaretCase& c, std::ostream* os) { *os << c.name; }

// The indicator spans y 125 to 245, and the rows fit an 8-point margin: a caret from 150 to 168
// moves it to 168 + 8 = 176; one at 254 is clear of 245 + 8; a caret at x 935 is within 8 of the
// left edge 940. Below a line ending at 800 it would need 928, past the visible bottom 900, so it
// goes above: 200 - 8 - 120 = 72; with neither side free it stays.
const CaretCase kCarets[] = {
    {"a caret elsewhere leaves it where it is", QRect(100, 400, 1, 18), std::nullopt},
    {"a caret just clear of its margin", QRect(1000, 254, 1, 18), std::nullopt},
    {"a caret under it: below the caret's line", QRect(1000, 150, 1, 18), QPoint(940, 176)},
    {"a caret within the margin of its edge", QRect(935, 100, 1, 18), QPoint(940, 126)},
    {"a line reaching the bottom: above it", QRect(1000, 200, 1, 600), QPoint(940, 72)},
    {"a caret line as tall as the screen: it stays", QRect(1000, 0, 1, 900), std::nullopt},
};

class IndicatorCaretTest : public ::testing::TestWithParam<CaretCase> {};

TEST_P(IndicatorCaretTest, MovesOffTheCaretsLine) {
    const auto& c = GetParam();
    // The visible area, not the frame, is passed, so the room below ends at y 900 and above at y
    // 25.
    EXPECT_EQ(StatusIndicatorWindowController::clearOfCaret(kSingle.visible, QPoint(940, 125), QSize(400, 120), c.caret),
              c.expected);
}

INSTANTIATE_TEST_SUITE_P(Carets, IndicatorCaretTest, ::testing::ValuesIn(kCarets),
                         [](const auto& info) { return test::rowName(info.param.name); });

struct SiteCase {
    const char* name;
    const char* url;
    std::optional<std::string> expected;
};

// Prints the address, the input a failing row turns on; the row's name still names the test.
void PrintTo(const SiteCase& c, std::ostream* os) { *os << c.url; }

// In these rows the label is the host's last two dot-separated parts, or its single part, with the
// first letter upper-cased; two parts keep the page's spelling after it (cD.ef gives CD.ef) while
// a single part is lower-cased (myHost gives Myhost). Ports, paths, queries and fragments are
// dropped, an IPv4 address is kept whole, and an address with no host gives none.
const SiteCase kSites[] = {
    {"two parts", "https://ab.cd.ef/path", "Cd.ef"},
    {"the page's own spelling", "https://ab.cD.ef", "CD.ef"},
    {"one part with a port", "http://intranet:8080/x?y=1", "Intranet"},
    {"one part capitalised", "http://myHost", "Myhost"},
    // Known wrong: the last two parts of a name under a country's second level ("co.uk") are
    // that level, not the site; right is "Cd.co.uk", which needs the public suffix list the
    // program does not carry.
    {"known wrong under a second level domain", "https://ab.cd.co.uk", "Co.uk"},
    // An address names no site by its last two numbers: it is shown whole.
    {"an IPv4 address", "http://192.168.0.10:3000", "192.168.0.10"},
    {"query and fragment", "https://mail.example.com/inbox?q=1#top", "Example.com"},
    {"a file", "file:///tmp/page.html", std::nullopt},
    {"not a url", "not a url", std::nullopt},
    {"empty", "", std::nullopt},
};

class SiteNameTest : public ::testing::TestWithParam<SiteCase> {};

TEST_P(SiteNameTest, LabelFromThePageAddress) {
    EXPECT_EQ(StatusIndicatorView::siteName(GetParam().url), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Sites, SiteNameTest, ::testing::ValuesIn(kSites),
                         [](const auto& info) { return test::rowName(info.param.name); });

// In these rows the result is true only when no setup, preferences or help window is open.
TEST(ActivationPolicyTest, OnlySetupPreferencesAndHelpKeepTheTaskBarEntry) {
    struct Case {
        bool setup, preferences, help, accessory;
    } cases[] = {
        {false, false, false, true},  // only a feedback window may be left: it does not count
        {true, false, false, false},
        {false, true, false, false},
        {false, false, true, false},
        {true, true, true, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ActivationPolicy::shouldReturnToAccessory(c.setup, c.preferences, c.help), c.accessory);
}

}  // namespace
}  // namespace zd
