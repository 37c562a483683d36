#pragma once

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>

namespace pralo::test {

// Whether the session bus has a Secret Service (gnome-keyring under
// scripts/services).
inline bool secretServiceRunning() {
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) return false;
    QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
    return bus && bus->isServiceRegistered(QStringLiteral("org.freedesktop.secrets")).value();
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
