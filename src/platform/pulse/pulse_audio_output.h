#pragma once

#include <map>
#include <memory>

#include "platform/audio_output.h"

namespace pralo {

class PulseConnection;

// Plays sounds through the PulseAudio (or PipeWire-Pulse) server over a
// connection that may be shared with the microphone (kept for the run and
// re-made after the server went away), one playback stream per sound on the
// default sink.
class PulseAudioOutput : public AudioOutput {
public:
    // Without a connection, the output makes one of its own.
    explicit PulseAudioOutput(std::shared_ptr<PulseConnection> connection = nullptr);
    ~PulseAudioOutput() override;
    PulseAudioOutput(const PulseAudioOutput&) = delete;
    PulseAudioOutput& operator=(const PulseAudioOutput&) = delete;

    std::shared_ptr<AudioPlayback> play(std::vector<float> samples, int sampleRate,
                                        std::function<void()> finished) override;

    struct Stream;

private:
    void finish(Stream* stream);  // with the connection locked

    std::shared_ptr<PulseConnection> connection_;
    // Streams whose end has not been reported yet; their callbacks point here.
    std::map<Stream*, std::shared_ptr<Stream>> live_;
};

}  // namespace pralo
