// The foundation's services are handed what they use: each refuses, by name, to be made without
// one, rather than reaching for a process-wide stand-in.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "foundation/app_updater.h"
#include "foundation/launch_at_login_service.h"
#include "foundation/software_updater.h"
#include "platform/http_transport.h"
#include "platform/linux/xdg/xdg_autostart_login_item.h"
#include "support/fake_logger.h"
#include "support/temp_dir.h"

namespace zd {
namespace {

// Each row builds a service missing one dependency. Construction must throw std::invalid_argument
// with exactly the message that names what is missing.
TEST(RequiredServicesTest, AServiceMadeWithoutWhatItUsesRefusesNamingIt) {
    test::TempDir dir;
    const auto logger = std::make_shared<test::FakeLogger>();
    const auto config = std::make_shared<ConfigManager>();
    const auto item = std::make_shared<XdgAutostartLoginItem>(dir / "config", dir / "bin" / "zantiq-dictation");
    // Builds an AppUpdater from whichever configuration and logger it is given, so a row can pass
    // null for either one.
    const auto updater = [&](std::shared_ptr<ConfigManager> withConfig, std::shared_ptr<LoggerProtocol> withLogger) {
        AppUpdater::Dependencies dependencies;
        dependencies.config = std::move(withConfig);
        dependencies.logger = std::move(withLogger);
        AppUpdater made(std::move(dependencies));
    };
    // An engine given everything but what `drop` takes away.
    const auto engine = [&](const std::function<void(SoftwareUpdater::Options&)>& drop) {
        // Every option is filled in before `drop` runs, so the only thing missing is what that row
        // removes.
        SoftwareUpdater::Options options;
        options.logger = logger;
        options.transport = HTTPTransport::makeDefault("test.updater.feed");
        // An installer that always succeeds, so only its absence can cause a refusal.
        options.installer = [](const std::filesystem::path&) { return std::expected<void, Error>(); };
        // Clearing this path in a row counts as having no download folder.
        options.downloadDirectory = dir / "updates";
        drop(options);
        SoftwareUpdater made(nullptr, nullptr, std::move(options));
    };
    struct Row {
        const char* name;
        std::function<void()> make;
        const char* message;
    };
    // Each row's message is compared in full with what() of the thrown exception.
    const Row rows[] = {
        {"an updater without the configuration", [&] { updater(nullptr, logger); }, "AppUpdater needs the configuration"},
        {"an updater without a logger", [&] { updater(config, nullptr); }, "AppUpdater needs a logger"},
        {"an update engine without a logger", [&] { engine([](auto& o) { o.logger = nullptr; }); },
         "SoftwareUpdater needs a logger"},
        {"an update engine without a transport", [&] { engine([](auto& o) { o.transport = nullptr; }); },
         "SoftwareUpdater needs a transport"},
        {"an update engine without an installer", [&] { engine([](auto& o) { o.installer = nullptr; }); },
         "SoftwareUpdater needs an installer"},
        {"an update engine without a download folder", [&] { engine([](auto& o) { o.downloadDirectory.clear(); }); },
         "SoftwareUpdater needs a download folder"},
        {"a login item service without its item", [&] { LaunchAtLoginService made(nullptr, logger); },
         "LaunchAtLoginService needs a login item"},
        {"a login item service without a logger", [&] { LaunchAtLoginService made(item, nullptr); },
         "LaunchAtLoginService needs a logger"},
    };
    // SCOPED_TRACE attaches the row's name to any failure reported inside the loop body.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        try {
            // If construction succeeds, ADD_FAILURE records the row as wrongly accepted.
            row.make();
            ADD_FAILURE() << "made";
        } catch (const std::invalid_argument& refused) {
            // Only std::invalid_argument is caught, so any other exception escapes and fails the
            // test.
            EXPECT_EQ(std::string(refused.what()), row.message);
        }
    }
}

}  // namespace
}  // namespace zd
