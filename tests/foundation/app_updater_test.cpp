#include "foundation/app_updater.h"
#include "platform/http_transport.h"
#include "support/fake_logger.h"
#include "support/row_name.h"
#include "support/temp_dir.h"
#include "support/wait.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace zd {
namespace {

using namespace std::chrono_literals;

// gtest makes a fresh fixture for every test, including each row of the feed suite, so the logger,
// the temporary directory and the stored completion start out empty each time.
class AppUpdaterTest : public ::testing::Test {
protected:
    // The version check's completion is kept so each test answers it when it wants.
    std::unique_ptr<AppUpdater> make(std::shared_ptr<ConfigManager> config) {
        AppUpdater::Dependencies dependencies;
        dependencies.config = std::move(config);
        dependencies.logger = logger_;
        // The lambda captures this so that the completion lands in the fixture; a later call of
        // make overwrites any completion that was not yet answered.
        dependencies.versionCheck = [this](std::function<void(std::expected<bool, Error>)> completion) {
            pending_ = std::move(completion);
        };
        // The engine is never asked to check here: nothing is fetched, kept or installed.
        dependencies.updaterOptions.initialCheckDelay = std::chrono::hours(1);
        // Anything downloaded would go under the test's own temporary directory.
        dependencies.updaterOptions.downloadDirectory = dir_ / "updates";
        dependencies.updaterOptions.transport = HTTPTransport::makeDefault("test.updater.feed");
        // An installer that reports success for any path without touching it.
        dependencies.updaterOptions.installer = [](const std::filesystem::path&) { return std::expected<void, Error>(); };
        return std::make_unique<AppUpdater>(std::move(dependencies));
    }

