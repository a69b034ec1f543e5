#include <QApplication>
#include <QAction>
#include <QIcon>
#include <QMenu>
#include <QSystemTrayIcon>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName("Zantiq Dictation");
    QApplication::setDesktopFileName("com.zantiqdictation.ZantiqDictation");
    QApplication::setQuitOnLastWindowClosed(false);

    QSystemTrayIcon tray(QIcon(":/images/MenuBarIcon.svg"));
    QMenu menu;
    QObject::connect(menu.addAction("Quit"), &QAction::triggered, &app, &QApplication::quit);
    tray.setContextMenu(&menu);
    tray.setToolTip("Zantiq Dictation");
    tray.show();
    return app.exec();
}
