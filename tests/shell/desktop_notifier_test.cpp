// Messages through the desktop's notification service, against the real daemon of the CI
// services (dunst): what it keeps, and what happens where no service answers.
#include <gtest/gtest.h>

#include <QApplication>
#include <nlohmann/json.hpp>
#include <thread>

#include "shell/desktop_notifier.h"
#include "support/desktop_input.h"
#include "support/fake_logger.h"
#include "support/qt_app.h"
#include "support/services.h"

namespace zd {
namespace {

using namespace std::chrono_literals;

// The history entry of the daemon whose body is `body`, once what it shows has been dismissed.
std::optional<nlohmann::json> historyEntry(const std::string& body) {
    test::run("dunstctl close-all");
    const auto history = nlohmann::json::parse(test::run("dunstctl history"), nullptr, false);
    if (history.is_discarded()) return std::nullopt;
    for (const auto& group : history.value("data", nlohmann::json::array()))
        for (const auto& entry : group)
            if (entry["body"]["data"] == body) return entry;
    return std::nullopt;
}

TEST(DesktopNotifierTest, TheDaemonKeepsAFailureUntilDismissedAndAnInformationAsItDecides) {
    test::qtApp();
    ZD_REQUIRE_SERVICE(test::hasSessionBus() && !test::run("command -v dunstctl").empty(),
                       "the notification daemon of the CI services (dunst)");
    auto logger = std::make_shared<test::FakeLogger>();
    DesktopNotifier notifier(logger);
    const std::string stamp = std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
    notifier.notify({"Transcription failed", "failure " + stamp, true}, [](const auto&) { ADD_FAILURE() << "fell back"; });
    notifier.notify({"No tray", "information " + stamp, false});
    std::optional<nlohmann::json> failure, information;
    ASSERT_TRUE(test::waitUntil([&] {
        QApplication::processEvents();
        failure = historyEntry("failure " + stamp);
        information = historyEntry("information " + stamp);
        return failure && information;
    }, 10s)) << test::run("dunstctl history");
    EXPECT_EQ((*failure)["summary"]["data"], "Transcription failed");
    EXPECT_EQ((*failure)["appname"]["data"], "Zantiq Dictation");
    EXPECT_EQ((*failure)["timeout"]["data"], 0);  // never expires by itself
    EXPECT_NE((*information)["timeout"]["data"], 0);
    EXPECT_TRUE(logger->contains("Notification: Transcription failed: failure " + stamp));
}

TEST(DesktopNotifierTest, WithoutAServiceTheFallbackShowsIt) {
    test::qtApp();
    ZD_REQUIRE_SERVICE(test::hasSessionBus(), "a D-Bus session bus");
    auto logger = std::make_shared<test::FakeLogger>();
    DesktopNotifier notifier(logger, "org.zantiqdictation.NoSuchService");
    std::vector<DesktopNotifier::Notice> fallen;
    notifier.notify({"Transcription failed", "body", true}, [&](const DesktopNotifier::Notice& n) { fallen.push_back(n); });
    ASSERT_TRUE(test::waitUntil([&] {
        QApplication::processEvents();
        return !fallen.empty();
    }, 10s));
    EXPECT_EQ(fallen, (std::vector<DesktopNotifier::Notice>{{"Transcription failed", "body", true}}));
    EXPECT_TRUE(logger->containsPrefix("The desktop's notification service did not take the message ("));
}

}  // namespace
}  // namespace zd
