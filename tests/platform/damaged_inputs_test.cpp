// Files and answers the program does not control, damaged or hostile: each reads as empty or is
// left out, says what it left out, and never ends the program (a JSON type exception, a stream
// that throws on a folder, a configuration that grows without end).
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/linux/audio/pulse_audio_volumes.h"
#include "platform/linux/wayland/kwin_workspace.h"
#include "platform/linux/wayland/sway_config_bindings.h"
#include "platform/linux/wayland/sway_ipc.h"
#include "platform/linux/wayland/sway_key_event_source.h"
#include "platform/linux/wayland/sway_workspace.h"
#include "platform/linux/audio/volume_restore_file.h"
#include "support/row_name.h"
#include "support/temp_dir.h"
#include "support/session_backends.h"

namespace zd {
namespace {

// True when any line contains part as a substring, so notes are matched by a fragment and the
// wording around it may vary. An empty list never matches.
bool mentions(const std::vector<std::string>& lines, const std::string& part) {
    return std::ranges::any_of(lines, [&](const std::string& line) { return line.find(part) != std::string::npos; });
}

// A well-formed sink entry that rows splice in, to show that good devices survive beside damaged
// ones.
const std::string kGoodEntry =
    R"({"kind":"sink","name":"speakers","volume":[65536,65536],"muted":false,"applied":[0,0]})";

// One journal text, the number of devices read() must keep from it, and a fragment that one of its
// notes must contain.
struct JournalCase {
    const char* name;
    std::string text;
    size_t devices;
    std::string ignored;  // a part of the note, empty for none
};

// gtest prints a failing parameter through this, so a row shows its name rather than its raw text.
void PrintTo(const JournalCase& c, std::ostream* os) { *os << c.name; }

// A bad pid is noted but the devices are kept, and a bad entry is dropped on its own. Text that is
// not an object keeps nothing. So does a journal that is too long: 70000 padding characters put
// the last row past 64 KiB (65536 bytes), and even its good entry is lost.
const JournalCase kJournals[] = {
    {"a kind that is a number", R"({"devices":[{"kind":1}]})", 0, "device entry 1"},
    {"a name that is a list", R"({"devices":[{"kind":"sink","name":[],"volume":[1],"applied":[1]}]})", 0, "entry 1"},
    {"muted that is text", R"({"devices":[{"kind":"sink","name":"s","volume":[1],"muted":"yes","applied":[1]}]})", 0,
     "entry 1"},
    {"a volume above the top", R"({"devices":[{"kind":"sink","name":"s","volume":[9e99],"applied":[1]}]})", 0,
     "entry 1"},
    {"a pid that is text", R"({"pid":"12","devices":[)" + kGoodEntry + "]}", 1, "process id"},
    {"a pid past the range", R"({"pid":99999999999999,"devices":[)" + kGoodEntry + "]}", 1, "process id"},
    {"devices that are an object", R"({"devices":{"kind":"sink"}})", 0, "not a list"},
    {"a list at the top", "[1,2]", 0, "not a JSON object"},
    {"cut short", R"({"devices":[{"kind":"si)", 0, "not a JSON object"},
    {"a good entry among damaged ones", R"({"devices":[7,)" + kGoodEntry + R"(,{"kind":null}]})", 1, "entry 3"},
    {"whole", R"({"pid":1,"devices":[)" + kGoodEntry + "]}", 1, ""},
    // Past what any run writes: not used, whatever it holds.
    {"more devices than a run notes",
     [] {
         // Starts with one entry, and the loop adds 32 more, for 33 in all, which is past the
         // limit, so none are kept.
         std::string text = R"({"pid":1,"devices":[)" + kGoodEntry;
         for (int i = 1; i < 33; ++i) text += "," + kGoodEntry;
         return text + "]}";
     }(),
     0, "lists 33 devices"},
    {"larger than a run writes", R"({"pid":1,"devices":[)" + kGoodEntry + R"(],"padding":")" + std::string(70000, 'x') + "\"}",
     0, "larger than 64 KiB"},
};

class VolumesJournalTest : public ::testing::TestWithParam<JournalCase> {};

TEST_P(VolumesJournalTest, ReadsWhatItCanAndNamesTheRest) {
    const auto& c = GetParam();
    test::TempDir dir;
    const auto file = dir.write("volumes-to-restore.json", c.text);
    // read() succeeds on every row; the damage shows only in the device count and the notes.
    const auto contents = VolumeRestoreFile(file).read();
    ASSERT_TRUE(contents);
    EXPECT_EQ(contents->devices.size(), c.devices);
    const auto& notes = contents->ignored;
    // A whole journal must produce no notes at all.
    EXPECT_TRUE(c.ignored.empty() ? notes.empty() : mentions(notes, c.ignored)) << testing::PrintToString(notes);
}

// rowName turns each case's name into the test's name.
INSTANTIATE_TEST_SUITE_P(Journals, VolumesJournalTest, ::testing::ValuesIn(kJournals),
                         [](const auto& info) { return test::rowName(info.param.name); });

TEST(DamagedInputsTest, AFolderInPlaceOfTheVolumesJournalReadsAsEmpty) {
    test::TempDir dir;
    const auto file = dir / "volumes-to-restore.json";
    // A folder at the journal's path must not make the read fail or throw.
    std::filesystem::create_directory(file);  // a folder where the file should be
    const auto folder = VolumeRestoreFile(file).read();
    ASSERT_TRUE(folder);
    EXPECT_TRUE(folder->devices.empty());
    EXPECT_TRUE(mentions(folder->ignored, "not a file"));
}

// The start-up restore over a damaged journal: the damage goes to the log and the file is
// emptied, so the next start finds nothing to repeat.
TEST(DamagedInputsTest, TheStartUpRestoreLogsADamagedJournalAndClearsIt) {
    test::TempDir dir;
    const auto file = dir.write("volumes-to-restore.json", R"({"devices":[{"kind":1}]})");
    // The restore returns its log lines, which must name both the damage and the journal's path.
    const auto lines = PulseAudioVolumes(test::sessionThreads().sound, file).restoreVolumesOfAnEndedRun();
    EXPECT_TRUE(mentions(lines, "ignored, device entry 1 is damaged")) << testing::PrintToString(lines);
    EXPECT_TRUE(mentions(lines, file.string()));
    // The damaged journal is deleted rather than kept for another attempt.
    EXPECT_FALSE(std::filesystem::exists(file));
}

// Builds files under a temporary home: a folder matched by a glob that holds a subfolder, a file
// including itself, and two files including each other. It also builds texts in memory: a variable
// that doubles, 600 variables, 60000 lines and 40 unclosed blocks.
TEST(DamagedInputsTest, ASwayConfigurationIsReadWithinLimitsAndWhatWasLeftOutIsNamed) {
    test::TempDir home;
    std::filesystem::create_directories(home / "config.d" / "subfolder");
    home.write("config.d/50-keys.conf", "bindsym F2 exec two\n");
    home.write("self.conf", "include self.conf\nbindsym F3 exec three\n");
    home.write("a.conf", "include b.conf\nbindsym F4 exec four\n");
    home.write("b.conf", "include a.conf\nbindsym F5 exec five\n");
    std::string doubling = "set $a x\n";
    // Forty doublings would make $a 2^40 times its starting length, so its value cannot be
    // expanded in full.
    for (int i = 0; i < 40; ++i) doubling += "set $a $a$a\n";
    doubling += "bindsym F6 exec $a\nbindsym F7 exec seven\n";
    std::string manyVariables, manyLines, deepBlocks;
    for (int i = 0; i < 600; ++i) manyVariables += "set $v" + std::to_string(i) + " " + std::to_string(i) + "\n";
    manyVariables += "bindsym F8 exec $v1\n";
    // Only the first 50000 lines are read, so the last F9 binding kept is line49999.
    for (int i = 0; i < 60'000; ++i) manyLines += "bindsym F9 exec line" + std::to_string(i) + "\n";
    for (int i = 0; i < 40; ++i) deepBlocks += "block {\n";
    deepBlocks += "bindsym F10 exec deep\n";

    struct Case {
        const char* name;
        std::string config;
        std::vector<std::pair<std::string, std::optional<std::string>>> bindings;  // combination -> command
        std::string ignored;
    };
    // Each row gives the bindings that must or must not be found, and a fragment of one note. Both
    // include cycles must end without any note.
    const Case cases[] = {
        {"an include matching a folder", "include config.d/*\nbindsym F1 exec one\n",
         {{"F1", "exec one"}, {"F2", "exec two"}}, "config.d/subfolder in "},
        {"an include of a folder by name", "include config.d\nbindsym F1 exec one\n", {{"F1", "exec one"}},
         "it is a folder"},
        {"a file including itself", "include self.conf\n", {{"F3", "exec three"}}, ""},
        {"two files including each other", "include a.conf\n", {{"F4", "exec four"}, {"F5", "exec five"}}, ""},
        {"a variable doubling at every line", doubling, {{"F6", std::nullopt}, {"F7", "exec seven"}},
         "the value of $a"},
        {"more variables than a configuration has", manyVariables, {{"F8", "exec 1"}}, "more than 512 variables"},
        {"more lines than a configuration has", manyLines, {{"F9", "exec line49999"}}, "lines after the first 50000"},
        {"blocks nested without end", deepBlocks, {}, "blocks nest deeper"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Includes are resolved beside the given path home/config, which is how include self.conf
        // finds the file written above.
        const auto config = SwayConfigBindings::parse(c.config, home / "config");
        for (const auto& [combination, command] : c.bindings) {
            const auto found = config.bindingReplacedBy(combination, "default");
            // A nullopt command means the combination must not be bound at all, as with F6, whose
            // value was cut off.
            EXPECT_EQ(found ? std::optional(found->command) : std::nullopt, command) << combination;
        }
        const auto ignored = config.ignored();
        EXPECT_TRUE(c.ignored.empty() ? ignored.empty() : mentions(ignored, c.ignored)) << testing::PrintToString(ignored);
        // However much is left out, at most 21 notes come back.
        EXPECT_LE(ignored.size(), 21u);
    }
}

TEST(DamagedInputsTest, SwayAnswersOfAnotherShapeAreFailuresOrSkipped) {
    // Replies: only an object whose success is the Boolean true is a success.
    const std::pair<std::string, bool> subscribeReplies[] = {
        {R"({"success":true})", true}, {R"([{"success":true}])", false}, {R"({"success":"true"})", false},
        {R"({"success":1})", false},   {"null", false},                  {"not json", false},
    };
    // Only an object whose success is the Boolean true counts; an array, a text or a number does
    // not.
    for (const auto& [reply, succeeded] : subscribeReplies) EXPECT_EQ(SwayIpc::succeeded(reply), succeeded) << reply;
    // A command reply must be a non-empty array in which every item succeeds; a lone object or an
    // empty array fails.
    const std::pair<std::string, bool> commandReplies[] = {
        {R"([{"success":true},{"success":true}])", true}, {R"([{"success":true},{"success":1}])", false},
        {R"([{"success":true},"yes"])", false},           {R"({"success":true})", false},
        {"[]", false},
    };
    for (const auto& [reply, succeeded] : commandReplies) EXPECT_EQ(SwayIpc::commandsSucceeded(reply), succeeded) << reply;

    // Events.
    using E = SwayKeyEventSource::Event;
    // The command string the program binds for this combination; a binding event that runs it
    // decodes to a keys event.
    const std::string ours = SwayKeyEventSource::bindingCommand(49, 0);
    // Payloads of the wrong shape are unreadable. Well-shaped events about something else are
    // none. A workspace reload is its own kind.
    const std::tuple<uint32_t, std::string, E::Kind> events[] = {
        {SwayIpc::bindingEvent, R"({"change":"run","binding":{"command":")" + ours + R"("}})", E::keys},
        {SwayIpc::bindingEvent, R"({"change":"run","binding":{"command":"exec foot"}})", E::none},
        {SwayIpc::bindingEvent, R"({"change":"run","binding":"nop"})", E::unreadable},
        {SwayIpc::bindingEvent, R"({"change":"run","binding":[1]})", E::unreadable},
        {SwayIpc::bindingEvent, R"({"change":"run","binding":{"command":7}})", E::unreadable},
        {SwayIpc::bindingEvent, R"({"change":5,"binding":{}})", E::unreadable},
        {SwayIpc::bindingEvent, R"([])", E::unreadable},
        {SwayIpc::workspaceEvent, R"({"change":"reload"})", E::reload},
        {SwayIpc::workspaceEvent, R"({"change":"focus"})", E::none},
        {SwayIpc::workspaceEvent, R"({"change":["reload"]})", E::unreadable},
        {SwayIpc::workspaceEvent, "garbage", E::unreadable},
        {SwayIpc::eventBit | 3, R"({"change":1})", E::none},  // an event not subscribed to
    };
    for (const auto& [type, payload, kind] : events) {
        const auto event = SwayKeyEventSource::eventOf(type, payload);
        EXPECT_EQ(event.kind, kind) << payload;
        if (kind == E::keys) {
            // The combination read back from the command is the one it was built from.
            EXPECT_EQ(event.combination, std::make_pair(uint16_t{49}, uint64_t{0}));
        }
    }

    // The tree: a focus or pid of another type is not a window.
    const std::pair<std::string, std::optional<int>> trees[] = {
        {R"({"nodes":[{"focused":"yes","pid":3}]})", std::nullopt},
        {R"({"nodes":[{"focused":1,"pid":3}]})", std::nullopt},
        {R"({"nodes":[{"focused":true,"pid":"3","app_id":7,"window_properties":[]}]})", 0},
        {R"({"nodes":[{"focused":true,"pid":99999999999,"app_id":"foot"}]})", 0},
        {R"({"nodes":{"focused":true}})", std::nullopt},
        {R"({"nodes":[{"focused":true,"pid":3,"app_id":"foot"}]})", 3},
    };
    // A focused flag of the wrong type means no window. A pid that is text or out of range still
    // gives the window, with pid 0.
    for (const auto& [tree, pid] : trees) {
        const auto window = SwayWorkspace::focusedWindow(tree);
        EXPECT_EQ(window ? std::optional(window->pid) : std::nullopt, pid) << tree;
    }
}

// KWin's report of its active window (which any program on the session bus could send in its
// place): no window, or members of another type, are no window or no output.
TEST(DamagedInputsTest, AKWinReportOfAnotherShapeNamesNoWindowOrNoOutput) {
    // Each row is a report, the pid expected from it and the output frame expected from it.
    struct Case {
        std::string report;
        std::optional<int> pid;
        std::optional<ScreenFrame> output;
    };
    const Case cases[] = {
        {"null", std::nullopt, std::nullopt},
        {"garbage", std::nullopt, std::nullopt},
        {R"({"pid":"3","windowClass":7,"output":[0,0,10,10]})", 0, std::nullopt},
        {R"({"pid":3,"output":{"x":0,"y":0,"width":0,"height":800}})", 3, std::nullopt},
        {R"({"pid":3,"output":{"x":1280,"y":0,"width":1280,"height":800}})", 3, ScreenFrame{1280, 0, 1280, 800}},
    };
    // Text that is not an object gives no window, and a pid of the wrong type gives pid 0. An
    // output given as a list or with zero width gives no output, while a complete frame comes back
    // as given.
    for (const auto& c : cases) {
        const auto window = KWinWorkspace::activeWindowIn(c.report);
        EXPECT_EQ(window ? std::optional(window->pid) : std::nullopt, c.pid) << c.report;
        EXPECT_EQ(window ? window->output : std::nullopt, c.output) << c.report;
    }
}

}  // namespace
}  // namespace zd
