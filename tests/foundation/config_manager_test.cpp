/*
 * Tests ConfigManager, which reads ConfigBase.plist and ConfigProd.plist from a directory, merges
 * the second over the first, and answers key paths. Each test writes its lists into a fresh
 * temporary directory before constructing a manager, because the lists are read at construction.
 * Covered here: the merge rules, how value kinds are kept apart, the key path grammar with braces
 * and combining marks, and how missing or broken lists are skipped. Also covered: lists holding a
 * NUL character are refused with one logged error, and set changes values in memory.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "foundation/config_manager.h"
#include "support/each_row.h"
#include "support/fake_log_sink.h"
#include "support/temp_dir.h"

namespace zd {
namespace {

// Wraps a body of key and value elements in an XML property list whose root is a dictionary.
std::string plist(std::string_view body) {
    return std::string(R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0"><dict>)") + std::string(body) + "</dict></plist>\n";
}

// The base list holds a nested endpoint, an integer and a real, an array, and a dictionary that
// ConfigProd replaces with text. It also holds a negative integer and an application key with dots
// that only a braced segment can reach.
const char* kBase = R"(
  <key>api</key><dict>
    <key>base_url</key><string>http://127.0.0.1:8765</string>
    <key>endpoints</key><dict>
      <key>user_show</key><dict><key>url</key><string>api/user</string><key>method</key><string>GET</string><key>auth</key><true/></dict>
    </dict>
  </dict>
  <key>updater</key><dict><key>update_check_interval</key><integer>3600</integer><key>ratio</key><real>0.5</real></dict>
  <key>list</key><array><string>a</string><string>b</string></array>
  <key>replaced</key><dict><key>x</key><integer>1</integer></dict>
  <key>negative</key><integer>-5</integer>
  <key>markdown</key><dict><key>apps</key><dict><key>com.vendor.editor</key><dict>
    <key>add_spacing_after_elements</key><true/></dict></dict></dict>
)";

// Overrides only the endpoint's url, replaces the array, and puts text where the base has a
// dictionary.
const char* kProd = R"(
  <key>api</key><dict><key>endpoints</key><dict><key>user_show</key><dict><key>url</key><string>v2/user</string></dict></dict></dict>
  <key>list</key><array><string>c</string></array>
  <key>replaced</key><string>now text</string>
)";

class ConfigManagerTest : public ::testing::Test {
protected:
    test::TempDir dir;
};

TEST_F(ConfigManagerTest, ProdMergesIntoBaseRecursively) {
    dir.write("ConfigBase.plist", plist(kBase));
    dir.write("ConfigProd.plist", plist(kProd));
    ConfigManager config(dir.path());

    // The endpoint keeps method and auth from the base, while url comes from the override.
    auto endpoint = config.get("api.endpoints.user_show");
    ASSERT_TRUE(endpoint && endpoint->dictionary());
    const auto& e = *endpoint->dictionary();
    EXPECT_EQ(e.at("url").asString(), "v2/user");
    EXPECT_EQ(e.at("method").asString(), "GET");
    EXPECT_EQ(e.at("auth").asBool(), true);
    EXPECT_EQ(config.get("api.base_url")->asString(), "http://127.0.0.1:8765");

    // Arrays are replaced whole; a text replaces a dictionary whole.
    ASSERT_TRUE(config.get("list")->array());
    // The base's two elements are gone, not kept in front of the new one.
    EXPECT_EQ(*config.get("list")->array(), ConfigValue::Array{"c"});
    EXPECT_EQ(config.get("replaced")->asString(), "now text");
    // The base dictionary's x goes with the dictionary, so a path into it finds nothing.
    EXPECT_FALSE(config.get("replaced.x").has_value());
}

TEST_F(ConfigManagerTest, KindsStayDistinct) {
    dir.write("ConfigBase.plist", plist(kBase));
    ConfigManager config(dir.path());
    // An integer answers only to asInteger: it is not converted to a real or a bool.
    auto interval = config.get("updater.update_check_interval");
    EXPECT_EQ(interval->asInteger(), 3600);
    EXPECT_FALSE(interval->asReal().has_value());
    EXPECT_FALSE(interval->asBool().has_value());
    EXPECT_EQ(config.get("updater.ratio")->asReal(), 0.5);
    // A real is not given out as an integer either, even though this one is only 0.5 away from
    // one.
    EXPECT_FALSE(config.get("updater.ratio")->asInteger().has_value());
    EXPECT_EQ(config.get("negative")->asInteger(), -5);
    // A boolean is not given out as text.
    EXPECT_FALSE(config.get("api.endpoints.user_show.auth")->asString().has_value());
}

TEST_F(ConfigManagerTest, KeyPathGrammar) {
    dir.write("ConfigBase.plist", plist(kBase));
    ConfigManager config(dir.path());
    const std::string url = "http://127.0.0.1:8765";
    // Empty segments from doubled, leading or trailing dots are skipped. A braced segment ends
    // where its brace closes, whether or not a dot follows.
    for (const char* path : {"api.base_url", "api..base_url", ".api.base_url.", "{api}base_url", "{api}.{base_url}"}) {
        auto value = config.get(path);
        ASSERT_TRUE(value.has_value()) << path;
        EXPECT_EQ(value->asString(), url) << path;
    }
    // Braces keep the dots of the application identifier inside one key. Without them, the path
    // splits into keys that do not exist.
    EXPECT_EQ(config.get("markdown.apps.{com.vendor.editor}.add_spacing_after_elements")->asBool(), true);
    EXPECT_FALSE(config.get("markdown.apps.com.vendor.editor.add_spacing_after_elements").has_value());

    // Misses give the caller's default (or none): a segment through text, an empty braced
    // segment, an unclosed brace that swallows the rest, a stray closing brace.
    for (const char* path : {"api.base_url.more", "api.{}.base_url", "markdown.apps.{com.vendor.editor.add_spacing_after_elements",
                             "api}.base_url", "missing"}) {
        // A miss gives no value; with a default, the same default comes back.
        EXPECT_FALSE(config.get(path).has_value()) << path;
        EXPECT_EQ(config.get(path, ConfigValue(7))->asInteger(), 7) << path;
    }
    // An empty path names the root, so the whole merged dictionary comes back.
    auto whole = config.get("");
    ASSERT_TRUE(whole && whole->dictionary());
    EXPECT_TRUE(whole->dictionary()->contains("api"));
}

// Separators are whole characters: a dot or brace that a combining mark joins belongs to the name.
TEST_F(ConfigManagerTest, KeyPathsSplitOnCharactersNotCodePoints) {
    // Each dot or brace here is followed by a combining mark that joins it into one character, so
    // neither key splits.
    dir.write("ConfigBase.plist", plist("<key>a.\u0301b</key><integer>1</integer>"
                                        "<key>c</key><dict><key>{\u0301d</key><integer>2</integer></dict>"));
    ConfigManager config(dir.path());
    EXPECT_EQ(config.get("a.\u0301b", ConfigValue(0))->asInteger(), 1);
    EXPECT_EQ(config.get("c.{\u0301d", ConfigValue(0))->asInteger(), 2);
    // set splits paths by the same rule, so this creates one top-level key that holds z.
    config.set("x.\u0301y.z", ConfigValue(3));
    EXPECT_TRUE(config.config().contains("x.\u0301y"));
    EXPECT_EQ(config.get("x.\u0301y.z", ConfigValue(0))->asInteger(), 3);
}

TEST_F(ConfigManagerTest, MissingOrBrokenListsAreSkipped) {
    // With neither list present, the configuration is empty and reads fall back to the caller's
    // default.
    ConfigManager none(dir.path());
    EXPECT_TRUE(none.config().empty());
    EXPECT_EQ(none.get("logging.enabled", ConfigValue(false))->asBool(), false);

    // A broken ConfigProd leaves ConfigBase's values in place.
    dir.write("ConfigBase.plist", plist(kBase));
    const std::string full = plist(kProd);
    // Each row rewrites ConfigProd with one of these and builds a new manager over it.
    const std::vector<std::string> broken = {
        full.substr(0, full.size() / 2),                      // truncated
        "<plist><dict><key>a</key><string>x</dict></plist>",  // mismatched tags
        R"(<?xml version="1.0"?><plist version="1.0"><array><string>a</string></array></plist>)",  // root not a dictionary
        "bplist00\x01\x02garbage",
        "not a property list at all",
        "",
    };
    for (const auto& text : broken) {
        dir.write("ConfigProd.plist", text);
        ConfigManager config(dir.path());
        // The base values stay: the url is not overridden, and the list keeps both of its
        // elements.
        EXPECT_EQ(config.get("api.endpoints.user_show.url")->asString(), "api/user") << text;
        EXPECT_EQ(config.get("list")->array()->size(), 2u) << text;
    }
}

// A binary property list with one dictionary entry, from the encoded key and value objects.
std::string binaryPlist(const std::string& keyObject, const std::string& valueObject) {
    // The header comes first, then the objects in order: the dictionary as object 0, then the key,
    // then the value.
    std::string out = "bplist00";
    const std::size_t dict = out.size();
    out += "\xD1\x01\x02";  // a dictionary of one entry: key object 1, value object 2
    const std::size_t key = out.size();
    out += keyObject;
    const std::size_t value = out.size();
    out += valueObject;
    const std::size_t table = out.size();
    // The offset table uses one byte per object, so every offset must stay below 256.
    for (const std::size_t offset : {dict, key, value}) out += static_cast<char>(offset);
    out += std::string(6, '\0');
    out += "\x01\x01";                         // offset and object reference widths
    out += std::string(7, '\0') + "\x03";      // three objects
    out += std::string(8, '\0');                // the root is object 0
    // The last eight bytes hold the offset table's position, again in the low byte only.
    out += std::string(7, '\0') + static_cast<char>(table);
    return out;
}
// The length is ORed into the marker byte, so this only holds for texts shorter than 16
// characters.
std::string ascii(const std::string& text) { return static_cast<char>(0x50 | text.size()) + text; }
// The same length rule applies, counted in UTF-16 code units, and each unit is written high byte
// first.
std::string utf16(const std::u16string& text) {
    std::string out(1, static_cast<char>(0x60 | text.size()));
    for (const char16_t c : text) {
        out += static_cast<char>(c >> 8);
        out += static_cast<char>(c & 0xff);
    }
    return out;
}

// libplist aborts the process on some strings holding a NUL character and cuts others short:
// such a list is refused with a logged error, and the other list's values stay.
TEST_F(ConfigManagerTest, ListsWithANulCharacterAreRefusedWithALoggedError) {
    using namespace std::string_literals;
    dir.write("ConfigBase.plist", plist(kBase));
    // Each row hides a NUL in a string or in a key, in XML or in binary, with either text
    // encoding; ConfigBase stays valid in every row.
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"XML string", plist("<key>list</key><string>x\0y</string>"s)},
        {"XML key", plist("<key>li\0st</key><string>xy</string>"s)},
        {"binary ASCII string", binaryPlist(ascii("list"), ascii("x\0y"s))},
        {"binary ASCII key", binaryPlist(ascii("list\0x"s), ascii("xy"))},
        {"binary UTF-16 string", binaryPlist(ascii("list"), utf16(u"x\0\u00e9"s))},
        {"binary UTF-16 key", binaryPlist(utf16(u"list\0\u00e9"s), ascii("xy"))},
    };
    // Each row runs under its own name with a fresh sink, so the count of entries belongs to that
    // row alone.
    for (const auto& [name, text] : cases) test::row(name, [&] {
        dir.write("ConfigProd.plist", text);
        auto log = std::make_shared<test::FakeLogSink>();
        ConfigManager config(dir.path(), log);
        ASSERT_TRUE(config.get("list") && config.get("list")->array());
        EXPECT_EQ(config.get("list")->array()->size(), 2u);
        EXPECT_EQ(config.get("api.base_url")->asString(), "http://127.0.0.1:8765");
        // Exactly one error entry, naming the file and the NUL, is logged for each refused list.
        ASSERT_EQ(log->entries().size(), 1u);
        EXPECT_EQ(log->entries()[0].type, LogType::error);
        EXPECT_NE(log->entries()[0].message.find("ConfigProd"), std::string::npos) << log->entries()[0].message;
        EXPECT_NE(log->entries()[0].message.find("NUL"), std::string::npos) << log->entries()[0].message;
    });

    // Clean binary lists still load, UTF-16 text included; broken lists are skipped quietly.
    dir.write("ConfigProd.plist", binaryPlist(ascii("list"), utf16(u"caf\u00e9")));
    auto log = std::make_shared<test::FakeLogSink>();
    ConfigManager clean(dir.path(), log);
    // The UTF-16 value comes back as narrow text equal to the same literal.
    EXPECT_EQ(clean.get("list")->asString(), "caf\u00e9");
    dir.write("ConfigProd.plist", "not a property list");
    ConfigManager broken(dir.path(), log);
    // Both managers wrote to the same sink, so an empty log shows that neither the clean list nor
    // the broken one logged anything.
    EXPECT_TRUE(log->entries().empty());
}

TEST_F(ConfigManagerTest, SetCreatesAndReplacesInMemory) {
    ConfigManager config;
    config.set("a.b", ConfigValue("text"));
    config.set("a.b.c", ConfigValue(1));  // the text in the way becomes a dictionary
    ASSERT_TRUE(config.get("a.b")->dictionary());
    // The text is replaced by a dictionary rather than kept beside the new key, so the dictionary
    // has exactly one entry.
    EXPECT_EQ(config.get("a.b")->dictionary()->size(), 1u);
    EXPECT_EQ(config.get("a.b.c")->asInteger(), 1);
    auto before = config.config();
    // An empty path names no key, so set leaves the configuration as it was.
    config.set("", ConfigValue(2));
    EXPECT_EQ(config.config(), before);
}

}  // namespace
}  // namespace zd
