#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>

#include <QString>

namespace pralo {

// Layout of one delivered block of samples (interleaved frames).
struct SampleFormat {
    bool isFloat = true;
    int bitsPerChannel = 32;
    int channels = 1;
    double sampleRate = 48000;
};

// The computer's own audio output as a capture source (the monitor of the
// default output on Linux).
class SystemAudioSource {
public:
    // Runs on the audio thread, one block at a time.
    using SamplesHandler =
        std::function<void(const void* data, size_t bytes, const SampleFormat& format)>;

    struct StartError {
        bool noOutput = false;  // there is no output whose audio could be captured
        QString description;
    };

    virtual ~SystemAudioSource() = default;

    // Opens the capture of the default output, mono at 48000 Hz, and starts
    // delivering to `handler`. Blocks for a bounded time; may run on any thread.
    virtual std::optional<StartError> start(SamplesHandler handler) = 0;
    // Stops the capture; no handler call runs after it returns. Safe when idle.
    virtual void stop() = 0;

    // Creates the application's source; none until the application installs a factory.
    using Factory = std::function<std::shared_ptr<SystemAudioSource>()>;
    static std::shared_ptr<SystemAudioSource> create() {
        return factorySlot() ? factorySlot()() : nullptr;
    }
    static void setFactory(Factory factory) { factorySlot() = std::move(factory); }

private:
    static Factory& factorySlot() {
        static Factory factory;
        return factory;
    }
};

}  // namespace pralo
