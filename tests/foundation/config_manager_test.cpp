#include <gtest/gtest.h>

#include "foundation/config_manager.h"
#include "support/temp_dir.h"

namespace zd {
namespace {

std::string plist(std::string_view body) {
    return std::string(R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0"><dict>)") + std::string(body) + "</dict></plist>\n";
}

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

    auto endpoint = config.get("api.endpoints.user_show");
    ASSERT_TRUE(endpoint && endpoint->dictionary());
    const auto& e = *endpoint->dictionary();
    EXPECT_EQ(e.at("url").asString(), "v2/user");
    EXPECT_EQ(e.at("method").asString(), "GET");
    EXPECT_EQ(e.at("auth").asBool(), true);
    EXPECT_EQ(config.get("api.base_url")->asString(), "http://127.0.0.1:8765");

    // Arrays are replaced whole; a text replaces a dictionary whole.
    ASSERT_TRUE(config.get("list")->array());
    EXPECT_EQ(*config.get("list")->array(), ConfigValue::Array{"c"});
    EXPECT_EQ(config.get("replaced")->asString(), "now text");
    EXPECT_FALSE(config.get("replaced.x").has_value());
}

TEST_F(ConfigManagerTest, KindsStayDistinct) {
    dir.write("ConfigBase.plist", plist(kBase));
    ConfigManager config(dir.path());
    auto interval = config.get("updater.update_check_interval");
    EXPECT_EQ(interval->asInteger(), 3600);
    EXPECT_FALSE(interval->asReal().has_value());
    EXPECT_FALSE(interval->asBool().has_value());
    EXPECT_EQ(config.get("updater.ratio")->asReal(), 0.5);
    EXPECT_FALSE(config.get("updater.ratio")->asInteger().has_value());
    EXPECT_EQ(config.get("negative")->asInteger(), -5);
    EXPECT_FALSE(config.get("api.endpoints.user_show.auth")->asString().has_value());
}

TEST_F(ConfigManagerTest, KeyPathGrammar) {
    dir.write("ConfigBase.plist", plist(kBase));
    ConfigManager config(dir.path());
    const std::string url = "http://127.0.0.1:8765";
    for (const char* path : {"api.base_url", "api..base_url", ".api.base_url.", "{api}base_url", "{api}.{base_url}"}) {
        auto value = config.get(path);
        ASSERT_TRUE(value.has_value()) << path;
        EXPECT_EQ(value->asString(), url) << path;
    }
    EXPECT_EQ(config.get("markdown.apps.{com.vendor.editor}.add_spacing_after_elements")->asBool(), true);
    EXPECT_FALSE(config.get("markdown.apps.com.vendor.editor.add_spacing_after_elements").has_value());

    // Misses give the caller's default (or none): a segment through text, an empty braced
    // segment, an unclosed brace that swallows the rest, a stray closing brace.
    for (const char* path : {"api.base_url.more", "api.{}.base_url", "markdown.apps.{com.vendor.editor.add_spacing_after_elements",
                             "api}.base_url", "missing"}) {
        EXPECT_FALSE(config.get(path).has_value()) << path;
        EXPECT_EQ(config.get(path, ConfigValue(7))->asInteger(), 7) << path;
    }
    auto whole = config.get("");
    ASSERT_TRUE(whole && whole->dictionary());
    EXPECT_TRUE(whole->dictionary()->contains("api"));
}

TEST_F(ConfigManagerTest, MissingOrBrokenListsAreSkipped) {
    ConfigManager none(dir.path());
    EXPECT_TRUE(none.config().empty());
    EXPECT_EQ(none.get("logging.enabled", ConfigValue(false))->asBool(), false);

    // A broken ConfigProd leaves ConfigBase's values in place.
    dir.write("ConfigBase.plist", plist(kBase));
    const std::string full = plist(kProd);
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
        EXPECT_EQ(config.get("api.endpoints.user_show.url")->asString(), "api/user") << text;
        EXPECT_EQ(config.get("list")->array()->size(), 2u) << text;
    }
}

TEST_F(ConfigManagerTest, SetCreatesAndReplacesInMemory) {
    ConfigManager config;
    config.set("a.b", ConfigValue("text"));
    config.set("a.b.c", ConfigValue(1));  // the text in the way becomes a dictionary
    ASSERT_TRUE(config.get("a.b")->dictionary());
    EXPECT_EQ(config.get("a.b")->dictionary()->size(), 1u);
    EXPECT_EQ(config.get("a.b.c")->asInteger(), 1);
    auto before = config.config();
    config.set("", ConfigValue(2));
    EXPECT_EQ(config.config(), before);
}

}  // namespace
}  // namespace zd
