/*
 * Relays termination signals from a signal handler through a self-pipe to a watching thread. That
 * thread posts the callback to the object's thread and then waits for it to run. The handler
 * records the signal number and writes a nonzero byte; the destructor writes a zero byte to stop
 * the thread. handedOver_ and taken_ count hand-overs and callbacks begun. If a hand-over is not
 * taken by the later of the answer limit and the endingUntil deadline, the thread logs a line and
 * ends the process with the signal's default action.
 */
#include "platform/linux/termination_signals.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include <QFile>

#include "core/paths.h"

namespace pralo {

namespace {

// The read end belongs to the watching thread, the write end to the handler and the destructor.
// The pipe is created once per process and is reused by later instances.
int gPipe[2] = {-1, -1};
// Written by the destructor: the watching thread ends.
constexpr char kStop = 0;
std::atomic<int> gSignal{0};
// Until when the main thread ends the run without its event loop (steady
// clock, nanoseconds since its epoch; 0: it does not).
std::atomic<std::chrono::steady_clock::rep> gEndingUntil{0};
constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

void handleSignal(int number) {
    // errno is restored so the interrupted code sees it unchanged. The handler calls only write,
    // which POSIX permits in a handler; if the nonblocking pipe is full, the byte is dropped.
    const int saved = errno;
    gSignal.store(number);
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(gPipe[1], &byte, 1);
    errno = saved;
}

// Waits up to `ms` for the pipe; the bytes read, 0 on time-out.
ssize_t readPipe(char* buffer, size_t size, int ms) {
    pollfd ready{gPipe[0], POLLIN, 0};
    while (true) {
        const int polled = ::poll(&ready, 1, ms);
        // An interrupted poll is retried; with ms -1 it waits without a limit.
        if (polled < 0 && errno == EINTR) continue;
        if (polled <= 0) return 0;
        const ssize_t got = ::read(gPipe[0], buffer, size);
        // A wake-up with nothing left to read goes back to polling.
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        return got;
    }
}

}  // namespace

void TerminationSignals::writeLineAtOnce(const std::string& logFile, const char* line) {
    if (logFile.empty()) return;
    const int fd =
        ::open(logFile.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
    if (fd < 0) return;
    std::string whole(line);
    whole += '\n';
    [[maybe_unused]] const ssize_t written = ::write(fd, whole.data(), whole.size());
    ::close(fd);
}

void TerminationSignals::endingUntil(std::chrono::steady_clock::time_point until) {
    gEndingUntil.store(until.time_since_epoch().count());
}

TerminationSignals::TerminationSignals(std::function<void()> onSignal,
                                       std::chrono::milliseconds answerLimit, QObject* parent)
    : QObject(parent),
      onSignal_(std::move(onSignal)),
      answerLimit_(answerLimit),
      logFile_(QFile::encodeName(Paths::logFile()).toStdString()) {
    // Without a pipe, no thread starts and no handler is installed, so isInstalled stays false.
    // The thread starts before the handlers, so every byte they write has a reader.
    if (gPipe[0] < 0 && ::pipe2(gPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    watcher_ = std::thread([this] { watch(); });

    struct sigaction action = {};
    action.sa_handler = handleSignal;
    sigemptyset(&action.sa_mask);
    // SA_RESTART makes system calls interrupted on other threads resume instead of failing with
    // EINTR.
    action.sa_flags = SA_RESTART;
    installed_ = true;
    for (const int number : kSignals) {
        // sigaction runs before the && test, so each signal is still installed after an earlier
        // failure; installed_ ends true only if all three succeeded.
        installed_ = ::sigaction(number, &action, nullptr) == 0 && installed_;
    }
}

TerminationSignals::~TerminationSignals() {
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    // The default actions return before the thread stops, so a late signal ends the process as
    // usual instead of writing into a pipe that nobody reads.
    for (const int number : kSignals) ::sigaction(number, &action, nullptr);
    if (watcher_.joinable()) {
        [[maybe_unused]] const ssize_t written = ::write(gPipe[1], &kStop, 1);
        watcher_.join();
    }
}

void TerminationSignals::watch() {
    char buffer[16];
    // A signal that came while the one before was waiting to be taken.
    bool pending = false;
    while (true) {
        if (!pending) {
            const ssize_t got = readPipe(buffer, sizeof buffer, -1);
            // Read errors and empty reads loop back to waiting.
            if (got <= 0) continue;
            for (ssize_t i = 0; i < got; ++i) {
                // One read may bring several bytes: a zero byte ends the thread even after signal
                // bytes, and any number of other bytes makes a single hand-over.
                if (buffer[i] == kStop) return;
                pending = true;
            }
            if (!pending) continue;
        }
        pending = false;
        // Numbers this hand-over; taken_ reaching the number shows that the queued call has run.
        const int handed = ++handedOver_;
        QMetaObject::invokeMethod(
            this,
            [this, handed] {
                // taken_ is set before the callback runs, so a callback that blocks still counts
                // as taken.
                taken_.store(handed);
                if (onSignal_) onSignal_();
            },
            Qt::QueuedConnection);
        // A later signal or the stop may come meanwhile; the limit holds
        // from the first, unless the run is ending on purpose meanwhile.
        const auto answerBy = std::chrono::steady_clock::now() + answerLimit_;
        while (taken_.load() < handed) {
            const auto ending = std::chrono::steady_clock::time_point(
                std::chrono::steady_clock::duration(gEndingUntil.load()));
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::max(answerBy, ending) - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                writeLineAtOnce(logFile_,
                                "[Pralo] ERROR: Tandril could not take the request to quit in "
                                "time; it ends at once");
                // The signal's own default action ends the process, as it would have without the
                // handler; _exit(1) follows in case raise returns.
                const int number = gSignal.load() ? gSignal.load() : SIGTERM;
                ::signal(number, SIG_DFL);
                ::raise(number);
                ::_exit(1);
            }
            const ssize_t more =
                readPipe(buffer, sizeof buffer, int(std::min<qint64>(left.count(), 50)));
            for (ssize_t i = 0; i < more; ++i) {
                if (buffer[i] == kStop) return;
                // A signal that arrives while waiting is handed over after this one is taken, and
                // does not reset this deadline.
                pending = true;
            }
        }
    }
}

}  // namespace pralo
