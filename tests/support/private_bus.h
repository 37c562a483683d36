#pragma once

#include <QDBusConnection>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace pralo::test {

// A dbus-daemon of the test's own, with named connections to it (one for a
// service's stand-in, one for the program under test, ...). Every instance
// uses new connection names, and all of it goes away with the object, so no
// later test meets a connection to a bus that is gone.
class PrivateBus {
public:
    PrivateBus() {
        static int instances = 0;
        prefix_ = QStringLiteral("private-bus-%1-").arg(++instances);
        daemon_.start(QStringLiteral("dbus-daemon"),
                      {QStringLiteral("--session"), QStringLiteral("--nofork"),
                       QStringLiteral("--nopidfile"), QStringLiteral("--print-address=1")});
        if (!daemon_.waitForStarted(5000)) return;
        while (!daemon_.canReadLine() && daemon_.waitForReadyRead(5000)) {
        }
        address_ = QString::fromUtf8(daemon_.readLine().trimmed());
    }
    ~PrivateBus() {
        for (const QString& name : names_) QDBusConnection::disconnectFromBus(name);
        daemon_.kill();
        daemon_.waitForFinished();
    }
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    bool started() const { return !address_.isEmpty(); }
    const QString& address() const { return address_; }
    // The connection named `role`, made on first use.
    QDBusConnection connection(const QString& role) {
        const QString name = prefix_ + role;
        if (!names_.contains(name)) names_ << name;
        return QDBusConnection::connectToBus(address_, name);
    }

private:
    QProcess daemon_;
    QString address_;
    QString prefix_;
    QStringList names_;
};

}  // namespace pralo::test
