/*
 * Tests the hotkey service, which keeps one optional recording hotkey preset in a Settings store
 * under "recordingHotkeyPreset" and posts a change carrying the old and new preset on an event
 * bus. The fixture records each posted pair and whether it arrived on the main thread. settle()
 * drains the main loop so queued posts are delivered before they are checked. Further tests cover
 * stored data that cannot be decoded, the text shown for a key combination, and the fn-key usage
 * value.
 */
#include "engine/hotkey_service.h"

#include <gtest/gtest.h>

#include "runtime/event_bus.h"
#include "support/main_loop_fixture.h"
#include "support/temp_dir.h"

namespace zd {
namespace {

using Preset = std::optional<HotkeyPreset>;

class HotkeyServiceTest : public test::MainLoopTest {
protected:
    void SetUp() override {
        MainLoopTest::SetUp();
        defaults = std::make_shared<Settings>(dir.path(), "hotkeys");
        service = std::make_shared<HotkeyService>(defaults, bus);
        // The token is kept so TearDown can remove the observer before the base fixture tears
        // down, since the lambda captures this.
        token = bus->observe(
            HotkeyService::recordingHotkeyDidChange, nullptr, [this](const HotkeyService::Change& change) {
                posted.emplace_back(change.oldPreset, change.newPreset);
                // Starts true and can only be cleared, so a single post off the main thread fails
                // the check.
                postedOnMain = postedOnMain && TaskQueue::isMainThread();
            });
    }
    void TearDown() override {
        bus->remove(token);
        MainLoopTest::TearDown();
    }
    void settle() { loop->runUntilIdle(); }

    test::TempDir dir;
    std::shared_ptr<EventBus> bus = std::make_shared<EventBus>();
    std::shared_ptr<Settings> defaults;
    std::shared_ptr<HotkeyService> service;
    EventBus::Token token;
    std::vector<std::pair<Preset, Preset>> posted;
    bool postedOnMain = true;
};

const HotkeyPreset kFnPreset{63, 0};
const HotkeyPreset kOptionSpace{49, 0x80000};

TEST_F(HotkeyServiceTest, StoresReadsBackAndAnnouncesEveryChange) {
    EXPECT_FALSE(service->getRecordingHotkeyPreset());
    service->setRecordingHotkeyPreset(kOptionSpace);
    EXPECT_EQ(service->getRecordingHotkeyPreset(), kOptionSpace);  // a read after a write sees it
    // Setting the same preset again and clearing an already empty value both still post, so the
    // second and fourth pairs have equal old and new values.
    service->setRecordingHotkeyPreset(kOptionSpace);
    service->clearRecordingHotkeyPreset();
    service->clearRecordingHotkeyPreset();
    settle();
    const std::vector<std::pair<Preset, Preset>> expected{
        {std::nullopt, kOptionSpace}, {kOptionSpace, kOptionSpace}, {kOptionSpace, std::nullopt}, {std::nullopt, std::nullopt}};
    EXPECT_EQ(posted, expected);
    EXPECT_TRUE(postedOnMain);
    // Clearing removes the key instead of writing an empty value.
    EXPECT_FALSE(defaults->contains("recordingHotkeyPreset"));
}

TEST_F(HotkeyServiceTest, StoredFormIsJsonAndUndecodableDataReadsAsNone) {
    service->setRecordingHotkeyPreset(kFnPreset);
    settle();
    auto data = defaults->data("recordingHotkeyPreset");
    ASSERT_TRUE(data);
    EXPECT_EQ(std::string(data->begin(), data->end()), R"({"keyCode":63,"modifiers":0})");
    // A string key code, text that is not JSON, and a key code too large for uint16_t must each
    // read back as no preset rather than fail.
    for (const std::string bad : {"{\"keyCode\":\"63\"}", "not json", "{\"keyCode\":70000,\"modifiers\":0}"}) {
        defaults->set("recordingHotkeyPreset", Settings::Value(Settings::Data(bad.begin(), bad.end())));
        EXPECT_FALSE(service->getRecordingHotkeyPreset()) << bad;
    }
}

TEST(HotkeyServiceText, RepresentationListsModifiersInFixedOrderThenTheKey) {
    struct Case {
        uint16_t keyCode;
        uint64_t modifiers;
        std::string text;
    };
    // The names of the PC keys: Option is Alt, Control is Ctrl, Command is Super, fn is Right Ctrl.
    for (const Case& c : {Case{63, 0, "Right Ctrl"}, Case{49, 0x80000, "Alt + Space"},
                          Case{36, 0x20000 | 0x40000, "Ctrl + Shift + Enter"},
                          Case{53, 0x100000 | 0x80000 | 0x40000 | 0x20000, "Ctrl + Shift + Alt + Super + Esc"},
                          Case{126, 0x800000 | 0x10000, "\u2191"},  // fn and caps lock add no name
                          Case{116, 0, "Page Up"}, Case{9, 0x100000, "Super + V"}, Case{1, 0, "S"}, Case{29, 0, "0"},
                          Case{96, 0, "?"}, Case{65535, 0, "?"}}) {
        // Modifiers come first in the fixed order Ctrl, Shift, Alt, Super, then the key; key codes
        // with no known name, such as 96 and 65535, read as "?".
        EXPECT_EQ(HotkeyService::getHotkeyRepresentation(HotkeyPreset(c.keyCode, c.modifiers)), c.text) << c.keyCode;
    }
}

TEST(HotkeyServiceText, FnKeyHasNoSystemActionOnLinux) {
    test::TempDir dir;
    HotkeyService service(std::make_shared<Settings>(dir.path(), "fn"), std::make_shared<EventBus>());
    // A fresh settings store reports 0 here.
    EXPECT_EQ(service.getCurrentFnKeyUsageSetting(), 0);
}

}  // namespace
}  // namespace zd
