// The recorder's own resampler and its gain toward a steady level.
#include <gtest/gtest.h>

#include <cmath>

#include "speech/audio_recorder.h"

namespace pralo::test {
namespace {

// Each case gives the input, the source and target rates and the exact output. Output length is
// floor(n × to / from), so 3 samples at 48k→16k give one and 2 give none. Values are linearly
// interpolated between neighbours, and the last sample is held past the end.
TEST(Resample, LengthsAndValues) {
    struct Case {
        const char* name;
        std::vector<float> in;
        double from, to;
        std::vector<float> out;
    };
    const Case cases[] = {
        {"3 samples 48k→16k gives the first", {0.3f, 0.6f, 0.9f}, 48000, 16000, {0.3f}},
        {"1 sample 16k→48k repeats it", {0.4f}, 16000, 48000, {0.4f, 0.4f, 0.4f}},
        {"doubling interpolates and holds the last",
         {0.0f, 1.0f},
         16000,
         32000,
         {0.0f, 0.5f, 1.0f, 1.0f}},
        {"2 samples 48k→16k is empty", {0.1f, 0.2f}, 48000, 16000, {}},
        {"empty stays empty", {}, 44100, 16000, {}},
        {"quarter steps",
         {0.0f, 1.0f, 0.0f},
         8000,
         32000,
         {0.0f, 0.25f, 0.5f, 0.75f, 1.0f, 0.75f, 0.5f, 0.25f, 0.0f, 0.0f, 0.0f, 0.0f}},
    };
    for (const Case& c : cases) {
        const auto out = AudioRecorder::resample(c.in, c.from, c.to);
        ASSERT_EQ(out.size(), c.out.size()) << c.name;
        // The 1e-6 tolerance allows for float rounding in the interpolation.
        for (size_t i = 0; i < out.size(); ++i) EXPECT_NEAR(out[i], c.out[i], 1e-6) << c.name;
    }
    // 44.1 kHz to 16 kHz: Int(16000 / 44100 × n) samples.
    for (size_t n : {44100u, 44101u, 12345u, 1u}) {
        // Checks the length rule where the rate ratio is not a whole number. A single sample gives
        // 16000/44100 ≈ 0.36, which truncates to 0.
        EXPECT_EQ(AudioRecorder::resample(std::vector<float>(n, 0.1f), 44100, 16000).size(),
                  size_t((16000.0 / 44100.0) * double(n)))
            << n;
    }
}

TEST(Normalize, GainOnlyWhenWorthItAndNeverOnNearSilence) {
    struct Case {
        float peak;
        float expectedPeak;
    };
    const Case cases[] = {
        {0.1f, 0.707f},      // × 7.07
        {0.7f, 0.7f},        // gain 1.01 is not above 1.05
        {0.673f, 0.707f},    // gain 1.0505
        {0.9f, 0.9f},        // never attenuated
        {0.0005f, 0.0005f},  // near-silence is left alone
        {0.001f, 0.001f},    // the limit itself is not above 0.001
    };
    for (const Case& c : cases) {
        // The peak is on a negative sample, so its absolute value is what counts. out[1]/out[2] =
        // -0.5 shows that one gain is applied to every sample.
        std::vector<float> in = {0.0f, c.peak / 2, -c.peak, c.peak / 4};
        const auto out = AudioRecorder::normalize(in);
        EXPECT_NEAR(std::abs(out[2]), c.expectedPeak, 1e-5) << c.peak;
        EXPECT_NEAR(out[1] / out[2], -0.5f, 1e-6) << "shape kept " << c.peak;
    }
    // An empty input comes back empty.
    EXPECT_TRUE(AudioRecorder::normalize({}).empty());
}

}  // namespace
}  // namespace pralo::test
