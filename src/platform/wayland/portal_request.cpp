/*
 * Runs portal requests over D-Bus as coroutines. request() makes a handle token and subscribes a
 * ResponseWaiter to the Response signal on the request path the portal will derive from the bus
 * name and that token. Only then does it make the call, and once the portal replies it waits for
 * that signal. interfaceVersion reads an interface's version property, and closeSession sends
 * Close without awaiting a reply.
 */
#include "platform/wayland/portal_request.h"

#include <memory>

#include <QCoro/QCoroDBusPendingCall>
#include <QCoro/QCoroSignal>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QObject>
#include <QPointer>

namespace pralo::portal {

namespace {

const QString kRequestInterface = QStringLiteral("org.freedesktop.portal.Request");

// The request object's path the portal derives from our bus name and the
// token (so the Response can be subscribed to before the call is made).
QString requestPath(const QDBusConnection& bus, const QString& token) {
    // Example: a base service ":1.42" with token "pralo7" gives kPath + "/request/1_42/pralo7".
    QString sender = bus.baseService();
    if (sender.startsWith(QLatin1Char(':'))) sender.remove(0, 1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    return kPath + QStringLiteral("/request/") + sender + QLatin1Char('/') + token;
}

// Keeps the first Response that arrives on the request object.
class ResponseWaiter : public QObject {
    Q_OBJECT
public:
    std::optional<Response> response;

public slots:
    // Only the first Response is kept, and later ones return at once. The code comes from argument
    // 0 and the results map from argument 1, as the Request interface sends them.
    void take(const QDBusMessage& message) {
        if (response) return;
        const QVariantList arguments = message.arguments();
        Response received;
        received.code = arguments.value(0).toUInt();
        received.results = qdbus_cast<QVariantMap>(arguments.value(1));
        response = std::move(received);
        emit arrived();
    }

signals:
    void arrived();
};

}  // namespace

void closeSession(QDBusConnection bus, const QString& sessionPath) {
    bus.send(QDBusMessage::createMethodCall(kService, sessionPath,
                                            QStringLiteral("org.freedesktop.portal.Session"),
                                            QStringLiteral("Close")));
}

QString nextToken(const QString& prefix) {
    // The counter is shared by all callers in the process and starts at 1, so the first call with
    // "pralo" gives "pralo1" and the next gives "pralo2".
    static quint64 counter = 0;
    return prefix + QString::number(++counter);
}

QString objectPath(const QVariant& value) {
    if (value.canConvert<QDBusObjectPath>()) return value.value<QDBusObjectPath>().path();
    return value.toString();
}

QCoro::Task<Response> request(QDBusConnection bus, QString interface, QString method,
                              QVariantList arguments) {
    const QString token = nextToken(QStringLiteral("pralo"));
    // The caller's trailing options map is taken off so the token can be added to it. With no
    // arguments, a fresh map becomes the only argument.
    QVariantMap options = arguments.isEmpty() ? QVariantMap() : arguments.takeLast().toMap();
    options.insert(QStringLiteral("handle_token"), token);
    arguments.append(options);

    auto waiter = std::make_unique<ResponseWaiter>();
    QString path = requestPath(bus, token);
    // The subscription comes before the call because the portal may emit Response right after
    // replying, and a signal sent before the match exists would not reach the waiter.
    bus.connect(kService, path, kRequestInterface, QStringLiteral("Response"), waiter.get(),
                SLOT(take(QDBusMessage)));

    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, interface, method);
    call.setArguments(arguments);
    QDBusPendingCall pending = bus.asyncCall(call);
    co_await pending;
    const QDBusMessage reply = pending.reply();
    // A failed call creates no request object, so no Response will come. The subscription is
    // dropped and code 2 carries the D-Bus error name and message.
    if (reply.type() == QDBusMessage::ErrorMessage) {
        bus.disconnect(kService, path, kRequestInterface, QStringLiteral("Response"), waiter.get(),
                       SLOT(take(QDBusMessage)));
        co_return Response{2, {}, reply.errorName() + QStringLiteral(": ") + reply.errorMessage()};
    }
    // A portal older than the handle token picks its own path.
    const QString actual = reply.arguments().value(0).value<QDBusObjectPath>().path();
    if (!actual.isEmpty() && actual != path) {
        bus.disconnect(kService, path, kRequestInterface, QStringLiteral("Response"), waiter.get(),
                       SLOT(take(QDBusMessage)));
        path = actual;
        bus.connect(kService, path, kRequestInterface, QStringLiteral("Response"), waiter.get(),
                    SLOT(take(QDBusMessage)));
    }
    // The Response may already have been taken while the reply was awaited, so the coroutine
    // suspends on arrived only when it has not.
    if (!waiter->response) co_await qCoro(waiter.get(), &ResponseWaiter::arrived);
    bus.disconnect(kService, path, kRequestInterface, QStringLiteral("Response"), waiter.get(),
                   SLOT(take(QDBusMessage)));
    co_return *waiter->response;
}

QCoro::Task<uint> interfaceVersion(QDBusConnection bus, QString interface) {
    if (!bus.isConnected()) co_return 0u;
    QDBusMessage call = QDBusMessage::createMethodCall(
        kService, kPath, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    call.setArguments({interface, QStringLiteral("version")});
    QDBusPendingCall pending = bus.asyncCall(call);
    co_await pending;
    const QDBusMessage reply = pending.reply();
    if (reply.type() == QDBusMessage::ErrorMessage) co_return 0u;
    // Properties.Get answers with a variant inside the reply, so the value is unwrapped from
    // QDBusVariant before it is converted.
    co_return reply.arguments().value(0).value<QDBusVariant>().variant().toUInt();
}

}  // namespace pralo::portal

#include "portal_request.moc"
