#include "surfaces/tone_synth.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace pralo {

namespace {

// Frames of a length in seconds, truncated toward zero; a negative or
// non-finite length counts as none, so a bad note can never move the write
// position backwards.
qint64 framesOf(double seconds) {
    const double frames = seconds * kCueSampleRate;
    if (!(frames > 0) || !std::isfinite(frames)) return 0;
    return static_cast<qint64>(frames);
}

}  // namespace

std::uint32_t cueFrameCount(const QList<ToneNote>& notes, double gap) {
    double total = 0;
    for (qsizetype i = 0; i < notes.size(); ++i) {
        total += notes[i].duration;
        if (i + 1 < notes.size()) total += gap;
    }
    const double frames = total * kCueSampleRate;
    // Not a playable length: nothing, rather than a wrapped or absurd buffer.
    if (!(frames >= 1) || frames >= 4294967296.0) return 0;
    return static_cast<std::uint32_t>(frames);
}

std::vector<float> renderTones(const QList<ToneNote>& notes, double gap, float volume) {
    const qint64 total = cueFrameCount(notes, gap);
    std::vector<float> out(static_cast<std::size_t>(total), 0.0f);
    if (total == 0) return out;

    const qint64 gapFrames = framesOf(gap);
    qint64 p = 0;
    for (qsizetype k = 0; k < notes.size(); ++k) {
        const ToneNote& note = notes[k];
        const qint64 n = framesOf(note.duration);
        const qint64 fade = std::min<qint64>(3 * n / 10, 882);
        const double omega = 2 * std::numbers::pi * note.freq;

        // Separately truncated note lengths can add up to more than the total.
        const qint64 end = std::min(n, total - p);
        for (qint64 i = 0; i < end; ++i) {
            const double t = static_cast<double>(i) / kCueSampleRate;
            double s = std::sin(omega * t);
            switch (note.wave) {
                case ToneNote::WaveType::sine:
                    break;
                case ToneNote::WaveType::soft:
                    s = s + 0.15 * std::sin(2 * omega * t);
                    break;
                case ToneNote::WaveType::round:
                    s = s + 0.1 * std::sin(2 * omega * t) + 0.05 * std::sin(3 * omega * t);
                    break;
            }
            const double decay = std::exp(-2.0 * static_cast<double>(i) / static_cast<double>(n));
            float sample = static_cast<float>(s);
            if (i < fade) {
                sample *= static_cast<float>(
                    0.5 * (1 - std::cos(std::numbers::pi * static_cast<double>(i) / fade)));
            } else if (i > n - fade) {
                sample *= static_cast<float>(
                    0.5 * (1 - std::cos(std::numbers::pi * static_cast<double>(n - i) / fade)));
            }
            sample *= static_cast<float>(decay);
            sample *= volume;
            out[static_cast<std::size_t>(p + i)] = sample;
        }
        p += n;
        // The buffer starts silent, so the gap needs no writing, only skipping.
        if (k + 1 < notes.size()) p += gapFrames;
        if (p >= total) break;
    }
    return out;
}

}  // namespace pralo
