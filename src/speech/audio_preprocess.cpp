#include "speech/audio_preprocess.h"

#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include <QUuid>

#include "core/log.h"
#include "core/paths.h"
#include "speech/wav_file.h"

namespace pralo {

namespace {

constexpr double kTargetRate = 16000;
constexpr size_t kFrame = 320;  // 20 ms
constexpr size_t kMargin = 15;  // frames kept around the speech
constexpr double kShortestTrimmed = 3.0;
constexpr float kMinThreshold = 0.003f;

void failure(const QString& description) {
    log(QStringLiteral("[Pralo] Preprocess failed (%1) \u2014 using original audio")
            .arg(description));
}

}  // namespace

QString preprocessAudio(const QString& path) {
    QString error;
    std::optional<WavFile::Audio> audio = WavFile::read(path, &error);
    if (!audio) {
        failure(error);
        return path;
    }
    const size_t frames = audio->frames();
    if (frames == 0 || audio->channels <= 0 || !(audio->sampleRate > 0)) return path;

    // Down-mix by averaging the channels.
    std::vector<float> mono(frames);
    const size_t channels = size_t(audio->channels);
    if (channels == 1) {
        mono = std::move(audio->samples);
    } else {
        for (size_t f = 0; f < frames; ++f) {
            float sum = 0;
            for (size_t c = 0; c < channels; ++c) sum += audio->samples[f * channels + c];
            mono[f] = sum / float(channels);
        }
    }

    std::vector<float> converted;
    if (audio->sampleRate == kTargetRate) {
        converted = std::move(mono);
    } else {
        const auto capacity =
            static_cast<uint32_t>(kTargetRate / audio->sampleRate * double(frames) + 1024);
        converted.resize(capacity);
        size_t done = 0;
        const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
        const soxr_error_t err =
            soxr_oneshot(audio->sampleRate, kTargetRate, 1, mono.data(), frames, nullptr,
                         converted.data(), converted.size(), &done, nullptr, &quality, nullptr);
        if (err) return path;
        converted.resize(done);
    }
    const size_t n = converted.size();
    if (n == 0) return path;

    size_t from = 0;
    size_t to = n;
    const bool shortClip = double(n) / kTargetRate < kShortestTrimmed;
    if (!shortClip) {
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
        const float noiseFloor = sorted[count / 4];
        const float threshold = std::max(noiseFloor * 2, kMinThreshold);
        size_t first = count;
        for (size_t i = 0; i < count; ++i) {
            if (energy[i] > threshold) {
                first = i;
                break;
            }
        }
        if (first == count) return path;
        size_t last = first;
        for (size_t i = count; i-- > first;) {
            if (energy[i] > threshold) {
                last = i;
                break;
            }
        }
        from = first >= kMargin ? (first - kMargin) * kFrame : 0;
        to = std::min(n, (last + kMargin + 1) * kFrame);
        if (to <= from) return path;
    }

    const QString output = Paths::tempAudioDir() + QStringLiteral("/pralo_pre_") +
                           QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() +
                           QStringLiteral(".wav");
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
