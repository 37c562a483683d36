/*
 * Tests voice isolation, from the score of one window up to the file isolateVoice writes.
 * scoreWindow weighs a window's features against a VoiceProfileData, and windows scoring at least
 * kKeepThreshold are kept. buildIsolatedAudio joins the kept stretches with 160-sample edge fades
 * and 800-sample gaps, and expectedIsolation restates that shape on its own so outputs can be
 * compared sample by sample. The end-to-end fixture builds a profile from a synthetic user voice.
 * It checks when isolateVoice writes a new file in the temporary audio folder and when it hands
 * back its input path.
 */
#include <gtest/gtest.h>

#include <sndfile.h>
#include <sys/resource.h>

#include <cmath>
#include <csignal>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include "core/paths.h"
#include "speech/voice_isolation.h"
#include "speech/voice_profile.h"
#include "support/run_task.h"
#include "support/temp_home.h"
#include "support/voice_signals.h"

using namespace pralo;
using namespace pralo::test;

namespace {

// Window length and hop in samples; windowsWithKeeps places window i at i * kHop.
constexpr qsizetype kWin = VoiceIsolation::kWindowLength;
constexpr qsizetype kHop = VoiceIsolation::kWindowHop;

// ---------------------------------------------------------------------------
// Scoring

std::vector<double> unitWithCosine(double c) {
    // A 13-element unit vector (c, sqrt(1 - c²), 0, ...) whose cosine with unitWithCosine(1.0) is
    // exactly c; for c = 0.6 it is (0.6, 0.8, 0, ...). The clamp at 0 keeps sqrt defined when c²
    // rounds past 1.
    std::vector<double> v(13, 0.0);
    v[0] = c;
    v[1] = std::sqrt(std::max(0.0, 1 - c * c));
    return v;
}

// The reference profile for the scoring table. Each row starts from it and from matchingWindow or
// genderOnlyWindow, then changes one thing.
VoiceProfileData scoringProfile() {
    VoiceProfileData p;
    p.gender = "male";
    p.pitchMedian = 120;
    p.pitchP10 = 110;
    p.pitchP90 = 130;  // range 20, so pitch credit fades over 30 Hz
    p.energyMedian = 0.2f;
    p.centroidMedian = 1500;
    p.centroidStd = 100;  // tolerance 300 Hz
    p.accent = "American English";
    p.mfccMean = unitWithCosine(1.0);
    return p;
}

VoiceFeatures matchingWindow() {
    VoiceFeatures w;
    w.gender = "male";
    w.pitchMedian = 120;
    w.energyMedian = 0.2f;
    w.centroidMedian = 1500;
    w.mfccMean = unitWithCosine(1.0);
    return w;
}

// A window that agrees on gender and nothing else.
VoiceFeatures genderOnlyWindow() {
    VoiceFeatures w;
    w.gender = "male";
    w.pitchMedian = 300;
    w.energyMedian = 5.0f;
    w.centroidMedian = 4000;
    return w;
}

// One scoring row. change edits fresh copies of the window and profile before scoring, window
// picks the starting features, and expected must match to within 1e-6.
struct ScoreCase {
    const char* name;
    std::function<void(VoiceFeatures&, VoiceProfileData&)> change;
    VoiceFeatures (*window)();
    double expected;
};

TEST(VoiceIsolationScore, WeighsTheFiveAgreements) {
    const std::vector<ScoreCase> cases = {
        {"everything agrees", [](auto&, auto&) {}, matchingWindow, 1.0},
        {"other gender, all else equal", [](auto& w, auto&) { w.gender = "female"; },
         matchingWindow, 0.0},
        {"no profile cepstrum", [](auto&, auto& p) { p.mfccMean.reset(); }, matchingWindow, 0.8},
        {"no window cepstrum", [](auto& w, auto&) { w.mfccMean.reset(); }, matchingWindow, 0.8},
        {"gender only, no cepstrum", [](auto&, auto& p) { p.mfccMean.reset(); }, genderOnlyWindow,
         0.4},
        // Pitch: bounds 0.85 * P10 = 93.5 and 1.15 * P90 = 149.5, both inclusive.
        {"pitch at upper bound",
         [](auto& w, auto& p) {
             p.mfccMean.reset();
             w.pitchMedian = 149.5;
         },
         genderOnlyWindow, 0.4 + 0.2 * (1 - 29.5 / 30)},
        {"pitch at lower bound",
         [](auto& w, auto& p) {
             p.mfccMean.reset();
             w.pitchMedian = 93.5;
         },
         genderOnlyWindow, 0.4 + 0.2 * (1 - 26.5 / 30)},
        {"pitch just above bound",
         [](auto& w, auto& p) {
             p.mfccMean.reset();
             w.pitchMedian = 149.6;
         },
         genderOnlyWindow, 0.4},
        {"pitch with zero range",
         [](auto& w, auto& p) {
             p.mfccMean.reset();
             p.pitchP10 = p.pitchP90 = 120;
             w.pitchMedian = 138;
         },
         genderOnlyWindow, 0.6},
        // Energy: ratio within 0.3 .. 3.
        {"energy ratio 1.8", [](auto& w, auto&) { w.energyMedian = 0.36f; }, genderOnlyWindow,
         0.25 + 0.15 + 0.1 * (1 - 0.5 * 0.8)},
        {"energy ratio exactly 0.3",
         [](auto& w, auto& p) {
             // Energy credit is 0.1 * (1 - 0.5 * |ratio - 1|) for ratios from 0.3 to 3. So 0.3
             // earns 0.065, 2.5 earns 0.025, 3 earns 0, and a zero profile energy earns nothing.
             p.energyMedian = 10;
             w.energyMedian = 3;
         },
         genderOnlyWindow, 0.25 + 0.15 + 0.1 * 0.65},
        {"energy ratio exactly 3",
         [](auto& w, auto& p) {
             p.energyMedian = 10;
             w.energyMedian = 30;
         },
         genderOnlyWindow, 0.4},
        {"energy ratio 2.5",
         [](auto& w, auto& p) {
             p.energyMedian = 10;
             w.energyMedian = 25;
         },
         genderOnlyWindow, 0.4 + 0.1 * 0.25},
        {"energy ratio 0.29", [](auto& w, auto&) { w.energyMedian = 0.058f; }, genderOnlyWindow,
         0.4},
        {"profile energy 0",
         [](auto& w, auto& p) {
             p.energyMedian = 0;
             w.energyMedian = 0;
         },
         genderOnlyWindow, 0.4},
        // Centroid: tolerance 3 sigma, at least 200 Hz.
        {"centroid half the tolerance", [](auto& w, auto&) { w.centroidMedian = 1650; },
         genderOnlyWindow, 0.4 + 0.05},
        {"centroid with small sigma",
         [](auto& w, auto& p) {
             // Centroid credit is 0.1 * (1 - distance / tolerance), with tolerance max(3σ, 200).
             // Here σ = 10 gives 30, which is raised to 200, so 150 Hz off earns 0.025.
             p.centroidStd = 10;
             w.centroidMedian = 1350;
         },
         genderOnlyWindow, 0.4 + 0.1 * 0.25},
        {"centroid at the tolerance", [](auto& w, auto&) { w.centroidMedian = 1800; },
         genderOnlyWindow, 0.4},
        // Cepstrum: nothing at 0.4 or below, full 0.35 from 0.7.
        {"cepstrum 0.4", [](auto& w, auto&) { w.mfccMean = unitWithCosine(0.4); }, genderOnlyWindow,
         0.25},
        {"cepstrum 0.55", [](auto& w, auto&) { w.mfccMean = unitWithCosine(0.55); },
         genderOnlyWindow, 0.25 + 0.175},
        {"cepstrum 0.7", [](auto& w, auto&) { w.mfccMean = unitWithCosine(0.7); }, genderOnlyWindow,
         0.25 + 0.35},
        {"cepstrum opposite", [](auto& w, auto&) { w.mfccMean = unitWithCosine(-1); },
         genderOnlyWindow, 0.25},
        {"cepstrum of another length",
         [](auto& w, auto&) {
             // Cepstrum credit rises linearly from cosine 0.4 to 0.7, so 0.55 earns (0.55 - 0.4) /
             // 0.3 = half of 0.35. Vectors of another length earn nothing, and gender is back to
             // 0.25 once the window has a cepstrum.
             w.mfccMean = std::vector<double>{1, 0};
         },
         genderOnlyWindow, 0.25},
    };
    for (const auto& c : cases) {
        VoiceFeatures w = c.window();
        VoiceProfileData p = scoringProfile();
        c.change(w, p);
        EXPECT_NEAR(scoreWindow(w, p), c.expected, 1e-6) << c.name;
    }
}

TEST(VoiceIsolationScore, KeepThresholdSitsBetweenGenderOnlyAndASmallAgreement) {
    VoiceProfileData p = scoringProfile();
    p.mfccMean.reset();
    VoiceFeatures w = genderOnlyWindow();
    // Gender alone scores 0.4, below kKeepThreshold, and the 0.06 from energy ratio 1.8 reaches
    // it, so the threshold lies in (0.4, 0.46].
    EXPECT_LT(scoreWindow(w, p), VoiceIsolation::kKeepThreshold);
    w.energyMedian = 0.36f;  // +0.06
    EXPECT_GE(scoreWindow(w, p), VoiceIsolation::kKeepThreshold);
}

// ---------------------------------------------------------------------------
// Edge ramps

TEST(VoiceIsolationRamps, FadeKeptStretchesInsideTheirEdges) {
    struct Case {
        const char* name;
        size_t size;
        std::vector<std::pair<size_t, size_t>> kept;
        // (index, expected factor) probes
        std::vector<std::pair<size_t, float>> probes;
    };
    // With length 160, each edge gets a rise centred on it, and only the half inside the stretch
    // is applied. A stretch starting at 300 opens at 80/160 = 0.5 and reaches 1 at 380. One ending
    // at 700 falls from 1 at 620 to 81/160 at 699. Edges at 0 or at the end get no ramp. When the
    // centred rise would begin before sample 0, it runs from 0 instead: from 30 the factor is i /
    // 110.
    const std::vector<Case> cases = {
        {"middle stretch",
         1000,
         {{300, 700}},
         {{299, 0},
          {300, 0.5f},
          {301, 81.0f / 160},
          {379, 159.0f / 160},
          {380, 1},
          {619, 1},
          {620, 1},
          {621, 159.0f / 160},
          {699, 81.0f / 160},
          {700, 0}}},
        {"from the start: no fade-in",
         1000,
         {{0, 500}},
         {{0, 1}, {79, 1}, {419, 1}, {420, 1}, {499, 81.0f / 160}, {500, 0}}},
        {"to the end: no fade-out", 1000, {{500, 1000}}, {{499, 0}, {500, 0.5f}, {999, 1}}},
        {"everything kept", 300, {{0, 300}}, {{0, 1}, {150, 1}, {299, 1}}},
        {"near the start: shortened rise",
         1000,
         {{30, 600}},
         {{29, 0}, {30, 30.0f / 110}, {109, 109.0f / 110}, {110, 1}}},
        {"two stretches",
         2000,
         {{200, 600}, {1000, 1500}},
         {{200, 0.5f}, {599, 81.0f / 160}, {600, 0}, {999, 0}, {1000, 0.5f}, {1499, 81.0f / 160}}},
    };
    for (const auto& c : cases) {
        std::vector<float> mask(c.size, 0.0f);
        for (auto [from, to] : c.kept) std::fill(mask.begin() + from, mask.begin() + to, 1.0f);
        applyEdgeRamps(mask, 160);
        for (auto [index, expected] : c.probes) {
            EXPECT_FLOAT_EQ(mask[index], expected) << c.name << " at " << index;
        }
        // Nothing outside the kept stretches is raised.
        for (size_t i = 0; i < c.size; ++i) {
            bool inside = false;
            for (auto [from, to] : c.kept) inside = inside || (i >= from && i < to);
            if (!inside) {
                ASSERT_EQ(mask[i], 0.0f) << c.name << " at " << i;
            }
        }
    }
    std::vector<float> empty;
    // An empty mask stays empty.
    applyEdgeRamps(empty, 160);
    EXPECT_TRUE(empty.empty());
}

// ---------------------------------------------------------------------------
// Output building

// The output expected from a set of kept windows, written from the stated
// shape: each kept stretch faded in over its first 80 samples (0.5 .. 159/160)
// unless it starts at 0, faded out over its last 80 (1 .. 81/160) unless it
// reaches the end, and followed by 800 zeros unless it reaches the end.
std::vector<float> expectedIsolation(const std::vector<float>& samples,
                                     const std::vector<ScoredWindow>& windows) {
    const size_t n = samples.size();
    // Marks every sample covered by a window that meets the threshold. Overlapping kept windows
    // therefore merge into one stretch.
    std::vector<bool> kept(n, false);
    for (const auto& w : windows) {
        if (w.score < VoiceIsolation::kKeepThreshold) continue;
        // Clamped to n, so a window cannot mark past the last sample.
        for (qsizetype i = w.start; i < std::min<qsizetype>(w.start + w.length, n); ++i) {
            kept[static_cast<size_t>(i)] = true;
        }
    }
    std::vector<float> out;
    for (size_t i = 0; i < n;) {
        if (!kept[i]) {
            ++i;
            continue;
        }
        // s and e bound one maximal kept run [s, e).
        const size_t s = i;
        while (i < n && kept[i]) ++i;
        const size_t e = i;
        for (size_t j = s; j < e; ++j) {
            float f = 1;
            // The k-th sample fades in by (80 + k) / 160 unless the run starts at 0. The fade-out
            // takes the minimum, so a run shorter than 160 gets both.
            if (s > 0 && j < s + 80) f = static_cast<float>(80 + (j - s)) / 160.0f;
            if (e < n && j >= e - 80)
                f = std::min(f, 1.0f - static_cast<float>(j - (e - 80)) / 160.0f);
            out.push_back(samples[j] * f);
        }
        // The 800-sample gap follows every run except one that reaches the end.
        if (e < n) out.insert(out.end(), 800, 0.0f);
    }
    return out;
}

std::vector<ScoredWindow> windowsWithKeeps(const std::vector<int>& keep) {
    std::vector<ScoredWindow> windows;
    for (size_t i = 0; i < keep.size(); ++i) {
        // Scores 0.9 and 0.1 lie on either side of kKeepThreshold.
        windows.push_back({static_cast<qsizetype>(i) * kHop, kWin, keep[i] ? 0.9 : 0.1});
    }
    return windows;
}

void expectSameSamples(const std::vector<float>& actual, const std::vector<float>& expected,
                       const std::string& what) {
    // ASSERT stops at the first differing sample instead of flooding the output.
    ASSERT_EQ(actual.size(), expected.size()) << what;
    for (size_t i = 0; i < actual.size(); ++i) {
        ASSERT_FLOAT_EQ(actual[i], expected[i]) << what << " at " << i;
    }
}

// Window 2 (6400..12800) and window 4 (12800..19200) cover the span of dropped window 3, so the
// last row is one stretch 0..22400. Windows 7 to 9 cover 22400..35200, which is 12800 samples.
// With 1000 samples past the last window, that stretch no longer reaches the end and gets the gap.
// Dropped windows at the start leave no leading gap.
TEST(VoiceIsolationOutput, KeptStretchesWithRampsAndGaps) {
    struct Case {
        const char* name;
        std::vector<int> keep;
        size_t extra;  // samples after the last full window
        size_t expectedSize;
    };
    // Ten windows cover 3200 * 9 + 6400 = 35200 samples.
    const std::vector<Case> cases = {
        // Windows 0-1 cover 0..9600, 5-6 cover 16000..25600: 9600 + 800 + 9600 + 800.
        {"kept, dropped, kept, dropped",
         {1, 1, 0, 0, 0, 1, 1, 0, 0, 0},
         0,
         9600 + 800 + 9600 + 800},
        {"dropped stretch first leaves nothing", {0, 0, 0, 1, 1, 1, 0, 0, 0, 0}, 0, 12800 + 800},
        {"kept to the end: no trailing gap", {0, 0, 0, 0, 0, 0, 0, 1, 1, 1}, 0, 12800},
        {"tail after the last window is dropped",
         {0, 0, 0, 0, 0, 0, 0, 1, 1, 1},
         1000,
         12800 + 800},
        {"single dropped window inside kept ones leaves no gap",
         {1, 1, 1, 0, 1, 1, 0, 0, 0, 0},
         0,
         22400 + 800},
    };
    for (const auto& c : cases) {
        std::vector<float> samples = sine(440, 35200 + c.extra, 0.8f);
        for (float& s : samples) s += 0.1f;  // no sample is exactly zero
        const auto windows = windowsWithKeeps(c.keep);
        const auto out = buildIsolatedAudio(samples, windows);
        EXPECT_EQ(out.size(), c.expectedSize) << c.name;
        expectSameSamples(out, expectedIsolation(samples, windows), c.name);
    }
}

TEST(VoiceIsolationOutput, GapIsExactly800ZerosBetweenStretches) {
    // With every sample at 1.0, each output value is the fade factor itself.
    const std::vector<float> samples(35200, 1.0f);
    const auto out = buildIsolatedAudio(samples, windowsWithKeeps({1, 1, 0, 0, 0, 1, 1, 0, 0, 0}));
    // First stretch: 0..9599, fading out from 9520; then 800 zeros; then the
    // second stretch fading in from 0.5.
    EXPECT_FLOAT_EQ(out[9519], 1.0f);
    EXPECT_FLOAT_EQ(out[9520], 1.0f);
    EXPECT_FLOAT_EQ(out[9599], 81.0f / 160);
    for (size_t i = 9600; i < 10400; ++i) ASSERT_EQ(out[i], 0.0f) << i;
    EXPECT_FLOAT_EQ(out[10400], 0.5f);
    EXPECT_FLOAT_EQ(out[10479], 159.0f / 160);
    EXPECT_FLOAT_EQ(out[10480], 1.0f);
}

// ---------------------------------------------------------------------------
// isolateVoice end to end

// Two synthetic speakers: the user, a low bright voice, and others of another
// pitch and timbre.
std::vector<float> userVoice(size_t n) {
    return harmonicVoice(120, n, 1.0);
}
std::vector<float> femaleVoice(size_t n) {
    return harmonicVoice(230, n, 2.0);
}
std::vector<float> otherMaleVoice(size_t n) {
    return harmonicVoice(100, n, 3.0);
}

class IsolateVoiceTest : public TempHomeTest {
protected:
    // Builds the profile from 4 s of the user voice. The file it leaves at profilePath is what a
    // later test reads and corrupts. Removing the log lets each test see only its own lines.
    void SetUp() override {
        const QString passage = home.file("passage.wav");
        ASSERT_TRUE(writeWav(passage, userVoice(4 * kRate)));
        profile = *VoiceProfileData::createProfile(passage);
        ASSERT_EQ(profile.gender, "male");
        QFile::remove(Paths::logFile());
    }

