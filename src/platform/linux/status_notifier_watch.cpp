/*
 * Tracks whether a StatusNotifier host exists by reading the watcher's
 * IsStatusNotifierHostRegistered property over D-Bus. It asks again whenever the watcher's name
 * changes owner or the watcher reports a host registering or leaving. Each query is asynchronous
 * and stamped with a generation, so only the newest reply reaches setHasHost, which emits changed
 * on the first answer and on each real change.
 */
#include "platform/linux/status_notifier_watch.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>

namespace pralo {

namespace {
const QString kService = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString kPath = QStringLiteral("/StatusNotifierWatcher");
const QString kInterface = QStringLiteral("org.kde.StatusNotifierWatcher");
}  // namespace

StatusNotifierWatch::StatusNotifierWatch(const QDBusConnection& bus, QObject* parent)
    : QObject(parent), bus_(bus) {
    // On an unconnected bus nothing is watched or asked, so answered stays false.
    if (!bus_.isConnected()) return;
    watcher_ =
        new QDBusServiceWatcher(kService, bus_, QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(watcher_, &QDBusServiceWatcher::serviceOwnerChanged, this, &StatusNotifierWatch::query);
    for (const char* signal : {"StatusNotifierHostRegistered", "StatusNotifierHostUnregistered"}) {
        bus_.connect(kService, kPath, kInterface, QString::fromLatin1(signal), this, SLOT(query()));
    }
    query();
}

void StatusNotifierWatch::query() {
    // Bumping the generation makes any older reply still in flight ignore itself.
    const quint64 generation = ++generation_;
    QDBusMessage get = QDBusMessage::createMethodCall(
        kService, kPath, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << kInterface << QStringLiteral("IsStatusNotifierHostRegistered");
    auto* call = new QDBusPendingCallWatcher(bus_.asyncCall(get), this);
    connect(call, &QDBusPendingCallWatcher::finished, this,
            [this, generation](QDBusPendingCallWatcher* finished) {
                finished->deleteLater();
                if (generation != generation_) return;
                const QDBusPendingReply<QDBusVariant> reply = *finished;
                // No watcher (an error answer) means no host either.
                setHasHost(!reply.isError() && reply.value().variant().toBool());
            });
}

void StatusNotifierWatch::setHasHost(bool hasHost) {
    // After the first answer, a repeat of the same value emits nothing.
    if (hasHost == hasHost_ && answered_) return;
    hasHost_ = hasHost;
    answered_ = true;
    emit changed();
}

}  // namespace pralo
