/*
 * Tests the free accessor functions over a Settings store kept in a temporary directory. Model
 * presets and the recording hotkey are stored as JSON bytes. Data that cannot be decoded reads as
 * empty while staying stored, and presets that cannot be encoded remove the key. The tests also
 * check Boolean defaults for unset keys, validation of the stored preferences tab, and resetAll
 * acting on the store installed with setShared.
 */
#include <gtest/gtest.h>

#include "foundation/settings_accessors.h"
#include "support/temp_dir.h"

namespace zd {
namespace {

// A preset with a download URL, so the round trip checks that the optional member survives.
ModelPreset samplePreset(const std::string& id) {
    return ModelPreset(id, Model("base", "multi", 148, false, "ggml-base.bin", "abc", 1, "http://x/m"), Language("de", "German"));
}

// Stores raw bytes as Data, which lets a test plant JSON that is malformed or of the wrong shape.
void storeText(Settings& d, const char* key, std::string_view text) {
    d.set(key, Settings::Data(text.begin(), text.end()));
}

class SettingsAccessorsTest : public ::testing::Test {
protected:
    test::TempDir dir;
    // Each test gets a new directory, so every test starts with an empty store.
    Settings defaults{dir.path(), "com.example.settings"};
};

TEST_F(SettingsAccessorsTest, ModelPresetsRoundTripAndBadDataReadsEmpty) {
    EXPECT_TRUE(modelPresets(defaults).empty());
    setModelPresets(defaults, {samplePreset("A"), samplePreset("B")});
    auto presets = modelPresets(defaults);
    ASSERT_EQ(presets.size(), 2u);
    EXPECT_EQ(presets[1].id(), "B");
    EXPECT_EQ(presets[0].model().downloadUrl(), "http://x/m");

    // Keys inside the data: the preset's own camel case, the model's snake case.
    auto data = defaults.data(SettingsKeys::modelPresets);
    std::string text(data->begin(), data->end());
    EXPECT_NE(text.find("\"language_support\""), std::string::npos);
    EXPECT_NE(text.find("\"language\":{\"id\":\"de\""), std::string::npos);

    // A lone object, an array holding an incomplete preset, and text that is not JSON all read as
    // an empty list.
    for (const char* bad : {"{\"id\":\"A\"}", "[{\"id\":\"A\"}]", "not json"}) {
        storeText(defaults, SettingsKeys::modelPresets, bad);
        EXPECT_TRUE(modelPresets(defaults).empty()) << bad;
        // A failed read leaves the stored data in place.
        EXPECT_TRUE(defaults.contains(SettingsKeys::modelPresets)) << "the stored data stays";
    }
    // A value of the wrong kind, text instead of data, also reads as empty.
    defaults.set(SettingsKeys::modelPresets, "a text, not data");
    EXPECT_TRUE(modelPresets(defaults).empty());
}

// When encoding fails, the previously stored presets are removed rather than kept.
TEST_F(SettingsAccessorsTest, UnencodablePresetsRemoveTheKey) {
    setModelPresets(defaults, {samplePreset("A")});
    auto broken = ModelPreset("B", samplePreset("B").model(), Language("xx", std::string("\xff\xfe", 2)));
    // The language name is invalid UTF-8, so encoding the list fails.
    setModelPresets(defaults, {broken});
    EXPECT_FALSE(defaults.contains(SettingsKeys::modelPresets));
}

TEST_F(SettingsAccessorsTest, RecordingHotkeyPreset) {
    // An unset key reads as no hotkey.
    EXPECT_FALSE(recordingHotkeyPreset(defaults).has_value());
    setRecordingHotkeyPreset(defaults, HotkeyPreset(49, 0x80000));
    EXPECT_EQ(recordingHotkeyPreset(defaults), HotkeyPreset(49, 0x80000));
    // Passing no preset removes the key instead of storing a null.
    setRecordingHotkeyPreset(defaults, std::nullopt);
    EXPECT_FALSE(recordingHotkeyPreset(defaults).has_value());
    EXPECT_FALSE(defaults.contains(SettingsKeys::recordingHotkeyPreset));
    // Stored data without modifiers fails to decode and reads as no hotkey.
    storeText(defaults, SettingsKeys::recordingHotkeyPreset, "{\"keyCode\":49}");
    EXPECT_FALSE(recordingHotkeyPreset(defaults).has_value());
}

// With nothing stored, three switches read true and first-run completion reads false.
TEST_F(SettingsAccessorsTest, BooleanDefaults) {
    EXPECT_TRUE(muteOutputDuringRecording(defaults));
    EXPECT_TRUE(boostMicDuringRecording(defaults));
    EXPECT_TRUE(launchAtLogin(defaults));
    EXPECT_FALSE(hasCompletedFirstRun(defaults));

    // Explicitly stored false values must override the true defaults.
    defaults.set(SettingsKeys::muteOutputDuringRecording, false);
    defaults.set(SettingsKeys::boostMicDuringRecording, 0);  // the store's Boolean reading of a number
    setLaunchAtLogin(defaults, false);
    setHasCompletedFirstRun(defaults, true);
    EXPECT_FALSE(muteOutputDuringRecording(defaults));
    EXPECT_FALSE(boostMicDuringRecording(defaults));
    EXPECT_FALSE(launchAtLogin(defaults));
    EXPECT_TRUE(hasCompletedFirstRun(defaults));
}

TEST_F(SettingsAccessorsTest, LastSelectedPreferencesTab) {
    EXPECT_FALSE(lastSelectedPreferencesTab(defaults).has_value());
    struct Case {
        Settings::Value stored;
        std::optional<PreferencesTab> tab;
    };
    // 7 and -1 are outside the tab range and read as no tab.
    const std::vector<Case> cases = {
        {std::int64_t{2}, PreferencesTab::sound}, {std::int64_t{0}, PreferencesTab::general},
        {std::int64_t{7}, std::nullopt},          {std::int64_t{-1}, std::nullopt},
        {std::string("3"), PreferencesTab::account},  // the store's integer reading of text
    };
    // All cases share one key, and each set overwrites the previous value.
    for (const auto& c : cases) {
        defaults.set(SettingsKeys::lastSelectedPreferencesTab, c.stored);
        EXPECT_EQ(lastSelectedPreferencesTab(defaults), c.tab);
    }
}

TEST_F(SettingsAccessorsTest, ResetAllWipesTheStandardDomain) {
    // setShared installs this store as the one resetAll acts on.
    auto standard = std::make_shared<Settings>(dir.path(), "com.example.standard");
    Settings::setShared(standard);
    setLaunchAtLogin(*standard, false);
    setHasCompletedFirstRun(*standard, true);
    // resetAll clears the stored values, so later reads return the defaults.
    Settings::resetAll();
    EXPECT_TRUE(launchAtLogin(*standard));
    EXPECT_FALSE(hasCompletedFirstRun(*standard));
    // Besides clearing values, resetAll deletes the store's backing file.
    EXPECT_FALSE(std::filesystem::exists(standard->filePath()));
    // Uninstalling the shared store keeps it from leaking into later tests.
    Settings::setShared(nullptr);
}

}  // namespace
}  // namespace zd