    QString input(const std::vector<float>& samples, const char* name = "chunk.wav") {
        const QString path = home.file(name);
        EXPECT_TRUE(writeWav(path, samples));
        return path;
    }

    // Lists the temporary audio folder, so a test can show that it left no file behind.
    QStringList tempFiles() const { return QDir(Paths::tempAudioDir()).entryList(QDir::Files); }

    VoiceProfileData profile;
};

TEST_F(IsolateVoiceTest, KeepsTheUserAndDropsAnotherVoice) {
    struct Case {
        const char* name;
        std::vector<float> (*other)(size_t);
    };
    for (const Case& c : {Case{"other gender", femaleVoice}, Case{"same gender", otherMaleVoice}}) {
        SCOPED_TRACE(c.name);
        QFile::remove(Paths::logFile());
        // user 2 s | other 2 s | user 2 s | 1000 samples past the last full window
        const auto samples = concat({userVoice(32000), c.other(32000), userVoice(33000)});
        const QString in = input(samples);
        const QByteArray inputBytes = readAll(in);

        const QString out = isolateVoice(in, true);
        ASSERT_NE(out, in);
        EXPECT_EQ(readAll(in), inputBytes);  // the input is never touched

        const auto windows = scoreWindows(samples, profile);
        ASSERT_EQ(windows.size(), 29u);
        size_t kept = 0;
        for (const auto& w : windows) {
            const bool isKept = w.score >= VoiceIsolation::kKeepThreshold;
            kept += isKept;
            // Windows wholly inside one speaker go by the speaker.
            if (w.start + w.length <= 32000 || w.start >= 64000) {
                EXPECT_TRUE(isKept) << w.start;
            }
            if (w.start >= 32000 && w.start + w.length <= 64000) {
                EXPECT_FALSE(isKept) << w.start;
            }
        }
        // The log reports kept windows out of all windows, calling them frames.
        EXPECT_EQ(logText().toStdString(),
                  "[Pralo] Voice isolation: kept " + std::to_string(kept) + "/29 frames\n");

        // The output lands in the temporary audio folder under a fresh upper-case UUID name, with
        // mode 0600, as 16 kHz mono float WAV.
        EXPECT_EQ(QFileInfo(out).absolutePath(),
                  QFileInfo(Paths::tempAudioDir()).absoluteFilePath());
        EXPECT_TRUE(QRegularExpression(
                        "^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\.wav$")
                        .match(QFileInfo(out).fileName())
                        .hasMatch())
            << out.toStdString();
        EXPECT_EQ(modeOf(out), 0600);
        int rate = 0, channels = 0, format = 0;
        const auto written = readWav(out, &rate, &channels, &format);
        EXPECT_EQ(rate, 16000);
        EXPECT_EQ(channels, 1);
        EXPECT_EQ(format, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
        expectSameSamples(written, expectedIsolation(samples, windows), "output file");
        // The other speaker's windows are gone (only the windows that straddle
        // a change of speaker may carry a little of them).
        EXPECT_LT(written.size(), samples.size() - 3 * kWin);
        QFile::remove(out);
    }
}

TEST_F(IsolateVoiceTest, InputComesBackWhenNothingOrEverythingMatches) {
    struct Case {
        const char* name;
        std::vector<float> samples;
        std::string log;  // the whole log afterwards
    };
    // Four seconds give (64000 - 6400) / 3200 + 1 = 19 windows, and 6400 to 9599 samples give one.
    // When all windows or none are kept, the input path comes back with a log line. Below 6400
    // samples nothing is scored or logged, and no temporary file remains in any case.
    const std::vector<Case> cases = {
        {"only the user", userVoice(4 * kRate), "[Pralo] Voice isolation: kept 19/19 frames\n"},
        {"only someone else", femaleVoice(4 * kRate),
         "[Pralo] Voice isolation: kept 0/19 frames\n"},
        {"silence", std::vector<float>(4 * kRate, 0.0f),
         "[Pralo] Voice isolation: kept 0/19 frames\n"},
        {"clipped noise", whiteNoise(4 * kRate, 1.0f),
         "[Pralo] Voice isolation: kept 0/19 frames\n"},
        {"one window of the user", userVoice(6400), "[Pralo] Voice isolation: kept 1/1 frames\n"},
        {"still one window", userVoice(9599), "[Pralo] Voice isolation: kept 1/1 frames\n"},
        {"one window of someone else", femaleVoice(9599),
         "[Pralo] Voice isolation: kept 0/1 frames\n"},
        {"shorter than a window", userVoice(6399), ""},
        {"one sample", {0.5f}, ""},
    };
    const QStringList before = tempFiles();
    for (const auto& c : cases) {
        QFile::remove(Paths::logFile());
        const QString in = input(c.samples);
        EXPECT_EQ(isolateVoice(in, true), in) << c.name;
        EXPECT_EQ(logText().toStdString(), c.log) << c.name;
    }
    EXPECT_EQ(tempFiles(), before);
}

TEST_F(IsolateVoiceTest, InputComesBackSilentlyWithoutSettingProfileOrAudio) {
    const auto mixed = concat({userVoice(32000), femaleVoice(32000), userVoice(32000)});
    const QString in = input(mixed);
    // Shows that this input would be isolated, so each later return of the input comes from the
    // condition under test.
    ASSERT_NE(isolateVoice(in, true), in);  // the fixture itself would be isolated
    QFile::remove(Paths::logFile());

    // A false second argument turns isolation off.
    EXPECT_EQ(isolateVoice(in, false), in);

    // Text posing as WAV, a missing file, a 44.1 kHz recording and an eight-hour sparse file each
    // come back unchanged. So does a profile that is not JSON, lacks the gender key, holds a
    // number for it, or is absent. None of this writes to the log.
    writeAll(home.file("not-audio.wav"), "plain text, not a recording");
    EXPECT_EQ(isolateVoice(home.file("not-audio.wav"), true), home.file("not-audio.wav"));
    EXPECT_EQ(isolateVoice(home.file("missing.wav"), true), home.file("missing.wav"));
    ASSERT_TRUE(writeWav(home.file("44k.wav"), mixed, 44100));
    EXPECT_EQ(isolateVoice(home.file("44k.wav"), true), home.file("44k.wav"));
    ASSERT_TRUE(writeSparseLongWav(home.file("eight-hours.wav"), 8 * 3600));
    EXPECT_EQ(isolateVoice(home.file("eight-hours.wav"), true), home.file("eight-hours.wav"));

    const QByteArray good = readAll(VoiceProfileData::profilePath());
    for (const QByteArray& bad : {QByteArray("{}"), QByteArray("garbage"),
                                  QByteArray(good).replace("\"gender\"", "\"sex\""),
                                  QByteArray(good).replace("\"male\"", "7")}) {
        writeAll(VoiceProfileData::profilePath(), bad);
        EXPECT_EQ(isolateVoice(in, true), in) << bad.constData();
    }
    QFile::remove(VoiceProfileData::profilePath());
    EXPECT_EQ(isolateVoice(in, true), in);

    EXPECT_EQ(logText(), QString());
}

TEST_F(IsolateVoiceTest, FailedWriteReturnsTheInputAndLeavesNoFile) {
    const QString in = input(concat({userVoice(32000), femaleVoice(32000), userVoice(32000)}));
    const QStringList before = tempFiles();

    // Files may grow to 64 KiB only: the header fits, the audio does not.
    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Past RLIMIT_FSIZE the process receives SIGXFSZ, whose default action ends it. Ignoring the
    // signal turns the oversized write into an error. The limit and the handler are both restored
    // right after the call.
    auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    small.rlim_cur = 64 * 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const QString out = isolateVoice(in, true);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previousHandler);

    // A failed write hands back the input, leaves no file behind and logs one ERROR line with a
    // reason.
    EXPECT_EQ(out, in);
    EXPECT_EQ(tempFiles(), before);
    EXPECT_TRUE(logText().contains(QRegularExpression(
        "^\\[Pralo\\] ERROR: Voice isolation: failed to write filtered audio: .+$",
        QRegularExpression::MultilineOption)))
        << logText().toStdString();
}

// The dictation road awaits isolation on a worker thread; the caller's paths
// must come out of that intact (an awaited temporary that took a copy of the
// path once freed it twice).
TEST_F(IsolateVoiceTest, InBackgroundMatchesTheDirectCallAndKeepsTheCallersPaths) {
    const auto mixed = concat({userVoice(32000), femaleVoice(32000), userVoice(32000)});
    const QString in = input(mixed);
    const auto expected = expectedIsolation(mixed, scoreWindows(mixed, profile));
    // Three rounds repeat the await, and each also checks that the input still reads back at full
    // length.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        const QString out = runTask(isolateVoiceInBackground(in, true));
        ASSERT_NE(out, in);
        EXPECT_TRUE(QFileInfo(out).fileName().endsWith(QStringLiteral(".wav")));
        expectSameSamples(readWav(out), expected, "isolated in the background");
        EXPECT_EQ(readWav(in).size(), mixed.size());
        EXPECT_TRUE(QFile::remove(out));
    }

