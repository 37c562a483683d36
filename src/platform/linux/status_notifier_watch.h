#pragma once

#include <QDBusConnection>
#include <QObject>

class QDBusServiceWatcher;

namespace pralo {

// Follows whether the desktop shows StatusNotifier items (the tray of KDE and
// of most panels, and GNOME with its AppIndicator extension): the watcher
// service is on the session bus and a host has registered with it. Answers
// arrive asynchronously, so right after construction no host is known yet.
class StatusNotifierWatch : public QObject {
    Q_OBJECT
public:
    explicit StatusNotifierWatch(const QDBusConnection& bus = QDBusConnection::sessionBus(),
                                 QObject* parent = nullptr);

    bool hasHost() const { return hasHost_; }

signals:
    // hasHost() changed.
    void changed();

private slots:
    void query();

private:
    void setHasHost(bool hasHost);

    QDBusConnection bus_;
    QDBusServiceWatcher* watcher_ = nullptr;
    bool hasHost_ = false;
    quint64 generation_ = 0;  // only the answer to the latest question counts
};

}  // namespace pralo
