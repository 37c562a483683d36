/*
 * A helper thread measures how long the main thread leaves events waiting. It posts one timing
 * event at a time through `receiver_`, blocks until the main thread has handled it, then pauses
 * `interval_` before posting the next. `mutex_` and `changed_` guard `handled_` and `stopping_`,
 * which both threads touch. The timings live in atomics so readers need no lock.
 */
#include "core/main_thread_watch.h"

#include <algorithm>

#include <QTimer>

#include "core/log.h"

namespace pralo {

MainThreadWatch::MainThreadWatch(std::chrono::microseconds interval)
    : interval_(interval), receiver_(std::make_unique<QObject>()) {
    thread_ = std::thread([this] { run(); });
}

MainThreadWatch::~MainThreadWatch() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    // Joined before `receiver_` is reset, so the thread never posts to a receiver that is gone.
    thread_.join();
    // Events still posted die with their receiver.
    receiver_.reset();
}

std::chrono::microseconds MainThreadWatch::longest() const {
    return std::chrono::microseconds(longestMicros_.load());
}

std::optional<std::chrono::microseconds> MainThreadWatch::firstWait() const {
    const qint64 first = firstMicros_.load();
    if (first < 0) return std::nullopt;
    return std::chrono::microseconds(first);
}

void MainThreadWatch::reset() {
    longestMicros_.store(0);
}

void MainThreadWatch::run() {
    using Clock = std::chrono::steady_clock;
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        // Cleared before each post, so the wait below holds until this event, not an earlier one,
        // is handled.
        handled_ = false;
        const Clock::time_point posted = Clock::now();
        QMetaObject::invokeMethod(
            receiver_.get(),
            [this, posted] {
                const qint64 waited =
                    std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - posted)
                        .count();
                qint64 first = -1;
                // Only the first handled event swaps the -1 away and is kept apart; every later
                // wait goes to the longest.
                if (!firstMicros_.compare_exchange_strong(first, waited)) {
                    qint64 longest = longestMicros_.load();
                    // Retries while another value landed meanwhile and this wait is still the
                    // larger one.
                    while (waited > longest &&
                           !longestMicros_.compare_exchange_weak(longest, waited)) {
                    }
                }
                {
                    std::lock_guard handledLock(mutex_);
                    handled_ = true;
                }
                changed_.notify_all();
            },
            Qt::QueuedConnection);
        // `stopping_` also ends this wait, so the destructor does not hang when the main thread
        // never handles the event.
        changed_.wait(lock, [this] { return handled_ || stopping_; });
        // Returns early only to stop; otherwise the full interval passes before the next post.
        changed_.wait_for(lock, interval_, [this] { return stopping_; });
    }
}

std::unique_ptr<MainThreadWatch> watchMainThreadIfAsked() {
    bool set = false;
    const int seconds = qEnvironmentVariableIntValue("PRALO_MAIN_THREAD_WATCH", &set);
    // Unset, not a number (read as 0) or not positive: no watch.
    if (!set || seconds <= 0) return nullptr;
    auto watch = std::make_unique<MainThreadWatch>();
    // With the receiver as context, the report is dropped if the watch is destroyed first.
    QTimer::singleShot(
        std::chrono::seconds(seconds), watch->receiverForTimers(), [watch = watch.get(), seconds] {
            const auto ms = [](std::chrono::microseconds wait) {
                return QString::number(double(wait.count()) / 1000.0, 'f', 1);
            };
            log(QStringLiteral("[Pralo] Main thread: longest wait %1 ms in the first %2 s; %3 ms "
                               "before its event loop ran")
                    .arg(ms(watch->longest()))
                    .arg(seconds)
                    .arg(ms(watch->firstWait().value_or(std::chrono::microseconds(0)))));
        });
    return watch;
}

}  // namespace pralo
