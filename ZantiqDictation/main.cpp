// Zantiq Dictation: the tray application. One instance per user session; a second start hands
// its arguments (a sign-in callback address) to the running one and exits.
#include <QApplication>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <cstdlib>
#include <memory>

#include "foundation/config_manager.h"
#include "foundation/logger.h"
#include "platform/desktop_session.h"
#include "platform/linux/x11_display.h"
#include "platform/url_scheme_handler.h"
#include "platform/web_auth_session.h"
#include "runtime/dispatch_queue.h"
#include "shell/app_delegate.h"
#include "shell/qt_main_executor.h"
#include "shell/quit_shortcut.h"

namespace {

QString socketPath() {
    QString dir = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (dir.isEmpty()) dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    return QDir(dir).filePath("com.zantiqdictation.ZantiqDictation.sock");
}

std::string callbackScheme() {
    const auto value = zd::ConfigManager::shared()->get("internal_routes.base_url");
    return value && value->asString() ? *value->asString() : std::string("zantiqdictation");
}

// Hands every argument on the callback scheme to the sign-in session waiting for it. Answers
// whether there was any such argument.
bool deliverCallbacks(const QStringList& arguments) {
    const QString prefix = QString::fromStdString(callbackScheme()) + ":";
    bool any = false;
    for (const QString& argument : arguments) {
        if (!argument.startsWith(prefix, Qt::CaseInsensitive)) continue;
        any = true;
        zd::WebAuthSession::deliverCallback(argument.toStdString());
    }
    return any;
}

// True when another instance took the arguments.
bool forwardToRunningInstance(const QStringList& arguments) {
    QLocalSocket socket;
    socket.connectToServer(socketPath());
    if (!socket.waitForConnected(500)) return false;
    socket.write(arguments.join('\n').toUtf8() + "\n\n");
    socket.waitForBytesWritten(1000);
    socket.disconnectFromServer();
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    // Before any connection to the display: several threads talk to it.
    zd::X11Display::initThreads();
    zd::DesktopSession::prepareToolkit();
    QApplication app(argc, argv);
    QApplication::setApplicationName("Zantiq Dictation");
    QApplication::setOrganizationDomain("zantiqdictation.com");
    QApplication::setDesktopFileName("com.zantiqdictation.ZantiqDictation");
    QApplication::setQuitOnLastWindowClosed(false);

    const QStringList arguments = QApplication::arguments().mid(1);
    if (forwardToRunningInstance(arguments)) return 0;

    auto executor = std::make_shared<zd::QtMainExecutor>();
    zd::DispatchQueue::setMainExecutor(executor);

    QLocalServer server;
    server.setSocketOptions(QLocalServer::UserAccessOption);  // this user only
    QLocalServer::removeServer(socketPath());                 // a stale socket of a crashed run
    if (!server.listen(socketPath())) qWarning("single-instance socket: %s", qPrintable(server.errorString()));
    zd::Logger::shared()->log(zd::DesktopSession::current().describe(), zd::LogCategory::defaultCategory,
                              zd::LogLevel::info);
    auto delegate = zd::AppDelegate::make();
    std::weak_ptr<zd::AppDelegate> weakDelegate = delegate;
    zd::QuitShortcut quitShortcut(&app, [weakDelegate] {
        if (auto d = weakDelegate.lock()) d->quit();
    });

    // A later start sends its arguments, one a line, ended by an empty line.
    QObject::connect(&server, &QLocalServer::newConnection, &server, [&server, weakDelegate] {
        while (QLocalSocket* peer = server.nextPendingConnection()) {
            QObject::connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
            auto received = std::make_shared<QByteArray>();
            QObject::connect(peer, &QLocalSocket::readyRead, peer, [peer, received, weakDelegate] {
                *received += peer->readAll();
                const auto end = received->indexOf("\n\n");
                if (end < 0) {
                    if (received->size() > 65536) peer->abort();
                    return;
                }
                QStringList lines;
                for (const QByteArray& line : received->left(end).split('\n'))
                    if (!line.isEmpty() && line.size() < 8192) lines << QString::fromUtf8(line);
                received->clear();
                // Without a sign-in callback the user started the program again to find it.
                if (!deliverCallbacks(lines)) {
                    if (auto d = weakDelegate.lock()) d->handleReopen();
                }
            });
        }
    });

    delegate->applicationDidFinishLaunching();
    deliverCallbacks(arguments);
    // The browser hands the sign-in callback to whatever the desktop knows as the scheme's
    // handler: make sure that is this program, wherever it runs from.
    zd::DispatchQueue::global(zd::QoS::utility)->async([scheme = callbackScheme()] {
        using Outcome = zd::URLSchemeHandler::Outcome;
        const Outcome outcome = zd::URLSchemeHandler::shared()->ensureRegistered(scheme);
        const char* text = outcome == Outcome::registered          ? "registered"
                           : outcome == Outcome::alreadyRegistered ? "already registered"
                           : outcome == Outcome::ownedByAnotherCopy ? "handled by another installed copy"
                                                                    : "could not be registered";
        zd::Logger::shared()->log("Sign-in callback scheme " + scheme + ": " + text, zd::LogCategory::defaultCategory,
                                  outcome == Outcome::failed ? zd::LogLevel::error : zd::LogLevel::info);
    });

    const int status = app.exec();
    delegate.reset();
    return status;
}
