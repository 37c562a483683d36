#pragma once

#include <chrono>
#include <optional>

#include <QDBusConnection>
#include <QObject>

namespace pralo {

// When the person last used the keyboard or the pointer, as GNOME's idle
// monitor (org.gnome.Mutter.IdleMonitor) tells it: a watch says when no
// input has come for `pause`, and a one-shot watch, asked for each time,
// when input comes again. While input goes on, its last moment is not told
// and counts as now. Every call is asynchronous; a desktop without the
// service stays unavailable. Main thread.
class MutterInputWatch : public QObject {
    Q_OBJECT
public:
    explicit MutterInputWatch(std::chrono::milliseconds pause,
                              QDBusConnection bus = QDBusConnection::sessionBus());
    ~MutterInputWatch() override;

    // Asks for the watches; the answer comes later.
    void start();
    // The monitor took the watch for a pause.
    bool isAvailable() const { return pauseWatch_.has_value(); }
    // On the shared time service's monotonic clock; nothing where the
    // desktop does not tell.
    std::optional<std::chrono::nanoseconds> lastInputAt() const;

private slots:
    void watchFired(uint id);

private:
    // The person has been idle for `idle` now: the next input is watched for.
    void idleFor(std::chrono::milliseconds idle);
    void watchForInput();
    void removeWatch(uint id);

    std::chrono::milliseconds pause_;
    QDBusConnection bus_;
    bool started_ = false;
    std::optional<uint> pauseWatch_;
    std::optional<uint> inputWatch_;
    // The input watch is being asked for.
    bool askingInputWatch_ = false;
    // While no input has come since: when the last input came.
    std::optional<std::chrono::nanoseconds> lastInput_;
    // Watches that fired before their number came back.
    std::vector<uint> firedEarly_;
};

}  // namespace pralo
