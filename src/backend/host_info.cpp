/*
 * Gathers what registration reports about the host: a display name, an operating-system label and
 * the build's version. machineName works out its answer once per run and keeps it in a
 * function-local static: it asks hostnamed over the system bus, reads /etc/machine-info's
 * PRETTY_HOSTNAME, takes Qt's host name, and lets pickMachineName choose the first non-blank one.
 * osVersion also settles once, from os-release files parsed by shellAssignment, falling back to
 * Qt's product name and then the kernel.
 */
#include "backend/host_info.h"

#include <QCoro/QCoroDBusPendingCall>
#include <QCoro/QCoroFuture>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QFile>
#include <QList>
#include <QSysInfo>
#include <QVariant>
#include <QtConcurrent/QtConcurrentRun>

#include <optional>

namespace pralo::host_info {

namespace {

// At most 64 KiB is read; a file that cannot be opened gives empty bytes, which shellAssignment
// reads as an absent key.
QByteArray readSmallFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.read(64 * 1024);
}

// How long hostnamed may take to answer; registration goes on without it.
constexpr int kHostnamedLimitMs = 1000;

// hostnamed's PrettyHostname; empty when there is no system bus or no
// hostnamed, or it does not answer in time. The system bus is reached from a
// worker thread (its first connection waits for the bus's greeting).
QCoro::Task<QString> prettyHostNameFromDBus() {
    // Its own statement: GCC 12 mishandles temporaries inside co_await.
    QFuture<QDBusConnection> connecting =
        QtConcurrent::run([] { return QDBusConnection::systemBus(); });
    const QDBusConnection bus = co_await connecting;
    if (!bus.isConnected()) co_return QString();
    QDBusMessage get = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.hostname1"), QStringLiteral("/org/freedesktop/hostname1"),
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get.setArguments(
        {QStringLiteral("org.freedesktop.hostname1"), QStringLiteral("PrettyHostname")});
    // hostnamed gets kHostnamedLimitMs to answer; a time-out or error arrives as a non-reply
    // message and yields an empty name.
    QDBusPendingCall pending = bus.asyncCall(get, kHostnamedLimitMs);
    co_await pending;
    const QDBusMessage reply = pending.reply();
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        co_return QString();
    }
    // Properties.Get wraps the value in a variant, so it is unwrapped before being read as text.
    co_return reply.arguments().first().value<QDBusVariant>().variant().toString();
}

// Single quotes are taken literally; inside double quotes a backslash escapes only ", \, $ or `,
// so "My \"Box\"" becomes My "Box". Unquoted values are returned trimmed.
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
        // A line with no '=', or one that starts with '=', is skipped; spaces around the key are
        // ignored, and the first matching line wins.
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

QCoro::Task<QString> machineName() {
    static std::optional<QString> known;
    // Copies: GCC 12 moves what a co_return names.
    if (known) co_return QString(*known);
    const QString pretty = co_await prettyHostNameFromDBus();
    // Checked again after the wait: an overlapping call may have settled the name meanwhile, and
    // its choice is kept so every caller gets the same name.
    if (!known) {
        known = pickMachineName(
            pretty,
            shellAssignment(readSmallFile(QStringLiteral("/etc/machine-info")), "PRETTY_HOSTNAME"),
            QSysInfo::machineHostName());
    }
    co_return QString(*known);
}

QString osVersion() {
    // Settled on the first call and reused for the rest of the run.
    static const QString version = [] {
        QString pretty =
            shellAssignment(readSmallFile(QStringLiteral("/etc/os-release")), "PRETTY_NAME");
        if (pretty.trimmed().isEmpty()) {
            pretty = shellAssignment(readSmallFile(QStringLiteral("/usr/lib/os-release")),
                                     "PRETTY_NAME");
        }
        if (!pretty.trimmed().isEmpty()) return pretty.trimmed();
        const QString product = QSysInfo::prettyProductName();
        // Qt's answer of "unknown" means it could not tell, so the kernel's type and version are
        // used instead.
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
