#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include <QObject>

namespace pralo {

// Turns SIGTERM and SIGINT into a call on the main thread, so the application
// can quit in order (a running meeting saved) instead of dying mid-write. The
// signal handler only writes one byte to a pipe, which a thread of its own
// reads: it hands the signal to the main thread and, should the main thread
// not take it within `answerLimit` (stuck in something, or not yet running
// its event loop), ends the process by the signal itself, as it would have
// ended without this handler. One instance per process.
class TerminationSignals : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kAnswerLimit{1000};

    explicit TerminationSignals(std::function<void()> onSignal,
                                std::chrono::milliseconds answerLimit = kAnswerLimit,
                                QObject* parent = nullptr);
    ~TerminationSignals() override;

    bool isInstalled() const { return installed_; }

private:
    void watch();

    std::function<void()> onSignal_;
    std::chrono::milliseconds answerLimit_;
    // Where the forced exit says so (the log file), found beforehand.
    std::string logFile_;
    std::thread watcher_;
    // The signal last handed over, and the last one the main thread took.
    std::atomic<int> handedOver_{0};
    std::atomic<int> taken_{0};
    bool installed_ = false;
};

}  // namespace pralo
