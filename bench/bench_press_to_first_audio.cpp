// From the trigger's press to the first audio buffer the recording keeps,
// while another application holds the clipboard and answers at once, or
// never (a frozen or stopped program): on the X11 session and on the KDE
// Wayland session of scripts/services (start DIR --wayland), side by side.
// The two must not differ beyond noise: nothing another application does may
// hold the recorder up.
//
// The key goes down as a person presses it (XTest on X11; a RemoteDesktop
// keyboard of the benchmark's own on Wayland); the real key source hears it
// (XInput2; the desktop's GlobalShortcuts portal); the delegate starts the
// real recorder on the sound server's virtual microphone and reads the
// context beside it through the real readers: the accessibility bus, the
// active window, and the clipboard (X11: the program's own X reader; KDE:
// data control). The figure ends when the audio thread hands the recorder its
// first buffer after the start. The holder of the clipboard takes it anew
// before each press, so each read meets an owner it has not met yet.
#include <benchmark/benchmark.h>

#include <linux/input-event-codes.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <functional>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>

#include "bench_runs.h"
#include "core/hotkey_listener.h"
#include "desktop_bench.h"
#include "instant_dictation.h"
#include "platform/atspi/atspi_active_application.h"
#include "platform/atspi/atspi_focus_reader.h"
#include "platform/linux/qt_clipboard.h"
#include "platform/pulse/pulse_audio_input.h"
#include "platform/wayland/data_control_clipboard.h"
#include "platform/wayland/portal_key_event_source.h"
#include "platform/wayland/portal_key_injector.h"
#include "platform/wayland/wayland_connection.h"
#include "platform/x11/x11_active_window.h"
#include "platform/x11/x11_clipboard.h"
#include "platform/x11/x11_key_event_source.h"
#include "platform/x11/x11_key_injector.h"
#include "selection_holder.h"
#include "support/editor_process.h"
#include "wayland_kit.h"

// Xlib last: its macros break Qt's headers.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

using namespace pralo;

namespace {

using Clock = std::chrono::steady_clock;

// The sound server's input, with a note of when the audio thread handed the
// recorder its first buffer of a recording.
class StampingInput : public AudioInput {
public:
    explicit StampingInput(AudioInput& real) : real_(real) {}

    std::unique_ptr<AudioEngine> createEngine() override {
        return std::make_unique<Engine>(real_.createEngine(), *this);
    }
    quint32 defaultInputDevice() override { return real_.defaultInputDevice(); }
    bool isExternalInput() override { return real_.isExternalInput(); }
    std::optional<QString> currentInputDeviceName() override {
        return real_.currentInputDeviceName();
    }
    bool knowsDefaultInput() override { return real_.knowsDefaultInput(); }
    void addDefaultInputListener(QObject* context, std::function<void()> handler) override {
        real_.addDefaultInputListener(context, std::move(handler));
    }

    // The recorder whose recordings count; stamps are cleared for the next.
    std::atomic<AudioRecorder*> recorder{nullptr};
    std::atomic<Clock::rep> firstBuffer{0};

private:
    class Engine : public AudioEngine {
    public:
        Engine(std::unique_ptr<AudioEngine> real, StampingInput& input)
            : real_(std::move(real)), input_(input) {}
        AudioFormat inputFormat() const override { return real_->inputFormat(); }
        void installTap(size_t frames, TapHandler handler) override {
            real_->installTap(frames, [this, handler = std::move(handler)](
                                          const float* data, size_t count, int channels) {
                handler(data, count, channels);
                // The buffer the recorder has just kept as recording.
                AudioRecorder* recorder = input_.recorder.load();
                if (recorder && recorder->isRecording() && input_.firstBuffer.load() == 0) {
                    input_.firstBuffer.store(Clock::now().time_since_epoch().count());
                }
            });
        }
        void removeTap() override { real_->removeTap(); }
        bool start(QString* error) override { return real_->start(error); }
        void stop() override { real_->stop(); }
        bool isRunning() const override { return real_->isRunning(); }
        bool isOpening() const override { return real_->isOpening(); }
        void setOnOpenEnded(std::function<void(const QString&)> ended) override {
            real_->setOnOpenEnded(std::move(ended));
        }

