#pragma once

#include <QDBusConnection>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace pralo::test {

// A dbus-daemon of the test's own, with named connections to it (one for a
// service's stand-in, one for the program under test, ...). Every instance
// uses new connection names, and all of it goes away with the object, so no
// later test meets a connection to a bus that is gone. A bus made with
// `startsServices` false starts no installed service on demand (no real
// desktop portal comes up when its name is asked for).
class PrivateBus {
public:
    explicit PrivateBus(bool startsServices = true) {
        static int instances = 0;
        prefix_ = QStringLiteral("private-bus-%1-").arg(++instances);
        QStringList arguments = {QStringLiteral("--session"), QStringLiteral("--nofork"),
                                 QStringLiteral("--nopidfile"),
                                 QStringLiteral("--print-address=1")};
        if (!startsServices) {
            QFile config(config_.filePath(QStringLiteral("session.conf")));
            if (!config_.isValid() || !config.open(QIODevice::WriteOnly)) return;
            // (No raw string: moc reads this header with the tests that include it.)
            config.write(
                "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration "
                "1.0//EN\"\n"
                " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                "<busconfig>\n"
                "  <type>session</type>\n"
                "  <listen>unix:tmpdir=/tmp</listen>\n"
                "  <auth>EXTERNAL</auth>\n"
                "  <policy context=\"default\">\n"
                "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                "    <allow eavesdrop=\"true\"/>\n"
                "    <allow own=\"*\"/>\n"
                "  </policy>\n"
                "</busconfig>\n");
            config.close();
            arguments[0] = QStringLiteral("--config-file=") + config.fileName();
        }
        daemon_.start(QStringLiteral("dbus-daemon"), arguments);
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
    // The daemon's process (to stop it for a while, as a bus that hangs).
    qint64 daemonPid() const { return daemon_.processId(); }
    const QString& address() const { return address_; }
    // The connection named `role`, made on first use.
    QDBusConnection connection(const QString& role) {
        const QString name = prefix_ + role;
        if (!names_.contains(name)) names_ << name;
        return QDBusConnection::connectToBus(address_, name);
    }

private:
    QTemporaryDir config_;
    QProcess daemon_;
    QString address_;
    QString prefix_;
    QStringList names_;
};

}  // namespace pralo::test
