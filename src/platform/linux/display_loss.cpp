#include "platform/linux/display_loss.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <system_error>
#include <thread>

#include <QCoreApplication>
#include <QFile>

#include "core/log.h"
#include "core/paths.h"
#include "platform/linux/termination_signals.h"

namespace pralo {

namespace {

// Set once by install, on the main thread, before anything can lose the display.
std::function<void()>* gKeep = nullptr;
std::chrono::milliseconds gLimit = DisplayLoss::kKeepLimit;
pthread_t gMainThread;
std::atomic<bool> gInstalled{false};
std::string gLogFile;
QtMessageHandler gPrevious = nullptr;

// Nothing yet; the main thread was asked to keep the words; it keeps them.
enum State { Idle, Asked, Keeping };
std::atomic<int> gState{Idle};

[[noreturn]] void endAfter(std::chrono::milliseconds wait, const char* line) {
    std::this_thread::sleep_for(wait);
    TerminationSignals::writeLineAtOnce(gLogFile, line);
    ::_exit(1);
}

constexpr char kNotInTime[] =
    "[Pralo] ERROR: Tandril could not keep the words in time after its display went away; it "
    "ends at once";

void onMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (gPrevious) {
        gPrevious(type, context, message);
    } else {
        std::fprintf(stderr, "%s\n", qPrintable(message));
    }
    // Qt ends the process as soon as this returns.
    if (DisplayLoss::isConnectionLoss(message)) DisplayLoss::lost(message);
}

}  // namespace

void DisplayLoss::install(std::function<void()> keep, std::chrono::milliseconds limit) {
    static std::function<void()> kept;
    kept = std::move(keep);
    gKeep = &kept;
    gLimit = limit;
    gMainThread = ::pthread_self();
    gLogFile = QFile::encodeName(Paths::logFile()).toStdString();
    if (!gInstalled.exchange(true)) gPrevious = qInstallMessageHandler(onMessage);
}

bool DisplayLoss::isConnectionLoss(const QString& message) {
    // Qt's xcb platform says "The X11 connection broke (error 1). Did the X11
    // server die?" or, from its Xlib handler, "The X11 connection broke: I/O
    // error (code 1)"; its Wayland platform "The Wayland connection broke.
    // Did the Wayland compositor die?" or "The Wayland connection experienced
    // a fatal error: ...".
    return message.startsWith(QLatin1String("The X11 connection broke")) ||
           message.startsWith(QLatin1String("The Wayland connection broke")) ||
           message.startsWith(QLatin1String("The Wayland connection experienced a fatal error"));
}

void DisplayLoss::lost(const QString& what) {
    if (!gInstalled.load() || !QCoreApplication::instance()) {
        log(QStringLiteral("[Pralo] ERROR: The display is gone (%1); Tandril ends").arg(what));
        ::_exit(1);
    }
    if (!::pthread_equal(::pthread_self(), gMainThread)) {
        // The main thread keeps the words; this thread (a worker whose own
        // connection broke, Qt's reader) waits for the end it brings.
        int idle = Idle;
        if (gState.compare_exchange_strong(idle, Asked)) {
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [what] { lost(what); }, Qt::QueuedConnection);
        }
        endAfter(gLimit, kNotInTime);
    }
    if (gState.exchange(Keeping) == Keeping) {
        // The keeping itself reached the display: nothing more can be done.
        TerminationSignals::writeLineAtOnce(
            gLogFile, "[Pralo] ERROR: The keeping reached the display that is gone; Tandril ends");
        ::_exit(1);
    }
    // A logout sends its signals meanwhile: they wait for this end.
    TerminationSignals::endingUntil(std::chrono::steady_clock::now() + gLimit);
    try {
        std::thread([] { endAfter(gLimit, kNotInTime); }).detach();
    } catch (const std::system_error&) {
        // Without a guard the keeping still runs; only its time is unbounded.
    }
    log(QStringLiteral("[Pralo] The display is gone (%1); the words under way are kept before "
                       "Tandril ends")
            .arg(logExcerpt(what)));
    if (gKeep && *gKeep) (*gKeep)();
    log(QStringLiteral("[Pralo] Tandril ends with its display"));
    ::_exit(1);
}

}  // namespace pralo
