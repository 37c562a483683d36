// The main thread at a press while the sound server is stopped (SIGSTOP; a
// PulseAudio layer that is restarting is as silent), on the X11 session of
// scripts/services: the key goes down through XTest, the real key source
// hears it, the delegate starts the real recorder on the services' sound
// server and shows the real pill, and the recorder tells the pill that the
// microphone is not answering a second later.
//
// The figure is the longest stretch in which the main thread took no event
// (MainThreadWatch, to within about a millisecond) from the press until the
// pill says so; "word_after_ms" is when it said so after the press. Between
// presses the server runs again and the recorder's engine is made anew, so
// that every press opens its stream on a stopped server.
#include <benchmark/benchmark.h>

#include <signal.h>

#include <chrono>
#include <optional>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>

#include "bench_runs.h"
#include "core/app_delegate.h"
#include "core/main_thread_watch.h"
#include "desktop_bench.h"
#include "instant_dictation.h"
#include "platform/pulse/pulse_audio_input.h"
#include "platform/x11/x11_key_event_source.h"
#include "surfaces/overlay_window.h"

// Xlib last: its macros break Qt's headers.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

using namespace pralo;
using bench::spinUntil;

namespace {

// The real recorder as the delegate drives it.
class MicrophoneRecorder : public DictationRecorder {
public:
    explicit MicrophoneRecorder(AudioInput* input) : recorder_(input) {}
    void setOnReady(std::function<void()> handler) override {
        recorder_.onReady = std::move(handler);
    }
    void setOnSilence(std::function<void(double)>) override {}
    void setOnNotAnswering(std::function<void()> handler) override {
        recorder_.onNotAnswering = std::move(handler);
    }
    bool hasEngine() const override { return recorder_.hasEngine(); }
    void setupEngine() override { recorder_.setupEngine(); }
    void installDeviceListener() override { recorder_.installDeviceListener(); }
    bool isExternalInput() override { return AudioRecorder::isExternalInput(); }
    bool startRecording() override {
        recorder_.startRecording();
        return recorder_.isRecording();
    }
    QStringList stopRecording() override { return recorder_.stopRecording(); }
    float speechRatio() const override { return recorder_.speechRatio(); }
    AudioRecorder& recorder() { return recorder_; }

private:
    AudioRecorder recorder_;
};

// The real pill, noting when it was told that the microphone does not answer.
class Pill : public DictationPill {
public:
    explicit Pill(std::optional<std::chrono::steady_clock::time_point>* told)
        : overlay_(Config::shared()), told_(told) {}
    void setOnCancel(std::function<void()> handler) override {
        overlay_.onCancel = std::move(handler);
    }
    void showRecording(bool replacing, const QString& app) override {
        overlay_.showRecording(replacing, app);
    }
    void showWarmingUp(bool replacing, const QString& app) override {
        overlay_.showWarmingUp(replacing, app);
    }
    void showTarget(bool replacing, const QString& app) override {
        overlay_.showTarget(replacing, app);
    }
    void showCommandMode() override { overlay_.showCommandMode(); }
    void showProcessing() override { overlay_.showProcessing(); }
    void showTranscriptionProgress(int current, int total) override {
        overlay_.showTranscriptionProgress(current, total);
    }
    void showAIResult(const QString& text) override { overlay_.showAIResult(text); }
    void showPasteByHand(const QString& keys) override { overlay_.showPasteByHand(keys); }
    void showMicrophoneNotAnswering() override {
        overlay_.showMicrophoneNotAnswering();
        *told_ = std::chrono::steady_clock::now();
    }
    void showMeeting() override { overlay_.showMeeting(); }
    void updateMeetingTime(double) override {}
    void hide() override { overlay_.hide(); }

private:
    OverlayWindow overlay_;
    std::optional<std::chrono::steady_clock::time_point>* told_;
};

pid_t soundServer() {
    QFile pidFile(qEnvironmentVariable("XDG_RUNTIME_DIR") + QStringLiteral("/pulse/pid"));
    if (!pidFile.open(QIODevice::ReadOnly)) return 0;
    return pid_t(pidFile.readAll().trimmed().toInt());
}

void X11PressWithAStoppedSoundServer(benchmark::State& state) {
    const pid_t server = soundServer();
    Display* display = XOpenDisplay(nullptr);
    X11KeyEventSource source;
    if (server <= 0 || !display || !source.isAvailable()) {
        bench::cannotMeasure(state,
                             "needs the X11 session and the sound server of "
                             "scripts/services");
        if (display) XCloseDisplay(display);
        return;
    }
    KeyEventSource::setShared(&source);
    bench::InstantRoad road{R"({"text":"unused"})"};
    Config::shared().showOverlay = true;
    PulseAudioInput input;
    AudioInput::setShared(&input);
    std::optional<std::chrono::steady_clock::time_point> told;
    MicrophoneRecorder* microphone = nullptr;
    road.parts.makeRecorder = [&] {
        auto made = std::make_unique<MicrophoneRecorder>(&input);
        microphone = made.get();
        return made;
    };
    road.parts.makePill = [&] { return std::make_unique<Pill>(&told); };
    auto delegate = std::make_unique<AppDelegate>(road.parts);
    delegate->setupApp();
    const unsigned int control = XKeysymToKeycode(display, XK_Control_L);
    const auto key = [&](bool press) {
        XTestFakeKeyEvent(display, control, press ? True : False, CurrentTime);
        XFlush(display);
    };
    if (!spinUntil([&] { return delegate->isReady(); }, 5000) || !microphone ||
        !spinUntil([&] { return microphone->hasEngine(); }, 5000)) {
        bench::cannotMeasure(state, "the program could not be set up on the sound server");
    } else {
        MainThreadWatch watch;
        spinUntil([&] { return watch.firstWait().has_value(); }, 1000);
        for (auto _ : state) {
            told.reset();
            ::kill(server, SIGSTOP);
            watch.reset();
            const auto pressed = std::chrono::steady_clock::now();
            key(true);
            const bool said = spinUntil([&] { return told.has_value(); }, 10000);
            // What the pill does once told is the main thread's too.
            spinUntil([] { return false; }, 50);
            const double longest = watch.longest().count() / 1e3;
            key(false);
            const bool released = spinUntil([&] { return !delegate->isRecording(); }, 5000);
            ::kill(server, SIGCONT);
            if (!said || !released) {
                bench::cannotMeasure(state, "the pill was not told, or the release not heard");
                break;
            }
            state.SetIterationTime(longest / 1e3);
            state.counters["word_after_ms"] =
                std::chrono::duration<double, std::milli>(*told - pressed).count();
            // The server catches up; the next press opens a stream anew.
            spinUntil([] { return false; }, 300);
            microphone->recorder().rebuildEngine(false);
            spinUntil([] { return false; }, 300);
        }
    }
    delegate.reset();
    AudioInput::setShared(nullptr);
    KeyEventSource::setShared(nullptr);
    XCloseDisplay(display);
}

}  // namespace

PRALO_TIMED_REPEATS(X11PressWithAStoppedSoundServer, benchmark::kMillisecond);

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return bench::exitStatus();
}
