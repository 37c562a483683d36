#pragma once

#include <atomic>
#include <mutex>

#include <memory>
#include <optional>
#include <semaphore>
#include <vector>

#include <QPointer>

#include "platform/audio_input.h"
#include "platform/system_audio_source.h"

namespace pralo::test {

class FakeAudioInput;

// An engine of the fake input: remembers its tap and whether it runs.
class FakeAudioEngine : public AudioEngine {
public:
    FakeAudioEngine(FakeAudioInput* input, AudioFormat format);
    ~FakeAudioEngine() override;

    AudioFormat inputFormat() const override { return format_; }
    void installTap(size_t frames, TapHandler handler) override;
    void removeTap() override { tap_ = nullptr; }
    bool start(QString* error) override;
    void stop() override;
    bool isRunning() const override { return running_; }
    bool isOpening() const override { return opening_; }
    void setOnOpenEnded(std::function<void(const QString&)> ended) override {
        openEnded_ = std::move(ended);
    }
    // The device answers a start that waits (see FakeAudioInput::opensLater):
    // audio flows, or with `error` the start failed.
    void answerOpen(const QString& error = QString());

    bool hasTap() const { return tap_ != nullptr; }
    size_t tapFrames() const { return tapFrames_; }
    void deliver(const std::vector<float>& interleaved, int channels);

private:
    FakeAudioInput* input_;
    AudioFormat format_;
    TapHandler tap_;
    size_t tapFrames_ = 0;
    bool running_ = false;
    bool opening_ = false;
    std::function<void(const QString&)> openEnded_;
};

// A scripted microphone: tests set its device and format, make starts fail,
// push audio into the running engine and announce default-device changes.
class FakeAudioInput : public AudioInput {
public:
    FakeAudioInput();
    ~FakeAudioInput() override;

    std::unique_ptr<AudioEngine> createEngine() override;
    quint32 defaultInputDevice() override { return device; }
    bool isExternalInput() override { return external; }
    std::optional<QString> currentInputDeviceName() override { return name; }
    bool knowsDefaultInput() override { return knowsDevice; }
    void addDefaultInputListener(QObject* context, std::function<void()> handler) override;

    // What the next engine reports, and the device around it.
    AudioFormat format{48000, 1};
    quint32 device = 1;
    bool external = false;
    std::optional<QString> name = QStringLiteral("Built-in Microphone");
    // False: the sound server has not named its default input yet.
    bool knowsDevice = true;
    // Number of coming engine starts that fail ("warm-up" starts included).
    int failStarts = 0;
    // Starts return at once and wait for the test's `answerOpen`, as a sound
    // server that answers in its own time.
    bool opensLater = false;

    int enginesCreated = 0;
    int engineStarts = 0;  // successful starts
    int engineStops = 0;
    int listenersAdded = 0;

    // The newest engine still alive, or null.
    FakeAudioEngine* engine() const { return engines_.empty() ? nullptr : engines_.back(); }
    int liveEngines() const { return int(engines_.size()); }

    // Pushes mono audio into the newest engine, in tap-sized buffers, when it
    // runs with a tap (as a real device would). Returns the number of buffers.
    int push(const std::vector<float>& mono, int channels = 1);
    // `seconds` of a signal whose every buffer has RMS `level` (a ±level square
    // wave), in 4096-frame buffers at the engine's rate.
    int pushLevel(double seconds, float level);
    // Moves the default input and tells the listeners (as the server would).
    void changeDevice(quint32 id, bool isExternal);
    void notifyListeners();

    // Used by the fake engines.
    void engineGone(FakeAudioEngine* engine);

private:
    std::vector<FakeAudioEngine*> engines_;
    struct Listener {
        QPointer<QObject> context;
        std::function<void()> handler;
    };
    std::vector<Listener> listeners_;
};

// A ±level square wave: every even-length stretch has RMS exactly `level`.
std::vector<float> squareWave(size_t count, float level);

// A scripted system-audio source.
class FakeSystemAudioSource : public SystemAudioSource {
public:
    std::optional<StartError> start(SamplesHandler handler) override;
    void stop() override;

    std::optional<StartError> failWith;
    // Start and stop run on worker threads while tests read these.
    std::atomic<int> starts{0};
    std::atomic<int> stops{0};
    std::atomic<bool> running{false};
    // Delivers a block as the audio thread would (only while running).
    void deliver(const void* data, size_t bytes, const SampleFormat& format);

private:
    std::mutex mutex_;
    SamplesHandler handler_;
};

// A system-audio source whose start waits (on the starting thread) until the
// test lets it finish.
class SlowSystemAudioSource : public FakeSystemAudioSource {
public:
    std::optional<StartError> start(SamplesHandler handler) override {
        entered.release();
        proceed.acquire();
        return FakeSystemAudioSource::start(std::move(handler));
    }
    std::binary_semaphore entered{0};
    std::binary_semaphore proceed{0};
};

}  // namespace pralo::test
