/*
 * Cuts a 16 kHz mono recording down to the stretches that sound like the stored voice profile.
 * isolateVoice loads the profile and the samples, scoreWindows rates half-overlapping windows with
 * scoreWindow, and buildIsolatedAudio masks the windows at or above kKeepThreshold, fades the
 * mask's edges with applyEdgeRamps and copies out the kept samples for writeFilteredAudio to save.
 * isolateVoiceInBackground runs the same chain on a worker thread. Each failing step returns the
 * input path.
 */
#include "speech/voice_isolation.h"

#include <algorithm>
#include <cmath>
#include <new>

#include <QCoro/QCoroFuture>
#include <QtConcurrent/QtConcurrentRun>

#include "core/log.h"
#include "core/paths.h"
#include "speech/wav_file.h"

namespace pralo {

using namespace VoiceIsolation;

// The result is a base of 0.25 plus at most 0.2 for pitch, 0.1 for energy, 0.1 for centroid and
// 0.35 for cepstrum, so at most 1.0. A window of the same gender whose pitch equals the profile
// median already scores 0.45, the keep threshold.
double scoreWindow(const VoiceFeatures& w, const VoiceProfileData& p) {
    // Another gender is never the user, however close the rest is.
    if (w.gender != p.gender) return 0;
    double score = 0.25;

    // Pitch credit falls linearly to zero at 1.5 times the P10–P90 range. With P10 100, P90 140
    // and median 120, a 150 Hz window gets 0.2 x (1 - 30/60) = 0.1.
    if (0.85 * p.pitchP10 <= w.pitchMedian && w.pitchMedian <= 1.15 * p.pitchP90) {
        const double range = p.pitchP90 - p.pitchP10;
        if (range > 0) {
            score +=
                0.2 * std::max(0.0, 1 - std::fabs(w.pitchMedian - p.pitchMedian) / (1.5 * range));
        } else {
            score += 0.2;
        }
    }

    // A window twice as loud as the profile adds 0.1 x (1 - 0.5) = 0.05, and one three times as
    // loud adds 0.
    if (p.energyMedian > 0) {
        const double ratio =
            static_cast<double>(w.energyMedian) / static_cast<double>(p.energyMedian);
        if (ratio >= 0.3 && ratio <= 3.0)
            score += 0.1 * std::max(0.0, 1 - 0.5 * std::fabs(1 - ratio));
    }

    const double tolerance = std::max(3 * p.centroidStd, 200.0);
    const double d = std::fabs(w.centroidMedian - p.centroidMedian);
    if (d < tolerance) score += 0.1 * (1 - d / tolerance);

    // When either side has no MFCCs, the term is a flat 0.15. Otherwise a cosine of 0.4 maps to 0
    // and 0.7 maps to full credit, so 0.55 adds 0.175.
    if (!p.mfccMean || !w.mfccMean) {
        score += 0.15;
    } else {
        const double s = (VoiceProfileData::cosineSimilarity(*p.mfccMean, *w.mfccMean) - 0.4) / 0.3;
        score += 0.35 * std::clamp(s, 0.0, 1.0);
    }
    return score;
}

// Samples after the last whole window get no window and are dropped. For 15000 samples, windows
// start at 0, 3200 and 6400, so everything from sample 12800 on is lost.
std::vector<ScoredWindow> scoreWindows(std::span<const float> samples,
                                       const VoiceProfileData& profile) {
    std::vector<ScoredWindow> windows;
    const auto count = static_cast<qsizetype>(samples.size());
    for (qsizetype start = 0; start + kWindowLength <= count; start += kWindowHop) {
        const auto features = VoiceProfileData::extractFeatures(
            samples.subspan(static_cast<size_t>(start), static_cast<size_t>(kWindowLength)));
        windows.push_back({start, kWindowLength, features ? scoreWindow(*features, profile) : 0.0});
    }
    return windows;
}

// Each step into or out of a stretch caps the values in [i - half, i + half) by a rising or a
// falling line. Taking the minimum never raises a value. With a ramp length of 160, a stretch
// starting at 1000 gets 0.5 at 1000. A stretch touching either end of the mask gets no fade at
// that end.
void applyEdgeRamps(std::vector<float>& mask, int rampLength) {
    const size_t n = mask.size();
    const size_t half = static_cast<size_t>(std::max(rampLength, 0) / 2);
    for (size_t i = 1; i < n; ++i) {
        const size_t lo = i > half ? i - half : 0;
        const size_t hi = std::min(i + half, n);
        const float span = static_cast<float>(hi - lo);
        if (mask[i] > 0 && mask[i - 1] == 0) {
            for (size_t j = lo; j < hi; ++j) {
                mask[j] = std::min(mask[j], static_cast<float>(j - lo) / span);
            }
        }
        if (mask[i] == 0 && mask[i - 1] > 0) {
            for (size_t j = lo; j < hi; ++j) {
                mask[j] = std::min(mask[j], 1.0f - static_cast<float>(j - lo) / span);
            }
        }
    }
}

// Samples at or below kDropLevel are removed rather than zeroed, so the output is shorter than the
// input. The first ramp steps, 0 and 1/160, fall below that level.
std::vector<float> buildIsolatedAudio(std::span<const float> samples,
                                      std::span<const ScoredWindow> windows) {
    const auto count = static_cast<qsizetype>(samples.size());
    std::vector<float> mask(samples.size(), 0.0f);
    for (const ScoredWindow& w : windows) {
        if (w.score < kKeepThreshold) continue;
        const qsizetype begin = std::clamp<qsizetype>(w.start, 0, count);
        const qsizetype end = std::clamp<qsizetype>(w.start + w.length, begin, count);
        std::fill(mask.begin() + begin, mask.begin() + end, 1.0f);
    }
    applyEdgeRamps(mask, kRampLength);

    std::vector<float> output;
    output.reserve(samples.size());
    bool previousKept = false;
    for (size_t i = 0; i < samples.size(); ++i) {
        if (mask[i] > kDropLevel) {
            output.push_back(samples[i] * mask[i]);
            previousKept = true;
        } else {
            if (previousKept) output.insert(output.end(), kGapSamples, 0.0f);
            previousKept = false;
        }
    }
    return output;
}

bool writeFilteredAudio(std::span<const float> samples, const QString& path) {
    if (samples.empty()) return false;
    QString error;
    if (!WavFile::writeFloat(path, samples.data(), samples.size(), VoiceProfileData::kSampleRate,
                             &error)) {
        log(QStringLiteral("[Pralo] ERROR: ") +
            QStringLiteral("Voice isolation: failed to write filtered audio: ") + error);
        return false;
    }
    return true;
}

// Only std::bad_alloc is caught here; it falls back to the input path like the other failures.
QString isolateVoice(const QString& inputPath, bool enabled) {
    if (!enabled) return inputPath;
    const auto profile = VoiceProfileData::loadProfile();
    if (!profile) return inputPath;
    try {
        const auto samples = VoiceProfileData::loadAudioSamples(inputPath);
        if (!samples || static_cast<qsizetype>(samples->size()) < kWindowLength) return inputPath;

        const std::vector<ScoredWindow> windows = scoreWindows(*samples, *profile);
        const auto kept = std::count_if(windows.begin(), windows.end(), [](const ScoredWindow& w) {
            return w.score >= kKeepThreshold;
        });
        log(QStringLiteral("[Pralo] ") + QStringLiteral("Voice isolation: kept ") +
            QString::number(kept) + QStringLiteral("/") + QString::number(windows.size()) +
            QStringLiteral(" frames"));
        // A recording where nothing matches is passed on rather than emptied;
        // one where everything matches needs no new file.
        if (kept == 0 || kept == static_cast<qsizetype>(windows.size())) return inputPath;

        const std::vector<float> output = buildIsolatedAudio(*samples, windows);
        const QString outputPath = Paths::tempAudioFile(Paths::newAudioFileName());
        return writeFilteredAudio(output, outputPath) ? outputPath : inputPath;
    } catch (const std::bad_alloc&) {
        return inputPath;
    }
}

// The lambda captures the path by value, so the worker holds its own copy.
QCoro::Task<QString> isolateVoiceInBackground(QString inputPath, bool enabled) {
    if (!enabled) co_return inputPath;
    // A named future: g++ 12 destroys a lambda temporary inside a co_await
    // expression twice, which frees the path while its caller still holds it.
    QFuture<QString> isolated =
        QtConcurrent::run([inputPath] { return isolateVoice(inputPath, true); });
    co_return co_await isolated;
}

}  // namespace pralo
