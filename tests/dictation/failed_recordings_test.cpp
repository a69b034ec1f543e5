// The folder of kept recordings: a kept recording moves in under a new name, and the folder keeps
// only the newest few of its own files, none older than a week.
#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "dictation/failed_recordings.h"
#include "support/temp_dir.h"

namespace zd {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::set<std::string> namesIn(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

TEST(FailedRecordingsTest, KeepsTheNewestFewOfTheLastWeek) {
    test::TempDir dir;
    const fs::path folder = dir.path() / "data" / "failed-recordings";
    FailedRecordings recordings(folder);
    fs::create_directories(folder);
    const auto now = fs::file_time_type::clock::now();
    // Six earlier recordings, one of them eight days old, and a file that is not one of them.
    auto place = [&](const std::string& name, fs::file_time_type::duration age) {
        std::ofstream(folder / name) << name;
        fs::last_write_time(folder / name, now - age);
    };
    place("failed-recording_a.wav", 8 * 24h);
    for (int i = 1; i <= 5; ++i) place("failed-recording_" + std::to_string(i) + ".wav", std::chrono::hours(i));
    place("notes.txt", 30 * 24h);

    const fs::path recording = dir.path() / "recording_1.wav";
    std::ofstream(recording) << "words";
    auto kept = recordings.keep(recording);
    ASSERT_TRUE(kept) << kept.error();
    EXPECT_FALSE(fs::exists(recording));
    EXPECT_EQ(kept->parent_path(), folder);
    std::ifstream in(*kept);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "words");

    const auto names = namesIn(folder);
    EXPECT_EQ(names, (std::set<std::string>{kept->filename().string(), "failed-recording_1.wav",
                                            "failed-recording_2.wav", "failed-recording_3.wav",
                                            "failed-recording_4.wav", "notes.txt"}));

    // Two failures within the same second keep both. A transcript written beside the recording
    // moves with it.
    std::ofstream(recording) << "more words";
    ASSERT_TRUE(FailedRecordings::writeTranscript(recording, "more words, as text"));
    auto second = recordings.keep(recording);
    ASSERT_TRUE(second);
    EXPECT_NE(*second, *kept);
    EXPECT_TRUE(fs::exists(*kept));
    EXPECT_FALSE(fs::exists(FailedRecordings::transcriptOf(recording)));
    std::ifstream text(FailedRecordings::transcriptOf(*second));
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(text), {}), "more words, as text\n");
    EXPECT_EQ(namesIn(dir.path()), (std::set<std::string>{"data"}));  // no partial file behind
}

TEST(FailedRecordingsTest, PruneAloneRemovesWhatIsAWeekOld) {
    test::TempDir dir;
    FailedRecordings recordings(dir.path());
    std::ofstream(dir.path() / "failed-recording_old.wav") << "x";
    fs::last_write_time(dir.path() / "failed-recording_old.wav", fs::file_time_type::clock::now() - 7 * 24h - 1min);
    std::ofstream(dir.path() / "failed-recording_old.txt") << "its transcription goes with it";
    std::ofstream(dir.path() / "failed-recording_new.wav") << "x";
    std::ofstream(dir.path() / "failed-recording_new.txt") << "x";
    // A transcript's write cut short by the program's end goes; a file of another name stays.
    std::ofstream(dir.path() / "failed-recording_new.txt.Ab12Cd") << "x";
    std::ofstream(dir.path() / "notes.txt.Ab12Cd") << "x";
    recordings.prune();
    EXPECT_EQ(namesIn(dir.path()), (std::set<std::string>{"failed-recording_new.wav", "failed-recording_new.txt",
                                                          "notes.txt.Ab12Cd"}));
}

TEST(FailedRecordingsTest, AFailedMoveLeavesTheRecordingInPlace) {
    test::TempDir dir;
    std::ofstream(dir.path() / "blocker") << "a file where the folder should be";
    FailedRecordings recordings(dir.path() / "blocker" / "failed-recordings");
    const fs::path recording = dir.path() / "recording_1.wav";
    std::ofstream(recording) << "words";
    EXPECT_FALSE(recordings.keep(recording));
    EXPECT_TRUE(fs::exists(recording));
}

}  // namespace
}  // namespace zd
