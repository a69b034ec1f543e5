// The folder of kept recordings: a kept recording moves in under a new name, and the folder keeps
// only the newest few of its own files, whatever their age.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <fstream>
#include <functional>
#include <memory>
#include <set>

#include "dictation/failed_recordings.h"
#include "support/fake_logger.h"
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

TEST(FailedRecordingsTest, KeepsTheNewestFew) {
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
    ASSERT_TRUE(recordings.writeTranscript(recording, "more words, as text"));
    auto second = recordings.keep(recording);
    ASSERT_TRUE(second);
    EXPECT_NE(*second, *kept);
    EXPECT_TRUE(fs::exists(*kept));
    EXPECT_FALSE(fs::exists(FailedRecordings::transcriptOf(recording)));
    std::ifstream text(FailedRecordings::transcriptOf(*second));
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(text), {}), "more words, as text\n");
    EXPECT_EQ(namesIn(dir.path()), (std::set<std::string>{"data"}));  // no partial file behind
}

TEST(FailedRecordingsTest, PruneAloneKeepsTheNewestFewWhateverTheirAge) {
    test::TempDir dir;
    FailedRecordings recordings(dir.path());
    std::ofstream(dir.path() / "failed-recording_old.wav") << "x";
    fs::last_write_time(dir.path() / "failed-recording_old.wav", fs::file_time_type::clock::now() - 30 * 24h);
    std::ofstream(dir.path() / "failed-recording_old.txt") << "its transcription stays with it";
    std::ofstream(dir.path() / "failed-recording_new.wav") << "x";
    std::ofstream(dir.path() / "failed-recording_new.txt") << "x";
    // A transcript's write cut short by the program's end goes; a file of another name stays.
    std::ofstream(dir.path() / "failed-recording_new.txt.Ab12Cd") << "x";
    std::ofstream(dir.path() / "notes.txt.Ab12Cd") << "x";
    recordings.prune();
    EXPECT_EQ(namesIn(dir.path()), (std::set<std::string>{"failed-recording_old.wav", "failed-recording_old.txt",
                                                          "failed-recording_new.wav", "failed-recording_new.txt",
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

// ---------------------------------------------------------------------------------------------
// What could lose a kept recording or its text: the clock, links, taken names, a failed write,
// and an end between the steps of the start-up pickup.

using Clock = FailedRecordings::Clock;

// A data folder with its folder of kept recordings, a wall clock the case sets, and the log.
struct Bench {
    test::TempDir dir;
    fs::path data = dir.path() / "data";
    fs::path folder = data / "failed-recordings";
    std::shared_ptr<test::FakeLogger> logger = std::make_shared<test::FakeLogger>();
    Clock::time_point now = Clock::now();
    std::unique_ptr<FailedRecordings> recordings;

    Bench() { fs::create_directories(data); }
    // A start of the program: a new instance over the same folder.
    FailedRecordings& start() {
        recordings = std::make_unique<FailedRecordings>(folder, logger, [this] { return now; });
        return *recordings;
    }
    fs::path write(const fs::path& path, const std::string& contents, std::optional<Clock::time_point> modified = {}) {
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary | std::ios::trunc) << contents;
        if (modified) fs::last_write_time(path, fs::file_time_type::clock::from_sys(*modified));
        return path;
    }
    // Earlier kept recordings, the newest first, each a day older than the one before it from `newest`.
    void earlier(int count, Clock::time_point newest) {
        for (int i = 0; i < count; ++i)
            write(folder / ("failed-recording_earlier-" + std::to_string(i) + ".wav"), "earlier " + std::to_string(i),
                  newest - std::chrono::hours(24) * i / 8);
    }
    static std::string read(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    std::set<std::string> kept() const {
        std::set<std::string> names;
        for (const auto& name : namesIn(folder))
            if (name.ends_with(".wav")) names.insert(name);
        return names;
    }
    void journal(const std::string& text) { write(folder / "unfinished-kept", text); }
};

// The size a process may give a file, lowered for one call: writes past it fail (EFBIG), as on
// a full disk, while renames still work.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        previous_ = std::signal(SIGXFSZ, SIG_IGN);
        const rlimit lowered{bytes, saved_.rlim_max};
        ::setrlimit(RLIMIT_FSIZE, &lowered);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, previous_);
    }

private:
    rlimit saved_{};
    void (*previous_)(int) = nullptr;
};

struct KeepingCase {
    const char* name;
    std::function<void(Bench&)> run;
};

const KeepingCase kKeepingCases[] = {
    {"ClockSetBack",
     [](Bench& b) {
         // Five kept while the clock was a day ahead: the one kept now is the newest all the same,
         // in the call that keeps it and at the next start.
         b.earlier(5, b.now + 24h);
         auto kept = b.start().keep(b.write(b.data / "recording_1.wav", "words"));
         ASSERT_TRUE(kept) << kept.error();
         EXPECT_EQ(Bench::read(*kept), "words");
         EXPECT_EQ(b.kept().size(), FailedRecordings::kKeptCount);
         b.start().prune();
         EXPECT_TRUE(fs::exists(*kept));
         EXPECT_FALSE(fs::exists(b.folder / "failed-recording_earlier-4.wav"));  // the oldest of the earlier
         EXPECT_EQ(b.kept().size(), FailedRecordings::kKeptCount);
     }},
    {"ClockForward",
     [](Bench& b) {
         // Recordings kept and told, one kept at the end and not told yet, then starts with the
         // clock eight days ahead and more: all five stay, before and after they are told. Only
         // a sixth, newer one takes the oldest's place.
         b.earlier(3, b.now - 1h);
         auto unfinished = b.start().keepUnfinished(b.write(b.data / "recording_1.wav", "unfinished"));
         ASSERT_TRUE(unfinished) << unfinished.error();
         b.now += std::chrono::days(8);
         auto kept = b.start().keep(b.write(b.data / "recording_2.wav", "words"));
         ASSERT_TRUE(kept) << kept.error();
         b.recordings->prune();
         const std::set<std::string> five = b.kept();
         EXPECT_EQ(five.size(), FailedRecordings::kKeptCount);
         EXPECT_TRUE(five.contains(kept->filename().string()) && five.contains(unfinished->filename().string()));
         EXPECT_EQ(b.recordings->unfinishedToTell(), std::vector{*unfinished});
         b.recordings->markTold({*unfinished});
         b.now += std::chrono::days(30);
         b.start().prune();
         EXPECT_EQ(b.kept(), five);
         auto sixth = b.recordings->keep(b.write(b.data / "recording_3.wav", "more words"));
         ASSERT_TRUE(sixth) << sixth.error();
         EXPECT_EQ(b.kept().size(), FailedRecordings::kKeptCount);
         EXPECT_FALSE(fs::exists(b.folder / "failed-recording_earlier-2.wav"));  // the oldest
         EXPECT_TRUE(fs::exists(*unfinished) && fs::exists(*kept));
     }},
    {"SymlinkedFolder",
     [](Bench& b) {
         // The folder replaced by a link: its target is neither pruned nor written to.
         const fs::path elsewhere = b.dir.path() / "elsewhere";
         for (int i = 0; i < 8; ++i)
             b.write(elsewhere / ("failed-recording_" + std::to_string(i) + ".wav"), "x", b.now - std::chrono::days(30));
         fs::create_directory_symlink(elsewhere, b.folder);
         auto& recordings = b.start();
         recordings.prune();
         EXPECT_EQ(namesIn(elsewhere).size(), 8u);
         const fs::path recording = b.write(b.data / "recording_1.wav", "words");
         EXPECT_FALSE(recordings.keep(recording));
         EXPECT_FALSE(recordings.keepUnfinished(recording));
         EXPECT_EQ(Bench::read(recording), "words");
         EXPECT_EQ(namesIn(elsewhere).size(), 8u);
         EXPECT_TRUE(b.logger->containsPrefix("Could not prune the failed recordings: "));
     }},
    {"SymlinkedEntry",
     [](Bench& b) {
         // Links among the kept recordings, one under the name the next keep would take, and one
         // old enough to prune: neither is followed, counted or removed.
         const fs::path outside = b.write(b.dir.path() / "outside.wav", "not a recording");
         const fs::path outsideText = b.write(b.dir.path() / "outside.txt", "not a transcript");
         fs::create_directories(b.folder);
         fs::create_symlink(outside, b.folder / "failed-recording_old.wav");
         fs::create_symlink(outsideText, b.folder / "failed-recording_old.txt");
         auto probe = b.start().keep(b.write(b.data / "probe.wav", "probe"));
         ASSERT_TRUE(probe);
         const std::string next = probe->filename().string();  // the name for this second
         fs::remove(*probe);
         fs::create_symlink(outside, b.folder / next);
         b.earlier(5, b.now - 1h);
         auto kept = b.recordings->keep(b.write(b.data / "recording_1.wav", "words"), "the words");
         ASSERT_TRUE(kept) << kept.error();
         EXPECT_NE(kept->filename().string(), next);
         EXPECT_EQ(Bench::read(*kept), "words");
         EXPECT_EQ(Bench::read(FailedRecordings::transcriptOf(*kept)), "the words\n");
         b.now += std::chrono::days(14);
         b.recordings->prune();
         EXPECT_EQ(Bench::read(outside), "not a recording");
         EXPECT_EQ(Bench::read(outsideText), "not a transcript");
         EXPECT_TRUE(fs::is_symlink(b.folder / next));
         EXPECT_TRUE(fs::is_symlink(b.folder / "failed-recording_old.wav"));
         EXPECT_TRUE(fs::is_symlink(b.folder / "failed-recording_old.txt"));
     }},
    {"HundredStampedNames",
     [](Bench& b) {
         // Every stamped name of this second taken up to "-100", the later ones newer: the new
         // recording takes a free name and no earlier one is written over.
         auto probe = b.start().keep(b.write(b.data / "probe.wav", "probe"));
         ASSERT_TRUE(probe);
         const std::string stem = probe->stem().string();
         fs::remove(*probe);
         for (int i = 0; i < 100; ++i)
             b.write(b.folder / (stem + (i ? "-" + std::to_string(i + 1) : "") + ".wav"), "earlier " + std::to_string(i),
                     b.now - std::chrono::minutes(100 - i));
         auto kept = b.recordings->keep(b.write(b.data / "recording_1.wav", "words"));
         ASSERT_TRUE(kept) << kept.error();
         EXPECT_EQ(kept->filename().string(), stem + "-101.wav");
         EXPECT_EQ(Bench::read(*kept), "words");
         for (int i = 96; i < 100; ++i)
             EXPECT_EQ(Bench::read(b.folder / (stem + "-" + std::to_string(i + 1) + ".wav")), "earlier " + std::to_string(i));
         EXPECT_EQ(b.kept().size(), FailedRecordings::kKeptCount);
     }},
    {"FailedTranscriptWrite",
     [](Bench& b) {
         // The transcript cannot be written (writes fail as on a full disk): the copy written
         // beside the recording earlier goes with it instead of being removed, and the log says so.
         const fs::path recording = b.write(b.data / "recording_1.wav", "words");
         b.write(FailedRecordings::transcriptOf(recording), "the words\n");
         auto& recordings = b.start();
         std::expected<fs::path, std::string> kept;
         {
             FileSizeLimit limit(4);
             kept = recordings.keep(recording, "the words, and the rest of them");
         }
         ASSERT_TRUE(kept) << kept.error();
         EXPECT_EQ(Bench::read(FailedRecordings::transcriptOf(*kept)), "the words\n");
         EXPECT_FALSE(fs::exists(FailedRecordings::transcriptOf(recording)));
         EXPECT_TRUE(b.logger->containsPrefix("Could not write the transcript of the kept recording " + kept->string()));
         EXPECT_EQ(namesIn(b.folder), (std::set{kept->filename().string(),
                                                 FailedRecordings::transcriptOf(*kept).filename().string()}));
     }},
    {"KilledBeforeTheMove",
     [](Bench& b) {
         // The journal names the move, which never happened: nothing to tell, and the recording is
         // where the pickup finds it again.
         const fs::path recording = b.write(b.data / "recording_1.wav", "words");
         b.write(FailedRecordings::transcriptOf(recording), "the words\n");
         b.journal("moving\t" + recording.string() + "\tfailed-recording_2026-01-01_00-00-00.wav\n");
         auto& recordings = b.start();
         EXPECT_TRUE(recordings.unfinishedToTell().empty());
         auto kept = recordings.keepUnfinished(recording);
         ASSERT_TRUE(kept) << kept.error();
         EXPECT_EQ(Bench::read(FailedRecordings::transcriptOf(*kept)), "the words\n");
         EXPECT_EQ(recordings.unfinishedToTell(), std::vector{*kept});
         recordings.markTold({*kept});
         EXPECT_TRUE(b.start().unfinishedToTell().empty());
         EXPECT_FALSE(fs::exists(b.folder / "unfinished-kept"));
     }},
    {"KilledBetweenRecordingAndTranscript",
     [](Bench& b) {
         // The recording moved in, its transcript still in the data folder: it joins the recording
         // and both are told.
         const fs::path recording = b.data / "recording_1.wav";
         const std::string name = "failed-recording_2026-01-01_00-00-00.wav";
         b.write(b.folder / name, "words", b.now);
         b.write(FailedRecordings::transcriptOf(recording), "the words\n");
         b.journal("moving\t" + recording.string() + "\t" + name + "\n");
         EXPECT_EQ(b.start().unfinishedToTell(), std::vector{b.folder / name});
         EXPECT_EQ(Bench::read(FailedRecordings::transcriptOf(b.folder / name)), "the words\n");
         EXPECT_EQ(namesIn(b.data), (std::set<std::string>{"failed-recordings"}));
         // Told once the telling says so, not before.
         EXPECT_EQ(b.start().unfinishedToTell(), std::vector{b.folder / name});
         b.recordings->markTold({b.folder / name});
         EXPECT_TRUE(b.start().unfinishedToTell().empty());
     }},
    {"KilledBeforeTelling",
     [](Bench& b) {
         // Kept, not told: told at the next start, and spared by the prune until then although
         // five newer ones are there.
         const std::string name = "failed-recording_2026-01-01_00-00-00.wav";
         b.write(b.folder / name, "words", b.now - 48h);
         b.journal("kept\t" + name + "\n");
         b.earlier(5, b.now - 1h);
         auto& recordings = b.start();
         recordings.prune();
         EXPECT_EQ(recordings.unfinishedToTell(), std::vector{b.folder / name});
         recordings.markTold({b.folder / name});
         recordings.prune();
         EXPECT_FALSE(fs::exists(b.folder / name));
     }},
    {"KilledWritingTheJournal",
     [](Bench& b) {
         // A journal write cut short leaves its temporary file: the journal stands, the leftover goes.
         const std::string name = "failed-recording_2026-01-01_00-00-00.wav";
         b.write(b.folder / name, "words", b.now);
         b.journal("kept\t" + name + "\n");
         b.write(b.folder / "unfinished-kept.Xy12Zw", "kept\tfailed-rec");
         auto& recordings = b.start();
         recordings.prune();
         EXPECT_EQ(namesIn(b.folder), (std::set<std::string>{name, "unfinished-kept"}));
         EXPECT_EQ(recordings.unfinishedToTell(), std::vector{b.folder / name});
     }},
    {"KeptAtTheEnd",
     [](Bench& b) {
         // The recorder's keep at the program's end is told as kept at the end, once.
         auto kept = b.start().keepUnfinished(b.write(b.data / "tempRecording-1.wav", "words"));
         ASSERT_TRUE(kept) << kept.error();
         b.recordings->noteInterrupted({*kept});
         auto& next = b.start();
         EXPECT_TRUE(next.unfinishedToTell().empty());
         EXPECT_EQ(next.takeInterrupted(), std::vector{*kept});
     }},
};

class FailedRecordingsKeepingTest : public ::testing::TestWithParam<KeepingCase> {};

TEST_P(FailedRecordingsKeepingTest, KeepsTheWordsAndTellsOfThem) {
    Bench bench;
    GetParam().run(bench);
    // Nothing of a write is ever left behind.
    for (const auto& name : namesIn(bench.folder)) EXPECT_FALSE(name.find(".wav.") != std::string::npos) << name;
}

INSTANTIATE_TEST_SUITE_P(Cases, FailedRecordingsKeepingTest, ::testing::ValuesIn(kKeepingCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zd
