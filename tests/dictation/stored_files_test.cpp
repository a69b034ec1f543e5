// The files the program keeps between runs, as this build wrote them (tests/fixtures/stored and its
// README): each loads with the program's own reader and holds what was written. A change that can
// no longer read what users already have on disk fails here.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "dictation/failed_recordings.h"
#include "engine/wav_layout.h"
#include "foundation/settings_accessors.h"
#include "platform/app_resources.h"
#include "platform/linux/audio/volume_restore_file.h"
#include "platform/settings.h"
#include "standin_store.h"
#include "support/each_row.h"
#include "support/temp_dir.h"

namespace zd {
namespace {

namespace fs = std::filesystem;

// The fixtures are read from the source tree, not the build tree. Each check reads only a copy, so
// readers that rewrite what they read leave the fixtures as they were for the next run.
const fs::path kStored = fs::path(ZD_TEST_SOURCE_DIR) / "fixtures" / "stored";

// A copy to read from: some readers tidy what they read (the journal forgets what was told).
fs::path copyOf(const test::TempDir& dir, const std::string& part) {
    // No overwrite option is given, so copying onto an existing path would fail. Each row has a
    // fresh TempDir, so every part is copied once into an empty place.
    fs::copy(kStored / part, dir / part, fs::copy_options::recursive);
    return dir / part;
}

std::vector<unsigned char> bytesOf(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    // A file that cannot be opened yields an empty vector rather than an error, so the WAV checks
    // below catch it.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// One row of the table: a name for the report, and a check that gets the row's own temporary
// directory to copy into.
struct StoredFile {
    const char* name;
    void (*check)(const test::TempDir&);
};

void settingsFile(const test::TempDir& dir) {
    const std::string id = AppResources::kApplicationId;
    // The original is checked first, before any copy, so a fixture named after a different
    // application id fails here.
    ASSERT_TRUE(fs::is_regular_file(kStored / "settings" / (id + ".json")));
    Settings settings(copyOf(dir, "settings"), id);
    // Nothing handed back means the reader took the file as it was written, without setting it
    // aside as damaged.
    EXPECT_FALSE(settings.takeDamagedFile());
    const auto presets = modelPresets(settings);
    ASSERT_EQ(presets.size(), 1u);
    EXPECT_EQ(presets[0].id(), "preset-fr");
    EXPECT_EQ(presets[0].language().id(), "fr");
    EXPECT_EQ(presets[0].language().name(), "French");
    EXPECT_EQ(presets[0].model().file(), "ggml-base.bin");
    EXPECT_EQ(presets[0].model().name(), "Base");
    EXPECT_EQ(presets[0].model().size(), 147951465);
    EXPECT_EQ(presets[0].model().hash(), std::string(64, 'a'));
    EXPECT_EQ(presets[0].model().order(), 2);
    EXPECT_EQ(presets[0].model().downloadUrl(), "https://models.example/ggml-base.bin");
    EXPECT_EQ(settings.string(SettingsKeys::selectedModelPresetId), "preset-fr");
    EXPECT_EQ(recordingHotkeyPreset(settings), HotkeyPreset(49, 0x80000));
    EXPECT_FALSE(muteOutputDuringRecording(settings));
    EXPECT_TRUE(boostMicDuringRecording(settings));
    // Checking both presence and value tells a stored false apart from a key that is absent.
    EXPECT_TRUE(settings.contains(SettingsKeys::useDefaultMic));
    EXPECT_FALSE(settings.boolean(SettingsKeys::useDefaultMic));
    EXPECT_EQ(settings.string(SettingsKeys::selectedMicrophoneID), "alsa_input.usb-Mic-00.mono-fallback");
    EXPECT_EQ(lastSelectedPreferencesTab(settings), PreferencesTab::sound);
    EXPECT_TRUE(launchAtLogin(settings));
    EXPECT_TRUE(hasCompletedFirstRun(settings));
}

void failedRecordings(const test::TempDir& dir) {
    const fs::path folder = copyOf(dir, "failed-recordings");
    const fs::path told = folder / "failed-recording_2026-12-12_18-40-05.wav";
    const fs::path untold = folder / "failed-recording_2026-12-12_18-42-05.wav";
    FailedRecordings kept(folder);
    // The journal names the one kept at an end and not yet told; the other was told when kept.
    EXPECT_EQ(kept.unfinishedToTell(), std::vector<fs::path>{untold});
    std::ifstream transcript(kept.transcriptBeside(told));
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(transcript), {}), "Bonjour à tous\n");
    // A recording with no transcript beside it gives an empty path rather than a guessed name.
    EXPECT_EQ(kept.transcriptBeside(untold), fs::path());
    // Each frame is two bytes here, so the declared data sizes are 3200 and 1600 bytes.
    for (const auto& [recording, frames] : {std::pair{told, 1600u}, std::pair{untold, 800u}}) {
        const auto bytes = bytesOf(recording);
        const auto layout = WavLayout::read(bytes);
        ASSERT_TRUE(layout) << recording;
        EXPECT_TRUE(layout->isSpeechPcm()) << recording;
        EXPECT_EQ(layout->declaredDataSize, frames * 2) << recording;
        // The data runs exactly to the end of the file, with nothing after it.
        EXPECT_EQ(layout->dataOffset + layout->declaredDataSize, bytes.size()) << recording;
    }
    // Both stay: a prune counts them among the newest few.
    kept.prune();
    EXPECT_TRUE(fs::exists(told));
    EXPECT_TRUE(fs::exists(untold));
}

void volumesJournal(const test::TempDir& dir) {
    // The journal is read from a copy, because reading it may tidy it.
    const auto contents = VolumeRestoreFile(copyOf(dir, "volumes") / "volumes-to-restore.json").read();
    ASSERT_TRUE(contents);
    EXPECT_EQ(contents->pid, 4242);
    EXPECT_TRUE(contents->ignored.empty());
    EXPECT_FALSE(contents->pastTheBound);
    ASSERT_EQ(contents->devices.size(), 2u);
    // Devices keep the journal's order: the output device first, then the input device.
    const auto& speakers = contents->devices[0];
    EXPECT_TRUE(speakers.sink);
    EXPECT_EQ(speakers.name, "alsa_output.pci-0000_00_1f.3.analog-stereo");
    ASSERT_EQ(speakers.original.channels, 2);
    EXPECT_EQ(speakers.original.values[0], 85197u);
    EXPECT_EQ(speakers.original.values[1], 58982u);
    EXPECT_EQ(speakers.originalMuted, 0);
    ASSERT_EQ(speakers.applied.channels, 2);
    EXPECT_EQ(speakers.applied.values[0], 0u);
    const auto& microphone = contents->devices[1];
    EXPECT_FALSE(microphone.sink);
    EXPECT_EQ(microphone.name, "alsa_input.usb-Mic-00.mono-fallback");
    ASSERT_EQ(microphone.original.channels, 1);
    EXPECT_EQ(microphone.original.values[0], 39322u);
    EXPECT_EQ(microphone.originalMuted, 1);
    ASSERT_EQ(microphone.applied.channels, 1);
    EXPECT_EQ(microphone.applied.values[0], 65536u);
}

void standinAccounts(const test::TempDir& dir) {
    // On failure, load gives an error text, which is printed with the assertion.
    const auto state = standin::StandinStore(copyOf(dir, "standin") / "accounts.json").load();
    ASSERT_TRUE(state) << state.error();
    ASSERT_EQ(state->accounts.size(), 2u);
    // Accounts are keyed by email. at() throws for a missing key, which fails the row.
    const auto& ada = state->accounts.at("ada@example.org");
    EXPECT_EQ(ada.firstName, "Ada");
    EXPECT_EQ(ada.lastName, "Lovelace");
    EXPECT_EQ(ada.email, "ada@example.org");
    const auto& anonymous = state->accounts.at("anon@example.org");
    // Names absent from the file load as empty optionals, not as empty strings.
    EXPECT_FALSE(anonymous.firstName);
    EXPECT_FALSE(anonymous.lastName);
    // Tokens are stored under tokenKey of the token rather than the token itself, so lookups must
    // go through the same function.
    EXPECT_EQ(state->refreshTokens.at(standin::tokenKey("refresh-ada")), "ada@example.org");
    const auto& [email, expiry] = state->apiTokens.at(standin::tokenKey("api-ada"));
    EXPECT_EQ(email, "ada@example.org");
    // The expiry compares as whole days since the epoch.
    EXPECT_EQ(expiry, std::chrono::sys_days(std::chrono::year(2099) / 1 / 1));
}

TEST(StoredFilesTest, EachFileOfAnEarlierRunLoadsWithWhatItHeld) {
    const StoredFile files[] = {
        {"the settings store", settingsFile},
        {"the failed recordings with their transcript and journal", failedRecordings},
        {"the volumes journal", volumesJournal},
        {"the stand-in's accounts", standinAccounts},
    };
    // Each row builds its own TempDir inside the row, so copies from one check never meet
    // another's, and a failed row does not stop the others.
    for (const auto& file : files) test::row(file.name, [&] {
        test::TempDir dir;
        file.check(dir);
    });
}

}  // namespace
}  // namespace zd
