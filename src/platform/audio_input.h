#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>

#include <QObject>
#include <QString>

namespace pralo {

// Rate and channel count of an input as it delivers audio. A rate not above 0
// or 0 channels means the input has no usable format right now.
struct AudioFormat {
    double sampleRate = 0;
    int channels = 0;
};

// One prepared capture of the default input device, bound to that device's
// format. Created stopped; `start`/`stop` may be called repeatedly.
class AudioEngine {
public:
    // Interleaved float frames; runs on the audio thread, one buffer at a time.
    using TapHandler = std::function<void(const float* interleaved, size_t frames, int channels)>;

    virtual ~AudioEngine() = default;

    virtual AudioFormat inputFormat() const = 0;
    // Buffers of about `frames` frames go to `handler` while the engine runs.
    virtual void installTap(size_t frames, TapHandler handler) = 0;
    // After this returns the handler is not running and will not run again.
    virtual void removeTap() = 0;
    // Starts delivering audio; on failure returns false and sets `error`. An
    // engine whose device answers in its own time (a sound server) returns
    // at once and is opening until it answers.
    virtual bool start(QString* error) = 0;
    // Stops delivering audio; no tap call runs after it returns.
    virtual void stop() = 0;
    // Started or starting.
    virtual bool isRunning() const = 0;
    // Whether a start still waits for the device to answer. An engine that
    // opens within `start` never does.
    virtual bool isOpening() const { return false; }
    // `ended` runs on the main thread when an open that waited ends: with an
    // empty text once audio flows, else with why it failed (the engine is
    // stopped then). Never after `stop`.
    virtual void setOnOpenEnded(std::function<void(const QString& error)> ended) { (void)ended; }
};

// The system's audio input: its default device and engines on it. Everything
// here is called on the main thread.
class AudioInput {
public:
    virtual ~AudioInput() = default;

    // A new engine on the current default input (its format may be invalid when
    // there is no input or no sound server).
    virtual std::unique_ptr<AudioEngine> createEngine() = 0;
    // Id of the default input device, 0 when there is none.
    virtual quint32 defaultInputDevice() = 0;
    // Whether the default input is not built into the computer (USB, Bluetooth,
    // virtual devices count as external). False when it cannot be told.
    virtual bool isExternalInput() = 0;
    // Whether the input has learnt its default device yet (a sound server
    // answers its first question a moment after the start); until it has,
    // the answers above stand for "no device".
    virtual bool knowsDefaultInput() { return true; }
    // Human name of the default input, none when it cannot be read.
    virtual std::optional<QString> currentInputDeviceName() = 0;
    // Calls `handler` on the main thread whenever the default input may have
    // changed, until `context` is destroyed.
    virtual void addDefaultInputListener(QObject* context, std::function<void()> handler) = 0;

    // The input the application uses; none until the application installs one.
    static AudioInput* shared();
    // The caller keeps ownership; pass nullptr to remove it.
    static void setShared(AudioInput* input);
};

inline AudioInput*& sharedAudioInputSlot() {
    static AudioInput* input = nullptr;
    return input;
}
inline AudioInput* AudioInput::shared() {
    return sharedAudioInputSlot();
}
inline void AudioInput::setShared(AudioInput* input) {
    sharedAudioInputSlot() = input;
}

}  // namespace pralo
