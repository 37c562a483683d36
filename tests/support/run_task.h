#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <type_traits>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QCoro/QCoroTask>

#include "support/manual_time_service.h"

namespace pralo::test {

namespace detail {
template <typename T>
struct Outcome {
    bool done = false;
    std::optional<T> value;
};
template <>
struct Outcome<void> {
    bool done = false;
};

template <typename T>
QCoro::Task<> drive(QCoro::Task<T> task, Outcome<T>* out) {
    if constexpr (std::is_void_v<T>) {
        co_await std::move(task);
    } else {
        out->value.emplace(co_await std::move(task));
    }
    out->done = true;
}

// Spins the event loop (and, when given, virtual time) until `done` or the
// real-time guard expires. The guard only stops a hung test; it measures nothing.
template <typename Done>
bool spin(Done done, ManualTimeService* time, std::chrono::milliseconds step,
          std::chrono::milliseconds guard) {
    QElapsedTimer elapsed;
    elapsed.start();
    while (!done()) {
        if (elapsed.elapsed() > guard.count()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if (time && !done()) time->advance(step);
    }
    return true;
}
}  // namespace detail

// Spins the real event loop until `done` holds; false when `guard` of real time
// passed first (the guard only stops a hung test).
template <typename Done>
bool waitUntil(Done done, std::chrono::milliseconds guard = std::chrono::seconds(10)) {
    return detail::spin(done, nullptr, {}, guard);
}

// Runs a coroutine to completion on the real event loop and returns its value.
// Fails the test (and returns a default value) if it does not finish within
// `guard` of real time.
template <typename T>
T runTask(QCoro::Task<T> task, std::chrono::milliseconds guard = std::chrono::seconds(30)) {
    detail::Outcome<T> out;
    auto driver = detail::drive(std::move(task), &out);
    const bool finished = detail::spin([&] { return out.done; }, nullptr, {}, guard);
    EXPECT_TRUE(finished) << "task did not finish";
    if constexpr (!std::is_void_v<T>) {
        if (!finished || !out.value) return T{};
        return std::move(*out.value);
    }
}

// Like runTask, but moves virtual time forward by `step` whenever the event
// loop has nothing left to do, so sleeps and time-outs on the manual time
// service elapse instantly.
template <typename T>
T runTaskAdvancing(QCoro::Task<T> task, ManualTimeService& time,
                   std::chrono::milliseconds step = std::chrono::milliseconds(100),
                   std::chrono::milliseconds guard = std::chrono::seconds(30)) {
    detail::Outcome<T> out;
    auto driver = detail::drive(std::move(task), &out);
    const bool finished = detail::spin([&] { return out.done; }, &time, step, guard);
    EXPECT_TRUE(finished) << "task did not finish";
    if constexpr (!std::is_void_v<T>) {
        if (!finished || !out.value) return T{};
        return std::move(*out.value);
    }
}

}  // namespace pralo::test
