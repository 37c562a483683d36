// Overhead of the dictation road from the trigger key's release to the paste
// key press, beyond the specified wait before the paste (200 ms): the recorder
// hands back its chunk at once and the speech service answers at once, so what
// is left is the delegate's own work (hand-off, chunk clean-up, text clean-up,
// snippet lookup, clipboard) on the real Qt event loop and timers. The
// recorder's stop and the network round trip are not part of this figure.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>

#include "core/app_delegate.h"
#include "core/config.h"
#include "core/paste.h"
#include "support/fake_platform.h"
#include "support/temp_home.h"

namespace {

using namespace pralo;

class InstantRecorder : public DictationRecorder {
public:
    QString folder;
    int next = 0;
    void setOnReady(std::function<void()> handler) override { onReady = std::move(handler); }
    void setOnSilence(std::function<void(double)>) override {}
    bool hasEngine() const override { return true; }
    void setupEngine() override {}
    void installDeviceListener() override {}
    bool isExternalInput() override { return false; }
    void startRecording() override {
        if (onReady) onReady();
    }
    QStringList stopRecording() override {
        const QString path = folder + QStringLiteral("/chunk%1.wav").arg(next++);
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write("RIFF");
        return {path};
    }
    float speechRatio() const override { return 1.0f; }
    std::function<void()> onReady;
};

class InstantServices : public DictationServices {
public:
    QCoro::Task<> prepare() override { co_return; }
    QCoro::Task<QString> isolateVoice(QString chunk) override { co_return chunk; }
    QCoro::Task<TranscriptionResult> transcribe(QString, float, std::optional<QString>,
                                                std::optional<QString>, double) override {
        co_return TranscriptionResult{
            QStringLiteral("hello comma this is a quick test period new paragraph thanks"), {}};
    }
    QCoro::Task<RewriteResult> rewrite(QString text, ContextReader::Context, QString) override {
        co_return RewriteResult{text, true};
    }
    QCoro::Task<std::optional<QString>> runCommand(QString, ContextReader::Context) override {
        co_return std::nullopt;
    }
};

void ReleaseToPaste(benchmark::State& state) {
    pralo::test::TempHome home;
    Config::shared().smartRewrite = false;
    pralo::test::FakeKeyEventSource keys;
    pralo::test::FakeKeyInjector injector;
    pralo::test::FakeClipboard clipboard;
    pralo::test::FakeActiveApplicationReader apps;
    pralo::test::FakeFocusedElementReader elements;
    pralo::test::SharedPlatform platform(&keys, &injector, &clipboard, &apps, &elements);
    InstantServices services;
    AppParts parts;
    InstantRecorder* recorder = nullptr;
    parts.makeRecorder = [&recorder, &home] {
        auto r = std::make_unique<InstantRecorder>();
        r->folder = home.path();
        recorder = r.get();
        return r;
    };
    parts.services = &services;
    parts.desktop.isAccessibilityTrusted = [] { return true; };
    AppDelegate delegate(parts);
    delegate.setupApp();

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
        while (!pasted) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        state.SetIterationTime(pasteAt / 1e9 - wait);
        // Let the road end before the next press.
        while (delegate.isProcessing()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
}

}  // namespace

BENCHMARK(ReleaseToPaste)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
