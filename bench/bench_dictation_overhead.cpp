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
#include <QFile>

#include <cmath>

#include "core/app_delegate.h"
#include "core/config.h"
#include "core/paste.h"
#include "speech/audio_recorder.h"
#include "speech/transcriber.h"
#include "support/fake_http_server.h"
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
        std::vector<float> samples(32000);
        for (size_t i = 0; i < samples.size(); ++i) {
            samples[i] = 0.3f * std::sin(2 * 3.14159265 * 220.0 * double(i) / 16000.0);
        }
        AudioRecorder::writeWAV(samples, path, 16000);
        return {path};
    }
    float speechRatio() const override { return 1.0f; }
    std::function<void()> onReady;
};

class InstantServices : public DictationServices {
public:
    QCoro::Task<> prepare() override { co_return; }
    QCoro::Task<QString> isolateVoice(QString chunk) override { co_return chunk; }
    QCoro::Task<TranscriptionResult> transcribe(QString file, float ratio,
                                                std::optional<QString> bundle,
                                                std::optional<QString> previous, double duration,
                                                HttpCancelHandle cancel) override {
        TranscriptionResult result;
        try {
            result.text = co_await Transcriber::shared().transcribe(file, ratio, bundle, previous,
                                                                    duration, cancel);
        } catch (const std::exception& error) {
            result.error = QString::fromLocal8Bit(error.what());
        }
        co_return result;
    }
    QCoro::Task<RewriteResult> rewrite(QString text, ContextReader::Context, QString,
                                       HttpCancelHandle) override {
        co_return RewriteResult{text, true};
    }
    QCoro::Task<std::optional<QString>> runCommand(QString, ContextReader::Context,
                                                   HttpCancelHandle) override {
        co_return std::nullopt;
    }
};

void ReleaseToPaste(benchmark::State& state) {
    pralo::test::TempHome home;
    pralo::test::FakeHttpServer groq;
    groq.on("POST", "/openai/v1/audio/transcriptions",
            pralo::test::FakeReply::json(
                200, R"({"text":"hello comma this is a quick test period new paragraph thanks"})"));
    qputenv("PRALO_GROQ_URL", groq.baseUrl().toUtf8());
    qputenv("GROQ_API_KEY", "bench-key");
    qputenv("PRALO_BACKEND_URL", "http://127.0.0.1:9");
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
