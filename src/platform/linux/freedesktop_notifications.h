#pragma once

#include <deque>
#include <optional>
#include <utility>

#include <QDBusConnection>
#include <QHash>
#include <QObject>
#include <QString>

#include "platform/desktop_notifications.h"

namespace pralo {

// Notifications through the desktop's notification service
// (org.freedesktop.Notifications on the session bus). Every call is
// asynchronous, with a deadline of its own; they go one after another, so
// that each knows the id of the notification of its kind that it replaces.
// Which service shows them (and so where its banners come) is asked at the
// start and whenever another program takes the service over. Main thread.
class FreedesktopNotifications : public QObject, public DesktopNotifications {
    Q_OBJECT
public:
    explicit FreedesktopNotifications(QDBusConnection bus = QDBusConnection::sessionBus(),
                                      QObject* parent = nullptr);

    void notify(const QString& kind, const QString& summary, const QString& body,
                std::function<void(bool shown)> done) override;

    NotificationBanners banners() const override;

    // How long the service has to answer a call.
    static constexpr int kAnswerTimeoutMs = 5000;

    // Where the service that calls itself `name` by `vendor`
    // (GetServerInformation) shows its banners; for KDE Plasma's, as its
    // setting `plasmaPosition` (plasmanotifyrc's PopupPosition) says.
    static NotificationBanners bannersOf(const QString& name, const QString& vendor,
                                         const QString& plasmaPosition);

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
    // Asks the service who it is (GetServerInformation).
    void askWhoShows();

    QDBusConnection bus_;
    // Whether the service reads markup in a body, once it has said so.
    std::optional<bool> bodyMarkup_;
    std::deque<Request> waiting_;
    bool sending_ = false;
    // The desktop's id of the last notification of each kind.
    QHash<QString, uint> shown_;
    // The service's name and vendor, once it has said them.
    std::optional<std::pair<QString, QString>> server_;
    // Each question counts; an answer to an older one (from a service since
    // replaced) is dropped.
    quint64 asked_ = 0;
};

}  // namespace pralo
