// How long the main thread keeps events waiting where other programs are
// slow, on the X11 session and on the KDE Wayland session of
// scripts/services (start DIR --wayland), side by side.
//
// The main thread is watched from a thread of its own (MainThreadWatch): a
// small event is posted to it, the time it waits to be handled is taken,
// and the next is posted a millisecond later; the longest wait is the
// longest stretch in which the main thread took no event (a key, a signal,
// a timer), to within about a millisecond.
//
//   - StartBesideASilentRegistry: the real `tandril`, signed in, started
//     beside an accessibility registry that never answers (a stand-in on a
//     bus of the benchmark's own, AT_SPI_BUS_ADDRESS); the program watches
//     itself (PRALO_MAIN_THREAD_WATCH) for 3 s, past "Ready." and the
//     accessibility set-up that follows it. The figure is the longest wait
//     once its event loop ran; "before_loop_ms" is how long the first event
//     waited for the loop to start (on X11 the whole start-up up to "Ready."
//     runs before it; on Wayland the start waits in the loop for the
//     desktop's answers). ...BesideTheRegistry is the same start beside the
//     session's own registry.
//   - StartBesideASilentKeyring: the same start beside a Secret Service that
//     never answers (a stand-in reached through SECRET_SERVICE_BUS_NAME): the
//     program gets ready without the sign-in and waits for the keyring off
//     its main thread; "ready_ms" is the time from the launch to "Ready.".
//   - SelectionOf300Characters: the selection a spoken correction of a
//     300-character dictation makes (selectBackward), through the real
//     injector (XTest; the RemoteDesktop portal, one key after the other's
//     answer): the figure is the time until the desktop took every key,
//     "longest_wait_ms" the main thread's longest wait meanwhile.
#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QRegularExpression>

#include "bench_runs.h"
#include "core/main_thread_watch.h"
#include "desktop_bench.h"
#include "integration/silent_registry.h"
#include "integration/silent_secret_service.h"
#include "integration/tandril_process.h"
#include "platform/wayland/portal_key_injector.h"
#include "platform/x11/x11_active_window.h"
#include "platform/x11/x11_key_event_source.h"
#include "platform/x11/x11_key_injector.h"
#include "support/editor_process.h"
#include "wayland_kit.h"

using namespace pralo;
using bench::spinUntil;

