// The volumes journal on disk: what the released program wrote loads as it was and is written back
// the same way, and a folder where the journal belongs does not stop it for good.
#include "platform/linux/audio/volume_restore_file.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "support/temp_dir.h"

namespace zd {
namespace {

namespace fs = std::filesystem;

// Byte for byte what the released program wrote for a recording that had silenced louder-than-
// normal, unequal speakers and raised a muted microphone.
constexpr const char* kReleasedJournal = R"({
  "pid": 4242,
  "devices": [
    {
      "kind": "sink",
      "name": "alsa_output.pci-0000_00_1f.3.analog-stereo",
      "volume": [
        85197,
        58982
      ],
      "muted": false,
      "applied": [
        0,
        0
      ]
    },
    {
      "kind": "source",
      "name": "alsa_input.usb-Mic-00.mono-fallback",
      "volume": [
        39322
      ],
      "muted": true,
      "applied": [
        65536
      ]
    }
  ]
}
)";

std::string contentsOf(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

pa_cvolume channels(std::initializer_list<pa_volume_t> values) {
    pa_cvolume volume{};
    for (pa_volume_t v : values) volume.values[volume.channels++] = v;
    return volume;
}

TEST(VolumeRestoreFile, AJournalOfTheReleasedProgramLoadsAndIsWrittenBackTheSame) {
    test::TempDir dir;
    const auto file = dir.write("volumes-to-restore.json", kReleasedJournal);
    const auto contents = VolumeRestoreFile(file).read();
    ASSERT_TRUE(contents);
    EXPECT_EQ(contents->pid, 4242);
    EXPECT_TRUE(contents->ignored.empty()) << testing::PrintToString(contents->ignored);
    const std::vector<VolumeRestoreFile::Device> expected{
        {.sink = true,
         .name = "alsa_output.pci-0000_00_1f.3.analog-stereo",
         .original = channels({85197, 58982}),
         .originalMuted = 0,
         .applied = channels({0, 0})},
        {.sink = false,
         .name = "alsa_input.usb-Mic-00.mono-fallback",
         .original = channels({39322}),
         .originalMuted = 1,
         .applied = channels({65536})},
    };
    EXPECT_TRUE(contents->devices == expected);

    ASSERT_TRUE(VolumeRestoreFile(file).write(*contents));
    EXPECT_EQ(contentsOf(file), kReleasedJournal);
}

// A folder of the journal's name (made by hand, or by a tool) is moved aside with what it holds,
// and the journal is written; only when it cannot be moved does the write fail, saying so.
TEST(VolumeRestoreFile, AFolderInTheJournalsPlaceIsMovedAsideNotInTheWayForGood) {
    test::TempDir dir;
    const auto file = dir / "volumes-to-restore.json";
    dir.write("volumes-to-restore.json/notes.txt", "the user's");
    VolumeRestoreFile journal(file);
    VolumeRestoreFile::Contents contents{.pid = 7, .devices = {{.sink = true,
                                                                 .name = "speakers",
                                                                 .original = channels({65536, 65536}),
                                                                 .originalMuted = 0,
                                                                 .applied = channels({0, 0})}}};
    // Nothing to note: the folder is left where it is.
    EXPECT_TRUE(journal.write(VolumeRestoreFile::Contents{}));
    EXPECT_TRUE(fs::is_directory(file));

    ASSERT_TRUE(journal.write(contents));
    EXPECT_TRUE(fs::is_regular_file(file));
    EXPECT_EQ(contentsOf(dir / "volumes-to-restore.json.folder" / "notes.txt"), "the user's");
    const auto read = journal.read();
    ASSERT_TRUE(read);
    EXPECT_EQ(read->devices.size(), 1u);

    // Every name it could be moved to is taken: the folder stays, and the write says why.
    fs::remove(file);
    fs::create_directory(file);
    for (int n = 2; n <= 100; ++n) fs::create_directory(dir / ("volumes-to-restore.json.folder-" + std::to_string(n)));
    const auto refused = journal.write(contents);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), VolumeRestoreFile::WriteError::folderInTheWay);
    EXPECT_TRUE(fs::is_directory(file));
}

}  // namespace
}  // namespace zd
