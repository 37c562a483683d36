#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include <QObject>

namespace pralo {

// Turns SIGTERM, SIGINT and SIGHUP into a call on the main thread, so the
// application can quit in order (the words under way kept, a running meeting
// saved) instead of dying mid-write. A logout sends more than one (systemd
// sends SIGHUP right after SIGTERM when it stops a session): every one is
// handed over the same way, and a later one never cuts short the quit the
// first began. The signal handler only writes one byte to a pipe, which a
// thread of its own reads: it hands the signal to the main thread and, should
// the main thread not take it within `answerLimit` (stuck in something, or not
// yet running its event loop), ends the process by the signal itself, as it
// would have ended without this handler. One instance per process.
class TerminationSignals : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kAnswerLimit{1000};

    explicit TerminationSignals(std::function<void()> onSignal,
                                std::chrono::milliseconds answerLimit = kAnswerLimit,
                                QObject* parent = nullptr);
    ~TerminationSignals() override;

    bool isInstalled() const { return installed_; }

    // The main thread ends the run on purpose without its event loop (the
    // display went away and the words are being kept) until `until`: a
    // signal meanwhile is not taken for a stuck main thread before then.
    static void endingUntil(std::chrono::steady_clock::time_point until);

    // Writes `line` (with its line feed) straight into the log file found at
    // start (`logFile`): never through log(), whose lock a stuck thread may
    // hold, and never to standard error, which may be a full pipe. Opening and
    // writing never wait. For the lines of a forced end.
    static void writeLineAtOnce(const std::string& logFile, const char* line);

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
