#pragma once

#include <cmath>
#include <functional>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

namespace pralo::test {

// Runs the event loop for `ms` milliseconds.
inline void spin(int ms) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(2);
    }
}

// Runs the event loop until `done` or the time-out; whether `done` came true.
inline bool spinUntil(const std::function<bool()>& done, int timeoutMs = 5000) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeoutMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(2);
    }
    return true;
}

// Runs the event loop until `value` reaches `target` (an animation that
// ends there) or the time-out; whether it got there.
inline bool settlesAt(const std::function<double()>& value, double target, int timeoutMs = 5000) {
    return spinUntil([&] { return std::abs(value() - target) < 1e-9; }, timeoutMs);
}

}  // namespace pralo::test
