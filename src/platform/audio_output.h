#pragma once

#include <functional>
#include <memory>
#include <vector>

namespace pralo {

// One sound being played; stopping it cuts it off at once.
class AudioPlayback {
public:
    virtual ~AudioPlayback() = default;
    // Safe to call more than once and after the sound has ended.
    virtual void stop() = 0;
};

// Plays short sounds held whole in memory (the sound cues).
class AudioOutput {
public:
    virtual ~AudioOutput() = default;

    // Starts playing mono float samples at `sampleRate` Hz and returns at once.
    // Returns nullptr when playback cannot start (no sound server, refused
    // stream); `finished` is then never called. Otherwise `finished` is called
    // exactly once, on any thread, when the samples have played out, the
    // playback was stopped, or the server dropped the stream. The output must
    // outlive the playbacks it returned.
    virtual std::shared_ptr<AudioPlayback> play(std::vector<float> samples, int sampleRate,
                                                std::function<void()> finished) = 0;
};

}  // namespace pralo
