// The update of an installed program to the next package built in the same run: the stand-in's
// feed offers it, signed with a key made for the run, whose public half this test's configuration
// names; the updater downloads it, verifies it and hands exactly that file to the application the
// desktop registers for Debian packages (here one that records what it is given). The package
// tests build the newer package and set ZD_UPDATE_FEED, ZD_UPDATE_PACKAGE and ZD_UPDATE_PUBLIC_KEY.
#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <sys/stat.h>

#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "foundation/app_updater.h"
#include "foundation/config_manager.h"
#include "platform/http_transport.h"
#include "platform/package_installer.h"
#include "standin_server.h"
#include "support/fake_logger.h"
#include "support/main_loop.h"
#include "support/temp_dir.h"

namespace zd {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Choice = SoftwareUpdaterUserDriver::Choice;

std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The update dialog of a user who agrees to everything.
struct AgreeingDriver : SoftwareUpdaterUserDriver {
    void showUserInitiatedUpdateCheck() override {}
    void showUpdateFound(const UpdateItem& item, bool, std::function<void(Choice)> reply) override {
        note("found " + item.version + " " + item.build);
        reply(Choice::install);
    }
    void showUpdateNotFound() override { note("not found"); }
    void showDownloadProgress(float) override {}
    void showReadyToInstall(const UpdateItem&, const fs::path& file, std::function<void(Choice)> reply) override {
        {
            std::lock_guard lock(mutex);
            verified = file;
        }
        note("ready");
        reply(Choice::install);
    }
    void showUpdaterError(const Error& error) override { note("error: " + error.userMessage()); }

    void note(std::string event) {
        std::lock_guard lock(mutex);
        events.push_back(std::move(event));
    }
    std::vector<std::string> allEvents() {
        std::lock_guard lock(mutex);
        return events;
    }
    std::mutex mutex;
    std::vector<std::string> events;
    fs::path verified;
};

TEST(PackageUpdateTest, TheNewerPackageIsVerifiedAndHandedToTheRegisteredInstaller) {
    const char* feedFile = std::getenv("ZD_UPDATE_FEED");
    const char* package = std::getenv("ZD_UPDATE_PACKAGE");
    const char* publicKey = std::getenv("ZD_UPDATE_PUBLIC_KEY");
    if (!feedFile || !package || !publicKey) GTEST_SKIP() << "no newer package to offer (the package tests run this)";
    ASSERT_TRUE(fs::is_regular_file("/usr/share/zantiq-dictation/ConfigBase.plist")) << "the program is not installed";
    test::TempDir dir;

    // The stand-in serves the feed and, beside it, the package it names.
    const fs::path updates = dir.path() / "updates";
    fs::create_directories(updates);
    fs::copy_file(package, updates / fs::path(package).filename());
    standin::Options options;
    options.quiet = true;
    options.updateFeed = updates / "feed.json";
    standin::StandinServer server(options);
    ASSERT_GT(server.start(), 0);
    // The address is not signed: the feed names this stand-in's port.
    auto feed = nlohmann::ordered_json::parse(readAll(feedFile));
    feed["url"] = server.baseUrl() + "/updates/files/" + fs::path(package).filename().string();
    std::ofstream(updates / "feed.json") << feed.dump();

    // The installed configuration, with the stand-in's address and the run's update key.
    const fs::path resources = dir.path() / "resources";
    fs::create_directories(resources);
    fs::copy_file("/usr/share/zantiq-dictation/ConfigBase.plist", resources / "ConfigBase.plist");
    std::ofstream(resources / "ConfigProd.plist")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
           "<key>api</key><dict><key>base_url</key><string>" << server.baseUrl() << "</string></dict>"
           "<key>updater</key><dict><key>public_key</key><string>" << publicKey << "</string></dict>"
           "</dict></plist>\n";
    auto config = std::make_shared<ConfigManager>(resources);

    // The desktop's installer for Debian packages: an application that notes its argument.
    const fs::path record = dir.path() / "installed.txt";
    const fs::path script = dir.write("bin/record-install", "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" + record.string() + "'\n");
    ::chmod(script.c_str(), 0755);
    dir.write("data/applications/zd-test-installer.desktop",
              "[Desktop Entry]\nType=Application\nName=Test Installer\nExec=" + script.string() +
                  " %f\nMimeType=application/vnd.debian.binary-package;\n");
    dir.write("config/mimeapps.list",
              "[Default Applications]\napplication/vnd.debian.binary-package=zd-test-installer.desktop\n");
    setenv("XDG_DATA_HOME", (dir.path() / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (dir.path() / "config").c_str(), 1);
    setenv("XDG_DATA_DIRS", (dir.path() / "data").c_str(), 1);
    unsetenv("XDG_CURRENT_DESKTOP");

    // The user driver is called on the main queue, which this test runs.
    auto loop = test::ManualMainLoop::install();
    auto driver = std::make_shared<AgreeingDriver>();
    AppUpdater::Dependencies dependencies;
    dependencies.userDriver = driver;
    dependencies.config = config;
    const auto logger = std::make_shared<test::FakeLogger>();
    dependencies.logger = logger;
    dependencies.updaterOptions.downloadDirectory = dir.path() / "downloads";
    dependencies.updaterOptions.transport = HTTPTransport::makeDefault("test.updater.feed");
    dependencies.updaterOptions.installer = [installer = PackageInstaller::make()](const std::filesystem::path& file) {
        return installer->install(file);
    };
    dependencies.updaterOptions.initialCheckDelay = std::chrono::hours(1);
    AppUpdater updater(std::move(dependencies));
    updater.checkForUpdatesManually();

    const bool handed = loop->runUntil([&] { return !readAll(record).empty(); }, 60s);
    // Once the updater is idle again the hand-over is over, and all it showed is on the main
    // queue, which runs it.
    const bool idle = handed && loop->runUntil([&] { return updater.updaterController()->isIdle(); }, 60s);
    loop->runUntilIdle();
    loop->uninstall();
    ASSERT_TRUE(handed) << "nothing reached the installer; the updater showed:\n"
                        << ::testing::PrintToString(driver->allEvents());
    ASSERT_TRUE(idle);
    const std::string version = feed["version"].get<std::string>(), build = feed["build"].get<std::string>();
    EXPECT_EQ(driver->allEvents(), (std::vector<std::string>{"found " + version + " " + build, "ready"}));
    ASSERT_FALSE(driver->verified.empty());
    EXPECT_EQ(logger->count("Update opened for installation: " + driver->verified.filename().string()), 1u);
    EXPECT_EQ(readAll(record), driver->verified.string() + "\n");
    EXPECT_EQ(readAll(driver->verified), readAll(package));
}

}  // namespace
}  // namespace zd
