// Overhead of the dictation road from the trigger key's release to the paste
// key press, beyond the specified wait before the paste (200 ms). The recorder
// hands back a real 2 s chunk file at once (its own 0.25 s stop is not part of
// this figure); the real speech-to-text client prepares and uploads it to a
// loopback Groq stand-in that answers at once; then come the delegate's own
// steps (clean-up, snippet lookup, clipboard) on the real Qt event loop.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>

#include "core/paste.h"
#include "desktop_bench.h"
#include "instant_dictation.h"
#include "support/fake_platform.h"

namespace {

using namespace pralo;

void ReleaseToPaste(benchmark::State& state) {
    bench::InstantRoad road(
        R"({"text":"hello comma this is a quick test period new paragraph thanks"})");
    pralo::test::FakeKeyEventSource keys;
    pralo::test::FakeKeyInjector injector;
    pralo::test::FakeClipboard clipboard;
    pralo::test::FakeActiveApplicationReader apps;
    pralo::test::FakeFocusedElementReader elements;
    pralo::test::SharedPlatform platform(&keys, &injector, &clipboard, &apps, &elements);
    AppParts parts = road.parts;
    parts.desktop.isAccessibilityTrusted = [] { return true; };
    AppDelegate delegate(parts);
    delegate.setupApp();
    bench::spinUntil([&] { return delegate.isReady(); }, 5000);

    QElapsedTimer clock;
    bool pasted = false;
    qint64 pasteAt = 0;
    injector.onPress = [&](KeyChord chord) {
        if (chord != KeyChord::Paste) return;
        pasteAt = clock.nsecsElapsed();
        pasted = true;
    };
    const double wait = std::chrono::duration<double>(PasteTiming::clipboardSettle).count();
    for (auto _ : state) {
        delegate.hotkeyPressed();
        pasted = false;
        clock.start();
        delegate.hotkeyReleased();
        while (!pasted) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
            if (!delegate.isProcessing() && !pasted) {
                state.SkipWithError("the dictation ended without a paste");
                return;
            }
        }
        state.SetIterationTime(pasteAt / 1e9 - wait);
        // Let the road end before the next press.
        while (delegate.isProcessing()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
}

}  // namespace

BENCHMARK(ReleaseToPaste)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(30)
    ->ReportAggregatesOnly(true);

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
