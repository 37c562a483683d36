#include <QApplication>


int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tandril"));
    QApplication::setApplicationVersion(QStringLiteral(PRALO_VERSION));
    QApplication::setQuitOnLastWindowClosed(false);
    return app.exec();
}
