#include <QApplication>

#include "core/keychain.h"
#include "platform/secret/secret_service_store.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tandril"));
    QApplication::setApplicationVersion(QStringLiteral(PRALO_VERSION));
    QApplication::setQuitOnLastWindowClosed(false);

    static pralo::SecretServiceStore secretStore;
    pralo::setSecretStore(&secretStore);

    return app.exec();
}