    test::TempDir dir_;
    std::shared_ptr<test::FakeLogger> logger_ = std::make_shared<test::FakeLogger>();
    // Set only once an updater has started its version check; tests assert on it before calling
    // it.
    std::function<void(std::expected<bool, Error>)> pending_;
};

// One feed row: the configuration entries to set, and the address feedURLString should give, or
// none when it should give none.
struct FeedCase {
    const char* name;
    std::vector<std::pair<std::string, ConfigValue>> values;
    std::optional<std::string> feed;
};

// Lets gtest print a row by its name instead of dumping its bytes.
void PrintTo(const FeedCase& c, std::ostream* os) { *os << c.name; }

// Rows with version or build missing or not text expect the defaults 0.0.0 and 0 in the query.
// Rows without a path or a base address, or with a base that is not text, expect no address at
// all.
const std::vector<FeedCase> kFeeds = {
    {"all parts", {{"api.base_url", "https://api.example"}, {"updater.url", "updates/feed"}, {"version", "1.2.3"}, {"build", "45"}},
     "https://api.example/updates/feed?version=1.2.3&build=45"},
    // Known wrong: the parts are joined verbatim with one "/" added, whatever they end or begin
    // with, so a base address ending in "/" and a path beginning with one give "///feed". Right
    // is "https://api.example/feed"; a server that does not merge slashes answers 404. The
    // shipped configuration has neither slash, so the join is kept as configured.
    {"known wrong with slashes on both sides", {{"api.base_url", "https://api.example/"}, {"updater.url", "/feed"}},
     "https://api.example///feed?version=0.0.0&build=0"},
    {"numbers are not text: the defaults",
     {{"api.base_url", "https://api.example"}, {"updater.url", "feed"}, {"version", 2}, {"build", 7}},
     "https://api.example/feed?version=0.0.0&build=0"},
    {"no feed path", {{"api.base_url", "https://api.example"}}, std::nullopt},
    {"no base address", {{"updater.url", "feed"}}, std::nullopt},
    {"a base address that is not text", {{"api.base_url", true}, {"updater.url", "feed"}}, std::nullopt},
};

class FeedAddressTest : public AppUpdaterTest, public ::testing::WithParamInterface<FeedCase> {};

TEST_P(FeedAddressTest, JoinsItsPartsVerbatim) {
    auto config = std::make_shared<ConfigManager>();
    for (const auto& [key, value] : GetParam().values) config->set(key, value);
    auto updater = make(config);
    EXPECT_EQ(updater->feedURLString(*updater->updaterController()), GetParam().feed);
}

// test::rowName turns each row's sentence into a valid test name.
INSTANTIATE_TEST_SUITE_P(Feeds, FeedAddressTest, ::testing::ValuesIn(kFeeds),
                         [](const auto& info) { return test::rowName(info.param.name); });

TEST_F(AppUpdaterTest, ConfigurationSetsIntervalAndAutomaticChecking) {
    struct Case {
        std::optional<ConfigValue> interval;
        double expected;
    };
    // Only a positive whole number, given as an integer or an integral real, is taken as the
    // interval in seconds. A fraction, text, zero, a negative number or no value leaves 86400, one
    // day.
    for (const auto& c : std::vector<Case>{{std::nullopt, 86400},
                                           {ConfigValue(3600), 3600},
                                           {ConfigValue(3600.0), 3600},
                                           {ConfigValue(3600.5), 86400},
                                           {ConfigValue("3600"), 86400},
                                           {ConfigValue(0), 86400},
                                           {ConfigValue(-5), 86400}}) {
        auto config = std::make_shared<ConfigManager>();
        if (c.interval) config->set("updater.update_check_interval", *c.interval);
        // Automatic checking is switched off in every row, so that its default of on can be
        // checked separately below.
        config->set("updater.auto_check", false);
        auto updater = make(config);
        EXPECT_EQ(updater->updaterController()->updateCheckInterval(), c.expected);
        EXPECT_FALSE(updater->updaterController()->automaticallyChecksForUpdates());
    }
    // With nothing configured, automatic checking is on.
    auto updater = make(std::make_shared<ConfigManager>());
    EXPECT_TRUE(updater->updaterController()->automaticallyChecksForUpdates());
    // The logger is shared by every updater made above, so the front line is the first updater's
    // creation notice.
    ASSERT_FALSE(logger_->lines().empty());
    EXPECT_EQ(logger_->lines().front().message, "Adding updater");
    EXPECT_EQ(logger_->lines().front().level, LogLevel::info);
}

// An unsupported version downloads updates by itself; a failed check falls back to the setting.
TEST_F(AppUpdaterTest, VersionCheckDecidesAutomaticDownloading) {
    // answer is what the version check reports, with true shown as supported; configured is the
    // updater.auto_download setting, if any; expected is the resulting automatic downloading.
    struct Case {
        std::expected<bool, Error> answer;
        std::optional<bool> configured;
        bool expected;
    };
    const Error offline(NetworkError{NetworkError::notConnected, "offline"});
    // A supported version turns downloading off even when configured on. An unsupported version
    // turns it on whatever the setting. A failed check falls back to the setting, or off when none
    // is set.
    const std::vector<Case> cases = {
        {true, true, false},
        {false, false, true},
        {false, std::nullopt, true},
        {std::unexpected(offline), true, true},
        {std::unexpected(offline), std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "version check " << (c.answer ? (*c.answer ? "supported" : "unsupported") : "failed")
                                        << ", configured " << (c.configured ? (*c.configured ? "on" : "off") : "none"));
        // The lambda is called at once so that an ASSERT ends only this row, not the whole loop.
        [&] {
            auto config = std::make_shared<ConfigManager>();
            if (c.configured) config->set("updater.auto_download", *c.configured);
            auto updater = make(config);
            // Without a stored completion the updater never started its version check, and
            // answering would call an empty function.
            ASSERT_TRUE(pending_);
            auto controller = updater->updaterController();
            controller->setAutomaticallyDownloadsUpdates(!c.expected);  // so the change is visible
            pending_(c.answer);
            // The answer may be applied on another thread, so the value is polled until it changes
            // rather than read once.
            EXPECT_TRUE(test::waitUntil([&] { return controller->automaticallyDownloadsUpdates() == c.expected; }));
        }();
    }
    const auto lines = logger_->lines();
    std::vector<test::FakeLogger::Line> failures;
    for (const auto& line : lines) {
        // rfind starting at position 0 only matches at the start, so this keeps the lines that
        // begin with the failure prefix.
        if (line.message.rfind("Version check failed with error: ", 0) == 0) failures.push_back(line);
    }
    // Two rows answer with a failure, so exactly two such lines are expected across all rows.
    ASSERT_EQ(failures.size(), 2u);
    // The logged message ends with the error's plain description.
    EXPECT_EQ(failures[0].message, "Version check failed with error: " + offline.plainDescription());
    EXPECT_EQ(failures[0].category, LogCategory::network);
    EXPECT_EQ(failures[0].level, LogLevel::error);
}

TEST_F(AppUpdaterTest, AnswerAfterReleaseIsDropped) {
    auto updater = make(std::make_shared<ConfigManager>());
    // The updater is gone before its version check is answered.
    updater.reset();
    // An answer that were applied would hold the logger on a worker until it is done: once no
    // more than before hold it, nothing is left that could log.
    const long holders = logger_.use_count();
    // The completion can still be called because pending_ owns it, not the updater.
    pending_(std::unexpected(Error(NetworkError{NetworkError::operationTimedOut, "timed out"})));
    // This waits until any work started by the answer has let go of the logger, so the scan below
    // sees every line it could have written.
    ASSERT_TRUE(test::waitUntil([&] { return logger_.use_count() <= holders; }));
    for (const auto& line : logger_->lines()) {
        EXPECT_EQ(line.message.find("Version check failed"), std::string::npos);
    }
}

}  // namespace
}  // namespace zd
