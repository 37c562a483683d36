#pragma once

#include <chrono>
#include <coroutine>
#include <functional>

#include <QDateTime>
#include <QtGlobal>

namespace pralo {

// Every wait and every reading of "now" goes through this service, so tests can
// run on virtual time. The application uses QtTimeService; tests use the manual
// one from tests/support/.
//
// Timers fire on the thread that owns the service's event loop (the main thread
// in the application); create and cancel them there.
class TimeService {
public:
    using Duration = std::chrono::milliseconds;
    using TimerId = quint64;

    virtual ~TimeService() = default;

    // Wall-clock time.
    virtual QDateTime now() const = 0;
    // Monotonic time since an arbitrary start; never goes backwards.
    virtual std::chrono::nanoseconds monotonic() const = 0;

    // Runs `callback` once after `delay`. Returns an id for `cancel` (never 0).
    virtual TimerId singleShot(Duration delay, std::function<void()> callback) = 0;
    // Runs `callback` every `interval` until cancelled.
    virtual TimerId repeating(Duration interval, std::function<void()> callback) = 0;
    // Stops a timer; unknown or already fired ids are ignored.
    virtual void cancel(TimerId id) = 0;

    double monotonicSeconds() const {
        return std::chrono::duration<double>(monotonic()).count();
    }

    // `co_await time.sleep(500ms)` suspends the coroutine for that long.
    struct SleepAwaiter {
        TimeService* service;
        Duration delay;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> handle) {
            service->singleShot(delay, [handle] { handle.resume(); });
        }
        void await_resume() const noexcept {}
    };
    SleepAwaiter sleep(Duration delay) { return SleepAwaiter{this, delay}; }

    // The service everyone uses. Defaults to a QtTimeService created on first use.
    static TimeService& shared();
    // Replaces the shared service (tests). Pass nullptr to go back to the default.
    // The caller keeps ownership.
    static void setShared(TimeService* service);
};

}  // namespace pralo
