#pragma once

#include <map>
#include <tuple>

#include "core/time_service.h"

namespace pralo::test {

// Virtual time for tests: nothing moves until `advance` is called, and then the
// timers that fall due fire in due-time order (ties in creation order), with
// now() set to each timer's due time while it runs. Installs itself as the
// shared time service for its lifetime.
class ManualTimeService : public TimeService {
public:
    explicit ManualTimeService(QDateTime start = QDateTime(QDate(2026, 3, 14), QTime(9, 30)));
    ~ManualTimeService() override;

    QDateTime now() const override;
    std::chrono::nanoseconds monotonic() const override { return elapsed_; }
    TimerId singleShot(Duration delay, std::function<void()> callback) override;
    TimerId repeating(Duration interval, std::function<void()> callback) override;
    void cancel(TimerId id) override;

    // Moves time forward by `by`, firing every timer that falls due on the way
    // (including timers those callbacks start). Also runs posted Qt events
    // after each firing, so queued calls and resumed coroutines proceed.
    void advance(Duration by);
    // Fires whatever is due now (zero-delay timers) without moving time.
    void runDue() { advance(Duration(0)); }
    // Moves the wall clock only (a user changing the clock, or a new day).
    void setWallClock(const QDateTime& wall);

    size_t pendingTimers() const { return timers_.size(); }
    // Before timers fire, the keychain's calls on their way get this much real
    // time to finish (their answers are due at once from a store in memory).
    // Zero for a store that holds its answers back on purpose.
    void setKeychainPatience(std::chrono::milliseconds patience) { keychainPatience_ = patience; }

private:
    struct Timer {
        std::function<void()> callback;
        Duration interval;
        bool repeat;
    };
    // key: (due time, sequence) so equal due times fire in creation order.
    using Key = std::tuple<std::chrono::nanoseconds, quint64>;

    TimerId add(Duration delay, bool repeat, std::function<void()> callback);
    void catchUp() const;

    QDateTime wallStart_;
    std::chrono::nanoseconds elapsed_{0};
    std::chrono::nanoseconds wallOffset_{0};
    quint64 sequence_ = 0;
    std::chrono::milliseconds keychainPatience_{5000};
    std::map<Key, TimerId> queue_;
    std::map<TimerId, std::pair<Key, Timer>> timers_;
};

}  // namespace pralo::test
