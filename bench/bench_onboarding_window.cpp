// The onboarding window's first painted frame, counted from the moment
// start-up has decided to show it (the window controller's `show`) to the
// end of the event-loop turn in which the window's root view was painted.
//   - cold: in a fresh process, right after the application object exists,
//     as at a first start (fonts, icons and styles not loaded yet);
//   - warm: in a process that has shown the onboarding before, as after a
//     sign-out.
// Needs an X server (source the env of scripts/services first); the window
// opens at the sign-in step with a private HOME and an unreachable backend.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include "ui/onboarding/onboarding_view.h"
#include "ui/onboarding/onboarding_window.h"

namespace {

// Seen every paint of the root view of an onboarding window.
class PaintWatch : public QObject {
public:
    bool painted = false;
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && watched->objectName() == "onboardingView") {
            painted = true;
        }
        return false;
    }
};

// Milliseconds from `show` to the first painted frame; -1 when none came.
double firstFrameMs() {
    PaintWatch watch;
    qApp->installEventFilter(&watch);
    QElapsedTimer clock;
    clock.start();
    pralo::OnboardingWindowController controller;
    controller.show(0, false, false, nullptr, [] {});
    while (!watch.painted && clock.elapsed() < 10000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
    const double ms = watch.painted ? clock.nsecsElapsed() / 1e6 : -1;
    qApp->removeEventFilter(&watch);
    if (controller.view()) controller.view()->state().finish();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return ms;
}

void prepareEnvironment(const QTemporaryDir& home) {
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + "/.config").toUtf8());
    qputenv("XDG_DATA_HOME", (home.path() + "/.local/share").toUtf8());
    qputenv("XDG_STATE_HOME", (home.path() + "/.local/state").toUtf8());
    qputenv("PRALO_BACKEND_URL", "http://127.0.0.1:9");
    qputenv("QT_QPA_PLATFORM", "xcb");
}

QString self;

void FirstFrameCold(benchmark::State& state) {
    for (auto _ : state) {
        QProcess child;
        child.setProcessChannelMode(QProcess::SeparateChannels);
        child.start(self, {"--first-frame-child"});
        if (!child.waitForFinished(30000) || child.exitCode() != 0) {
            state.SkipWithError("the child did not paint a frame");
            return;
        }
        const double ms = child.readAllStandardOutput().trimmed().toDouble();
        state.SetIterationTime(ms / 1000.0);
    }
}

void FirstFrameWarm(benchmark::State& state) {
    firstFrameMs();  // the first showing of the process is the cold one
    for (auto _ : state) {
        const double ms = firstFrameMs();
        if (ms < 0) {
            state.SkipWithError("no frame was painted");
            return;
        }
        state.SetIterationTime(ms / 1000.0);
    }
}

}  // namespace

BENCHMARK(FirstFrameCold)->UseManualTime()->Iterations(15)->Unit(benchmark::kMillisecond);
BENCHMARK(FirstFrameWarm)->UseManualTime()->Iterations(15)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    QTemporaryDir home;
    prepareEnvironment(home);
    if (argc > 1 && QByteArray(argv[1]) == "--first-frame-child") {
        QApplication app(argc, argv);
        const double ms = firstFrameMs();
        printf("%.3f\n", ms);
        return ms < 0 ? 1 : 0;
    }
    QApplication app(argc, argv);
    self = QCoreApplication::applicationFilePath();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
