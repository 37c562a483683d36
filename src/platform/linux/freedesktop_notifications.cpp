#include "platform/linux/freedesktop_notifications.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QSettings>
#include <QStandardPaths>
#include <QStringList>
#include <QVariantMap>

namespace pralo {

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");

QDBusMessage callOf(const QString& method) {
    return QDBusMessage::createMethodCall(kService, kPath, kService, method);
}

// Plasma's choice of where its notifications pop up, as its settings hold it
// (the user's, else the system's); empty for its default.
QString plasmaPopupPosition() {
    const QString file = QStandardPaths::locate(QStandardPaths::GenericConfigLocation,
                                                QStringLiteral("plasmanotifyrc"));
    if (file.isEmpty()) return {};
    return QSettings(file, QSettings::IniFormat)
        .value(QStringLiteral("Notifications/PopupPosition"))
        .toString();
}

}  // namespace

FreedesktopNotifications::FreedesktopNotifications(QDBusConnection bus, QObject* parent)
    : QObject(parent), bus_(std::move(bus)) {
    // Another service may take over (a desktop's shell restarting, a daemon
    // started later); what the old one said no longer holds.
    auto* watcher =
        new QDBusServiceWatcher(kService, bus_, QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(watcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this](const QString&, const QString&, const QString& owner) {
                server_.reset();
                if (!owner.isEmpty()) askWhoShows();
            });
    askWhoShows();
}

void FreedesktopNotifications::askWhoShows() {
    const quint64 question = ++asked_;
    auto* asked = new QDBusPendingCallWatcher(
        bus_.asyncCall(callOf(QStringLiteral("GetServerInformation")), kAnswerTimeoutMs), this);
    connect(asked, &QDBusPendingCallWatcher::finished, this,
            [this, question](QDBusPendingCallWatcher* call) {
                call->deleteLater();
                const QDBusPendingReply<QString, QString, QString, QString> reply = *call;
                if (question != asked_ || reply.isError()) return;
                server_ = std::make_pair(reply.argumentAt<0>(), reply.argumentAt<1>());
            });
}

NotificationBanners FreedesktopNotifications::banners() const {
    if (!server_) return {};
    return bannersOf(server_->first, server_->second, plasmaPopupPosition());
}

NotificationBanners FreedesktopNotifications::bannersOf(const QString& name, const QString& vendor,
                                                        const QString& plasmaPosition) {
    if (name == QStringLiteral("gnome-shell")) {
        // GNOME Shell: one at a time, at the top centre, 34em of its 11 pt
        // text and a margin of 4 px each side.
        return {BannerPlace::TopCentre, 507};
    }
    if (vendor == QStringLiteral("KDE") || name == QStringLiteral("Plasma")) {
        // Plasma: by its tray unless the user chose a place; its settings
        // write the choice's name (older ones its number, in this order).
        static const QStringList kPlaces = {
            QStringLiteral("CloseToWidget"), QStringLiteral("TopLeft"),
            QStringLiteral("TopCenter"),     QStringLiteral("TopRight"),
            QStringLiteral("BottomLeft"),    QStringLiteral("BottomCenter"),
            QStringLiteral("BottomRight")};
        static const BannerPlace kAt[] = {BannerPlace::NearTray,   BannerPlace::TopLeft,
                                          BannerPlace::TopCentre,  BannerPlace::TopRight,
                                          BannerPlace::BottomLeft, BannerPlace::BottomCentre,
                                          BannerPlace::BottomRight};
        bool number = false;
        qsizetype chosen = plasmaPosition.toInt(&number);
        for (qsizetype i = 0; !number && i < kPlaces.size(); ++i) {
            if (kPlaces[i].compare(plasmaPosition.trimmed(), Qt::CaseInsensitive) == 0) chosen = i;
        }
        if (chosen < 0 || chosen >= kPlaces.size()) chosen = 0;
        return {kAt[chosen], 380};
    }
    // The others (dunst, xfce4-notifyd, mako, MATE's, ...) come at the top
    // right unless set otherwise.
    return {BannerPlace::TopRight, 400};
}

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
