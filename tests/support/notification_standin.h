#pragma once

// A desktop's notification service (org.freedesktop.Notifications) of the
// test's own: it records what it is asked to show.

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

namespace pralo::test {

class NotificationStandIn : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    struct Notice {
        QString app;
        uint replaces = 0;  // the id of the notification it replaces (0: none)
        QString icon;
        QString summary;
        QString body;
        QVariantMap hints;
        int timeout = 0;
        uint id = 0;  // the id it got
    };

    ~NotificationStandIn() override { stop(); }

    // Serves on `bus` under the service's own name; false where the name is
    // taken (another notification service runs there).
    bool serve(QDBusConnection bus) {
        stop();
        if (!bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), this,
                                QDBusConnection::ExportScriptableSlots)) {
            return false;
        }
        const auto owned =
            bus.interface()->registerService(QStringLiteral("org.freedesktop.Notifications"),
                                             QDBusConnectionInterface::DontQueueService,
                                             QDBusConnectionInterface::DontAllowReplacement);
        if (!owned.isValid() || owned.value() != QDBusConnectionInterface::ServiceRegistered) {
            bus.unregisterObject(QStringLiteral("/org/freedesktop/Notifications"));
            return false;
        }
        bus_ = bus;
        serving_ = true;
        return true;
    }
    // Gives the name up: the bus has no notification service any more.
    void stop() {
        if (!serving_) return;
        serving_ = false;
        bus_.interface()->unregisterService(QStringLiteral("org.freedesktop.Notifications"));
        bus_.unregisterObject(QStringLiteral("/org/freedesktop/Notifications"));
    }

    QList<Notice> notices;
    // What GetCapabilities answers ("body-markup": bodies are read as markup).
    QStringList capabilities{QStringLiteral("body")};
    // What GetServerInformation answers: the service's name and its vendor.
    QString serverName = QStringLiteral("stand-in");
    QString serverVendor = QStringLiteral("Tandril's tests");

public slots:
    Q_SCRIPTABLE QStringList GetCapabilities() { return capabilities; }
    Q_SCRIPTABLE QString GetServerInformation(QString& vendor, QString& version,
                                              QString& specVersion) {
        vendor = serverVendor;
        version = QStringLiteral("1.0");
        specVersion = QStringLiteral("1.2");
        return serverName;
    }
    Q_SCRIPTABLE uint Notify(const QString& app, uint replaces, const QString& icon,
                             const QString& summary, const QString& body,
                             const QStringList& actions, const QVariantMap& hints, int timeout) {
        Q_UNUSED(actions);
        // As a desktop does: a notification that replaces another keeps its id.
        const uint id = replaces != 0 ? replaces : ++lastId_;
        notices.append({app, replaces, icon, summary, body, hints, timeout, id});
        return id;
    }
    Q_SCRIPTABLE void CloseNotification(uint id) { Q_UNUSED(id); }

private:
    QDBusConnection bus_{QString()};
    bool serving_ = false;
    uint lastId_ = 0;
};

}  // namespace pralo::test
