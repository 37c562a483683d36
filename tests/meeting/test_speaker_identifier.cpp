/*
 * Drives SpeakerIdentifier with synthetic voices and hand-built band profiles. The first test runs
 * whole chunks through identify(), which describes a chunk (pitch, centroid, 13 log-power bands)
 * and then matches it against stored speaker profiles. The later tests pull these steps apart:
 * describe() and spectralBandProfile() on signals with known content, then distance(),
 * matchSpeaker() and addSpeaker() with chosen numbers. Each test builds its own identifier,
 * because speaker profiles and numbering accumulate in it until reset().
 */
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <map>

#include "meeting/speaker_identifier.h"
#include "support/voice_signals.h"

namespace pralo {
namespace {

using test::harmonicVoice;
using test::sine;
using test::whiteNoise;

constexpr size_t kChunk = 3 * 16000;  // 3 s at 16 kHz
// This is the value a band gets when no FFT bin falls inside it, as the 8 kHz edge case below
// expects.
constexpr float kFloor = -23.02585f;

std::vector<float> bandsOf(std::initializer_list<float> values) {
    return std::vector<float>(values);
}

std::vector<float> flatBands(float value) {
    return std::vector<float>(SpeakerIdentifier::bandCount, value);
}

// Chunks of synthetic voices: each name is one voice; "b" variants are the
// same voice at another moment (slightly other pitch and take).
std::vector<float> voice(const std::string& name) {
    // Built once on first use and copied out on each call, so a test may change its copy freely.
    // The "b" entries shift the pitch by 6 Hz and 10 Hz.
    static const std::map<std::string, std::vector<float>> voices = {
        {"low", harmonicVoice(100, kChunk, 1.0)},
        {"low b", harmonicVoice(106, kChunk, 1.0, 0.3f)},
        {"high", harmonicVoice(290, kChunk, 1.8)},
        {"high b", harmonicVoice(280, kChunk, 1.8, 0.35f)},
        {"silence", std::vector<float>(kChunk, 0.0f)},
        {"hum", sine(50, kChunk, 0.004f)},  // too quiet for a voiced frame
    };
    return voices.at(name);
}

TEST(SpeakerIdentification, ChunksOfSyntheticVoicesGetTheirSpeakers) {
    struct Case {
        const char* name;
        std::vector<std::string> chunks;
        std::vector<int> speakers;
    };
    // In the third case the silent chunk and the quiet hum both go to speaker 1, the most recently
    // created speaker. This holds even though "high b" had just matched speaker 0, so "newest"
    // means the last one created, not the last one matched.
    const Case cases[] = {
        {"one voice stays one speaker", {"low", "low b", "low", "low b"}, {0, 0, 0, 0}},
        {"two clearly different voices split", {"low", "high", "low b", "high b"}, {0, 1, 0, 1}},
        {"a voiceless chunk goes to the newest speaker",
         {"high", "low", "silence", "high b", "hum"},
         {0, 1, 1, 0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SpeakerIdentifier identifier;
        std::vector<int> got;
        for (const std::string& chunk : c.chunks) {
            const std::vector<float> samples = voice(chunk);
            got.push_back(identifier.identify(samples, 16000).id);
        }
        EXPECT_EQ(got, c.speakers);
        // Ids are handed out in order from 0, so the expected profile count is the largest
        // expected id plus one.
        int distinct = 0;
        for (int id : c.speakers) distinct = std::max(distinct, id + 1);
        EXPECT_EQ(int(identifier.speakerProfiles().size()), distinct);
    }
}

TEST(SpeakerIdentification, DescribedVoiceHasTheVoicesPitch) {
    const auto low = SpeakerIdentifier::describe(voice("low"), 16000);
    const auto high = SpeakerIdentifier::describe(voice("high"), 16000);
    ASSERT_TRUE(low);
    ASSERT_TRUE(high);
    EXPECT_NEAR(low->pitch, 100, 5);
    EXPECT_NEAR(high->pitch, 290, 10);
    EXPECT_EQ(low->bands.size(), 13u);
    // Both silence and a hum too quiet to make a voiced frame give no description at all, not a
    // description filled with zeros.
    EXPECT_FALSE(SpeakerIdentifier::describe(voice("silence"), 16000));
    EXPECT_FALSE(SpeakerIdentifier::describe(voice("hum"), 16000));
}

TEST(SpeakerIdentification, FirstChunkWithoutVoiceCreatesTheDefaultSpeaker) {
    SpeakerIdentifier identifier;
    // With no voice to describe, the first speaker is still created, using a default profile of
    // 150 Hz pitch, 1500 Hz centroid and all-zero bands.
    const Speaker first = identifier.identify(voice("silence"), 16000);
    EXPECT_EQ(first.label, "Speaker 1");
    EXPECT_EQ(first.initial, "A");
    EXPECT_EQ(first.color.name, "blue");
    ASSERT_EQ(identifier.speakerProfiles().size(), 1u);
    const auto& profile = identifier.speakerProfiles()[0];
    EXPECT_EQ(profile.pitchMedian, 150.0);
    EXPECT_EQ(profile.centroidMedian, 1500.0);
    EXPECT_EQ(profile.mfccProfile, flatBands(0));

    // A voiced first chunk keeps its own description.
    SpeakerIdentifier other;
    const auto described = SpeakerIdentifier::describe(voice("low"), 16000);
    other.identify(voice("low"), 16000);
    // An exact comparison: the first chunk's description is stored as is, with no blending.
    EXPECT_EQ(other.speakerProfiles()[0].pitchMedian, described->pitch);
    EXPECT_EQ(other.speakerProfiles()[0].mfccProfile, described->bands);

    identifier.reset();
    EXPECT_TRUE(identifier.speakerProfiles().empty());
    EXPECT_EQ(identifier.identify(voice("high"), 16000).id, 0) << "numbering starts again";
}

TEST(SpeakerIdentification, DistanceDecidesBetweenMatchAndNewSpeaker) {
    const std::vector<float> bands = bandsOf({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13});
    struct Case {
        const char* name;
        double profilePitch, profileCentroid;
        double pitch, centroid;
        std::vector<float> chunkBands;
        double distance;
        bool matches;
    };
    // The expected values imply a pitch term of 0.25 per 100 Hz: 30 Hz gives 0.075 and 130 Hz
    // gives 0.325. The 2000 Hz centroid gap adds the remaining 0.25 in the third row. Bands add
    // 0.25 times their RMS difference divided by 5, where the squares of 1 to 13 sum to 819. Bands
    // of another length add nothing. A match needs a distance strictly below 0.5, since exactly
    // 0.5 (200 Hz apart) creates a new speaker.
    const Case cases[] = {
        {"30 Hz apart", 150, 1500, 120, 1500, bands, 0.075, true},
        {"130 Hz apart", 120, 1500, 250, 1500, bands, 0.325, true},
        {"pitch and centroid apart", 120, 3000, 250, 1000, bands, 0.575, false},
        {"bands apart", 150, 1500, 150, 1500, flatBands(0), 0.25 * std::sqrt(819.0 / 13) / 5, true},
        {"bands of another length count nothing", 150, 1500, 150, 1500, bandsOf({99, 99}), 0, true},
        {"just at the threshold", 100, 1500, 300, 1500, bands, 0.5, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SpeakerIdentifier identifier;
        identifier.addSpeaker(bands, c.profilePitch, c.profileCentroid);
        EXPECT_NEAR(SpeakerIdentifier::distance(identifier.speakerProfiles()[0], c.chunkBands,
                                                c.pitch, c.centroid),
                    c.distance, 1e-6);
        const Speaker s = identifier.matchSpeaker(c.chunkBands, c.pitch, c.centroid);
        EXPECT_EQ(s.id, c.matches ? 0 : 1);
        EXPECT_EQ(identifier.speakerProfiles().size(), c.matches ? 1u : 2u);
    }
}

// A match blends the profile 70/30 towards the chunk: pitch 0.7·150 + 0.3·120 = 141, centroid
// 0.7·1500 + 0.3·1600 = 1530, and band 0 becomes 0.7·2 + 0.3·4 = 2.6.
TEST(SpeakerIdentification, MatchedProfileMovesTowardsTheChunk) {
    SpeakerIdentifier identifier;
    identifier.addSpeaker(flatBands(2), 150, 1500);
    std::vector<float> chunkBands = flatBands(2);
    chunkBands[0] = 4;
    identifier.matchSpeaker(chunkBands, 120, 1600);
    const auto& p = identifier.speakerProfiles()[0];
    EXPECT_NEAR(p.pitchMedian, 141, 1e-9);
    EXPECT_NEAR(p.centroidMedian, 1530, 1e-9);
    EXPECT_NEAR(p.mfccProfile[0], 2.6f, 1e-5);
    EXPECT_EQ(p.mfccProfile[1], 2.0f);

    // A shorter band list only moves the bands it has.
    identifier.matchSpeaker(bandsOf({12}), 141, 1530);
    EXPECT_NEAR(identifier.speakerProfiles()[0].mfccProfile[0], 0.7f * 2.6f + 0.3f * 12, 1e-5);
    EXPECT_EQ(identifier.speakerProfiles()[0].mfccProfile[1], 2.0f);
}

TEST(SpeakerIdentification, TiesGoToTheOlderSpeakerAndNothingNotANumberWins) {
    SpeakerIdentifier identifier;
    identifier.addSpeaker(flatBands(1), 100, 1500);
    identifier.addSpeaker(flatBands(1), 200, 1500);
    // 150 Hz is 50 Hz from both profiles, so the distances tie and the older speaker 0 wins. Its
    // pitch becomes 0.7·100 + 0.3·150 = 115, while speaker 1 stays at 200.
    EXPECT_EQ(identifier.matchSpeaker(flatBands(1), 150, 1500).id, 0);
    EXPECT_DOUBLE_EQ(identifier.speakerProfiles()[0].pitchMedian, 115);
    EXPECT_DOUBLE_EQ(identifier.speakerProfiles()[1].pitchMedian, 200);

    const double nan = std::numeric_limits<double>::quiet_NaN();
    // A NaN pitch makes every distance NaN, so no comparison succeeds and a third speaker is
    // created.
    EXPECT_EQ(identifier.matchSpeaker(flatBands(1), nan, 1500).id, 2);
    EXPECT_EQ(identifier.speakerProfiles().size(), 3u);
}

TEST(SpeakerIdentification, EveryNewSpeakerTakesTheNextNumberInitialAndColour) {
    SpeakerIdentifier identifier;
    const char* colours[] = {"blue", "purple", "orange", "green",  "red",
                             "teal", "blue",   "purple", "orange", "green"};
    const char* initials[] = {"A", "B", "C", "D", "E", "F", "G", "H", "9", "10"};
    for (int n = 0; n < 10; ++n) {
        SCOPED_TRACE(n);
        // 300 Hz apart: every voice is far from all earlier ones.
        const Speaker s = identifier.identify(ChunkVoice{100.0 + 300.0 * n, 1500, flatBands(1)});
        EXPECT_EQ(s.id, n);
        EXPECT_EQ(s.label, QStringLiteral("Speaker %1").arg(n + 1));
        EXPECT_EQ(s.initial, initials[n]);
        EXPECT_EQ(s.color.name, colours[n]);
        EXPECT_EQ(identifier.speakerProfiles()[size_t(n)].speaker, s);
    }
    // The ninth speaker again, from a close voice.
    EXPECT_EQ(identifier.identify(ChunkVoice{2500 + 20, 1500, flatBands(1)}).id, 8);
}

// The band profile of one frame computed straight from the definition: a plain
// DFT of the windowed frame, twice its value (the packed transform's scale).
std::vector<float> referenceBands(const std::vector<float>& frame, double rate) {
    // Thirteen bands between fourteen edges. Each band averages the power of FFT bins lo to hi,
    // skipping bin 0 (DC) and capping at bin 511, just below the 512-bin Nyquist limit of a
    // 1024-point frame.
    const double edges[] = {0,    100,  200,  350,  530,  750,  1000,
                            1400, 1850, 2400, 3100, 4000, 5200, 6800};
    const int n = 1024;
    const double binWidth = rate / n;
    std::vector<float> out;
    for (int b = 0; b < 13; ++b) {
        const int lo = std::max(1, int(edges[b] / binWidth));
        const int hi = std::min(511, int(edges[b + 1] / binWidth));
        double sum = 0;
        for (int k = lo; k <= hi; ++k) {
            std::complex<double> y = 0;
            for (int i = 0; i < n; ++i) {
                // A Hamming window. The slow direct DFT is fine for a single test frame.
                const double w = 0.54 - 0.46 * std::cos(2 * M_PI * i / n);
                y += frame[size_t(i)] * w * std::polar(1.0, -2 * M_PI * k * i / n);
            }
            sum += std::norm(2.0 * y);
        }
        // The log is taken of the mean power over the band's bins, so it is not a sum of separate
        // log powers.
        out.push_back(float(std::log(sum / (hi - lo + 1))));
    }
    return out;
}

TEST(SpeakerIdentification, BandProfileOfOneFrameFollowsTheDefinition) {
    const std::vector<float> frame = whiteNoise(1024, 0.2f, 7);
    const std::vector<float> bands = SpeakerIdentifier::spectralBandProfile(frame, 16000);
    const std::vector<float> expected = referenceBands(frame, 16000);
    ASSERT_EQ(bands.size(), 13u);
    for (size_t b = 0; b < 13; ++b) EXPECT_NEAR(bands[b], expected[b], 1e-3) << "band " << b;
}

TEST(SpeakerIdentification, BandProfileFindsTheEnergyAndScalesAsPower) {
    const std::vector<float> tone = sine(1200, 16000, 0.3f);
    const std::vector<float> bands = SpeakerIdentifier::spectralBandProfile(tone, 16000);
    // At 16 kHz a 1200 Hz tone falls in band 6, which runs from 1000 to 1400 Hz.
    const auto loudest = std::max_element(bands.begin(), bands.end()) - bands.begin();
    EXPECT_EQ(loudest, 6) << "1000 to 1400 Hz";

    // Twice the amplitude is four times the power in every band.
    const std::vector<float> noise = whiteNoise(16000, 0.1f, 3);
    std::vector<float> louder = noise;
    for (float& s : louder) s *= 2;
    const auto a = SpeakerIdentifier::spectralBandProfile(noise, 16000);
    const auto b = SpeakerIdentifier::spectralBandProfile(louder, 16000);
    // Power scales with the square of amplitude, so doubling every sample adds ln 4 to each log
    // band.
    for (size_t k = 0; k < 13; ++k) EXPECT_NEAR(b[k] - a[k], std::log(4.0f), 1e-3) << k;
}

TEST(SpeakerIdentification, BandProfileEdgeCases) {
    // A signal shorter than one frame, or one whose frames are all too quiet to count, gives
    // all-zero bands rather than floor values.
    EXPECT_EQ(SpeakerIdentifier::spectralBandProfile(whiteNoise(1000, 0.2f), 16000), flatBands(0))
        << "shorter than one frame";
    EXPECT_EQ(SpeakerIdentifier::spectralBandProfile(whiteNoise(16000, 0.005f), 16000),
              flatBands(0))
        << "every frame too quiet: no frame counted";

    // At 8 kHz the bands above the highest bin have nothing to average.
    const auto narrow = SpeakerIdentifier::spectralBandProfile(whiteNoise(8000, 0.2f), 8000);
    // At 8 kHz a bin is 7.8125 Hz wide, so bin 511 is near 3992 Hz. Band 11 starts at 4000 Hz,
    // which is bin 512, above the cap, so bands 11 and 12 have no bins and take the floor.
    for (size_t k = 0; k < 11; ++k) EXPECT_GT(narrow[k], kFloor) << k;
    EXPECT_EQ(narrow[11], kFloor);
    EXPECT_EQ(narrow[12], kFloor);
}

}  // namespace
}  // namespace pralo
