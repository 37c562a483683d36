#include "platform/linux/freedesktop_notifications.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QPointer>
#include <QStringList>
#include <QVariantMap>

namespace pralo {

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");

QDBusMessage callOf(const QString& method) {
    return QDBusMessage::createMethodCall(kService, kPath, kService, method);
}

}  // namespace

FreedesktopNotifications::FreedesktopNotifications(QDBusConnection bus, QObject* parent)
    : QObject(parent), bus_(std::move(bus)) {}

void FreedesktopNotifications::notify(const QString& summary, const QString& body,
                                      std::function<void(bool shown)> done) {
    if (bodyMarkup_) {
        send(summary, body, std::move(done));
        return;
    }
    // A service that reads markup in a body would read a path's "&" or "<"
    // as markup: it is asked first, once.
    auto* asked = new QDBusPendingCallWatcher(
        bus_.asyncCall(callOf(QStringLiteral("GetCapabilities")), kAnswerTimeoutMs), this);
    connect(asked, &QDBusPendingCallWatcher::finished, this,
            [this, summary, body, done = std::move(done)](QDBusPendingCallWatcher* call) mutable {
                call->deleteLater();
                const QDBusPendingReply<QStringList> reply = *call;
                if (reply.isError()) {
                    if (done) done(false);
                    return;
                }
                bodyMarkup_ = reply.value().contains(QStringLiteral("body-markup"));
                send(summary, body, std::move(done));
            });
}

void FreedesktopNotifications::send(const QString& summary, const QString& body,
                                    std::function<void(bool shown)> done) {
    QDBusMessage call = callOf(QStringLiteral("Notify"));
    const QVariantMap hints{{QStringLiteral("desktop-entry"), QStringLiteral("tandril")},
                            {QStringLiteral("urgency"), QVariant::fromValue(uchar(1))}};
    // The desktop's own time for a notification; it stays in its list.
    call << QStringLiteral("Tandril") << uint(0) << QStringLiteral("tandril") << summary
         << (*bodyMarkup_ ? body.toHtmlEscaped() : body) << QStringList() << hints << -1;
    auto* sent = new QDBusPendingCallWatcher(bus_.asyncCall(call, kAnswerTimeoutMs), this);
    connect(sent, &QDBusPendingCallWatcher::finished, this,
            [done = std::move(done)](QDBusPendingCallWatcher* answered) {
                answered->deleteLater();
                const bool shown = !answered->isError();
                if (done) done(shown);
            });
}

}  // namespace pralo
