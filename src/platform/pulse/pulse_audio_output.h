#pragma once

#include <map>
#include <memory>

#include <QString>

#include "platform/audio_output.h"

struct pa_threaded_mainloop;
struct pa_context;

namespace pralo {

// Plays sounds through the PulseAudio (or PipeWire-Pulse) server: one
// connection, kept for the run and re-made after the server went away, and one
// playback stream per sound on the default sink.
class PulseAudioOutput : public AudioOutput {
public:
    explicit PulseAudioOutput(QString applicationName = QStringLiteral("Tandril"));
    ~PulseAudioOutput() override;
    PulseAudioOutput(const PulseAudioOutput&) = delete;
    PulseAudioOutput& operator=(const PulseAudioOutput&) = delete;

    std::shared_ptr<AudioPlayback> play(std::vector<float> samples, int sampleRate,
                                        std::function<void()> finished) override;

    struct Stream;

private:
    bool ensureContext();  // with the main loop locked
    void finish(Stream* stream);

    QString applicationName_;
    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    // Streams whose end has not been reported yet; their callbacks point here.
    std::map<Stream*, std::shared_ptr<Stream>> live_;
};

}  // namespace pralo
