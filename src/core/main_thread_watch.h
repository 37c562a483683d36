#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include <QObject>

namespace pralo {

// How long the main thread keeps events waiting, seen from a thread of its
// own: it posts a small event to the main thread, times how long the event
// waits to be handled, and posts the next one `interval` after that; the
// longest wait is the longest stretch in which the main thread took no
// event (a key, a signal, a timer), to within about `interval`. Events
// posted before the event loop runs wait until it does, so a watch made
// early also sees the start-up before the loop. For measuring (developers'
// runs and benchmarks), not for the program's normal runs: it wakes the
// process every `interval`.
class MainThreadWatch {
public:
    explicit MainThreadWatch(std::chrono::microseconds interval = std::chrono::milliseconds(1));
    ~MainThreadWatch();
    MainThreadWatch(const MainThreadWatch&) = delete;
    MainThreadWatch& operator=(const MainThreadWatch&) = delete;

    // The longest wait so far, the first one left out: the first event
    // posted waits for whatever the main thread did before it took events.
    std::chrono::microseconds longest() const;
    // How long the first event waited; none while it waits.
    std::optional<std::chrono::microseconds> firstWait() const;
    // Starts counting afresh.
    void reset();
    // A context on the main thread that lives as long as the watch.
    QObject* receiverForTimers() const { return receiver_.get(); }

private:
    void run();

    std::chrono::microseconds interval_;
    std::unique_ptr<QObject> receiver_;  // lives on the main thread
    std::atomic<qint64> longestMicros_{0};
    std::atomic<qint64> firstMicros_{-1};
    std::mutex mutex_;
    std::condition_variable changed_;
    bool handled_ = true;
    bool stopping_ = false;
    std::thread thread_;
};

// With PRALO_MAIN_THREAD_WATCH set to a number of seconds (a developer's
// run), a watch from now on, whose waits are logged that long after:
// "[Pralo] Main thread: longest wait 3.2 ms in the first 5 s; 120.5 ms before
// its event loop ran". None otherwise.
std::unique_ptr<MainThreadWatch> watchMainThreadIfAsked();

}  // namespace pralo
