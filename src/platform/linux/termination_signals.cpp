#include "platform/linux/termination_signals.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include <QFile>

#include "core/paths.h"

namespace pralo {

namespace {

int gPipe[2] = {-1, -1};
// Written by the destructor: the watching thread ends.
constexpr char kStop = 0;
std::atomic<int> gSignal{0};

void handleSignal(int number) {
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
        if (polled < 0 && errno == EINTR) continue;
        if (polled <= 0) return 0;
        const ssize_t got = ::read(gPipe[0], buffer, size);
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        return got;
    }
}

// The forced exit's one line, written straight into the log file: never
// through log(), whose lock the stuck main thread may hold (its own write
// blocked on a full standard error nobody reads), and never to standard
// error for the same reason. Opening and writing never wait.
void writeForcedExitLine(const std::string& logFile) {
    if (logFile.empty()) return;
    const int fd =
        ::open(logFile.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
    if (fd < 0) return;
    static constexpr char kLine[] =
        "[Pralo] ERROR: Tandril could not take the request to quit in time; it ends at once\n";
    [[maybe_unused]] const ssize_t written = ::write(fd, kLine, sizeof kLine - 1);
    ::close(fd);
}

}  // namespace

TerminationSignals::TerminationSignals(std::function<void()> onSignal,
                                       std::chrono::milliseconds answerLimit, QObject* parent)
    : QObject(parent),
      onSignal_(std::move(onSignal)),
      answerLimit_(answerLimit),
      logFile_(QFile::encodeName(Paths::logFile()).toStdString()) {
    if (gPipe[0] < 0 && ::pipe2(gPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    watcher_ = std::thread([this] { watch(); });

    struct sigaction action = {};
    action.sa_handler = handleSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    installed_ =
        ::sigaction(SIGTERM, &action, nullptr) == 0 && ::sigaction(SIGINT, &action, nullptr) == 0;
}

TerminationSignals::~TerminationSignals() {
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
    if (watcher_.joinable()) {
        [[maybe_unused]] const ssize_t written = ::write(gPipe[1], &kStop, 1);
        watcher_.join();
    }
}

void TerminationSignals::watch() {
    char buffer[16];
    while (true) {
        const ssize_t got = readPipe(buffer, sizeof buffer, -1);
        if (got <= 0) continue;
        bool signalled = false;
        for (ssize_t i = 0; i < got; ++i) {
            if (buffer[i] == kStop) return;
            signalled = true;
        }
        if (!signalled) continue;
        const int handed = ++handedOver_;
        QMetaObject::invokeMethod(
            this,
            [this, handed] {
                taken_.store(handed);
                if (onSignal_) onSignal_();
            },
            Qt::QueuedConnection);
        // A later signal or the stop may come meanwhile; the limit holds
        // from the first.
        const auto until = std::chrono::steady_clock::now() + answerLimit_;
        while (taken_.load() < handed) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                until - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                writeForcedExitLine(logFile_);
                const int number = gSignal.load() ? gSignal.load() : SIGTERM;
                ::signal(number, SIG_DFL);
                ::raise(number);
                ::_exit(1);
            }
            const ssize_t more =
                readPipe(buffer, sizeof buffer, int(std::min<qint64>(left.count(), 50)));
            for (ssize_t i = 0; i < more; ++i) {
                if (buffer[i] == kStop) return;
            }
        }
    }
}

}  // namespace pralo
