/*
 * Tests Logger by passing it a FakeLogSink and reading back the entries it receives. The cases
 * cover enabling from configuration, how levels and categories become entry types and names, the
 * default subsystem, logOnce throttling, concurrent logOnce calls, and LogCapture hooking the
 * shared logger. Tests that need control over time give the logger a FakeClock closure and move
 * its `now` field forward between calls.
 */
#include <gtest/gtest.h>

#include <thread>

#include "foundation/config_manager.h"
#include "foundation/logger.h"
#include "support/fake_log_sink.h"
#include "support/log_capture.h"

namespace zd {
namespace {

using namespace std::chrono_literals;

// The closure from clock() captures `this`, so the FakeClock must outlive any Logger given it.
// Each call reads `now` afresh, so adding to `now` moves the time the logger sees.
struct FakeClock {
    // A fixed starting instant keeps the time arithmetic in the throttling tests exact.
    std::chrono::system_clock::time_point now{std::chrono::sys_days{std::chrono::year{2026} / 1 / 1}};
    Logger::Clock clock() {
        return [this] { return now; };
    }
};

// Each case builds its own config, sink and logger, so no state carries from one case to the next.
TEST(LoggerTest, OnlyTheBooleanTrueEnablesLogging) {
    struct Case {
        const char* what;
        std::optional<ConfigValue> value;
        bool enabled;
    };
    // Only the Boolean true enables logging: the text "true" and the integer 1 count as disabled,
    // like an absent key.
    const std::vector<Case> cases = {
        {"absent", std::nullopt, false}, {"false", ConfigValue(false), false},
        {"text true", ConfigValue("true"), false}, {"integer 1", ConfigValue(1), false},
        {"true", ConfigValue(true), true},
    };
    for (const auto& c : cases) {
        ConfigManager config;
        // For the "absent" case the key is never set.
        if (c.value) config.set("logging.enabled", *c.value);
        auto sink = std::make_shared<test::FakeLogSink>();
        Logger logger(config, sink, "com.example.app");
        logger.log("a", LogCategory::network, LogLevel::error);
        logger.debug("b");
        logger.fault("c", LogCategory::ui);
        logger.logOnce("d", LogCategory::defaultCategory, LogLevel::error, 30);
        // Enabled means all four calls arrive, including the first logOnce for "d"; disabled means
        // none do.
        EXPECT_EQ(sink->entries().size(), c.enabled ? 4u : 0u) << c.what;
    }
}

TEST(LoggerTest, LevelsCategoriesAndSubsystem) {
    auto sink = std::make_shared<test::FakeLogSink>();
    Logger logger(true, sink, "com.example.app");
    logger.warning("careful", LogCategory::network);
    logger.info("fyi", LogCategory::ui);
    logger.error("bad");
    logger.debug("%s %n 100%");  // never treated as a format
    ASSERT_EQ(sink->entries().size(), 4u);
    // The warning call is expected to produce an entry of type info, not a separate warning type.
    EXPECT_EQ(sink->entries()[0].type, LogType::info);
    EXPECT_EQ(sink->entries()[0].category, "Network");
    EXPECT_EQ(sink->entries()[0].subsystem, "com.example.app");
    EXPECT_EQ(sink->entries()[1].category, "UI");
    EXPECT_EQ(sink->entries()[2].type, LogType::error);
    // error() called without a category falls back to the "Default" category name.
    EXPECT_EQ(sink->entries()[2].category, "Default");
    // The message reaches the sink unchanged, with no printf-style expansion of %s or %n.
    EXPECT_EQ(sink->entries()[3].message, "%s %n 100%");

    // With no subsystem given, the logger falls back to a built-in subsystem name.
    Logger anonymous(true, sink, std::nullopt);
    EXPECT_EQ(anonymous.subsystem(), "com.zantiqdictation");
}

// Throttling is keyed on the message text only; neither category nor level separates keys.
TEST(LoggerTest, LogOnceWritesOncePerWindowWhateverTheCategory) {
    FakeClock clock;
    auto sink = std::make_shared<test::FakeLogSink>();
    Logger logger(true, sink, "s", clock.clock());
    // At t0 the call is written and t0 is stored for "context failed".
    logger.logOnce("context failed", LogCategory::network, LogLevel::error, 30);
    clock.now += 10s;
    // At t0+10 s this is inside the 30 s window, so it is dropped even though the category
    // differs.
    logger.logOnce("context failed", LogCategory::ui, LogLevel::info, 30);  // same text, other category
    EXPECT_EQ(sink->entries().size(), 1u);
    // At t0+30 s, 30 s have elapsed and the window is 30 s, so an equal elapsed time counts as
    // expired; t0+30 becomes the stored time.
    clock.now += 20s;  // 30 s after the first: written again
    logger.logOnce("context failed", LogCategory::ui, LogLevel::error, 30);
    EXPECT_EQ(sink->entries().size(), 2u);
    clock.now += 29s;  // the skipped call at +10 s did not move the stored time
    // At t0+59 s, only 29 s have passed since the stored t0+30, so the call is dropped.
    logger.logOnce("context failed", LogCategory::ui, LogLevel::error, 30);
    EXPECT_EQ(sink->entries().size(), 2u);
    // A different text has its own stored time and is written at once.
    logger.logOnce("another text", LogCategory::ui, LogLevel::error, 30);
    EXPECT_EQ(sink->entries().size(), 3u);
    // A window of zero writes every call, so all three land and the count goes from 3 to 6.
    for (int i = 0; i < 3; ++i) logger.logOnce("window zero", LogCategory::ui, LogLevel::error, 0);
    EXPECT_EQ(sink->entries().size(), 6u);
}

// logOnce records its time even while logging is disabled, so turning logging on does not clear
// the window.
TEST(LoggerTest, LogOnceRecordsTimesWhileDisabled) {
    FakeClock clock;
    auto sink = std::make_shared<test::FakeLogSink>();
    Logger logger(false, sink, "s", clock.clock());
    // Nothing is written at t0, but t0 is stored for "t".
    logger.logOnce("t", LogCategory::ui, LogLevel::error, 30);
    logger.exchangeLoggingEnabled(true);
    clock.now += 5s;
    // 5 s after the stored t0 and within 30 s, so this call is dropped although logging is now on.
    logger.logOnce("t", LogCategory::ui, LogLevel::error, 30);
    EXPECT_TRUE(sink->entries().empty());
}

// 8 threads × 50 calls give 400 calls in one 3600 s window. Exactly one entry means the check and
// the recording of the time happen as one step.
TEST(LoggerTest, ConcurrentLogOnceWritesOneEntry) {
    auto sink = std::make_shared<test::FakeLogSink>();
    Logger logger(true, sink, "s");
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&] {
            for (int j = 0; j < 50; ++j) logger.logOnce("race", LogCategory::defaultCategory, LogLevel::error, 3600);
        });
    for (auto& t : threads) t.join();
    // Any interleaving that let two threads both see "not yet logged" would leave two entries
    // here.
    EXPECT_EQ(sink->entries().size(), 1u);
}

// LogCapture routes Logger::shared() into itself for as long as the capture object exists.
TEST(LoggerTest, CaptureHooksTheSharedLogger) {
    {
        test::LogCapture capture;
        Logger::shared()->error("captured line", LogCategory::network);
        EXPECT_TRUE(capture.contains("captured line"));
        EXPECT_EQ(capture.entries().at(0).category, "Network");
    }
    // A capture made after the first one ends holds none of the earlier entries.
    test::LogCapture second;
    EXPECT_TRUE(second.entries().empty());
}

}  // namespace
}  // namespace zd
