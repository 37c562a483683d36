#pragma once

#include <QCoro/QCoroTask>
#include <QDBusConnection>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

namespace pralo::portal {

// The desktop portal's well-known name and object.
inline const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
inline const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
inline const QString kGlobalShortcuts = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");
inline const QString kRemoteDesktop = QStringLiteral("org.freedesktop.portal.RemoteDesktop");

// The outcome of one portal request: the response code the portal sent
// (0 success, 1 the user cancelled, 2 anything else) with its results, or a
// D-Bus error when the call itself failed (then `code` is 2 as well).
struct Response {
    uint code = 2;
    QVariantMap results;
    QString error;
    bool ok() const { return code == 0; }
};

// Calls `method` of `interface` on the portal and waits for the Response of
// the request object it creates. The last argument must be the call's options
// map; a handle token is added to it. No time limit: a portal may ask the
// user first.
QCoro::Task<Response> request(QDBusConnection bus, QString interface, QString method,
                              QVariantList arguments);

// The portal's version of `interface`; 0 when no portal answers on `bus` or it
// has no such interface. Starting the portal service is left to the bus.
QCoro::Task<uint> interfaceVersion(QDBusConnection bus, QString interface);

// Ends a portal session (its Close method), without waiting for the answer.
void closeSession(QDBusConnection bus, const QString& sessionPath);

// A token unique within this process, for request and session objects.
QString nextToken(const QString& prefix);

// An object path the portal sent: an object path, or a string in some
// versions (a session handle, for instance).
QString objectPath(const QVariant& value);

}  // namespace pralo::portal
