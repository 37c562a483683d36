/*
 * Declares the real-time TimeService built on Qt: the system wall clock, a monotonic
 * QElapsedTimer, and QTimer-based single-shot and repeating timers tracked by id.
 */
#pragma once

#include <unordered_map>

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include "core/time_service.h"

namespace pralo {

// Real time: the system clock and QTimer on the calling thread's event loop.
class QtTimeService : public TimeService {
public:
    QtTimeService();
    ~QtTimeService() override;

    QDateTime now() const override;
    std::chrono::nanoseconds monotonic() const override;
    TimerId singleShot(Duration delay, std::function<void()> callback) override;
    TimerId repeating(Duration interval, std::function<void()> callback) override;
    void cancel(TimerId id) override;

private:
    TimerId start(Duration delay, bool repeat, std::function<void()> callback);

    QElapsedTimer clock_;
    TimerId nextId_ = 1;
    // Maps each id to its live timer. Ids start at 1, so 0 is never handed out, and a QPointer
    // becomes null if its timer dies elsewhere.
    std::unordered_map<TimerId, QPointer<QTimer>> timers_;
};

}  // namespace pralo