    private:
        std::unique_ptr<AudioEngine> real_;
        StampingInput& input_;
    };

    AudioInput& real_;
};

// The real recorder as the delegate drives it.
class MicrophoneRecorder : public DictationRecorder {
public:
    explicit MicrophoneRecorder(AudioInput* input) : recorder_(input) {}
    void setOnReady(std::function<void()> handler) override {
        recorder_.onReady = std::move(handler);
    }
    void setOnSilence(std::function<void(double)>) override {}
    bool hasEngine() const override { return recorder_.hasEngine(); }
    void setupEngine() override { recorder_.setupEngine(); }
    void installDeviceListener() override { recorder_.installDeviceListener(); }
    bool isExternalInput() override { return false; }
    // As the program's: a dictation is written to disk as it records.
    bool startRecording() override {
        recorder_.startRecording(/*writeAsItRecords=*/true);
        return recorder_.isRecording();
    }
    QStringList stopRecording() override { return recorder_.stopRecording(); }
    QString recordingId() const override { return recorder_.recordingId(); }
    float speechRatio() const override { return recorder_.speechRatio(); }
    AudioRecorder& recorder() { return recorder_; }

private:
    AudioRecorder recorder_;
};

using bench::spinUntil;
using bench::TriggerKeys;

// Who holds the clipboard before each press, anew each time.
using TakeClipboard = std::function<bool()>;

// The program as it runs for a session: the delegate on the real recorder,
// its engine kept running between dictations (as for the services' virtual
// microphone, an external input), warmed up by a first dictation.
class Session {
public:
    Session() : pulse_(), input_(pulse_) {
        road_.parts.makeRecorder = [this] {
            auto made = std::make_unique<MicrophoneRecorder>(&input_);
            microphone_ = made.get();
            return made;
        };
    }
    virtual ~Session() { end(); }

    // The program goes before the desktop's parts it uses.
    void end() {
        input_.recorder = nullptr;
        delegate_.reset();
    }

    // Sets the program up and dictates once; false when it cannot record.
    bool begin(const TriggerKeys& keys) {
        keys_ = keys;
        delegate_ = std::make_unique<AppDelegate>(road_.parts);
        delegate_->setupApp();
        if (!spinUntil([&] { return delegate_->isReady(); }, 5000)) return false;
        if (!microphone_ || !spinUntil([&] { return microphone_->hasEngine(); }, 5000)) {
            return false;
        }
        input_.recorder = &microphone_->recorder();
        return press().has_value();
    }

