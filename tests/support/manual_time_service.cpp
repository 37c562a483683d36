#include "support/manual_time_service.h"

#include <QCoreApplication>

#include "core/keychain.h"

namespace pralo::test {

// Posted events run; before them, the keychain's calls on their way get up to
// `patience` of real time to finish, so that virtual time never runs past an
// answer that is due at once.
void ManualTimeService::catchUp() const {
    if (keychainPatience_.count() > 0) keychainSettle(keychainPatience_);
    QCoreApplication::sendPostedEvents();
}

ManualTimeService::ManualTimeService(QDateTime start) : wallStart_(std::move(start)) {
    TimeService::setShared(this);
}

ManualTimeService::~ManualTimeService() {
    // Answers of the keychain on their way arrive while this service still
    // serves the waits they end (a deadline's timer is cancelled here).
    catchUp();
    TimeService::setShared(nullptr);
}

QDateTime ManualTimeService::now() const {
    return wallStart_.addMSecs(
        std::chrono::duration_cast<std::chrono::milliseconds>(elapsed_ + wallOffset_).count());
}

void ManualTimeService::setWallClock(const QDateTime& wall) {
    wallOffset_ = std::chrono::milliseconds(wallStart_.msecsTo(wall)) - elapsed_;
}

TimeService::TimerId ManualTimeService::singleShot(Duration delay, std::function<void()> callback) {
    return add(delay, false, std::move(callback));
}

TimeService::TimerId ManualTimeService::repeating(Duration interval,
                                                  std::function<void()> callback) {
    return add(interval, true, std::move(callback));
}

TimeService::TimerId ManualTimeService::add(Duration delay, bool repeat,
                                            std::function<void()> callback) {
    const TimerId id = ++sequence_;
    const Key key{elapsed_ + std::max(delay, Duration(0)), id};
    queue_.emplace(key, id);
    timers_.emplace(id, std::make_pair(key, Timer{std::move(callback), delay, repeat}));
    return id;
}

void ManualTimeService::cancel(TimerId id) {
    auto it = timers_.find(id);
    if (it == timers_.end()) return;
    queue_.erase(it->second.first);
    timers_.erase(it);
}

void ManualTimeService::advance(Duration by) {
    const auto target = elapsed_ + std::chrono::nanoseconds(by);
    catchUp();
    while (!queue_.empty()) {
        auto first = queue_.begin();
        const auto due = std::get<0>(first->first);
        if (due > target) break;
        const TimerId id = first->second;
        queue_.erase(first);
        auto it = timers_.find(id);
        elapsed_ = std::max(elapsed_, due);
        std::function<void()> callback = it->second.second.callback;
        if (it->second.second.repeat) {
            // Re-arm before running so the callback can cancel it.
            const auto interval = std::max(it->second.second.interval, Duration(1));
            const Key next{due + std::chrono::nanoseconds(interval), ++sequence_};
            it->second.first = next;
            queue_.emplace(next, id);
        } else {
            timers_.erase(it);
        }
        callback();
        catchUp();
    }
    elapsed_ = std::max(elapsed_, target);
    catchUp();
}

}  // namespace pralo::test
