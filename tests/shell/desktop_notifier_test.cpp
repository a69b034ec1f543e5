// Messages through the desktop's notification service, against the real daemon of the CI
// services (dunst): what it keeps, and what happens where no service answers.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QWindow>
#include <QPointer>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "shell/desktop_notifier.h"
#include "support/desktop_input.h"
#include "support/fake_logger.h"
#include "support/qt_app.h"
#include "support/services.h"
// GLib's D-Bus headers name fields and methods with words that Qt keeps as keywords.
#undef signals
#undef emit
#include "support/session_bus_service.h"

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
    notifier.notify({"Transcription failed", "failure " + stamp, true}, [](const auto&) {
        ADD_FAILURE() << "fell back";
        return std::string();
    });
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

// No notification service: the tray shows the notice where there is one; where there is none
// (or no fallback), a window of the program's own does, and the log says which.
TEST(DesktopNotifierTest, WithoutAServiceTheFallbackOrAWindowShowsIt) {
    test::qtApp();
    ZD_REQUIRE_SERVICE(test::hasSessionBus(), "a D-Bus session bus");
    const struct {
        const char* name;
        bool hasFallback;
        std::string shownBy;  // what the fallback says shows it
        const char* logged;
    } cases[] = {
        {"a tray", true, "the tray", "; the tray shows it instead"},
        {"no tray", true, "", "; a window of Zantiq Dictation shows it instead"},
        {"no fallback", false, "", "; a window of Zantiq Dictation shows it instead"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto logger = std::make_shared<test::FakeLogger>();
        DesktopNotifier notifier(logger, "org.zantiqdictation.NoSuchService");
        std::vector<DesktopNotifier::Notice> fallen;
        DesktopNotifier::Fallback fallback;
        if (c.hasFallback) fallback = [&](const DesktopNotifier::Notice& n) {
            fallen.push_back(n);
            return c.shownBy;
        };
        const DesktopNotifier::Notice notice{"Transcription failed", "body", true};
        notifier.notify(notice, fallback);
        ASSERT_TRUE(test::waitUntil([&] {
            QApplication::processEvents();
            return logger->containsPrefix("The desktop's notification service did not take the message (");
        }, 10s));
        EXPECT_EQ(fallen, c.hasFallback ? std::vector<DesktopNotifier::Notice>{notice} : std::vector<DesktopNotifier::Notice>{});
        const auto messages = logger->messages();
        EXPECT_TRUE(std::ranges::any_of(messages, [&](const std::string& m) { return m.ends_with(c.logged); }))
            << c.logged;
        QWidget* window = notifier.windowShowing("");
        EXPECT_EQ(window != nullptr && window->isVisible(), c.shownBy.empty());
        if (window) {
            // It tells without taking the keyboard from the window the user types in.
            EXPECT_TRUE(test::waitUntil([&] {
                QApplication::processEvents();
                return window->windowHandle() && window->windowHandle()->isExposed();
            }, 10s));
            QApplication::processEvents();
            EXPECT_FALSE(window->isActiveWindow());
            EXPECT_EQ(window->findChild<QLabel*>("qt_msgbox_label")->text(), "Transcription failed");
            EXPECT_EQ(window->findChild<QLabel*>("qt_msgbox_informativelabel")->text(), "body");
        }
    }
}

// A daemon of the test's own: what the program asks of it.
class NotificationDaemon {
public:
    explicit NotificationDaemon(std::string name)
        : name_(std::move(name)),
          service_(kXml, name_, "/org/freedesktop/Notifications", {"org.freedesktop.Notifications"},
                   [this](const char*, const char*, const char*, const char* method, GVariant* parameters,
                          GDBusMethodInvocation* invocation) {
                       std::lock_guard lock(mutex_);
                       if (std::string(method) == "Notify") {
                           guint32 replaces = 0;
                           const gchar* summary = nullptr;
                           g_variant_get_child(parameters, 1, "u", &replaces);
                           g_variant_get_child(parameters, 3, "&s", &summary);
                           const guint32 id = replaces ? replaces : ++lastId_;
                           calls_.push_back("Notify " + std::string(summary) + " replaces " + std::to_string(replaces) +
                                            " -> " + std::to_string(id));
                           g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", id));
                       } else {
                           guint32 id = 0;
                           g_variant_get_child(parameters, 0, "u", &id);
                           calls_.push_back("Close " + std::to_string(id));
                           g_dbus_method_invocation_return_value(invocation, nullptr);
                       }
                   }) {}
    const std::string& name() const { return name_; }
    std::vector<std::string> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }

private:
    static constexpr const char* kXml =
        "<node><interface name='org.freedesktop.Notifications'>"
        "<method name='Notify'><arg type='s' direction='in'/><arg type='u' direction='in'/>"
        "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='s' direction='in'/>"
        "<arg type='as' direction='in'/><arg type='a{sv}' direction='in'/><arg type='i' direction='in'/>"
        "<arg type='u' direction='out'/></method>"
        "<method name='CloseNotification'><arg type='u' direction='in'/></method>"
        "</interface></node>";
    std::string name_;
    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
    guint32 lastId_ = 0;
    test::SessionBusService service_;
};

