/*
 * Checks the voice-profile analysis in VoiceProfileData piece by piece: percentiles of sorted data
 * and cosine similarity, then frame-based pitch, loudness, spectral centroid and cepstral
 * features, then JSON encoding, the private profile file and the loading of 16 kHz mono
 * recordings. Signals come from the helpers sine, whiteNoise, harmonicVoice and concat at kRate,
 * so expected pitches, frame counts and RMS levels can be worked out by hand. The file tests run
 * under TempHomeTest, whose temporary home holds the data folder, log and recordings, and they
 * read logText to check the line each outcome writes. createProfile ties the parts together: it
 * loads audio, extracts features and saves the profile, and it returns the profile only when the
 * save worked.
 */
#include <gtest/gtest.h>

#include <sndfile.h>

#include <cmath>
#include <complex>
#include <functional>
#include <thread>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "core/paths.h"
#include "speech/voice_profile.h"
#include "support/temp_home.h"
#include "support/voice_signals.h"

using namespace pralo;
using namespace pralo::test;

namespace {

using V = VoiceProfileData;

// ---------------------------------------------------------------------------
// Percentile and cosine

struct PercentileCase {
    // Every case gives its values already in ascending order, as the field name requires.
    std::vector<double> sorted;
    double p;
    double expected;
};

// The cases follow linear interpolation at position p/100*(n-1). For {1,2,3,4} at p=10 the
// position is 0.3, so 1 + 0.3*(2-1) = 1.3. For {-3,0,9} at p=75 it is 1.5, halfway between 0 and
// 9, giving 4.5. An empty input gives 0, and a single value is returned for any p.
TEST(VoiceProfilePercentile, InterpolatesBetweenNeighbours) {
    const std::vector<PercentileCase> cases = {
        {{1, 2, 3, 4}, 50, 2.5},
        {{1, 2, 3, 4}, 10, 1.3},
        {{1, 2, 3, 4}, 0, 1},
        {{1, 2, 3, 4}, 100, 4},
        {{1, 2, 3, 4}, 90, 3.7},
        {{}, 50, 0},
        {{7}, 0, 7},
        {{7}, 100, 7},
        {{10, 20}, 25, 12.5},
        {{-3, 0, 9}, 75, 4.5},
    };
    for (const auto& c : cases) {
        EXPECT_NEAR(V::percentile(std::span<const double>(c.sorted), c.p), c.expected, 1e-12)
            << "p=" << c.p << " n=" << c.sorted.size();
        // The float overload is checked on the same cases, with a looser tolerance because it
        // works in single precision.
        const std::vector<float> f(c.sorted.begin(), c.sorted.end());
        EXPECT_NEAR(V::percentile(std::span<const float>(f), c.p), c.expected, 1e-6)
            << "float p=" << c.p << " n=" << c.sorted.size();
    }
}

TEST(VoiceProfilePercentile, SinglePrecisionVariantBlendsInSinglePrecision) {
    // 0.1 as a float blend differs from the double blend in the last bits.
    const std::vector<float> v = {0.1f, 0.7f};
    // With two values and p=30 the blend position is 0.3. The fraction is cast to float first, so
    // the expected value is built by the same float operations, and EXPECT_EQ demands bit-for-bit
    // equality rather than a tolerance.
    const float fraction = static_cast<float>(0.3);
    const float expected = (1 - fraction) * 0.1f + fraction * 0.7f;
    EXPECT_EQ(V::percentile(std::span<const float>(v), 30), expected);
}

// Cosine similarity is the dot product over the product of the norms: {1,1} against {1,0} gives
// 1/(sqrt(2)*1) = sqrt(0.5). Scaling a vector leaves the result unchanged. Empty input, vectors of
// different lengths and a zero-norm vector all give 0 rather than a division by zero.
TEST(VoiceProfileCosine, Examples) {
    struct Case {
        std::vector<double> a, b;
        double expected;
    };
    const std::vector<Case> cases = {
        {{1, 2, 3}, {1, 2, 3}, 1},
        {{1, 2, 3}, {2, 4, 6}, 1},
        {{1, 0}, {0, 1}, 0},
        {{1, 2}, {-1, -2}, -1},
        {{1, 1}, {1, 0}, std::sqrt(0.5)},
        {{}, {}, 0},
        {{1, 2}, {1, 2, 3}, 0},
        {{0, 0}, {1, 2}, 0},
        {{1}, {}, 0},
    };
    for (const auto& c : cases) {
        EXPECT_NEAR(V::cosineSimilarity(c.a, c.b), c.expected, 1e-12);
    }
}

// ---------------------------------------------------------------------------
// Pitch, gender, loudness

struct ToneCase {
    double hz;
    double expectedPitch;
    const char* gender;
    double confidence;
};

// One second of tone gives (16000-1600)/800 + 1 = 19 frames of 1600 samples, and each frame
// estimates exactly the tone frequency. Confidence is the distance of the median from 160 Hz over
// 60, capped at 1. So 200 Hz gives 40/60 and 100 Hz gives 60/60 = 1. A tone at exactly 160 Hz
// counts as female with confidence 0.
TEST(VoiceProfilePitch, PureTonesGiveTheirPitchAndGender) {
    const std::vector<ToneCase> cases = {
        {200, 200, "female", 40.0 / 60}, {100, 100, "male", 1.0},   {160, 160, "female", 0.0},
        {250, 250, "female", 1.0},       {400, 400, "female", 1.0}, {80, 80, "male", 1.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hz);
        const auto tone = sine(c.hz, kRate);  // 1 s: frames at 0, 800, ..., 14400
        const auto pitches = V::extractPitches(tone);
        ASSERT_EQ(pitches.size(), 19u);
        for (double p : pitches) EXPECT_DOUBLE_EQ(p, c.expectedPitch);
        const auto [gender, confidence] = V::estimateGender(pitches);
        EXPECT_EQ(gender, c.gender);
        EXPECT_NEAR(confidence, c.confidence, 1e-12);
    }
}

// The median is taken from unsorted input, and with an even count it is the mean of the two middle
// values: {100, 220} gives 160. {60.15, 61, 400} has median 61, which is 99/60 away from 160, so
// its confidence is capped at 1. An empty list reports male with confidence 1.
TEST(VoiceProfileGender, MedianPitchAgainst160Hz) {
    struct Case {
        std::vector<double> pitches;
        const char* gender;
        double confidence;
    };
    const std::vector<Case> cases = {
        {{125}, "male", 35.0 / 60},
        {{300, 100, 200}, "female", 40.0 / 60},  // unsorted: the median is 200
        {{100, 220}, "female", 0.0},             // median 160 counts as female
        {{159.5}, "male", 0.5 / 60},
        {{60.15, 61, 400}, "male", 1.0},  // capped at 1
        {{}, "male", 1.0},
    };
    for (const auto& c : cases) {
        const auto [gender, confidence] = V::estimateGender(c.pitches);
        EXPECT_EQ(gender, c.gender) << c.pitches.size();
        EXPECT_NEAR(confidence, c.confidence, 1e-12) << c.pitches.size();
    }
}

TEST(VoiceProfilePitch, PeakOfExactlyThreeTenthsCounts) {
    // Unit pulses with zero mean, so every autocorrelation value is an exact
    // integer: r[0] = 10 pulses, and the only lag in range with products is 100
    // (three positive pairs 300-400-500-600), giving a peak of exactly 0.3.
    std::vector<float> frame(1600, 0.0f);
    for (size_t i : {300, 400, 500, 600, 1300}) frame[i] = 1;
    for (size_t i : {0, 10, 20, 30, 1590}) frame[i] = -1;
    // Lag 100 at 16 kHz is 160 Hz, the single estimate from the one 1600-sample frame. A ratio of
    // exactly 0.3 is accepted, so the threshold is inclusive.
    EXPECT_EQ(V::extractPitches(frame), std::vector<double>{160.0});
    // Two more pulses (r[0] = 12, same peak): 0.25 falls short.
    frame[1599] = 1;
    frame[40] = -1;
    EXPECT_TRUE(V::extractPitches(frame).empty());
}

TEST(VoiceProfilePitch, EstimatesStayInsideTheLagRange) {
    // 40 Hz lies below the slowest lag and 700 Hz above the fastest: whatever the
    // peak search picks must lie between 16000/266 and 500 Hz.
    for (double hz : {40.0, 700.0, 1000.0}) {
        for (double p : V::extractPitches(sine(hz, kRate))) {
            // The lower bound 16000/266, about 60.15 Hz, is the longest lag of 266 samples, and
            // 500 Hz is the shortest lag of 32 samples. The small tolerance allows for rounding in
            // the division.
            EXPECT_GE(p, 16000.0 / 266 - 1e-9) << hz;
            EXPECT_LE(p, 500.0) << hz;
        }
    }
}

// Each case misses one requirement. A 0.01-amplitude sine has RMS near 0.007, under the voiced
// level. Noise has no autocorrelation peak that reaches the threshold. 1599 samples cannot fill
// one 1600-sample frame.
TEST(VoiceProfilePitch, QuietNoiseAndShortInputGiveNoEstimates) {
    struct Case {
        const char* name;
        std::vector<float> samples;
    };
    const std::vector<Case> cases = {
        {"below voiced level (rms 0.007)", sine(200, kRate, 0.01f)},
        {"white noise has no periodic peak", whiteNoise(kRate, 0.5f)},
        {"silence", std::vector<float>(kRate, 0.0f)},
        {"shorter than one frame", sine(200, 1599)},
        {"empty", {}},
    };
    for (const auto& c : cases) EXPECT_TRUE(V::extractPitches(c.samples).empty()) << c.name;
}

// At amplitude 0.0075 the RMS is about 0.0053, just above the floor, so all 19 frames survive. At
// 0.007 it is about 0.00495, so every frame is dropped. Each kept energy is that frame's RMS.
TEST(VoiceProfileEnergy, KeepsFramesFromTheLoudnessFloor) {
    struct Case {
        float amplitude;
        size_t expectedFrames;
    };
    // RMS of a sine is amplitude / sqrt(2); the floor is 0.005.
    for (const Case& c : std::vector<Case>{{0.5f, 19}, {0.01f, 19}, {0.0075f, 19}, {0.007f, 0}}) {
        const auto energies = V::extractEnergies(sine(200, kRate, c.amplitude));
        ASSERT_EQ(energies.size(), c.expectedFrames) << c.amplitude;
        for (float e : energies) EXPECT_NEAR(e, c.amplitude / std::sqrt(2.0f), 1e-4) << c.amplitude;
    }
    // 1599 samples fill no 1600-sample frame, so loudness has no frames to report either.
    EXPECT_TRUE(V::extractEnergies(sine(200, 1599)).empty());
}

TEST(VoiceProfileFrames, TailShorterThanAHopIsNeverAnalysed) {
    // Silence, then loud tone in the tail: hop - 1 tail samples reach no frame;
    // `hop` tail samples complete one more frame, which then counts.
    // The silent lead-in is a whole number of hops, so frames end exactly there.
    struct Case {
        const char* name;
        size_t silence, hop;
        std::function<bool(const std::vector<float>&)> hasResult;
    };
    // Each frame is twice the hop long: 1600/800 for pitch and loudness, 1024/512 for the centroid
    // and 512/256 for the cepstrum. The lead-ins 4800 = 6×800 and 4096 = 8×512 = 16×256 make the
    // last fully silent frame end exactly at the tone.
    const std::vector<Case> cases = {
        {"pitch", 4800, 800, [](const auto& s) { return !V::extractPitches(s).empty(); }},
        {"energy", 4800, 800, [](const auto& s) { return !V::extractEnergies(s).empty(); }},
        {"centroid", 4096, 512, [](const auto& s) { return V::spectralCentroid(s).first > 0; }},
        {"cepstrum", 4096, 256, [](const auto& s) { return V::computeMFCC(s).has_value(); }},
    };
    for (const auto& c : cases) {
        const std::vector<float> lead(c.silence, 0.0f);
        // With hop-1 tail samples the next frame is one sample short of complete. The tone alone
        // is enough for every analysis, as the full tail shows, so a result appears only once a
        // frame reaches it.
        const auto shortTail = concat({lead, sine(1000, c.hop - 1)});
        const auto fullTail = concat({lead, sine(1000, c.hop)});
        EXPECT_FALSE(c.hasResult(shortTail)) << c.name;
        EXPECT_TRUE(c.hasResult(fullTail)) << c.name;
    }
}

// ---------------------------------------------------------------------------
// Spectral centroid and cepstrum

// Reference spectra in double precision, by the plain DFT, with the packed
// conventions: twice the DFT, DC and Nyquist combined in entry 0, last entry 0.
std::vector<double> referencePower(const std::vector<float>& frame) {
    // Applies the periodic Hamming window 0.54 - 0.46cos(2πi/n), then sums each bin directly in
    // O(n²) time. That cost is acceptable for a single 512- or 1024-sample frame.
    const size_t n = frame.size();
    std::vector<double> window(n);
    for (size_t i = 0; i < n; ++i) window[i] = 0.54 - 0.46 * std::cos(2 * M_PI * i / n);
    std::vector<double> dft(n / 2 + 1);
    std::vector<std::complex<double>> bins(n / 2 + 1);
    for (size_t k = 0; k <= n / 2; ++k) {
        std::complex<double> sum = 0;
        for (size_t i = 0; i < n; ++i) {
            // Reducing k*i modulo n before scaling keeps the angle within one turn, so cos and sin
            // stay accurate even for the largest products.
            const double a = -2 * M_PI * static_cast<double>(k * i % n) / n;
            sum += frame[i] * window[i] * std::complex<double>(std::cos(a), std::sin(a));
        }
        bins[k] = 2.0 * sum;
    }
    std::vector<double> power(n / 2 + 1, 0.0);
    // Entry 0 holds DC² + Nyquist² from the real parts, and entry n/2 is never set, so it stays 0.
    // This matches a packed real spectrum in which both real-only bins share one slot.
    power[0] = bins[0].real() * bins[0].real() + bins[n / 2].real() * bins[n / 2].real();
    for (size_t k = 1; k < n / 2; ++k) power[k] = std::norm(bins[k]);
    return power;
}

// Builds a 440 Hz sine plus noise, a constant 0.25 offset and an alternating ±0.15 term. The DC
// and Nyquist bins therefore both carry energy, which exercises the combined entry 0.
std::vector<float> frameWithDcAndNyquist(size_t n) {
    auto x = concat({sine(440, n, 0.3f)});
    const auto noise = whiteNoise(n, 0.1f, 7);
    for (size_t i = 0; i < n; ++i) x[i] += noise[i] + 0.25f + ((i % 2) ? -0.15f : 0.15f);
    return x;
}

// With 1024 samples at 16 kHz each bin spans 15.625 Hz. The centroid is the mean bin frequency
// weighted by magnitude, sqrt(power). One frame gives one centroid, so the spread must be exactly
// 0.
TEST(VoiceProfileCentroid, OneFrameMatchesThePackedSpectrumReference) {
    const auto frame = frameWithDcAndNyquist(1024);
    const auto power = referencePower(frame);
    double num = 0, den = 0;
    for (size_t k = 0; k < power.size(); ++k) {
        num += k * 15.625 * std::sqrt(power[k]);
        den += std::sqrt(power[k]);
    }
    const auto [median, stddev] = V::spectralCentroid(frame);
    EXPECT_NEAR(median, num / den, 0.05);
    EXPECT_EQ(stddev, 0.0);
}

// The centroid reports the median over frames and their standard deviation. In the half-and-half
// case, frames sit near either 1000 or 3000 Hz, so the median may land anywhere between them
// (hence the tolerance of 1001) and the spread comes out near 950. Silence and input shorter than
// 1024 samples give (0, 0).
TEST(VoiceProfileCentroid, FollowsBrightness) {
    struct Case {
        const char* name;
        std::vector<float> samples;
        double median, medianTol, stddev, stddevTol;
    };
    const std::vector<Case> cases = {
        {"1 kHz tone", sine(1000, kRate), 1000, 20, 0, 1},
        {"3 kHz tone", sine(3000, kRate), 3000, 20, 0, 1},
        {"white noise", whiteNoise(kRate, 0.5f), 4000, 250, 0, 300},
        {"half 1 kHz, half 3 kHz", concat({sine(1000, 8192), sine(3000, 8192)}), 2000, 1001, 950,
         60},
        {"silence", std::vector<float>(kRate, 0.0f), 0, 0, 0, 0},
        {"shorter than a frame", sine(1000, 1023), 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        const auto [median, stddev] = V::spectralCentroid(c.samples);
        EXPECT_NEAR(median, c.median, c.medianTol) << c.name;
        EXPECT_NEAR(stddev, c.stddev, c.stddevTol) << c.name;
    }
    // Noise is brighter than a low tone.
    EXPECT_GT(V::spectralCentroid(whiteNoise(kRate, 0.5f)).first,
              V::spectralCentroid(sine(300, kRate)).first + 2000);
}

// 26 filters over a 512-point spectrum at 16 kHz cover 257 bins, 0 to 256, and every weight lies
// within [0, 1].
TEST(VoiceProfileMel, FilterbankShape) {
    const auto filters = V::melFilterbank(26, 512, 16000);
    ASSERT_EQ(filters.size(), 26u);
    for (const auto& row : filters) {
        ASSERT_EQ(row.size(), 257u);
        for (float w : row) {
            EXPECT_GE(w, 0.0f);
            EXPECT_LE(w, 1.0f);
        }
    }
    // Points 0, 2, 4, 7, 10: triangles rising from 0 at the left edge to 1 at the
    // centre, the right edge itself unweighted.
    const std::vector<float> first = {0, 0.5f, 1, 0.5f, 0, 0};
    // The second triangle rises over bins 2 to 4 and falls over 4 to 7, so its falling side steps
    // down by thirds: 1, 2/3, 1/3, then 0 at bin 7.
    const std::vector<float> second = {0, 0, 0, 0.5f, 1, 2.0f / 3, 1.0f / 3, 0, 0};
    const std::vector<float> third = {0, 0, 0, 0, 0, 1.0f / 3, 2.0f / 3, 1, 2.0f / 3, 1.0f / 3, 0};
    for (size_t k = 0; k < first.size(); ++k) EXPECT_FLOAT_EQ(filters[0][k], first[k]) << k;
    for (size_t k = 0; k < second.size(); ++k) EXPECT_FLOAT_EQ(filters[1][k], second[k]) << k;
    for (size_t k = 0; k < third.size(); ++k) EXPECT_FLOAT_EQ(filters[2][k], third[k]) << k;
    // The last filter ends at the top of the spectrum.
    EXPECT_GT(filters[25][250], 0.0f);
}

// The reference applies each mel filter to the double-precision power spectrum and floors the
// energy at 1e-10 before taking the log. It then applies the unnormalised DCT-II cos(πj(m+0.5)/26)
// and keeps 13 coefficients. The tolerance is 0.1% of each coefficient, with a floor of 1e-3 for
// small ones.
TEST(VoiceProfileMfcc, OneFrameMatchesTheReferenceCepstrum) {
    const auto frame = frameWithDcAndNyquist(512);
    const auto power = referencePower(frame);
    const auto filters = V::melFilterbank(26, 512, 16000);
    std::vector<double> logEnergy(26);
    for (size_t m = 0; m < 26; ++m) {
        double e = 0;
        for (size_t k = 0; k < 257; ++k) e += power[k] * filters[m][k];
        logEnergy[m] = std::log(std::max(e, 1e-10));
    }
    const auto mfcc = V::computeMFCC(frame);
    ASSERT_TRUE(mfcc.has_value());
    ASSERT_EQ(mfcc->size(), 13u);
    for (size_t j = 0; j < 13; ++j) {
        double c = 0;
        for (size_t m = 0; m < 26; ++m) c += logEnergy[m] * std::cos(M_PI * j * (m + 0.5) / 26);
        EXPECT_NEAR((*mfcc)[j], c, 1e-3 * std::max(1.0, std::fabs(c))) << "c" << j;
    }
}

// A result needs at least one complete 512-sample frame that is loud enough. 511 samples, silence
// and a sine with RMS near 0.007 all give nothing, while exactly 512 samples of tone give 13
// coefficients.
TEST(VoiceProfileMfcc, NeedsOneLoudFrame) {
    EXPECT_FALSE(V::computeMFCC(sine(1000, 511)).has_value());
    EXPECT_FALSE(V::computeMFCC(std::vector<float>(kRate, 0.0f)).has_value());
    EXPECT_FALSE(V::computeMFCC(sine(1000, kRate, 0.01f)).has_value());  // rms 0.007
    const auto mfcc = V::computeMFCC(sine(1000, 512));
    ASSERT_TRUE(mfcc.has_value());
    EXPECT_EQ(mfcc->size(), 13u);
}

// The timbres differ only in harmonicVoice's third argument. A half-second copy of the bright
// voice must still match the full second above 0.99, so averaging over frames keeps the result
// close across lengths.
TEST(VoiceProfileMfcc, MeanOverFramesSeparatesTimbres) {
    // Same pitch, different timbre: similar to itself, less similar to the other.
    const auto bright = harmonicVoice(120, kRate, 1.0);
    const auto dark = harmonicVoice(120, kRate, 2.5);
    const auto bright2 = harmonicVoice(120, kRate / 2, 1.0);
    const auto a = *V::computeMFCC(bright);
    const auto b = *V::computeMFCC(dark);
    const auto a2 = *V::computeMFCC(bright2);
    EXPECT_GT(V::cosineSimilarity(a, a2), 0.99);
    EXPECT_LT(V::cosineSimilarity(a, b), V::cosineSimilarity(a, a2));
}

// ---------------------------------------------------------------------------
// Features of a stretch

TEST(VoiceProfileFeatures, NeedTwoPitchEstimates) {
    // 1600 samples make exactly one pitch frame and so one estimate, but two are needed. 6400
    // silent samples give none at all.
    EXPECT_FALSE(V::extractFeatures(sine(200, 1600)).has_value());  // one frame, one estimate
    EXPECT_FALSE(V::extractFeatures(std::vector<float>(6400, 0.0f)).has_value());
    // 2400 samples give frames at 0 and 800, the shortest input with two estimates. The centroid
    // sits between 200 and 600 Hz.
    const auto f = V::extractFeatures(sine(200, 2400, 0.5f));  // two frames
    ASSERT_TRUE(f.has_value());
    EXPECT_EQ(f->gender, "female");
    EXPECT_DOUBLE_EQ(f->pitchMedian, 200);
    EXPECT_NEAR(f->energyMedian, 0.5f / std::sqrt(2.0f), 1e-4);
    // Window leakage lifts the centroid of a low tone well above it.
    EXPECT_GT(f->centroidMedian, 200);
    EXPECT_LT(f->centroidMedian, 600);
    ASSERT_TRUE(f->mfccMean.has_value());
    EXPECT_EQ(f->mfccMean->size(), 13u);
}

TEST(VoiceProfileFeatures, VoicedButQuietStretchHasZeroEnergyOnlyWhenNoFrameIsLoud) {
    // Pitch needs rms 0.01 and loudness 0.005, so a voiced stretch always has
    // loudness; the median then is the middle frame's rms.
    const auto f = V::extractFeatures(concat({sine(100, 8000, 0.02f), sine(100, 8000, 0.8f)}));
    ASSERT_TRUE(f.has_value());
    EXPECT_EQ(f->gender, "male");
    EXPECT_GT(f->energyMedian, 0.0f);
}

TEST(VoiceProfileFeatures, ConcurrentCallsShareNoState) {
    // Callers run extraction on worker threads, several chunks at once.
    const auto samples = concat({harmonicVoice(120, kRate, 1.0), harmonicVoice(230, kRate, 2.0)});
    const auto expected = V::extractFeatures(samples);
    ASSERT_TRUE(expected.has_value());
    std::vector<std::optional<VoiceFeatures>> results(4);
    std::vector<std::thread> threads;
    for (auto& r : results) {
        // Four threads each call extractFeatures five times on the same input, and every final
        // result must equal the single-threaded one under VoiceFeatures' equality.
        threads.emplace_back([&r, &samples] {
            for (int i = 0; i < 5; ++i) r = V::extractFeatures(samples);
        });
    }
    for (auto& t : threads) t.join();
    for (const auto& r : results) EXPECT_EQ(r, expected);
}

// ---------------------------------------------------------------------------
// File format

VoiceProfileData sampleProfile(bool withMfcc) {
    // Values such as 0.6666666666666666 and 190.47619047619048 need full double precision. The
    // round-trip test therefore only passes if doubles are written and read back without loss.
    VoiceProfileData p;
    p.gender = "female";
    p.genderConfidence = 0.6666666666666666;
    p.pitchMedian = 200;
    p.pitchP10 = 190.47619047619048;
    p.pitchP90 = 210.52631578947367;
    p.energyMedian = 0.1f;
    p.energyP25 = 0.05f;
    p.energyP75 = 0.3535534f;
    p.centroidMedian = 1234.5;
    p.centroidStd = 87.25;
    p.accent = "American English";
    if (withMfcc)
        p.mfccMean = std::vector<double>{-1.5, 2, 3.25, 4, 5, 6, 7, 8, 9, 10, 11, 12, -13};
    return p;
}

// Decodes the compact encoding of the full profile into a QJsonObject, which the tests then edit
// key by key.
QJsonObject sampleObject() {
    return QJsonDocument::fromJson(*sampleProfile(true).toJson()).object();
}

// Re-encodes with QJsonDocument's default indented format, which writes "key": value with a space
// after the colon. UnreadableDataMeansNoProfile relies on that spacing for its text replacements.
QByteArray toBytes(const QJsonObject& o) {
    return QJsonDocument(o).toJson();
}

// toJson must give one compact line with no space after colons. It omits mfccMean rather than
// writing null, and writes floats in their shortest float form, so 0.1f appears as 0.1. Decoding
// must give back an equal profile with 12 keys, or 11 without the cepstrum.
TEST(VoiceProfileJson, RoundTripsWithAndWithoutCepstrum) {
    for (bool withMfcc : {true, false}) {
        const VoiceProfileData p = sampleProfile(withMfcc);
        const auto json = p.toJson();
        ASSERT_TRUE(json.has_value());
        EXPECT_FALSE(json->contains('\n'));
        EXPECT_FALSE(json->contains(": "));
        EXPECT_EQ(json->contains("\"mfccMean\""), withMfcc);
        EXPECT_FALSE(json->contains("null"));
        // Single-precision values are written as they print, not widened.
        EXPECT_TRUE(json->contains("\"energyMedian\":0.1,") ||
                    json->contains("\"energyMedian\":0.1}"))
            << json->constData();
        const auto back = VoiceProfileData::fromJson(*json);
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(*back, p);
        const QStringList keys = QJsonDocument::fromJson(*json).object().keys();
        EXPECT_EQ(keys.size(), withMfcc ? 12 : 11);
    }
}

// Decoding treats a null mfccMean as absent, accepts an integer where a double is stored, and
// ignores keys it does not know.
TEST(VoiceProfileJson, AcceptsNullCepstrumIntegersAndUnknownKeys) {
    QJsonObject o = sampleObject();
    o["mfccMean"] = QJsonValue::Null;
    o["pitchMedian"] = 180;
    o["somethingNew"] = "ignored";
    const auto p = VoiceProfileData::fromJson(toBytes(o));
    ASSERT_TRUE(p.has_value());
    EXPECT_FALSE(p->mfccMean.has_value());
    EXPECT_EQ(p->pitchMedian, 180);
}

// Each of the eleven required keys is removed in turn, and any one missing rejects the whole
// object. Only mfccMean may be left out.
TEST(VoiceProfileJson, EveryRequiredKeyMustBePresent) {
    for (const char* key :
         {"gender", "genderConfidence", "pitchMedian", "pitchP10", "pitchP90", "energyMedian",
          "energyP25", "energyP75", "centroidMedian", "centroidStd", "accent"}) {
        QJsonObject o = sampleObject();
        o.remove(key);
        EXPECT_FALSE(VoiceProfileData::fromJson(toBytes(o)).has_value()) << key;
    }
    QJsonObject o = sampleObject();
    o.remove("mfccMean");
    EXPECT_TRUE(VoiceProfileData::fromJson(toBytes(o)).has_value());
}

// Each case swaps one valid value for a bad one. Numeric-looking strings, booleans, nulls, arrays
// and objects are all refused. 1e39 exceeds the largest float. mfccMean must be an array of
// exactly 13 numbers, so 12 or 14 elements, a string element, or 100000 elements all fail.
TEST(VoiceProfileJson, WrongTypesAndBadValuesMeanNoProfile) {
    struct Case {
        const char* key;
        QJsonValue value;
    };
    QJsonArray twelve, fourteen, withText, huge;
    for (int i = 0; i < 12; ++i) twelve.append(i);
    for (int i = 0; i < 14; ++i) fourteen.append(i);
    for (int i = 0; i < 13; ++i) withText.append(i == 5 ? QJsonValue("x") : QJsonValue(i));
    for (int i = 0; i < 100000; ++i) huge.append(i);
    const std::vector<Case> cases = {
        {"gender", 1},
        {"gender", QJsonValue::Null},
        {"accent", QJsonArray{"American English"}},
        {"genderConfidence", "0.5"},
        {"pitchMedian", "200"},
        {"pitchP10", true},
        {"pitchP90", QJsonValue::Null},
        {"energyMedian", QJsonObject{}},
        {"energyP25", "0.1"},
        {"energyP75", 1e39},  // beyond single precision
        {"centroidMedian", "1000"},
        {"centroidStd", QJsonArray{}},
        {"mfccMean", "1,2,3"},
        {"mfccMean", 3},
        {"mfccMean", twelve},
        {"mfccMean", fourteen},
        {"mfccMean", withText},
        {"mfccMean", huge},
    };
    for (const auto& c : cases) {
        QJsonObject o = sampleObject();
        o[c.key] = c.value;
        EXPECT_FALSE(VoiceProfileData::fromJson(toBytes(o)).has_value())
            << c.key << " = " << toBytes(QJsonObject{{"v", c.value}}).left(80).constData();
    }
}

TEST(VoiceProfileJson, UnreadableDataMeansNoProfile) {
    const QByteArray valid = toBytes(sampleObject());
    QByteArray overflow = valid;
    // 1e999 overflows a double when parsed. ASSERT_NE confirms the replacement took place, since
    // different spacing would silently leave the valid bytes unchanged.
    overflow.replace("\"pitchMedian\": 200", "\"pitchMedian\": 1e999");
    ASSERT_NE(overflow, valid);
    QByteArray nan = valid;
    nan.replace("\"pitchMedian\": 200", "\"pitchMedian\": NaN");
    // The refused inputs are: empty bytes, non-JSON text, a top-level array, string or null, a
    // document cut in half, an overflowing number, the NaN literal, and invalid binary bytes whose
    // stated length of 10 keeps the embedded zero byte.
    for (const QByteArray& bytes :
         {QByteArray(), QByteArray("not json"), QByteArray("[1,2,3]"), QByteArray("\"text\""),
          QByteArray("null"), valid.left(valid.size() / 2), overflow, nan,
          QByteArray("\xff\xfe\x00garbage", 10)}) {
        EXPECT_FALSE(VoiceProfileData::fromJson(bytes).has_value()) << bytes.left(60).constData();
    }
}

TEST(VoiceProfileJson, NonFiniteNumbersAreNotEncoded) {
    // A NaN or infinity in a double, in a float, or in one cepstral element must each make toJson
    // fail, rather than emit null or a non-standard literal.
    for (int field = 0; field < 4; ++field) {
        VoiceProfileData p = sampleProfile(true);
        switch (field) {
            case 0:
                p.pitchMedian = std::nan("");
                break;
            case 1:
                p.energyP25 = std::numeric_limits<float>::infinity();
                break;
            case 2:
                p.centroidStd = -std::numeric_limits<double>::infinity();
                break;
            case 3:
                (*p.mfccMean)[4] = std::nan("");
                break;
        }
        EXPECT_FALSE(p.toJson().has_value()) << field;
    }
}

// Adds nothing to TempHomeTest; the file tests use its temporary home through home.
class VoiceProfileFileTest : public TempHomeTest {};

// The profile lives at .pralo/voice_profile.json under home, in a folder with mode 0700 and a file
// with mode 0600. A second save replaces the file. Afterwards the folder holds only that file,
// hidden entries included, so no temporary copy is left behind.
TEST_F(VoiceProfileFileTest, SaveWritesPrivateFileAtomicallyAndLoadReadsIt) {
    EXPECT_EQ(VoiceProfileData::profilePath(), home.path() + "/.pralo/voice_profile.json");
    EXPECT_FALSE(VoiceProfileData::loadProfile().has_value());
    ASSERT_TRUE(VoiceProfileData::save(sampleProfile(false)));
    EXPECT_EQ(modeOf(Paths::dataDir()), 0700);
    EXPECT_EQ(modeOf(VoiceProfileData::profilePath()), 0600);
    ASSERT_TRUE(VoiceProfileData::save(sampleProfile(true)));  // replaces the file whole
    EXPECT_EQ(VoiceProfileData::loadProfile(), sampleProfile(true));
    EXPECT_EQ(QDir(Paths::dataDir()).entryList(QDir::Files | QDir::Hidden),
              QStringList{"voice_profile.json"});
}

// With a pipe at the profile path, loadProfile must report no profile, and the helper must also
// return true for the test to pass.
TEST_F(VoiceProfileFileTest, APipeInPlaceOfTheFileIsNoProfile) {
    EXPECT_TRUE(pralo::test::finishesWithPipeInPlace(VoiceProfileData::profilePath(), [] {
        EXPECT_FALSE(VoiceProfileData::loadProfile().has_value());
    }));
}

// A NaN centroid makes save return false. The earlier file's bytes must stay exactly as they were,
// with no null written into them.
TEST_F(VoiceProfileFileTest, FailedSaveIsReportedAndKeepsTheOldFile) {
    ASSERT_TRUE(VoiceProfileData::save(sampleProfile(true)));
    const QByteArray before = readAll(VoiceProfileData::profilePath());
    VoiceProfileData bad = sampleProfile(false);
    bad.centroidMedian = std::nan("");
    EXPECT_FALSE(VoiceProfileData::save(bad));
    EXPECT_EQ(readAll(VoiceProfileData::profilePath()), before);
    EXPECT_FALSE(readAll(VoiceProfileData::profilePath()).contains("null"));
}

TEST_F(VoiceProfileFileTest, SaveFailsWhenTheDataFolderCannotExist) {
    // A plain file where the data folder belongs means the folder cannot be created, so save must
    // fail.
    writeAll(Paths::dataDir(), "a file where the folder belongs");
    EXPECT_FALSE(VoiceProfileData::save(sampleProfile(true)));
}

// There are three refusals here. A valid profile padded with 100 KiB of text is too large. A
// one-key object lacks the required fields. A folder sitting at the profile path cannot be read as
// a profile.
TEST_F(VoiceProfileFileTest, OversizedOrInvalidFileIsNoProfile) {
    QJsonObject o = sampleObject();
    o["padding"] = QString(100 * 1024, 'x');  // valid JSON, far too large for a profile
    writeAll(VoiceProfileData::profilePath(), toBytes(o));
    EXPECT_FALSE(VoiceProfileData::loadProfile().has_value());
    writeAll(VoiceProfileData::profilePath(), "{\"gender\":\"male\"}");
    EXPECT_FALSE(VoiceProfileData::loadProfile().has_value());
    QDir().mkpath(VoiceProfileData::profilePath() + ".d");
    QFile::remove(VoiceProfileData::profilePath());
    QDir().mkpath(VoiceProfileData::profilePath());  // a folder in its place
    EXPECT_FALSE(VoiceProfileData::loadProfile().has_value());
}

// ---------------------------------------------------------------------------
// Reading audio

TEST_F(VoiceProfileFileTest, LoadAudioSamplesReadsSixteenKilohertzMonoOnly) {
    // Only 16 kHz mono is accepted, in float, 16-bit or 24-bit WAV; other rates and stereo give no
    // samples at all. Each accepted file must return all 1000 samples within 1e-4, which is above
    // the 16-bit step of 1/32768, about 3e-5.
    const auto tone = sine(200, 1000, 0.5f);
    struct Case {
        const char* name;
        int rate, channels, format;
        bool readable;
    };
    const std::vector<Case> cases = {
        {"float", 16000, 1, SF_FORMAT_WAV | SF_FORMAT_FLOAT, true},
        {"16-bit", 16000, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16, true},
        {"24-bit", 16000, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_24, true},
        {"44.1 kHz", 44100, 1, SF_FORMAT_WAV | SF_FORMAT_FLOAT, false},
        {"48 kHz", 48000, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16, false},
        {"stereo", 16000, 2, SF_FORMAT_WAV | SF_FORMAT_FLOAT, false},
    };
    for (const auto& c : cases) {
        const QString path = home.file(QString("audio-%1.wav").arg(c.name));
        ASSERT_TRUE(writeWav(path, tone, c.rate, c.channels, c.format)) << c.name;
        const auto samples = VoiceProfileData::loadAudioSamples(path);
        ASSERT_EQ(samples.has_value(), c.readable) << c.name;
        if (!samples) continue;
        ASSERT_EQ(samples->size(), tone.size()) << c.name;
        for (size_t i = 0; i < tone.size(); ++i)
            ASSERT_NEAR((*samples)[i], tone[i], 1e-4) << c.name;
    }
}

TEST_F(VoiceProfileFileTest, LoadAudioSamplesRefusesBadFiles) {
    // The refused files are: a missing file, text, zero bytes, a WAV with no frames, float data
    // holding one NaN or one infinity, and a header cut to 30 bytes. A folder path is refused as
    // well.
    writeAll(home.file("text.wav"), "this is not audio at all, just some text bytes\n");
    writeAll(home.file("empty.wav"), "");
    ASSERT_TRUE(writeWav(home.file("no-frames.wav"), {}));
    auto withNan = sine(200, 1000);
    withNan[500] = std::nanf("");
    ASSERT_TRUE(writeWav(home.file("nan.wav"), withNan));
    auto withInf = sine(200, 1000);
    withInf[3] = std::numeric_limits<float>::infinity();
    ASSERT_TRUE(writeWav(home.file("inf.wav"), withInf));
    QByteArray truncated = readAll(home.file("nan.wav")).left(30);
    writeAll(home.file("header-only.wav"), truncated);
    for (const char* name : {"missing.wav", "text.wav", "empty.wav", "no-frames.wav", "nan.wav",
                             "inf.wav", "header-only.wav"}) {
        EXPECT_FALSE(VoiceProfileData::loadAudioSamples(home.file(name)).has_value()) << name;
    }
    EXPECT_FALSE(VoiceProfileData::loadAudioSamples(home.path()).has_value());  // a folder
}

TEST_F(VoiceProfileFileTest, EightHourFileIsRefused) {
    // 8 h of 16 kHz 16-bit audio (about 0.9 GB), stored as a sparse file.
    const QString path = home.file("eight-hours.wav");
    ASSERT_TRUE(writeSparseLongWav(path, 8 * 3600));
    EXPECT_FALSE(VoiceProfileData::loadAudioSamples(path).has_value());
    EXPECT_FALSE(VoiceProfileData::createProfile(path).has_value());
    // createProfile stops at loading and writes the load error to the log.
    EXPECT_TRUE(logText().contains("[Pralo] ERROR: Voice profile: failed to load audio"));
    // Just inside the limit it is read.
    const QString hour = home.file("one-hour.wav");
    // A file of exactly kMaxAudioSeconds is read in full at kRate samples per second, so the limit
    // itself is inclusive.
    ASSERT_TRUE(writeSparseLongWav(hour, V::kMaxAudioSeconds));
    const auto samples = VoiceProfileData::loadAudioSamples(hour);
    ASSERT_TRUE(samples.has_value());
    EXPECT_EQ(samples->size(), size_t{V::kMaxAudioSeconds} * kRate);
}

// ---------------------------------------------------------------------------
// Building the profile

TEST_F(VoiceProfileFileTest, ToneOfExactlyThreeSecondsBuildsASavedProfile) {
    // 48000 samples at 16 kHz is exactly 3 s, the shortest accepted length. A steady 200 Hz tone
    // gives the same pitch in every frame, so P10, the median and P90 coincide. The energy
    // quartiles equal the median RMS, 0.5/sqrt(2) ≈ 0.354. The confidence of 40/60 prints as 0.67
    // in the log.
    const QString path = home.file("passage.wav");
    ASSERT_TRUE(writeWav(path, sine(200, 48000, 0.5f)));
    const auto p = VoiceProfileData::createProfile(path);
    ASSERT_TRUE(p.has_value());
    EXPECT_EQ(p->gender, "female");
    EXPECT_NEAR(p->genderConfidence, 40.0 / 60, 1e-12);
    EXPECT_DOUBLE_EQ(p->pitchMedian, 200);
    EXPECT_DOUBLE_EQ(p->pitchP10, 200);
    EXPECT_DOUBLE_EQ(p->pitchP90, 200);
    EXPECT_NEAR(p->energyMedian, 0.5f / std::sqrt(2.0f), 1e-4);
    EXPECT_NEAR(p->energyP25, p->energyMedian, 1e-4);
    EXPECT_NEAR(p->energyP75, p->energyMedian, 1e-4);
    EXPECT_GT(p->centroidMedian, 200);
    EXPECT_LT(p->centroidMedian, 600);
    EXPECT_GT(p->centroidStd, 0);
    EXPECT_EQ(p->accent, "American English");
    ASSERT_TRUE(p->mfccMean.has_value());
    EXPECT_EQ(VoiceProfileData::loadProfile(), p);
    EXPECT_EQ(modeOf(VoiceProfileData::profilePath()), 0600);
    EXPECT_TRUE(
        logText().contains("[Pralo] Voice profile created: female (conf=0.67), pitch=200Hz\n"))
        << logText().toStdString();
    EXPECT_TRUE(QFileInfo::exists(path));  // the recording belongs to the caller
}

TEST_F(VoiceProfileFileTest, BadRecordingsGiveNoProfileAndTheirLogLine) {
    struct Case {
        const char* name;
        std::function<void(const QString&)> make;
        const char* line;
    };
    // Makes a maker that writes the captured samples as a WAV at the given rate and channel count.
    // An assertion failure inside returns only from the lambda, not from the test.
    auto wav = [](std::vector<float> s, int rate = kRate, int channels = 1) {
        return [s, rate, channels](const QString& path) {
            ASSERT_TRUE(writeWav(path, s, rate, channels));
        };
    };
    // Amplitude-3 noise clamped to ±1 is loud but has no periodic peak, so it yields no voiced
    // frames.
    auto clippedNoise = whiteNoise(4 * kRate, 3.0f);
    for (float& s : clippedNoise) s = std::clamp(s, -1.0f, 1.0f);
    const std::vector<Case> cases = {
        {"missing", [](const QString&) {}, "[Pralo] ERROR: Voice profile: failed to load audio\n"},
        {"not a wav",
         [](const QString& path) { writeAll(path, "RIFF????WAVEnope, not really audio"); },
         "[Pralo] ERROR: Voice profile: failed to load audio\n"},
        {"one sample", wav({0.5f}), "[Pralo] Voice profile: audio too short (<3s)\n"},
        {"two seconds of loud tone", wav(sine(200, 2 * kRate, 0.9f)),
         "[Pralo] Voice profile: audio too short (<3s)\n"},
        {"one sample short of 3 s", wav(sine(200, 47999)),
         "[Pralo] Voice profile: audio too short (<3s)\n"},
        {"silence", wav(std::vector<float>(4 * kRate, 0.0f)),
         "[Pralo] Voice profile: not enough voiced frames (0)\n"},
        {"clipped noise", wav(clippedNoise),
         "[Pralo] Voice profile: not enough voiced frames (0)\n"},
        {"four voiced frames",  // frames at 0, 800, 1600 and the half-filled 2400
         wav(concat({sine(200, 3200), std::vector<float>(48000, 0.0f)})),
         "[Pralo] Voice profile: not enough voiced frames (4)\n"},
        {"44.1 kHz", wav(sine(200, 4 * 44100), 44100),
         "[Pralo] ERROR: Voice profile: failed to load audio\n"},
        {"stereo", wav(sine(200, 4 * kRate), kRate, 2),
         "[Pralo] ERROR: Voice profile: failed to load audio\n"},
    };
    // Each case deletes the log first, so the whole log must equal exactly one line, and no
    // profile file may appear. 47999 samples is one short of the 3 s minimum. In the four-frames
    // case only the frames at 0, 800, 1600 and 2400 contain tone, and four are not enough.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(Paths::logFile());
        const QString path = home.file(QString("%1.wav").arg(c.name));
        c.make(path);
        EXPECT_FALSE(VoiceProfileData::createProfile(path).has_value());
        EXPECT_EQ(logText().toStdString(), c.line);
        EXPECT_FALSE(QFileInfo::exists(VoiceProfileData::profilePath()));
    }
}

TEST_F(VoiceProfileFileTest, ClippedLowVoiceStillGivesAFiniteMaleProfile) {
    // Amplitude 4 clamped to ±1 turns the sine into a near-square wave, yet the pitch still reads
    // 100 Hz. That is 60 Hz below the split, so confidence is exactly 1 and the log prints 1.00.
    auto clipped = sine(100, 4 * kRate, 4.0f);
    for (float& s : clipped) s = std::clamp(s, -1.0f, 1.0f);
    const QString path = home.file("clipped.wav");
    ASSERT_TRUE(writeWav(path, clipped, kRate, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16));
    const auto p = VoiceProfileData::createProfile(path);
    ASSERT_TRUE(p.has_value());
    EXPECT_EQ(p->gender, "male");
    EXPECT_EQ(p->genderConfidence, 1.0);
    EXPECT_DOUBLE_EQ(p->pitchMedian, 100);
    EXPECT_TRUE(logText().contains("[Pralo] Voice profile created: male (conf=1.00), pitch=100Hz"));
    EXPECT_TRUE(VoiceProfileData::loadProfile().has_value());
}

TEST_F(VoiceProfileFileTest, ProfileThatCannotBeSavedIsNotReturned) {
    // The features are extracted, but a file blocking the data folder makes the save fail.
    // createProfile then returns nothing, logs the save error and never logs a created profile.
    const QString path = home.file("passage.wav");
    ASSERT_TRUE(writeWav(path, sine(200, 4 * kRate)));
    writeAll(Paths::dataDir(), "a file where the folder belongs");
    EXPECT_FALSE(VoiceProfileData::createProfile(path).has_value());
    EXPECT_FALSE(logText().contains("Voice profile created"));
    EXPECT_TRUE(logText().contains("[Pralo] ERROR: Voice profile: failed to save the profile"));
}

}  // namespace