namespace {

enum class Session { X11, KdeWayland };
enum class Registry { Silent, Sessions };

bool waylandAvailable() {
    return !qgetenv("PRALO_WAYLAND_DISPLAY").isEmpty();
}

// One start: the longest wait in the loop and the wait before it, in ms;
// the time from the launch to "Ready.".
struct StartWaits {
    double inLoop = -1;
    double beforeLoop = -1;
    double ready = -1;
};

std::optional<StartWaits> startOnce(Session session, const test::SilentRegistry* silent,
                                    const test::SilentSecretService* keyring = nullptr) {
    test::TandrilProcess program;
    if (!program.signIn()) return std::nullopt;
    QProcessEnvironment& environment = program.environment();
    if (session == Session::KdeWayland) environment = test::waylandSessionEnvironment(environment);
    if (silent) environment.insert(QStringLiteral("AT_SPI_BUS_ADDRESS"), silent->address());
    if (keyring) {
        environment.insert(QStringLiteral("SECRET_SERVICE_BUS_NAME"), keyring->busName());
    }
    environment.insert(QStringLiteral("PRALO_MAIN_THREAD_WATCH"), QStringLiteral("3"));
    QElapsedTimer launched;
    launched.start();
    if (!program.start()) return std::nullopt;
    const double ready = launched.nsecsElapsed() / 1e6;
    if (!program.waitForLog(QStringLiteral("[Pralo] Main thread: "), 10000)) return std::nullopt;
    const QRegularExpressionMatch match =
        QRegularExpression(QStringLiteral("Main thread: longest wait ([0-9.]+) ms in the first 3 "
                                          "s; ([0-9.]+) ms before its event loop ran"))
            .match(program.log());
    if (!match.hasMatch()) return std::nullopt;
    return StartWaits{match.captured(1).toDouble(), match.captured(2).toDouble(), ready};
}

void startWaits(benchmark::State& state, Session session, Registry registry) {
    if (session == Session::KdeWayland && !waylandAvailable()) {
        bench::cannotMeasure(state,
                             "needs the Wayland session of scripts/services start DIR --wayland");
        return;
    }
    std::optional<test::SilentRegistry> silent;
    if (registry == Registry::Silent) {
        silent.emplace();
        if (!silent->isReady()) {
            bench::cannotMeasure(state, "needs dbus-daemon for the silent registry's bus");
            return;
        }
    }
    // The program binds its chord on KDE under its own token: what KWin kept
    // of it goes after each start, or it would hold the chord for later runs.
    const auto forgetShortcuts = [session] {
        if (session == Session::KdeWayland) test::forgetPortalShortcuts(QStringLiteral("tandril"));
    };
    forgetShortcuts();
    for (auto _ : state) {
        const auto waits = startOnce(session, silent ? &*silent : nullptr);
        forgetShortcuts();
        if (!waits) {
            bench::cannotMeasure(state, "the program did not start or did not report its waits");
            break;
        }
        state.SetIterationTime(waits->inLoop / 1e3);
        state.counters["before_loop_ms"] = waits->beforeLoop;
    }
    if (silent && !silent->calls().contains(QStringLiteral("RegisterEvent"))) {
        bench::cannotMeasure(state, "the program never asked the silent registry");
    }
}

void X11StartBesideASilentRegistry(benchmark::State& state) {
    startWaits(state, Session::X11, Registry::Silent);
}
void KdeStartBesideASilentRegistry(benchmark::State& state) {
    startWaits(state, Session::KdeWayland, Registry::Silent);
}
void X11StartBesideTheRegistry(benchmark::State& state) {
    startWaits(state, Session::X11, Registry::Sessions);
}
void KdeStartBesideTheRegistry(benchmark::State& state) {
    startWaits(state, Session::KdeWayland, Registry::Sessions);
}

void keyringWaits(benchmark::State& state, Session session) {
    if (session == Session::KdeWayland && !waylandAvailable()) {
        bench::cannotMeasure(state,
                             "needs the Wayland session of scripts/services start DIR --wayland");
        return;
    }
    test::SilentSecretService keyring;
    if (!keyring.isReady()) {
        bench::cannotMeasure(state, "the silent keyring could not own its name");
        return;
    }
    const auto forgetShortcuts = [session] {
        if (session == Session::KdeWayland) test::forgetPortalShortcuts(QStringLiteral("tandril"));
    };
    forgetShortcuts();
    for (auto _ : state) {
        const auto waits = startOnce(session, nullptr, &keyring);
        forgetShortcuts();
        if (!waits) {
            bench::cannotMeasure(state, "the program did not start or did not report its waits");
            break;
        }
        state.SetIterationTime(waits->inLoop / 1e3);
        state.counters["before_loop_ms"] = waits->beforeLoop;
        state.counters["ready_ms"] = waits->ready;
    }
    if (keyring.calls().isEmpty()) {
        bench::cannotMeasure(state, "the program never asked the silent keyring");
    }
}

void X11StartBesideASilentKeyring(benchmark::State& state) {
    keyringWaits(state, Session::X11);
}
void KdeStartBesideASilentKeyring(benchmark::State& state) {
    keyringWaits(state, Session::KdeWayland);
}

// ---- the selection of a spoken correction -----------------------------------------------------

constexpr int kSelected = 300;

void selection(benchmark::State& state, KeyInjector& injector) {
    MainThreadWatch watch;
    // Its first event waited for whatever came before; the waits counted
    // start after it.
    spinUntil([&] { return watch.firstWait().has_value(); }, 1000);
    for (auto _ : state) {
        bool sent = false;
        bool done = false;
        watch.reset();
        QElapsedTimer clock;
        clock.start();
        if (!injector.selectBackward(kSelected)) {
            bench::cannotMeasure(state, "the selection could not be sent");
            break;
        }
        [](KeyInjector& injector, bool* sent, bool* done) -> QCoro::Task<> {
            *sent = co_await injector.keysSent();
            *done = true;
        }(injector, &sent, &done);
        if (!spinUntil([&] { return done; }, 30000) || !sent) {
            bench::cannotMeasure(state, "the desktop did not take the selection's keys");
            break;
        }
        state.SetIterationTime(clock.nsecsElapsed() / 1e9);
        // The last event may still wait: the watch has seen its wait once handled.
        spinUntil([] { return false; }, 20);
        state.counters["longest_wait_ms"] = std::max(watch.longest().count() / 1e3, 0.0);
        spinUntil([] { return false; }, 200);
    }
}

void X11SelectionOf300Characters(benchmark::State& state) {
    X11KeyEventSource source;
    X11ActiveWindowReader windows;
    X11KeyInjector injector(&source, &windows);
    if (!injector.isAvailable()) {
        bench::cannotMeasure(state, "needs an X server with XTest (DISPLAY)");
        return;
    }
    // A field to select in, with the keyboard focus.
    test::EditorProcess editor;
    if (!editor.start(QStringLiteral(PRALO_TEST_EDITOR),
                      {QStringLiteral("--text"), QString(kSelected * 2, u'x')})) {
        bench::cannotMeasure(state, "the test editor did not start");
        return;
    }
    selection(state, injector);
}

void WaylandSelectionOf300Characters(benchmark::State& state) {
    if (!waylandAvailable()) {
        bench::cannotMeasure(state,
                             "needs the Wayland session of scripts/services start DIR --wayland");
        return;
    }
    PortalKeyInjector injector;
    injector.ask(QString());
    test::EditorProcess editor;
    editor.setPlatform(QStringLiteral("wayland"));
    if (!editor.start(QStringLiteral(PRALO_TEST_EDITOR),
                      {QStringLiteral("--text"), QString(kSelected * 2, u'x')},
                      test::waylandSessionEnvironment()) ||
        !test::activateWindowOf(editor.pid())) {
        bench::cannotMeasure(state, "the test editor did not start on the Wayland session");
        return;
    }
    if (!spinUntil([&] { return injector.isAvailable(); }, 10000)) {
        bench::cannotMeasure(state, "the desktop opened no key session");
        return;
    }
    selection(state, injector);
}

}  // namespace


PRALO_TIMED_REPEATS(X11SelectionOf300Characters, benchmark::kMillisecond);
PRALO_TIMED_REPEATS(WaylandSelectionOf300Characters, benchmark::kMillisecond);
PRALO_TIMED_REPEATS(X11StartBesideASilentRegistry, benchmark::kMillisecond);
PRALO_TIMED_REPEATS(KdeStartBesideASilentRegistry, benchmark::kMillisecond);
PRALO_TIMED_REPEATS(X11StartBesideTheRegistry, benchmark::kMillisecond);
PRALO_TIMED_REPEATS(X11StartBesideASilentKeyring, benchmark::kMillisecond);
PRALO_TIMED_REPEATS(KdeStartBesideASilentKeyring, benchmark::kMillisecond);
PRALO_TIMED_REPEATS(KdeStartBesideTheRegistry, benchmark::kMillisecond);

int main(int argc, char** argv) {
    // An X client of the X11 session for the keys there.
    qputenv("QT_QPA_PLATFORM", "xcb");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return bench::exitStatus();
}
