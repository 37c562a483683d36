#pragma once

#include <chrono>
#include <coroutine>
#include <memory>
#include <optional>
#include <utility>

#include <QCoro/QCoroTask>

#include "core/time_service.h"

namespace pralo {

// A value that comes once, from whichever source is first (an answer, or a
// deadline's timer), to one waiting coroutine. Later deliveries are dropped.
// Main thread; share it as a std::shared_ptr between the sources.
template <typename T>
class Arrival {
public:
    // False when a value came first (this one is dropped).
    bool deliver(T value) {
        if (value_) return false;
        value_.emplace(std::move(value));
        if (waiter_) std::exchange(waiter_, {}).resume();
        return true;
    }
    bool hasArrived() const { return value_.has_value(); }

    struct Awaiter {
        Arrival* arrival;
        bool await_ready() const noexcept { return arrival->value_.has_value(); }
        void await_suspend(std::coroutine_handle<> handle) { arrival->waiter_ = handle; }
        T await_resume() { return std::move(*arrival->value_); }
    };
    // `T value = co_await *arrival;` (one waiter).
    Awaiter operator co_await() { return Awaiter{this}; }

private:
    std::optional<T> value_;
    std::coroutine_handle<> waiter_;
};

namespace deadlines {
template <typename T>
QCoro::Task<> deliverWhenDone(QCoro::Task<T> task, std::shared_ptr<Arrival<std::optional<T>>> to) {
    to->deliver(std::optional<T>(co_await std::move(task)));
}
}  // namespace deadlines

// Awaits `task` for at most `deadline` on the shared time service: its value,
// or nothing once the deadline has passed first. A task that is late runs on
// to its end by itself, and its value goes nowhere.
template <typename T>
QCoro::Task<std::optional<T>> withinDeadline(QCoro::Task<T> task,
                                             std::chrono::milliseconds deadline) {
    auto arrival = std::make_shared<Arrival<std::optional<T>>>();
    TimeService& time = TimeService::shared();
    const TimeService::TimerId timer =
        time.singleShot(deadline, [arrival] { arrival->deliver(std::nullopt); });
    deadlines::deliverWhenDone(std::move(task), arrival);
    std::optional<T> value = co_await *arrival;
    time.cancel(timer);
    co_return value;
}

}  // namespace pralo
