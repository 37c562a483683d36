#pragma once

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>

namespace pralo::test {

// Whether the session bus has a Secret Service (gnome-keyring under
// scripts/services).
inline bool secretServiceRunning() {
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) return false;
    QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
    return bus && bus->isServiceRegistered(QStringLiteral("org.freedesktop.secrets")).value();
}

// One of the program's items in the keyring of the session `environment`
// reaches, kept as the program keeps it (with secret-tool, the Secret
// Service's reference client); an empty secret clears it. Whether it worked.
inline bool storeKeychainItem(const QProcessEnvironment& environment, const QString& account,
                              const QByteArray& secret) {
    const QStringList attributes = {
        QStringLiteral("xdg:schema"), QStringLiteral("com.pralo.voicetotext.Secret"),
        QStringLiteral("service"),    QStringLiteral("com.pralo.voicetotext"),
        QStringLiteral("account"),    account};
    QProcess tool;
    tool.setProcessEnvironment(environment);
    if (secret.isEmpty()) {
        tool.start(QStringLiteral("secret-tool"),
                   QStringList{QStringLiteral("clear")} + attributes);
    } else {
        tool.start(
            QStringLiteral("secret-tool"),
            QStringList{QStringLiteral("store"), QStringLiteral("--label=Tandril: ") + account} +
                attributes);
        tool.write(secret);
        tool.closeWriteChannel();
    }
    return tool.waitForFinished(10000) && tool.exitStatus() == QProcess::NormalExit &&
           tool.exitCode() == 0;
}

// The Google sign-in the program looks for at start (empty: none).
inline bool storeSignIn(const QProcessEnvironment& environment, const QByteArray& refreshToken) {
    return storeKeychainItem(environment, QStringLiteral("google_refresh_token"), refreshToken);
}

}  // namespace pralo::test

// In a test's SetUp: an integration run (PRALO_INTEGRATION=1) fails without a
// Secret Service; elsewhere the test is skipped.
#define PRALO_REQUIRE_SECRET_SERVICE()                                                         \
    do {                                                                                       \
        if (!::pralo::test::secretServiceRunning()) {                                          \
            if (qgetenv("PRALO_INTEGRATION") == "1") {                                         \
                FAIL() << "no Secret Service on the session bus (run scripts/services start)"; \
            }                                                                                  \
            GTEST_SKIP() << "no Secret Service; set PRALO_INTEGRATION=1 to require it";        \
        }                                                                                      \
    } while (0)
