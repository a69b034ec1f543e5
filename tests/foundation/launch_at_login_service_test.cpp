#include "foundation/launch_at_login_service.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <unistd.h>
#include <vector>

#include "platform/linux/xdg/xdg_autostart_login_item.h"
#include "support/fake_logger.h"

namespace zd {
namespace {

namespace fs = std::filesystem;

class LaunchAtLoginTest : public ::testing::Test {
protected:
    void SetUp() override {
        configHome_ = fs::temp_directory_path() /
                      ("zd-autostart-" + std::to_string(::getpid()) + "-" +
                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(configHome_);
    }
    void TearDown() override { fs::remove_all(configHome_); }

    std::shared_ptr<XdgAutostartLoginItem> item(const fs::path& executable = "/opt/Zantiq Dictation/bin/ZantiqDictation") {
        return std::make_shared<XdgAutostartLoginItem>(configHome_, executable);
    }
    std::string entryText() const {
        std::ifstream in(configHome_ / "autostart" / "zantiq-dictation.desktop");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    void writeEntry(const std::string& text) {
        fs::create_directories(configHome_ / "autostart");
        std::ofstream(configHome_ / "autostart" / "zantiq-dictation.desktop") << text;
    }

    fs::path configHome_;
    std::shared_ptr<test::FakeLogger> logger_ = std::make_shared<test::FakeLogger>();
};

TEST_F(LaunchAtLoginTest, EnableWritesAnAutostartEntryAndDisableRemovesIt) {
    LaunchAtLoginService service(item(), logger_);
    EXPECT_FALSE(service.isEnabled());

    ASSERT_TRUE(service.enable());
    EXPECT_TRUE(service.isEnabled());
    const std::string text = entryText();
    EXPECT_EQ(text.rfind("[Desktop Entry]\n", 0), 0u);
    EXPECT_NE(text.find("\nType=Application\n"), std::string::npos);
    EXPECT_NE(text.find("\nExec=\"/opt/Zantiq Dictation/bin/ZantiqDictation\"\n"), std::string::npos);
    // Once the program is removed, the desktop skips the entry instead of failing to start it.
    EXPECT_NE(text.find("\nTryExec=/opt/Zantiq Dictation/bin/ZantiqDictation\n"), std::string::npos);
    ASSERT_TRUE(service.enable());  // again: replaces the entry, still one file
    EXPECT_EQ(std::distance(fs::directory_iterator(configHome_ / "autostart"), fs::directory_iterator()), 1);

    ASSERT_TRUE(service.disable());
    EXPECT_FALSE(service.isEnabled());
    EXPECT_FALSE(fs::exists(configHome_ / "autostart" / "zantiq-dictation.desktop"));
    EXPECT_TRUE(service.disable());  // never registered: nothing to remove
    EXPECT_TRUE(logger_->lines().empty());
}

// An entry the user switched off in the session's start-up settings is not "enabled".
TEST_F(LaunchAtLoginTest, EntrySwitchedOffBySessionReadsNotRegistered) {
    auto login = item();
    const std::vector<std::pair<std::string, LoginItem::Status>> cases = {
        {"[Desktop Entry]\nType=Application\nExec=x\n", LoginItem::Status::enabled},
        {"[Desktop Entry]\nType=Application\nHidden=true\n", LoginItem::Status::notRegistered},
        {"[Desktop Entry]\nX-GNOME-Autostart-enabled=false\n", LoginItem::Status::notRegistered},
        {"[Other Group]\nHidden=true\n[Desktop Entry]\nExec=x\n", LoginItem::Status::enabled},
        {"not a desktop entry", LoginItem::Status::notRegistered},
    };
    for (const auto& [text, status] : cases) {
        writeEntry(text);
        EXPECT_EQ(login->status(), status) << text;
    }
}

TEST_F(LaunchAtLoginTest, FailuresAreLoggedAndBecomeTheServiceErrors) {
    // A file where the autostart folder should be: the entry cannot be written.
    std::ofstream(configHome_ / "autostart") << "in the way";
    LaunchAtLoginService service(item(), logger_);
    auto enabled = service.enable();
    ASSERT_FALSE(enabled);
    EXPECT_EQ(enabled.error(), Error(LaunchAtLoginError(LaunchAtLoginError::registrationFailed)));
    EXPECT_NE(enabled.error(), Error(LaunchAtLoginError(LaunchAtLoginError::unregistrationFailed)));

    // A non-empty folder where the entry should be: it cannot be removed.
    fs::remove(configHome_ / "autostart");
    fs::create_directories(configHome_ / "autostart" / "zantiq-dictation.desktop" / "child");
    auto disabled = service.disable();
    ASSERT_FALSE(disabled);
    EXPECT_EQ(disabled.error(), Error(LaunchAtLoginError(LaunchAtLoginError::unregistrationFailed)));

    ASSERT_EQ(logger_->lines().size(), 2u);
    // The failure written out: the system's error category and number, and what was being done.
    EXPECT_EQ(logger_->lines()[0].message.rfind("Failed to enable launch at login: ", 0), 0u);
    EXPECT_EQ(logger_->lines()[1].message.rfind("Failed to disable launch at login: ", 0), 0u);
    for (const auto& line : logger_->lines()) EXPECT_NE(line.message.find(" error "), std::string::npos) << line.message;
    for (const auto& line : logger_->lines()) {
        EXPECT_EQ(line.category, LogCategory::defaultCategory);
        EXPECT_EQ(line.level, LogLevel::error);
    }
}

// The Exec value must start exactly the program, whatever its path holds.
TEST_F(LaunchAtLoginTest, ExecValueQuotesAndEscapesThePath) {
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"/usr/bin/ZantiqDictation", R"("/usr/bin/ZantiqDictation")"},
        {"/home/a b/$HOME/`x`/100%/q\"t", R"("/home/a b/\\$HOME/\\`x\\`/100%%/q\\"t")"},
        {"/home/back\\slash", R"("/home/back\\\\slash")"},
        {"/home/new\nline", std::nullopt},
    };
    for (const auto& [path, exec] : cases) {
        EXPECT_EQ(XdgAutostartLoginItem::execValue(path), exec) << path;
    }
    EXPECT_FALSE(XdgAutostartLoginItem(configHome_, "relative/path").registerItem());
}

// A login starts the installed program itself; from a build folder it starts the repository's
// scripts/run for that folder, which brings the service stand-in up with the program.
TEST_F(LaunchAtLoginTest, ALoginStartsTheInstalledProgramOrTheBuildFoldersRunScript) {
    const fs::path source = configHome_ / "src";
    const fs::path build = configHome_ / "src" / "build";
    fs::create_directories(build / "bin");
    fs::create_directories(source / "scripts");
    std::ofstream(build / "CMakeCache.txt") << "CMAKE_BUILD_TYPE:STRING=Release\nCMAKE_HOME_DIRECTORY:INTERNAL="
                                            << source.string() << "\n";
    std::ofstream(source / "scripts" / "run") << "#!/bin/sh\n";
    fs::permissions(source / "scripts" / "run", fs::perms::owner_all);

    const std::vector<std::string> installed{"/usr/bin/ZantiqDictation"};
    EXPECT_EQ(XdgAutostartLoginItem::loginCommand("/usr/bin/ZantiqDictation"), installed);
    const std::vector<std::string> fromBuild{(source / "scripts" / "run").string(), "--build-dir", build.string(),
                                             "--no-build"};
    EXPECT_EQ(XdgAutostartLoginItem::loginCommand(build / "bin" / "ZantiqDictation"), fromBuild);

    ASSERT_TRUE(item(build / "bin" / "ZantiqDictation")->registerItem());
    EXPECT_NE(entryText().find("\nExec=\"" + fromBuild[0] + "\" \"--build-dir\" \"" + build.string() + "\" \"--no-build\"\n"),
              std::string::npos)
        << entryText();

    // Sources without scripts/run: nothing that would work can be started, so nothing is written.
    fs::remove(source / "scripts" / "run");
    ASSERT_TRUE(item()->unregisterItem());
    EXPECT_FALSE(XdgAutostartLoginItem::loginCommand(build / "bin" / "ZantiqDictation"));
    EXPECT_FALSE(item(build / "bin" / "ZantiqDictation")->registerItem());
    EXPECT_FALSE(fs::exists(configHome_ / "autostart" / "zantiq-dictation.desktop"));
}

TEST_F(LaunchAtLoginTest, DefaultItemFollowsXdgConfigHomeAndTheRunningProgram) {
    const char* previous = std::getenv("XDG_CONFIG_HOME");
    const std::string saved = previous ? previous : "";
    ::setenv("XDG_CONFIG_HOME", configHome_.c_str(), 1);
    auto login = LoginItem::mainApp();
    ASSERT_TRUE(login->registerItem());
    if (previous) ::setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
    else ::unsetenv("XDG_CONFIG_HOME");

    EXPECT_EQ(login->status(), LoginItem::Status::enabled);
    // This test runs from the build folder: the entry starts this repository's scripts/run for it.
    const fs::path run = fs::weakly_canonical(fs::path(ZD_TEST_SOURCE_DIR) / ".." / "scripts" / "run");
    EXPECT_NE(entryText().find("Exec=\"" + run.string() + "\" \"--build-dir\" \"" +
                               fs::weakly_canonical(ZD_TEST_BUILD_DIR).string() + "\" \"--no-build\"\n"),
              std::string::npos)
        << entryText();
}

}  // namespace
}  // namespace zd
