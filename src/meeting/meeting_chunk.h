#pragma once

#include <optional>
#include <span>
#include <vector>

#include <QString>

#include "meeting/speaker_identifier.h"

namespace pralo {

// The two signals summed at 0.6 each and clipped to -1..1; the shorter one is
// padded with silence, never cut.
std::vector<float> mixAudio(std::span<const float> a, std::span<const float> b);

// What one cut took out of the recorder and the system-audio capture.
struct ChunkAudio {
    std::vector<float> microphone;  // at microphoneRate
    double microphoneRate = 16000;
    std::vector<float> system;   // computer audio at 48 kHz, may be empty
    bool describeVoice = false;  // meeting mode: the speaker is told by voice
    QString path;                // where the WAV file goes
};

struct PreparedChunk {
    bool written = false;             // the WAV file exists
    std::optional<ChunkVoice> voice;  // when asked for and voiced
    size_t samples = 0;               // at 16 kHz
};

// Brings both sources to 16 kHz, mixes them, describes the voice and writes
// the chunk's WAV file. Touches nothing shared: runs on a worker thread.
PreparedChunk prepareChunk(ChunkAudio audio);

}  // namespace pralo
