// The user's base folders: an absolute variable wins, a relative one is ignored, the defaults sit
// under the home folder, and a change of the environment is seen at once.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/user_folders.h"

namespace zd {
namespace {

namespace fs = std::filesystem;

class UserFoldersTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME",
                                 "XDG_DATA_DIRS"}) {
            const char* value = std::getenv(name);
            saved_[name] = value ? std::optional<std::string>(value) : std::nullopt;
        }
    }
    void TearDown() override {
        for (const auto& [name, value] : saved_) {
            if (value) ::setenv(name.c_str(), value->c_str(), 1);
            else ::unsetenv(name.c_str());
        }
    }

private:
    std::map<std::string, std::optional<std::string>> saved_;
};

TEST_F(UserFoldersTest, AbsoluteVariablesWinAndTheRestFallUnderHome) {
    ::setenv("HOME", "/home/someone", 1);
    ::setenv("XDG_CONFIG_HOME", "/elsewhere/config", 1);
    ::setenv("XDG_DATA_HOME", "relative/data", 1);
    ::setenv("XDG_STATE_HOME", "", 1);
    ::unsetenv("XDG_CACHE_HOME");
    EXPECT_EQ(UserFolders::configHome(), fs::path("/elsewhere/config"));
    EXPECT_EQ(UserFolders::dataHome(), fs::path("/home/someone/.local/share"));
    EXPECT_EQ(UserFolders::stateHome(), fs::path("/home/someone/.local/state"));
    EXPECT_EQ(UserFolders::cacheHome(), fs::path("/home/someone/.cache"));
    ::setenv("XDG_CACHE_HOME", "/elsewhere/cache", 1);
    EXPECT_EQ(UserFolders::cacheHome(), fs::path("/elsewhere/cache"));
    // Without a usable $HOME, the password database's entry; never a relative folder.
    for (const char* home : {"", "relative"}) {
        ::setenv("HOME", home, 1);
        EXPECT_TRUE(UserFolders::home().is_absolute()) << home;
        EXPECT_TRUE(UserFolders::dataHome().is_absolute()) << home;
    }
}

// The shared data folders keep their order; relative and empty entries are ignored, and a list
// with none left means the defaults.
TEST_F(UserFoldersTest, DataDirsKeepTheAbsoluteEntriesInOrder) {
    using Dirs = std::vector<fs::path>;
    const Dirs defaults{"/usr/local/share", "/usr/share"};
    const std::vector<std::pair<std::optional<std::string>, Dirs>> cases{
        {std::nullopt, defaults},
        {"", defaults},
        {"relative:also/relative", defaults},
        {"/opt/share:relative::/usr/share", {"/opt/share", "/usr/share"}},
        {"/var/lib/flatpak/exports/share:", {"/var/lib/flatpak/exports/share"}},
    };
    for (const auto& [value, expected] : cases) {
        if (value) ::setenv("XDG_DATA_DIRS", value->c_str(), 1);
        else ::unsetenv("XDG_DATA_DIRS");
        EXPECT_EQ(UserFolders::dataDirs(), expected) << value.value_or("(unset)");
    }
}

}  // namespace
}  // namespace zd
