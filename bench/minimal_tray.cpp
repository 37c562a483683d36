// The smallest Qt Widgets tray program: the yardstick for Tandril's start-up
// time and idle memory. Prints "ready" once its tray icon is set up.
#include <cstdio>

#include <QApplication>
#include <QIcon>
#include <QMenu>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <QTimer>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    QPixmap pixmap(18, 18);
    pixmap.fill(Qt::black);
    QSystemTrayIcon tray{QIcon(pixmap)};
    QMenu menu;
    menu.addAction(QStringLiteral("Quit"), &app, &QApplication::quit);
    tray.setContextMenu(&menu);
    tray.show();
    QTimer::singleShot(0, [] {
        std::fputs("ready\n", stderr);
        std::fflush(stderr);
    });
    return app.exec();
}
