#pragma once

#include <optional>

#include <QDBusConnection>
#include <QObject>

#include "platform/desktop_notifications.h"

namespace pralo {

// Notifications through the desktop's notification service
// (org.freedesktop.Notifications on the session bus). Every call is
// asynchronous, with a deadline of its own. Main thread.
class FreedesktopNotifications : public QObject, public DesktopNotifications {
    Q_OBJECT
public:
    explicit FreedesktopNotifications(QDBusConnection bus = QDBusConnection::sessionBus(),
                                      QObject* parent = nullptr);

    void notify(const QString& summary, const QString& body,
                std::function<void(bool shown)> done) override;

    // How long the service has to answer a call.
    static constexpr int kAnswerTimeoutMs = 5000;

private:
    void send(const QString& summary, const QString& body, std::function<void(bool shown)> done);

    QDBusConnection bus_;
    // Whether the service reads markup in a body, once it has said so.
    std::optional<bool> bodyMarkup_;
};

}  // namespace pralo
