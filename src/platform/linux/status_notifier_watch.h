#pragma once

#include <QDBusConnection>
#include <QObject>

class QDBusServiceWatcher;

namespace pralo {

// Follows whether the desktop shows StatusNotifier items (the tray of KDE and
// of most panels, and GNOME with its AppIndicator extension): the watcher
// service is on the session bus and a host has registered with it. Answers
// arrive asynchronously, so right after construction no host is known yet:
// answered() tells whether the desktop has answered.
class StatusNotifierWatch : public QObject {
    Q_OBJECT
public:
    explicit StatusNotifierWatch(const QDBusConnection& bus = QDBusConnection::sessionBus(),
                                 QObject* parent = nullptr);

    bool hasHost() const { return hasHost_; }
    // The first answer has come (a host or none).
    bool answered() const { return answered_; }

signals:
    // hasHost() changed, or the first answer came.
    void changed();

private slots:
    void query();

private:
    void setHasHost(bool hasHost);

    QDBusConnection bus_;
    QDBusServiceWatcher* watcher_ = nullptr;
    bool hasHost_ = false;
    bool answered_ = false;
    quint64 generation_ = 0;  // only the answer to the latest question counts
};

}  // namespace pralo
