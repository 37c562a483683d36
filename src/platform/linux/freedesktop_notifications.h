#pragma once

#include <deque>
#include <optional>

#include <QDBusConnection>
#include <QHash>
#include <QObject>

#include "platform/desktop_notifications.h"

namespace pralo {

// Notifications through the desktop's notification service
// (org.freedesktop.Notifications on the session bus). Every call is
// asynchronous, with a deadline of its own; they go one after another, so
// that each knows the id of the notification of its kind that it replaces.
// Main thread.
class FreedesktopNotifications : public QObject, public DesktopNotifications {
    Q_OBJECT
public:
    explicit FreedesktopNotifications(QDBusConnection bus = QDBusConnection::sessionBus(),
                                      QObject* parent = nullptr);

    void notify(const QString& kind, const QString& summary, const QString& body,
                std::function<void(bool shown)> done) override;

    // How long the service has to answer a call.
    static constexpr int kAnswerTimeoutMs = 5000;

private:
    struct Request {
        QString kind;
        QString summary;
        QString body;
        std::function<void(bool shown)> done;
    };
    // Sends the first waiting request once the one before has its answer.
    void sendNext();
    void send(Request request);
    void finish(const Request& request, bool shown);

    QDBusConnection bus_;
    // Whether the service reads markup in a body, once it has said so.
    std::optional<bool> bodyMarkup_;
    std::deque<Request> waiting_;
    bool sending_ = false;
    // The desktop's id of the last notification of each kind.
    QHash<QString, uint> shown_;
};

}  // namespace pralo
