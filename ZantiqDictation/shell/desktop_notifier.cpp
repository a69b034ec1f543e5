#include "shell/desktop_notifier.h"

// Qt D-Bus, not the GDBus of the framework's backends: the notifier lives on the Qt main loop,
// where the answer comes back as a signal with no thread or GLib context of its own, and Qt's
// tray icon (StatusNotifierItem) and portal support load Qt D-Bus into the program regardless.
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>
#include <QVariantMap>

#include "foundation/logger_protocol.h"

namespace zd {

namespace {

constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";
constexpr const char* kDesktopEntry = "com.zantiqdictation.ZantiqDictation";

}  // namespace

DesktopNotifier::DesktopNotifier(std::shared_ptr<LoggerProtocol> logger, std::string service)
    : logger_(std::move(logger)), service_(std::move(service)) {}

void DesktopNotifier::notify(const Notice& notice, Fallback fallback) {
    lastNotice_ = notice;
    logger_->log("Notification: " + notice.title + ": " + notice.body,
                 notice.persistent ? LogLevel::error : LogLevel::info);
    QDBusMessage call = QDBusMessage::createMethodCall(QString::fromStdString(service_), kPath, kInterface, "Notify");
    QVariantMap hints;
    // Normal urgency, so the desktop shows it and keeps it in its list; never "transient", which
    // would keep it out of the history.
    hints["urgency"] = QVariant::fromValue(static_cast<uchar>(1));
    hints["desktop-entry"] = QString(kDesktopEntry);
    if (notice.persistent) hints["resident"] = true;
    call << QString("Zantiq Dictation") << 0u << QString(kDesktopEntry) << QString::fromStdString(notice.title)
         << QString::fromStdString(notice.body) << QStringList() << hints
         // Milliseconds until it expires: 0 never, -1 as the service decides.
         << static_cast<int>(notice.persistent ? 0 : -1);
    auto* watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [watcher, notice, fallback = std::move(fallback), logger = logger_] {
                         watcher->deleteLater();
                         const QDBusPendingReply<uint> reply = *watcher;
                         if (!reply.isError()) return;
                         logger->error("The desktop's notification service did not take the message (" +
                                       reply.error().message().toStdString() + ")" +
                                       (fallback ? "; the tray shows it instead" : ""));
                         if (fallback) fallback(notice);
                     });
}

}  // namespace zd