    const QStringList before = tempFiles();
    // The disabled flag and a single-speaker recording also return the input through the
    // background call, with no file left behind.
    EXPECT_EQ(runTask(isolateVoiceInBackground(in, false)), in);
    const QString alone = input(userVoice(4 * kRate), "alone.wav");
    EXPECT_EQ(runTask(isolateVoiceInBackground(alone, true)), alone);
    EXPECT_EQ(tempFiles(), before);
}

TEST_F(IsolateVoiceTest, WriteFilteredAudioReportsFailures) {
    const QString missingFolder = home.file("no/such/folder/out.wav");
    // A missing folder fails with an ERROR line and creates nothing.
    EXPECT_FALSE(writeFilteredAudio(sine(200, 100), missingFolder));
    EXPECT_TRUE(
        logText().startsWith("[Pralo] ERROR: Voice isolation: failed to write filtered audio: "));
    EXPECT_FALSE(QFileInfo::exists(missingFolder));

    QFile::remove(Paths::logFile());
    const QString path = home.file("out.wav");
    EXPECT_FALSE(writeFilteredAudio({}, path));  // nothing to write, nothing said
    EXPECT_EQ(logText(), QString());
    EXPECT_FALSE(QFileInfo::exists(path));

    const auto samples = sine(200, 1000);
    ASSERT_TRUE(writeFilteredAudio(samples, path));
    expectSameSamples(readWav(path), samples, "written");
    // Only the owner may read or write the result.
    EXPECT_EQ(modeOf(path), 0600);
    // An existing file is never overwritten or removed.
    const QByteArray existing = readAll(path);
    // Writing to an existing path fails and leaves its bytes as they were.
    EXPECT_FALSE(writeFilteredAudio(sine(300, 500), path));
    EXPECT_EQ(readAll(path), existing);
}

}  // namespace
