/*
 * Turns one cut of recorded audio into a 16 kHz chunk. prepareChunk resamples the microphone when
 * needed, resamples any system audio from the capture rate and mixes it in through mixAudio,
 * describes the voice when asked, and writes the WAV file.
 */
#include "meeting/meeting_chunk.h"

#include <algorithm>
#include <cmath>

#include "speech/audio_recorder.h"
#include "speech/system_audio_capture.h"

namespace pralo {

namespace {
constexpr float kMixGain = 0.6f;
constexpr double kChunkRate = 16000;
}  // namespace

std::vector<float> mixAudio(std::span<const float> a, std::span<const float> b) {
    const size_t n = std::max(a.size(), b.size());
    std::vector<float> out(n);
    for (size_t i = 0; i < n; ++i) {
        const float x = i < a.size() ? a[i] : 0.0f;
        const float y = i < b.size() ? b[i] : 0.0f;
        // Each source is scaled by 0.6 before the sum: two samples of 1.0 give 1.2, clipped to
        // 1.0, while one of them alone gives 0.6.
        out[i] = std::clamp(kMixGain * x + kMixGain * y, -1.0f, 1.0f);
    }
    return out;
}

PreparedChunk prepareChunk(ChunkAudio audio) {
    // A rate within 1 Hz counts as 16 kHz and is moved in unchanged; 44100 Hz is resampled.
    std::vector<float> samples =
        std::abs(audio.microphoneRate - kChunkRate) > 1.0
            ? AudioRecorder::resample(audio.microphone, audio.microphoneRate, kChunkRate)
            : std::move(audio.microphone);
    if (!audio.system.empty()) {
        const std::vector<float> system = AudioRecorder::resample(
            audio.system, SystemAudioCapture::captureSampleRate, kChunkRate);
        samples = mixAudio(samples, system);
    }
    PreparedChunk prepared;
    prepared.samples = samples.size();
    if (audio.describeVoice) prepared.voice = SpeakerIdentifier::describe(samples, kChunkRate);
    prepared.written = AudioRecorder::writeWAV(samples, audio.path, kChunkRate);
    return prepared;
}

}  // namespace pralo
