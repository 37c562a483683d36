#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "surfaces/sound_cues.h"
#include "surfaces/tone_synth.h"

using namespace pralo;
using W = ToneNote::WaveType;

namespace {

const SoundScheme& schemeById(const QString& id) {
    for (const SoundScheme& s : soundSchemes())
        if (s.id == id) return s;
    ADD_FAILURE() << "no scheme " << id.toStdString();
    return soundSchemes().front();
}

// Raised-cosine fade factor of frame i in a note of n frames, written out
// independently of the renderer.
double fadeFactor(long i, long n, long fade) {
    if (i < fade) return 0.5 * (1 - std::cos(std::numbers::pi * i / fade));
    if (i > n - fade) return 0.5 * (1 - std::cos(std::numbers::pi * (n - i) / fade));
    return 1.0;
}

}  // namespace

// Frame counts of real cues, with where each note starts and how long it is.
TEST(ToneSynth, CueLengthsAndNotePlacement) {
    struct Case {
        const char* what;
        QList<ToneNote> notes;
        double gap;
        std::uint32_t frames;
        std::vector<std::pair<long, long>> notesAt;  // (first frame, frame count)
    };
    const Case cases[] = {
        {"gentle start", schemeById("gentle").start, 0.02, 3087, {{0, 3087}}},
        {"bubble start", schemeById("bubble").start, 0.02, 4851, {{0, 1764}, {2646, 2205}}},
        {"silence cue", silenceCue(), 0.0, 1323, {{0, 1323}}},
        {"typewriter start", schemeById("typewriter").start, 0.02, 2205, {{0, 661}, {1543, 661}}},
        {"typewriter end", schemeById("typewriter").end, 0.015, 2425, {{0, 661}, {1322, 1102}}},
        {"harp end", schemeById("harp").end, 0.015, 13891, {{0, 5292}, {5953, 7938}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(cueFrameCount(c.notes, c.gap), c.frames);
        const std::vector<float> out = renderTones(c.notes, c.gap, 0.5f);
        ASSERT_EQ(out.size(), c.frames);
        // Each note starts at zero amplitude (sin 0, fade-in), is sounding right
        // after, and everything between and after the notes is exact silence.
        std::vector<bool> inNote(out.size(), false);
        for (auto [start, n] : c.notesAt) {
            EXPECT_EQ(out[start], 0.0f);
            EXPECT_NE(out[start + 1], 0.0f);
            EXPECT_NE(out[start + n - 1], 0.0f) << "last frame of the note at " << start;
            for (long i = start; i < start + n; ++i) inNote[i] = true;
        }
        for (std::size_t i = 0; i < out.size(); ++i)
            if (!inNote[i]) {
                ASSERT_EQ(out[i], 0.0f) << "frame " << i << " should be silent";
            }
    }
}

TEST(ToneSynth, NothingToRender) {
    EXPECT_EQ(cueFrameCount({}, 0.02), 0u);
    EXPECT_TRUE(renderTones({}, 0.02, 1.0f).empty());
    EXPECT_TRUE(renderTones(schemeById("none").start, 0.02, 0.0f).empty());
    // Shorter than one frame.
    EXPECT_TRUE(renderTones({{440, 0.00001, W::sine}}, 0.0, 1.0f).empty());
    // Lengths that are not a sane frame count never make a buffer.
    EXPECT_EQ(cueFrameCount({{440, -1.0, W::sine}}, 0.0), 0u);
    EXPECT_EQ(cueFrameCount({{440, std::nan(""), W::sine}}, 0.0), 0u);
    EXPECT_EQ(cueFrameCount({{440, 1e9, W::sine}}, 0.0), 0u);
}

// A tone at a quarter of the sample rate is +1, 0, -1, 0, ... so at odd frames
// the output is exactly fade x decay x volume: the envelope can be read back.
TEST(ToneSynth, FadeLengthsAndDecay) {
    struct Case {
        long n;
        long fade;
    };
    const Case cases[] = {
        {3087, 882},                           // long note: 20 ms fades
        {2940, 882},                           // exactly where the cap starts
        {2000, 600},                           // 30 % of the note
        {1323, 396}, {21, 6}, {4, 1}, {3, 0},  // too short for any fade
    };
    const float volume = 0.25f;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.n);
        const std::vector<float> out =
            renderTones({{11025, (c.n + 0.5) / 44100, W::sine}}, 0.0, volume);
        ASSERT_EQ(out.size(), static_cast<std::size_t>(c.n));
        for (long i = 1; i < c.n; i += 2) {
            const double decay = std::exp(-2.0 * i / c.n);
            const double envelope = std::abs(out[i]) / (decay * volume);
            ASSERT_NEAR(envelope, fadeFactor(i, c.n, c.fade), 2e-6) << "frame " << i;
        }
    }
}

TEST(ToneSynth, HarmonicsOfEachWave) {
    // 5512.5 Hz: frame i sits at phase pi*i/4; frame 1001 (mid note, no fade)
    // at pi/4 for the fundamental, pi/2 for the second and 3pi/4 for the third.
    const double r = std::sqrt(0.5);
    struct Case {
        W wave;
        double s;
    };
    const Case cases[] = {{W::sine, r}, {W::soft, r + 0.15}, {W::round, r + 0.1 + 0.05 * r}};
    for (const Case& c : cases) {
        const std::vector<float> out = renderTones({{5512.5, 0.1, c.wave}}, 0.0, 1.0f);
        ASSERT_EQ(out.size(), 4410u);
        const double decay = std::exp(-2.0 * 1001 / 4410);
        EXPECT_NEAR(out[1001], c.s * decay, 1e-6) << static_cast<int>(c.wave);
    }
}

TEST(ToneSynth, VolumeScalesEverySample) {
    const QList<ToneNote> notes = schemeById("chime").end;
    const std::vector<float> full = renderTones(notes, 0.015, 1.0f);
    const std::vector<float> quiet = renderTones(notes, 0.015, 0.08f);
    ASSERT_EQ(full.size(), quiet.size());
    float peak = 0;
    for (std::size_t i = 0; i < full.size(); ++i) {
        ASSERT_NEAR(quiet[i], full[i] * 0.08f, 1e-7);
        peak = std::max(peak, std::abs(full[i]));
    }
    EXPECT_GT(peak, 0.5f);
    EXPECT_LE(peak, 1.0f);
}

// Per-note lengths are truncated on their own and can add up to one frame more
// than the buffer: writing stops at the buffer's end.
TEST(ToneSynth, NotesLongerThanTheBufferStayInside) {
    const QList<ToneNote> notes{{700, 0.06, W::sine}, {900, 0.01, W::round}};
    ASSERT_EQ(cueFrameCount(notes, 0.0), 3086u);  // 2646 + 441 = 3087 frames of notes
    const std::vector<float> out = renderTones(notes, 0.0, 0.5f);
    ASSERT_EQ(out.size(), 3086u);
    const std::vector<float> second = renderTones({notes[1]}, 0.0, 0.5f);
    ASSERT_EQ(second.size(), 441u);
    for (std::size_t j = 0; j < 440; ++j) ASSERT_EQ(out[2646 + j], second[j]) << j;
}
