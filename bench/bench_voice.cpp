// Voice feature extraction and voice isolation on synthetic speech.
//
// Voice isolation targets a 240 s chunk in at most 1 s on one core.

#include <benchmark/benchmark.h>
#include <sndfile.h>

#include <cmath>
#include <memory>
#include <vector>

#include <QFile>
#include <QTemporaryDir>

#include "speech/voice_isolation.h"
#include "speech/voice_profile.h"

using namespace pralo;

namespace {

constexpr int kRate = 16000;
constexpr double kPi = 3.14159265358979323846;

// Harmonics of f0 with vibrato and a 4 Hz syllable envelope, peak about 0.5.
std::vector<float> voice(double f0, double rolloff, size_t count) {
    std::vector<float> out(count);
    double phase = 0;
    for (size_t i = 0; i < count; ++i) {
        const double t = static_cast<double>(i) / kRate;
        const double f = f0 * (1 + 0.03 * std::sin(2 * kPi * 5 * t));
        phase += 2 * kPi * f / kRate;
        double v = 0;
        for (int h = 1; h * f0 < 7000; ++h) v += std::sin(h * phase) / std::pow(h, rolloff);
        const double envelope = 0.6 + 0.4 * std::sin(2 * kPi * 4 * t);
        out[i] = static_cast<float>(0.2 * envelope * v);
    }
    return out;
}

bool writeWav(const QString& path, const std::vector<float>& samples) {
    SF_INFO info{};
    info.samplerate = kRate;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* f = sf_open(QFile::encodeName(path).constData(), SFM_WRITE, &info);
    if (f == nullptr) return false;
    const auto n = static_cast<sf_count_t>(samples.size());
    const bool ok = sf_writef_float(f, samples.data(), n) == n;
    return sf_close(f) == 0 && ok;
}

// A private home with the user's profile and a 240 s chunk in which the user
// and another speaker take turns every 2 s.
struct Fixture {
    QTemporaryDir home;
    VoiceProfileData profile;
    std::vector<float> chunk;
    QString chunkPath;
    bool ok = false;

    Fixture() {
        qputenv("HOME", QFile::encodeName(home.path()));
        qputenv("XDG_STATE_HOME", QFile::encodeName(home.path() + "/state"));
        const QString passage = home.path() + "/passage.wav";
        if (!writeWav(passage, voice(120, 1.0, 10 * kRate))) return;
        const auto created = VoiceProfileData::createProfile(passage);
        if (!created) return;
        profile = *created;
        const auto user = voice(120, 1.0, 2 * kRate);
        const auto other = voice(210, 2.0, 2 * kRate);
        for (int turn = 0; turn < 120; ++turn) {
            const auto& part = (turn % 2 == 0) ? user : other;
            chunk.insert(chunk.end(), part.begin(), part.end());
        }
        chunkPath = home.path() + "/chunk.wav";
        ok = writeWav(chunkPath, chunk);
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

void BM_ExtractFeatures10s(benchmark::State& state) {
    const auto samples = voice(120, 1.0, 10 * kRate);
    for (auto _ : state) {
        auto features = VoiceProfileData::extractFeatures(samples);
        benchmark::DoNotOptimize(features);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(samples.size()));
}
BENCHMARK(BM_ExtractFeatures10s)->Unit(benchmark::kMillisecond);

// Scoring all ~1200 windows of a 240 s chunk, in memory.
void BM_ScoreWindows240s(benchmark::State& state) {
    Fixture& f = fixture();
    if (!f.ok) return state.SkipWithError("fixture could not be built");
    for (auto _ : state) {
        auto windows = scoreWindows(f.chunk, f.profile);
        benchmark::DoNotOptimize(windows);
    }
}
BENCHMARK(BM_ScoreWindows240s)->Unit(benchmark::kMillisecond);

// The whole call: read the profile and the chunk, score, build and write.
void BM_IsolateVoice240s(benchmark::State& state) {
    Fixture& f = fixture();
    if (!f.ok) return state.SkipWithError("fixture could not be built");
    for (auto _ : state) {
        const QString out = isolateVoice(f.chunkPath, true);
        state.PauseTiming();
        if (out == f.chunkPath) state.SkipWithError("nothing was isolated");
        QFile::remove(out);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_IsolateVoice240s)->Unit(benchmark::kMillisecond);

}  // namespace
