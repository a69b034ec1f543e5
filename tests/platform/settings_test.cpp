/*
 * Tests Settings, a store per domain backed by a JSON file named after the domain inside a given
 * folder. Typed values are written on each change and read back by a fresh instance, accessors
 * convert between stored types, instances of one domain share their values while domains stay
 * apart, and a domain can be wiped from memory and disk. Concurrent writers leave one file, an
 * unreadable file is moved aside and reported once with the keys it held, and a failed write shows
 * through lastWriteSucceeded while the value stays in memory.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include "platform/settings.h"
#include "support/temp_dir.h"

namespace zd {
namespace {

class SettingsTest : public ::testing::Test {
protected:
    test::TempDir dir;
    // Reads the domain's whole file as text; a missing file makes the stream fail, so the result
    // is an empty string.
    std::string fileText(const std::string& domain) {
        std::ifstream in(dir / (domain + ".json"));
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
};

TEST_F(SettingsTest, TypedValuesSurviveAReload) {
    {
        Settings defaults(dir.path(), "com.example.a");
        defaults.set("flag", false);
        defaults.set("count", 3);
        defaults.set("ratio", 1.0);
        defaults.set("name", "text");
        // Holds a NUL, a 0xFF byte and a brace, bytes JSON text cannot carry raw, so equality
        // after reload shows the bytes came back whole.
        defaults.set("blob", Settings::Data{0, 1, 0xFF, '{'});
        EXPECT_TRUE(defaults.contains("flag"));
        EXPECT_FALSE(defaults.contains("missing"));
    }
    // Every change was written: a fresh process state (new registry entry) reads the file.
    Settings reread(dir.path(), "com.example.a");
    EXPECT_EQ(reread.value("flag"), Settings::Value(false));
    EXPECT_EQ(reread.value("count"), Settings::Value(std::int64_t{3}));
    EXPECT_EQ(reread.value("ratio"), Settings::Value(1.0));
    EXPECT_EQ(reread.value("name"), Settings::Value(std::string("text")));
    EXPECT_EQ(reread.data("blob"), (Settings::Data{0, 1, 0xFF, '{'}));
    // A stored string is not handed out as data, so data() does not reinterpret other value kinds.
    EXPECT_FALSE(reread.data("name").has_value());
}

TEST_F(SettingsTest, ConversionsTheAccessorsRelyOn) {
    Settings d(dir.path(), "conv");
    struct Case {
        Settings::Value value;
        bool asBool;
        std::int64_t asInt;
    };
    // Worked cases: 2.9 truncates to 2 and is true; "12abc" reads its leading digits as 12 and is
    // true; "YES" and "true" are true but convert to integer 0; "0" and "no" are false; data is
    // neither true nor a number.
    const std::vector<Case> cases = {
        {true, true, 1},         {false, false, 0},          {std::int64_t{2}, true, 2},
        {std::int64_t{0}, false, 0}, {2.9, true, 2},          {std::string("YES"), true, 0},
        {std::string("true"), true, 0}, {std::string("0"), false, 0}, {std::string("12abc"), true, 12},
        {std::string("no"), false, 0}, {Settings::Data{1}, false, 0},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        d.set("k", cases[i].value);
        EXPECT_EQ(d.boolean("k"), cases[i].asBool) << i;
        EXPECT_EQ(d.integer("k"), cases[i].asInt) << i;
    }
    EXPECT_FALSE(d.boolean("absent"));
    EXPECT_EQ(d.integer("absent"), 0);
    d.set("b", true);
    EXPECT_TRUE(std::holds_alternative<bool>(*d.value("b")));  // never stored as an integer
}

TEST_F(SettingsTest, InstancesOfOneDomainShareStateAndDomainsStayApart) {
    Settings a(dir.path(), "shared");
    Settings b(dir.path(), "shared");
    Settings other(dir.path(), "other");
    // A write through one instance is visible through another of the same domain at once, with no
    // reload.
    a.set("x", 1);
    EXPECT_EQ(b.integer("x"), 1);
    EXPECT_FALSE(other.contains("x"));
    b.remove("x");
    EXPECT_FALSE(a.contains("x"));
}

TEST_F(SettingsTest, RemovePersistentDomainClearsMemoryAndFile) {
    Settings d(dir.path(), "wipe");
    d.set("a", 1);
    d.set("b", "x");
    ASSERT_TRUE(std::filesystem::exists(d.filePath()));
    // After removal the file is gone, yet sync still succeeds and a new instance finds nothing.
    d.removeDomain("wipe");
    EXPECT_TRUE(d.values().empty());
    EXPECT_FALSE(std::filesystem::exists(d.filePath()));
    EXPECT_TRUE(d.sync());
    Settings again(dir.path(), "wipe");
    EXPECT_FALSE(again.contains("a"));
    d.removeDomain("../escape");  // not a domain name: nothing happens
}

TEST_F(SettingsTest, WritesAreAtomicAndLeaveNoTemporaryFiles) {
    Settings d(dir.path(), "atomic");
    // Four threads each write 25 values to their own key; afterwards only atomic.json may exist,
    // so any intermediate file must have been renamed or removed, and k3 must hold its last value,
    // 24.
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t)
        writers.emplace_back([&, t] {
            for (int i = 0; i < 25; ++i) d.set("k" + std::to_string(t), i);
        });
    for (auto& w : writers) w.join();
    int files = 0;
    for (auto& entry : std::filesystem::directory_iterator(dir.path())) {
        ++files;
        EXPECT_EQ(entry.path().filename(), "atomic.json");
    }
    EXPECT_EQ(files, 1);
    // Also depends on the writer putting a space after each colon.
    EXPECT_NE(fileText("atomic").find("\"k3\": 24"), std::string::npos);
}

// Each damaged file is kept under a name of its own, even two within the same second, and the
// store tells once which settings the file held.
TEST_F(SettingsTest, EachUnreadableFileIsKeptAndReportedOnce) {
    // The first text is JSON cut off mid-value, yet its report still names both keys; the second
    // starts with NUL bytes, hence the explicit length so the string constructor keeps them.
    const std::string texts[] = {"{\n  \"recordingHotkeyPreset\": {\n    \"keyCode\": 49\n  },\n  \"useDefaultMic\": tr",
                                 std::string("\0\0not settings", 15)};
    std::vector<Settings::DamagedFile> reports;
    for (const std::string& text : texts) {
        dir.write("broken.json", text);
        Settings d(dir.path(), "broken");
        EXPECT_FALSE(d.contains("useDefaultMic"));
        auto damaged = d.takeDamagedFile();
        ASSERT_TRUE(damaged);
        // The damage is reported once: a second take returns nothing.
        EXPECT_FALSE(d.takeDamagedFile());
        std::ifstream in(damaged->keptAs, std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), text) << damaged->keptAs;
        reports.push_back(*damaged);
        // Writing replaces the damaged file with a readable one, which the final reopen reads with
        // no damage to report.
        d.set("b", 2);
    }
    EXPECT_EQ(reports[0].keys, (std::vector<std::string>{"recordingHotkeyPreset", "useDefaultMic"}));
    EXPECT_TRUE(reports[1].keys.empty());
    // Each damaged file gets its own kept name even when both are made within the same second.
    EXPECT_NE(reports[0].keptAs, reports[1].keptAs);
    EXPECT_TRUE(reports[0].keptAs.filename().string().starts_with("broken.json.corrupt-"));
    EXPECT_TRUE(std::filesystem::exists(reports[0].keptAs));
    Settings again(dir.path(), "broken");
    EXPECT_EQ(again.integer("b"), 2);
    EXPECT_FALSE(again.takeDamagedFile());
}

TEST_F(SettingsTest, FailedWriteIsReportedAndKeepsTheValueInMemory) {
    // A regular file where the domain's folder should be makes every write fail.
    dir.write("not-a-dir", "a file where the domain's folder should be");
    Settings d(dir / "not-a-dir", "x");
    d.set("k", 1);
    EXPECT_FALSE(d.lastWriteSucceeded());
    EXPECT_EQ(d.integer("k"), 1);
}

}  // namespace
}  // namespace zd
