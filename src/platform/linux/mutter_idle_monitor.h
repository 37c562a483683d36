#pragma once

#include <QDBusConnection>
#include <QObject>

#include "platform/idle_monitor.h"

namespace pralo {

// IdleMonitor through GNOME's idle monitor (org.gnome.Mutter.IdleMonitor on
// the session bus): a watch that fires once the person has been idle for the
// time asked. Every call is asynchronous; a desktop without the service
// answers with an error, which reads as "cannot tell".
class MutterIdleMonitor : public QObject, public IdleMonitor {
    Q_OBJECT
public:
    explicit MutterIdleMonitor(QDBusConnection bus = QDBusConnection::sessionBus());
    ~MutterIdleMonitor() override;

    std::unique_ptr<Wait> whenIdle(std::chrono::milliseconds idle, Done done) override;

    static constexpr char kService[] = "org.gnome.Mutter.IdleMonitor";
    static constexpr char kPath[] = "/org/gnome/Mutter/IdleMonitor/Core";
    static constexpr char kInterface[] = "org.gnome.Mutter.IdleMonitor";

private slots:
    void watchFired(uint id);

private:
    class Pending;
    void forget(Pending* pending);

    QDBusConnection bus_;
    bool listening_ = false;
    std::vector<Pending*> pending_;
};

}  // namespace pralo
