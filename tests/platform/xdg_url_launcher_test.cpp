// The browser hand-off through the real xdg-open, with the desktop's browser chosen in a private
// home: a browser that takes the page, one that keeps running with it, and none at all.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

#include "platform/linux/xdg/xdg_url_launcher.h"
#include "support/xdg_temp_dir.h"
#include "support/services.h"

namespace zd {
namespace {

namespace fs = std::filesystem;

class XdgURLOpenerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ZD_REQUIRE_INSTALLED(std::system("command -v xdg-open >/dev/null 2>&1") == 0, "xdg-open (xdg-utils)");
        for (const char* name : {"XDG_DATA_DIRS", "BROWSER", "XDG_CURRENT_DESKTOP"}) {
            const char* value = std::getenv(name);
            saved[name] = value ? std::optional<std::string>(value) : std::nullopt;
        }
        // Only the browser this test names: no system-wide handlers, no desktop's own opener.
        setenv("XDG_DATA_DIRS", (home.path() / "system").c_str(), 1);
        unsetenv("XDG_CURRENT_DESKTOP");
    }
    void TearDown() override {
        for (const auto& [name, value] : saved) {
            if (value) setenv(name.c_str(), value->c_str(), 1);
            else unsetenv(name.c_str());
        }
    }
    fs::path browser(const std::string& body) {
        const fs::path path = home.path() / "browser";
        std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
        ::chmod(path.c_str(), 0755);
        return path;
    }

    test::XdgTempDir home;
    std::map<std::string, std::optional<std::string>> saved;
};

TEST_F(XdgURLOpenerTest, ABrowserTakesThePage) {
    const fs::path seen = home.path() / "seen";
    setenv("BROWSER", browser("printf '%s' \"$1\" > '" + seen.string() + "'").c_str(), 1);
    XdgUrlLauncher opener;
    EXPECT_TRUE(opener.openInBrowser("http://127.0.0.1:1/page?a=1&b=2"));
    std::ifstream in(seen);
    std::string url((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(url, "http://127.0.0.1:1/page?a=1&b=2");
}

TEST_F(XdgURLOpenerTest, ABrowserStillRunningHasThePage) {
    setenv("BROWSER", browser("sleep 3").c_str(), 1);
    XdgUrlLauncher opener("xdg-open", std::chrono::milliseconds(300));
    EXPECT_TRUE(opener.openInBrowser("https://example.test/"));
}

TEST_F(XdgURLOpenerTest, NoBrowserIsReported) {
    setenv("BROWSER", (home.path() / "no-such-browser").c_str(), 1);
    // A wait far past xdg-open's own failure, which takes seconds on a loaded machine: the answer
    // comes when it exits.
    XdgUrlLauncher opener("xdg-open", std::chrono::minutes(2));
    auto opened = opener.openInBrowser("https://example.test/");
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), Error(NoBrowserError{}));
    // Not a web address: nothing is started.
    EXPECT_FALSE(opener.openInBrowser("file:///etc/passwd"));
    EXPECT_FALSE(XdgUrlLauncher("no-such-opener").openInBrowser("https://example.test/"));
}

}  // namespace
}  // namespace zd
