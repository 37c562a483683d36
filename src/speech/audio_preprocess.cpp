/*
 * Converts a recorded WAV file into 16 kHz mono and writes it to a new temporary file as 16-bit
 * PCM, returning that file's path. convert streams the source in blocks, averages the channels
 * down to mono and resamples with soxr when the rate differs. preprocessAudio then trims leading
 * and trailing silence by comparing each 20 ms frame's RMS energy against a noise-based threshold.
 * On a read, resample or write failure, or when no frame clears the threshold, it returns the
 * original path so the caller can still use the unprocessed audio.
 */
#include "speech/audio_preprocess.h"

#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "core/log.h"
#include "core/paths.h"
#include "speech/wav_file.h"

namespace pralo {

namespace {

constexpr double kTargetRate = 16000;
// 320 samples at the 16 kHz target rate; both the energy frames and the trim bounds are measured
// in this unit.
constexpr size_t kFrame = 320;  // 20 ms
// 15 frames, so about 300 ms of audio is kept on each side of the detected speech.
constexpr size_t kMargin = 15;  // frames kept around the speech
// Clips shorter than this many seconds are converted but never trimmed.
constexpr double kShortestTrimmed = 3.0;
// Lower bound on the speech threshold, used when the noise floor is very low.
constexpr float kMinThreshold = 0.003f;

void failure(const QString& description) {
    log(QStringLiteral("[Pralo] Preprocess failed (%1) \u2014 using original audio")
            .arg(description));
}

// Converts a whole file to 16 kHz mono float, reading it block by block so
// that only the converted audio is held in memory. Empty on failure; `error`
// is set only for read failures (which are reported).
std::optional<std::vector<float>> convert(const QString& path, QString* error) {
    WavFile::Reader reader;
    if (!reader.open(path, error)) return std::nullopt;
    const int64_t frames = reader.frames();
    const int channels = reader.channels();
    const double rate = reader.sampleRate();
    // A file with no frames, channels or rate yields an empty vector, which makes preprocessAudio
    // return the original path.
    if (frames <= 0 || channels <= 0 || !(rate > 0)) return std::vector<float>{};

    const bool resample = rate != kTargetRate;
    soxr_t resampler = nullptr;
    if (resample) {
        soxr_error_t err = nullptr;
        const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
        resampler = soxr_create(rate, kTargetRate, 1, &err, nullptr, &quality, nullptr);
        // A failed resampler setup also returns empty rather than nullopt, so the caller falls
        // back without logging a failure.
        if (err || !resampler) return std::vector<float>{};
    }
    std::vector<float> converted;
    converted.reserve(static_cast<uint32_t>(kTargetRate / rate * double(frames) + 1024));

    constexpr int64_t kBlock = 16384;
    std::vector<float> block(size_t(kBlock) * size_t(channels));
    std::vector<float> mono(kBlock);
    // Room for one block's output at the upsampling ratio plus slack; when the source rate is at
    // or above 16 kHz this is the block size plus 1024.
    std::vector<float> out(size_t(kBlock * kTargetRate / std::min(rate, kTargetRate)) + 1024);
    bool ok = true;
    auto push = [&](const float* in, size_t count) {
        if (!resample) {
            converted.insert(converted.end(), in, in + count);
            return true;
        }
        // Feed everything (a null input flushes the converter's tail).
        size_t used = 0;
        // Calls soxr until all input is consumed; in flush mode it repeats until the resampler
        // produces nothing more.
        do {
            size_t consumed = 0, produced = 0;
            if (soxr_process(resampler, in ? in + used : nullptr, in ? count - used : 0, &consumed,
                             out.data(), out.size(), &produced)) {
                return false;
            }
            used += consumed;
            converted.insert(converted.end(), out.begin(), out.begin() + std::ptrdiff_t(produced));
            if (!in && produced == 0) break;
        } while (in ? used < count : true);
        return true;
    };
    for (;;) {
        const int64_t got = reader.read(block.data(), kBlock, error);
        // A negative count means a read error, which is left in error for preprocessAudio to
        // report.
        if (got < 0) {
            if (resampler) soxr_delete(resampler);
            return std::nullopt;
        }
        if (got == 0) break;
        const float* samples = block.data();
        if (channels > 1) {
            // Down-mix by averaging the channels.
            for (int64_t f = 0; f < got; ++f) {
                float sum = 0;
                for (int c = 0; c < channels; ++c) sum += block[size_t(f * channels + c)];
                mono[size_t(f)] = sum / float(channels);
            }
            samples = mono.data();
        }
        if (!push(samples, size_t(got))) {
            ok = false;
            break;
        }
    }
    // The flush runs only after every block went through, so the resampler's buffered tail ends up
    // in the output.
    if (ok && resample) ok = push(nullptr, 0);
    if (resampler) soxr_delete(resampler);
    if (!ok) return std::vector<float>{};
    return converted;
}

}  // namespace

QString preprocessAudio(const QString& path) {
    QString error;
    std::optional<std::vector<float>> result = convert(path, &error);
    if (!result) {
        failure(error);
        return path;
    }
    const std::vector<float>& converted = *result;
    const size_t n = converted.size();
    // Empty audio is never written out; the original path is used instead.
    if (n == 0) return path;

    size_t from = 0;
    size_t to = n;
    const bool shortClip = double(n) / kTargetRate < kShortestTrimmed;
    if (!shortClip) {
        // Trailing samples that do not fill a whole frame get no energy value, but the min with n
        // below can still keep them.
        const size_t count = n / kFrame;
        std::vector<float> energy(count);
        for (size_t i = 0; i < count; ++i) {
            float sum = 0;
            const float* frame = converted.data() + i * kFrame;
            for (size_t j = 0; j < kFrame; ++j) sum += frame[j] * frame[j];
            energy[i] = std::sqrt(sum / float(kFrame));
        }
        if (count == 0) return path;
        std::vector<float> sorted = energy;
        std::sort(sorted.begin(), sorted.end());
        // The noise floor is the 25th-percentile frame RMS. For example, with 200 frames it is
        // sorted[50], and the threshold is twice that value but never below kMinThreshold.
        const float noiseFloor = sorted[count / 4];
        const float threshold = std::max(noiseFloor * 2, kMinThreshold);
        size_t first = count;
        for (size_t i = 0; i < count; ++i) {
            if (energy[i] > threshold) {
                first = i;
                break;
            }
        }
        // If no frame clears the threshold, nothing is written and the original path is returned.
        if (first == count) return path;
        size_t last = first;
        for (size_t i = count; i-- > first;) {
            if (energy[i] > threshold) {
                last = i;
                break;
            }
        }
        // Sample bounds widened by the margin. For example, first = 40 and last = 100 give from =
        // 25·320 = 8000 and to = min(n, 116·320 = 37120).
        from = first >= kMargin ? (first - kMargin) * kFrame : 0;
        to = std::min(n, (last + kMargin + 1) * kFrame);
        if (to <= from) return path;
    }

    const QString output =
        Paths::tempAudioFile(QStringLiteral("pralo_pre_") + Paths::newAudioFileName());
    // Writes only the from–to slice; a write failure is logged and the original path is returned.
    if (!WavFile::writePcm16(output, converted.data() + from, to - from, kTargetRate, &error)) {
        failure(error);
        return path;
    }
    log(QStringLiteral("[Pralo] Preprocess: %1KB \u2192 %2KB (16kHz mono, %3)")
            .arg(WavFile::sizeInKB(path))
            .arg(WavFile::sizeInKB(output))
            .arg(shortClip ? QStringLiteral("VAD skipped \u2014 short clip")
                           : QStringLiteral("VAD-trimmed")));
    return output;
}

}  // namespace pralo
