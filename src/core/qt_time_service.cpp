/*
 * Supplies the process-wide time source and its Qt implementation. shared() returns an override
 * installed through setShared when there is one, and otherwise a QtTimeService built on first use.
 * That service reads wall time from the system clock and monotonic time from a QElapsedTimer
 * started at construction. Each timer is a heap QTimer stored in timers_ under an increasing id:
 * single-shot timers remove their own entry before running the callback, cancel stops and removes
 * one, and the destructor schedules deletion of any still held.
 */
#include "core/qt_time_service.h"

#include <atomic>
#include <memory>

namespace pralo {

namespace {
std::atomic<TimeService*> g_override{nullptr};
}

TimeService& TimeService::shared() {
    // An override installed with setShared takes precedence over the built-in service; passing
    // nullptr to setShared returns to the built-in one.
    if (TimeService* s = g_override.load()) return *s;
    static QtTimeService service;
    return service;
}

void TimeService::setShared(TimeService* service) { g_override.store(service); }

QtTimeService::QtTimeService() { clock_.start(); }

QtTimeService::~QtTimeService() {
    for (auto& [id, timer] : timers_) {
        // A QPointer becomes null once its QTimer has been destroyed elsewhere, so only timers
        // that still exist are scheduled for deletion.
        if (timer) timer->deleteLater();
    }
}

QDateTime QtTimeService::now() const { return QDateTime::currentDateTime(); }

std::chrono::nanoseconds QtTimeService::monotonic() const {
    return std::chrono::nanoseconds(clock_.nsecsElapsed());
}

TimeService::TimerId QtTimeService::singleShot(Duration delay, std::function<void()> callback) {
    return start(delay, false, std::move(callback));
}

TimeService::TimerId QtTimeService::repeating(Duration interval, std::function<void()> callback) {
    return start(interval, true, std::move(callback));
}

void QtTimeService::cancel(TimerId id) {
    auto it = timers_.find(id);
    if (it == timers_.end()) return;
    if (it->second) {
        it->second->stop();
        it->second->deleteLater();
    }
    timers_.erase(it);
}

TimeService::TimerId QtTimeService::start(Duration delay, bool repeat,
                                          std::function<void()> callback) {
    const TimerId id = nextId_++;
    auto* timer = new QTimer();
    timer->setTimerType(Qt::PreciseTimer);
    timer->setSingleShot(!repeat);
    // A negative delay is clamped to zero, so such a timer fires on a following pass of the event
    // loop rather than never.
    timer->setInterval(std::max<qint64>(0, delay.count()));
    QObject::connect(timer, &QTimer::timeout, timer, [this, id, repeat, cb = std::move(callback)] {
        if (!repeat) {
            auto it = timers_.find(id);
            if (it != timers_.end()) {
                if (it->second) it->second->deleteLater();
                timers_.erase(it);
            }
        }
        // The callback may cancel this very timer or start others; it owns a
        // copy of nothing that the erase above destroyed (the lambda lives in
        // the timer, which is only deleted later).
        cb();
    });
    timers_.emplace(id, timer);
    timer->start();
    return id;
}

}  // namespace pralo
