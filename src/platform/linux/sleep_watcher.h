#pragma once

#include <functional>

#include <QCoro/QCoroTask>
#include <QDBusConnection>
#include <QDBusUnixFileDescriptor>
#include <QObject>

namespace pralo {

// Tells the application that the system is about to sleep (logind's
// PrepareForSleep on the system bus). While the application has work to
// finish first (a running meeting to save), it holds a delay inhibitor, which
// it releases once `willSleep` has finished; after the wake-up it takes a new
// one. Without a system bus or logind it does nothing.
class SleepWatcher : public QObject {
    Q_OBJECT
public:
    explicit SleepWatcher(std::function<QCoro::Task<>()> willSleep, QObject* parent = nullptr);
    // The same on another bus than the system bus (a test's private one).
    SleepWatcher(std::function<QCoro::Task<>()> willSleep, const QDBusConnection& bus,
                 QObject* parent = nullptr);
    ~SleepWatcher() override;

    bool isConnected() const { return connected_; }
    bool holdsInhibitor() const { return inhibitor_.isValid(); }

private slots:
    void prepareForSleep(bool start);

private:
    QCoro::Task<> takeInhibitor();
    QCoro::Task<> sleepNow();

    std::function<QCoro::Task<>()> willSleep_;
    QDBusConnection bus_;
    QDBusUnixFileDescriptor inhibitor_;
    bool connected_ = false;
    bool asking_ = false;
};

}  // namespace pralo
