#include "platform/linux/freedesktop_notifications.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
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

void FreedesktopNotifications::notify(const QString& kind, const QString& summary,
                                      const QString& body, std::function<void(bool shown)> done) {
    waiting_.push_back({kind, summary, body, std::move(done)});
    sendNext();
}

void FreedesktopNotifications::sendNext() {
    if (sending_ || waiting_.empty()) return;
    sending_ = true;
    Request request = std::move(waiting_.front());
    waiting_.pop_front();
    if (bodyMarkup_) {
        send(std::move(request));
        return;
    }
    // A service that reads markup in a body would read a path's "&" or "<"
    // as markup: it is asked first, once.
    auto* asked = new QDBusPendingCallWatcher(
        bus_.asyncCall(callOf(QStringLiteral("GetCapabilities")), kAnswerTimeoutMs), this);
    connect(asked, &QDBusPendingCallWatcher::finished, this,
            [this, request = std::move(request)](QDBusPendingCallWatcher* call) mutable {
                call->deleteLater();
                const QDBusPendingReply<QStringList> reply = *call;
                if (reply.isError()) {
                    finish(request, false);
                    return;
                }
                bodyMarkup_ = reply.value().contains(QStringLiteral("body-markup"));
                send(std::move(request));
            });
}

void FreedesktopNotifications::send(Request request) {
    QDBusMessage call = callOf(QStringLiteral("Notify"));
    const QVariantMap hints{{QStringLiteral("desktop-entry"), QStringLiteral("tandril")},
                            {QStringLiteral("urgency"), QVariant::fromValue(uchar(1))}};
    // The desktop's own time for a notification; it stays in its list.
    call << QStringLiteral("Tandril") << shown_.value(request.kind, 0u) << QStringLiteral("tandril")
         << request.summary << (*bodyMarkup_ ? request.body.toHtmlEscaped() : request.body)
         << QStringList() << hints << -1;
    auto* sent = new QDBusPendingCallWatcher(bus_.asyncCall(call, kAnswerTimeoutMs), this);
    connect(sent, &QDBusPendingCallWatcher::finished, this,
            [this, request = std::move(request)](QDBusPendingCallWatcher* answered) {
                answered->deleteLater();
                const QDBusPendingReply<uint> reply = *answered;
                if (!reply.isError()) shown_.insert(request.kind, reply.value());
                finish(request, !reply.isError());
            });
}

void FreedesktopNotifications::finish(const Request& request, bool shown) {
    sending_ = false;
    if (request.done) request.done(shown);
    sendNext();
}

}  // namespace pralo