    // One press: the time to the first buffer the recording keeps, and the
    // release (too short to keep: no road follows).
    std::optional<double> press() {
        input_.firstBuffer = 0;
        const Clock::time_point pressed = Clock::now();
        if (!keys_.press() || !spinUntil([&] { return input_.firstBuffer.load() != 0; }, 5000)) {
            return std::nullopt;
        }
        const Clock::time_point first{Clock::duration(input_.firstBuffer.load())};
        keys_.release();
        if (!spinUntil([&] { return !delegate_->isRecording() && !delegate_->isProcessing(); },
                       5000)) {
            return std::nullopt;
        }
        spinUntil([] { return false; }, 400);  // the context read still under way ends
        return std::chrono::duration<double>(first - pressed).count();
    }

private:
    bench::InstantRoad road_{R"({"text":"unused"})"};
    PulseAudioInput pulse_;
    StampingInput input_;
    MicrophoneRecorder* microphone_ = nullptr;
    std::unique_ptr<AppDelegate> delegate_;
    TriggerKeys keys_;
};

// Who holds the clipboard before each press, anew each time.
using TakeClipboard = std::function<bool()>;

void pressToFirstAudio(benchmark::State& state, Session& session, const TakeClipboard& take) {
    for (auto _ : state) {
        if (!take()) {
            bench::cannotMeasure(state, "the clipboard could not be taken");
            break;
        }
        const std::optional<double> seconds = session.press();
        if (!seconds) {
            bench::cannotMeasure(state, "no audio was recorded after the press");
            break;
        }
        state.SetIterationTime(*seconds);
    }
}

// --- X11 ---------------------------------------------------------------------

struct X11Desktop : Session {
    X11KeyEventSource source;
    X11ActiveWindowReader windows;
    X11KeyInjector injector{&source, &windows};
    QtClipboard clipboard;
    X11ClipboardReader reader;
    X11ClipboardRequests requests;
    AtspiFocusReader focus;
    Display* display = XOpenDisplay(nullptr);
    // The application in front, which answers for the clipboard when it holds it.
    pralo::test::EditorProcess editor;
    // Another client that takes the clipboard and never answers.
    pralo::test::SelectionHolder frozen;
    int copies = 0;
    bool ready = false;

    X11Desktop() {
        connectX11Clipboard(clipboard, reader, requests);
        KeyEventSource::setShared(&source);
        KeyInjector::setShared(&injector);
        Clipboard::setShared(&clipboard);
        ActiveApplicationReader::setShared(&windows);
        FocusedElementReader::setShared(&focus);
        if (!display || !source.isAvailable() || !injector.isAvailable() || !reader.isAvailable() ||
            !editor.start(QStringLiteral(PRALO_TEST_EDITOR), {})) {
            return;
        }
        const unsigned int control = XKeysymToKeycode(display, XK_Control_L);
        const auto key = [this, control](bool press) {
            XTestFakeKeyEvent(display, control, press ? True : False, CurrentTime);
            XFlush(display);
            return true;
        };
        ready = begin({[key] { return key(true); }, [key] { return key(false); }});
    }
    ~X11Desktop() override {
        end();
        KeyEventSource::setShared(nullptr);
        KeyInjector::setShared(nullptr);
        Clipboard::setShared(nullptr);
        ActiveApplicationReader::setShared(nullptr);
        FocusedElementReader::setShared(nullptr);
        if (display) XCloseDisplay(display);
    }
    bool take(bool ownerAnswers) {
        if (!ownerAnswers) {
            frozen.holdClipboard();
            return true;
        }
        return editor.copy(QStringLiteral("copied %1").arg(++copies));
    }
};

std::unique_ptr<Session>& running() {
    static std::unique_ptr<Session> session;
    return session;
}

template <typename Desktop>
Desktop* desktop() {
    if (auto* ours = dynamic_cast<Desktop*>(running().get())) return ours;
    running().reset();  // one program at a time
    auto made = std::make_unique<Desktop>();
    Desktop* raw = made.get();
    running() = std::move(made);
    return raw;
}

void x11PressToFirstAudio(benchmark::State& state, bool ownerAnswers) {
    X11Desktop* x11 = desktop<X11Desktop>();
    if (!x11->ready) {
        bench::cannotMeasure(state,
                             "needs an X server with XInput2 and XTest (DISPLAY), the "
                             "sound server and the test editor");
        return;
    }
    pressToFirstAudio(state, *x11, [&] { return x11->take(ownerAnswers); });
}

void X11PressToFirstAudioOwnerAnswers(benchmark::State& state) {
    x11PressToFirstAudio(state, true);
}
void X11PressToFirstAudioOwnerNeverAnswers(benchmark::State& state) {
    x11PressToFirstAudio(state, false);
}

// --- KDE Plasma (Wayland) ----------------------------------------------------------

const QString kToken = QStringLiteral("tandril_bench_audio");

struct KdeDesktop : Session {
    WaylandConnection connection{qgetenv("PRALO_WAYLAND_DISPLAY").constData()};
    DataControlClipboard clipboard{connection};
    std::unique_ptr<PortalKeyEventSource> source;
    AtspiFocusReader focus;
    AtspiActiveApplicationReader applications{[this]() -> AtspiFocusReader& { return focus; }};
    pralo::test::RemoteKeyboard keyboard;
    // A Wayland application holds the clipboard, answering, or stopped.
    pralo::test::WaylandClipboardOwner owner;
    int copies = 0;
    bool ready = false;

