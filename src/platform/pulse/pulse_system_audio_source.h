#pragma once

#include <memory>

#include "platform/pulse/pulse_connection.h"
#include "platform/pulse/pulse_record_stream.h"
#include "platform/system_audio_source.h"

namespace pralo {

// The computer's audio output through the monitor of the default sink,
// delivered as mono float32 at 48000 Hz.
class PulseSystemAudioSource : public SystemAudioSource {
public:
    explicit PulseSystemAudioSource(std::shared_ptr<PulseConnection> connection = nullptr);
    ~PulseSystemAudioSource() override;

    std::optional<StartError> start(SamplesHandler handler) override;
    void stop() override;

private:
    std::shared_ptr<PulseConnection> connection_;
    PulseRecordStream stream_;
};

}  // namespace pralo
