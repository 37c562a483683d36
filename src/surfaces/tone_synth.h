#pragma once

#include <cstdint>
#include <vector>

#include <QList>

namespace pralo {

// One synthesised tone.
struct ToneNote {
    // sine: pure; soft: plus 0.15 of the second harmonic; round: plus 0.1 of the
    // second and 0.05 of the third.
    enum class WaveType { sine, soft, round };

    double freq = 0;      // Hz
    double duration = 0;  // s
    WaveType wave = WaveType::sine;

    bool operator==(const ToneNote&) const = default;
};

inline constexpr int kCueSampleRate = 44100;

// Frames of the whole cue: the note durations plus `gap` between consecutive
// notes, times the sample rate, truncated. 0 when there is nothing to play (or
// the length is not a sane number of frames).
std::uint32_t cueFrameCount(const QList<ToneNote>& notes, double gap);

// Renders a cue as mono samples at kCueSampleRate: each note a decaying tone
// with raised-cosine fades of up to 20 ms at both ends, notes separated by
// `gap` seconds of silence, everything scaled by `volume`. The result has
// exactly cueFrameCount() samples; frames that no note reaches stay silent.
std::vector<float> renderTones(const QList<ToneNote>& notes, double gap, float volume);

}  // namespace pralo
