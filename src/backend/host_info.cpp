#include "backend/host_info.h"

#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusReply>
#include <QFile>
#include <QList>
#include <QSysInfo>
#include <QVariant>

namespace pralo::host_info {

namespace {

QByteArray readSmallFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.read(64 * 1024);
}

// hostnamed's PrettyHostname; empty when there is no system bus or no hostnamed.
QString prettyHostNameFromDBus() {
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected()) return {};
    QDBusInterface props(QStringLiteral("org.freedesktop.hostname1"),
                         QStringLiteral("/org/freedesktop/hostname1"),
                         QStringLiteral("org.freedesktop.DBus.Properties"), bus);
    if (!props.isValid()) return {};
    // Registration must not hang on a slow or absent service.
    props.setTimeout(1000);
    QDBusReply<QVariant> reply =
        props.call(QStringLiteral("Get"), QStringLiteral("org.freedesktop.hostname1"),
                   QStringLiteral("PrettyHostname"));
    if (!reply.isValid()) return {};
    return reply.value().toString();
}

QString unquote(QByteArray value) {
    value = value.trimmed();
    if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'') {
        return QString::fromUtf8(value.mid(1, value.size() - 2));
    }
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
        const QByteArray inner = value.mid(1, value.size() - 2);
        QByteArray out;
        for (qsizetype i = 0; i < inner.size(); ++i) {
            const char c = inner.at(i);
            if (c == '\\' && i + 1 < inner.size() &&
                QByteArray("\"\\$`").contains(inner.at(i + 1))) {
                out += inner.at(++i);
            } else {
                out += c;
            }
        }
        return QString::fromUtf8(out);
    }
    return QString::fromUtf8(value);
}

}  // namespace

QString shellAssignment(const QByteArray& content, const QByteArray& key) {
    const QList<QByteArray> lines = content.split('\n');
    for (const QByteArray& raw : lines) {
        const QByteArray line = raw.trimmed();
        if (line.isEmpty() || line.startsWith('#')) continue;
        const qsizetype eq = line.indexOf('=');
        if (eq <= 0 || line.left(eq).trimmed() != key) continue;
        return unquote(line.mid(eq + 1));
    }
    return {};
}

QString pickMachineName(const QString& prettyHostName, const QString& machineInfoPretty,
                        const QString& hostName) {
    for (const QString& candidate : {prettyHostName, machineInfoPretty, hostName}) {
        const QString trimmed = candidate.trimmed();
        if (!trimmed.isEmpty()) return trimmed;
    }
    return QStringLiteral("computer");
}

QString machineName() {
    static const QString name = pickMachineName(
        prettyHostNameFromDBus(),
        shellAssignment(readSmallFile(QStringLiteral("/etc/machine-info")), "PRETTY_HOSTNAME"),
        QSysInfo::machineHostName());
    return name;
}

QString osVersion() {
    static const QString version = [] {
        QString pretty =
            shellAssignment(readSmallFile(QStringLiteral("/etc/os-release")), "PRETTY_NAME");
        if (pretty.trimmed().isEmpty()) {
            pretty = shellAssignment(readSmallFile(QStringLiteral("/usr/lib/os-release")),
                                     "PRETTY_NAME");
        }
        if (!pretty.trimmed().isEmpty()) return pretty.trimmed();
        const QString product = QSysInfo::prettyProductName();
        if (!product.isEmpty() && product != QLatin1String("unknown")) return product;
        return QSysInfo::kernelType() + QLatin1Char(' ') + QSysInfo::kernelVersion();
    }();
    return version;
}

QString appVersion() {
#ifdef PRALO_VERSION
    const QString version = QStringLiteral(PRALO_VERSION);
#else
    const QString version;
#endif
    return version.trimmed().isEmpty() ? QStringLiteral("unknown") : version.trimmed();
}

}  // namespace pralo::host_info