// A notice about what can stop holding (the hotkey in use) is replaced by the next one of its
// topic and taken away when it is withdrawn, also while its delivery is still under way; one in
// the program's own window goes the same way.
TEST(DesktopNotifierTest, ANoticeOfATopicIsReplacedAndWithdrawn) {
    test::qtApp();
    ZD_REQUIRE_SERVICE(test::hasSessionBus(), "a D-Bus session bus");
    NotificationDaemon daemon("org.zantiqdictation.test.Notifications" + std::to_string(::getpid()));
    auto logger = std::make_shared<test::FakeLogger>();
    DesktopNotifier notifier(logger, daemon.name());
    auto settled = [&](size_t calls) {
        return test::waitUntil([&] {
            QApplication::processEvents();
            return daemon.calls().size() >= calls;
        }, 10s);
    };
    notifier.notify({"Alt + Space taken", "a", false, "hotkey"});
    ASSERT_TRUE(test::waitUntil([&] {
        QApplication::processEvents();
        return notifier.shownId("hotkey") == 1u;
    }, 10s));
    notifier.notify({"Alt + Space unbound", "b", true, "hotkey"});
    notifier.notify({"No tray", "c", false});  // of no topic: left as it is
    notifier.withdraw("hotkey");
    ASSERT_TRUE(settled(4));
    // Withdrawn before the daemon answered: closed once it has.
    notifier.notify({"Right Ctrl taken", "d", false, "hotkey"});
    notifier.withdraw("hotkey");
    ASSERT_TRUE(settled(6));
    EXPECT_EQ(daemon.calls(), (std::vector<std::string>{"Notify Alt + Space taken replaces 0 -> 1",
                                                         "Notify Alt + Space unbound replaces 1 -> 1",
                                                         "Notify No tray replaces 0 -> 2", "Close 1",
                                                         "Notify Right Ctrl taken replaces 0 -> 3", "Close 3"}));

    // The program's own window, where no service takes the notice, goes too.
    DesktopNotifier alone(logger, "org.zantiqdictation.NoSuchService");
    alone.notify({"Alt + Space taken", "a", false, "hotkey"});
    ASSERT_TRUE(test::waitUntil([&] {
        QApplication::processEvents();
        return alone.windowShowing("hotkey") != nullptr;
    }, 10s));
    QPointer<QWidget> window = alone.windowShowing("hotkey");
    EXPECT_TRUE(window->isVisible());
    alone.withdraw("hotkey");
    EXPECT_TRUE(test::waitUntil([&] {
        QApplication::processEvents();
        return !window || !window->isVisible();
    }, 10s));
}

}  // namespace
}  // namespace zd