    KdeDesktop() {
        if (qEnvironmentVariableIsEmpty("PRALO_WAYLAND_DISPLAY")) return;
        pralo::test::forgetPortalShortcuts(kToken);
        PortalKeyEventSource::Options options;
        options.sessionToken = kToken;
        options.triggerKey = [] {
            const auto target = hotkeyKeyTable(Config::shared().hotkey);
            return target ? std::optional(FlagsChangedEvent{target->flag, target->keycode})
                          : std::nullopt;
        };
        source = std::make_unique<PortalKeyEventSource>(std::move(options));
        source->start();
        if (!spinUntil([&] { return source->isAvailable(); }, 10000) || !clipboard.isAvailable() ||
            !keyboard.open()) {
            return;
        }
        KeyEventSource::setShared(source.get());
        Clipboard::setShared(&clipboard);
        ActiveApplicationReader::setShared(&applications);
        FocusedElementReader::setShared(&focus);
        const QList<int> chord = {KEY_LEFTCTRL, KEY_LEFTALT, KEY_SPACE};
        ready = begin({[this, chord] {
                           for (int key : chord) {
                               if (!keyboard.press(key)) return false;
                           }
                           return true;
                       },
                       [this] { return keyboard.releaseAll(); }});
    }
    ~KdeDesktop() override {
        end();
        owner.clear();
        KeyEventSource::setShared(nullptr);
        Clipboard::setShared(nullptr);
        ActiveApplicationReader::setShared(nullptr);
        FocusedElementReader::setShared(nullptr);
        pralo::test::forgetPortalShortcuts(kToken);
    }
    bool take(bool ownerAnswers) {
        if (!owner.set(QStringLiteral("copied %1").arg(++copies).toUtf8())) return false;
        return ownerAnswers || ::kill(pid_t(owner.pid()), SIGSTOP) == 0;
    }
};

void waylandPressToFirstAudio(benchmark::State& state, bool ownerAnswers) {
    KdeDesktop* kde = desktop<KdeDesktop>();
    if (!kde->ready) {
        bench::cannotMeasure(state,
                             "needs the Wayland session of scripts/services start DIR "
                             "--wayland: its shortcut, data control and sound server");
        return;
    }
    pressToFirstAudio(state, *kde, [&] { return kde->take(ownerAnswers); });
}

void WaylandPressToFirstAudioOwnerAnswers(benchmark::State& state) {
    waylandPressToFirstAudio(state, true);
}
void WaylandPressToFirstAudioOwnerNeverAnswers(benchmark::State& state) {
    waylandPressToFirstAudio(state, false);
}

}  // namespace

PRALO_TIMED_REPEATS(X11PressToFirstAudioOwnerAnswers, benchmark::kMillisecond);
PRALO_TIMED_REPEATS(X11PressToFirstAudioOwnerNeverAnswers, benchmark::kMillisecond);
PRALO_TIMED_REPEATS(WaylandPressToFirstAudioOwnerAnswers, benchmark::kMillisecond);
PRALO_TIMED_REPEATS(WaylandPressToFirstAudioOwnerNeverAnswers, benchmark::kMillisecond);

int main(int argc, char** argv) {
    // An X client of the X11 session for its keys and clipboard.
    qputenv("QT_QPA_PLATFORM", "xcb");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    running().reset();
    benchmark::Shutdown();
    return bench::exitStatus();
}
