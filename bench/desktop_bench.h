#pragma once

// What the benchmarks on a real desktop share: waiting on the event loop
// turn by turn, and the trigger pressed as a person presses it.
#include <functional>

#include <QCoreApplication>
#include <QElapsedTimer>

namespace pralo::bench {

// The test support's wait sleeps between turns; a timing wants every turn.
inline bool spinUntil(const std::function<bool()>& done, int timeoutMs) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeoutMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    return true;
}

// Holds and releases the trigger on one desktop, as a person does.
struct TriggerKeys {
    std::function<bool()> press;
    std::function<bool()> release;
};

}  // namespace pralo::bench
