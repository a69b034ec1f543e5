#include "shell/desktop_notifier.h"

// Qt D-Bus, not the GDBus of the framework's backends: the notifier lives on the Qt main loop,
// where the answer comes back as a signal with no thread or GLib context of its own, and Qt's
// tray icon (StatusNotifierItem) and portal support load Qt D-Bus into the program regardless.
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QMessageBox>
#include <QPointer>
#include <QStringList>
#include <QVariantMap>

#include "foundation/logger_protocol.h"

namespace zd {

namespace {

constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";
constexpr const char* kDesktopEntry = "com.zantiqdictation.ZantiqDictation";

}  // namespace

struct DesktopNotifier::Shown {
    std::map<std::string, uint> ids;                   // the desktop's id of the topic's notice
    std::map<std::string, unsigned> sent;              // notices and withdrawals of the topic so far
    std::map<std::string, QPointer<QMessageBox>> windows;  // the program's own window of the topic
};

DesktopNotifier::DesktopNotifier(std::shared_ptr<LoggerProtocol> logger, std::string service)
    : logger_(std::move(logger)), service_(std::move(service)), shown_(std::make_shared<Shown>()) {}

DesktopNotifier::~DesktopNotifier() {
    // Its windows go with it (each is deleted once closed).
    for (auto& [topic, window] : shown_->windows)
        if (window) window->close();
}

namespace {

void closeNotification(const QString& service, uint id) {
    QDBusMessage call = QDBusMessage::createMethodCall(service, kPath, kInterface, "CloseNotification");
    call << id;
    QDBusConnection::sessionBus().asyncCall(call);
}

}  // namespace

void DesktopNotifier::notify(const Notice& notice, Fallback fallback) {
    lastNotice_ = notice;
    logger_->log("Notification: " + notice.title + ": " + notice.body,
                 notice.persistent ? LogLevel::error : LogLevel::info);
    uint replaces = 0;
    unsigned mine = 0;
    if (!notice.topic.empty()) {
        // The id passes to the new notice, whose answer names it again (or closes it, withdrawn).
        if (const auto id = shown_->ids.find(notice.topic); id != shown_->ids.end()) {
            replaces = id->second;
            shown_->ids.erase(id);
        }
        mine = ++shown_->sent[notice.topic];
        if (auto window = shown_->windows[notice.topic]) window->close();
    }
    const QString service = QString::fromStdString(service_);
    QDBusMessage call = QDBusMessage::createMethodCall(service, kPath, kInterface, "Notify");
    QVariantMap hints;
    // Normal urgency, so the desktop shows it and keeps it in its list; never "transient", which
    // would keep it out of the history.
    hints["urgency"] = QVariant::fromValue(static_cast<uchar>(1));
    hints["desktop-entry"] = QString(kDesktopEntry);
    if (notice.persistent) hints["resident"] = true;
    call << QString("Zantiq Dictation") << replaces << QString(kDesktopEntry) << QString::fromStdString(notice.title)
         << QString::fromStdString(notice.body) << QStringList() << hints
         // Milliseconds until it expires: 0 never, -1 as the service decides.
         << static_cast<int>(notice.persistent ? 0 : -1);
    auto* watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call));
    std::weak_ptr<Shown> weakShown = shown_;
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [this, watcher, notice, mine, service, weakShown, fallback = std::move(fallback), logger = logger_] {
                         watcher->deleteLater();
                         const QDBusPendingReply<uint> reply = *watcher;
                         const auto shown = weakShown.lock();
                         // Replaced or withdrawn while it was on its way: not to be shown any more.
                         const bool current = !shown || notice.topic.empty() || shown->sent[notice.topic] == mine;
                         if (!reply.isError()) {
                             if (!shown || notice.topic.empty()) return;
                             if (current) shown->ids[notice.topic] = reply.value();
                             else closeNotification(service, reply.value());
                             return;
                         }
                         const std::string why = "The desktop's notification service did not take the message (" +
                                                 reply.error().message().toStdString() + ")";
                         if (!current) {
                             logger->error(why + "; it no longer holds");
                             return;
                         }
                         if (const std::string where = fallback ? fallback(notice) : std::string(); !where.empty()) {
                             logger->error(why + "; " + where + " shows it instead");
                             return;
                         }
                         if (!shown) {
                             logger->error(why + "; nothing else can show it");
                             return;
                         }
                         logger->error(why + "; a window of Zantiq Dictation shows it instead");
                         showInWindow(notice);
                     });
}

void DesktopNotifier::withdraw(const std::string& topic) {
    if (topic.empty()) return;
    ++shown_->sent[topic];
    if (const auto id = shown_->ids.find(topic); id != shown_->ids.end()) {
        closeNotification(QString::fromStdString(service_), id->second);
        shown_->ids.erase(id);
    }
    if (const auto window = shown_->windows.find(topic); window != shown_->windows.end()) {
        if (window->second) window->second->close();
        shown_->windows.erase(window);
    }
}

void DesktopNotifier::showInWindow(const Notice& notice) {
    if (auto earlier = shown_->windows[notice.topic]; earlier && !notice.topic.empty()) earlier->close();
    auto* box = new QMessageBox(notice.persistent ? QMessageBox::Warning : QMessageBox::Information,
                                "Zantiq Dictation", QString::fromStdString(notice.title), QMessageBox::Ok);
    box->setObjectName("noticeWindow");
    box->setTextFormat(Qt::PlainText);
    box->setInformativeText(QString::fromStdString(notice.body));
    // A command it gives can be selected and copied.
    box->setTextInteractionFlags(Qt::TextSelectableByMouse);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::NonModal);
    // A notice does not take the keyboard from the window the user types (or a paste goes) in.
    box->setAttribute(Qt::WA_ShowWithoutActivating);
    shown_->windows[notice.topic] = box;
    box->show();
}

std::optional<unsigned> DesktopNotifier::shownId(const std::string& topic) const {
    const auto id = shown_->ids.find(topic);
    return id == shown_->ids.end() ? std::nullopt : std::optional<unsigned>(id->second);
}

QWidget* DesktopNotifier::windowShowing(const std::string& topic) const {
    const auto window = shown_->windows.find(topic);
    return window == shown_->windows.end() ? nullptr : window->second.data();
}

}  // namespace zd
