#pragma once

// How much of a recording holds speech, to tell whether every word the
// microphone heard was kept: the file's length, and where its speech begins
// and ends (the first and the last 20 ms frame louder than a twentieth of its
// loudest one: a word's last consonant sits near a tenth, and resampling moves
// it to either side of that).
#include <algorithm>
#include <cmath>
#include <optional>

#include <QByteArray>
#include <QFile>
#include <QString>

#include "speech/wav_file.h"

namespace pralo::test {

struct SpokenAudio {
    double length = 0;       // seconds
    double speechStart = 0;  // seconds from the start
    double speechEnd = 0;
    double speech() const { return speechEnd - speechStart; }
};

inline std::optional<SpokenAudio> spokenAudio(const QString& path) {
    QString error;
    const std::optional<WavFile::Audio> audio = WavFile::read(path, &error);
    if (!audio || audio->channels < 1 || audio->sampleRate <= 0) return std::nullopt;
    const size_t frame = size_t(audio->sampleRate * 0.02);
    const size_t frames = audio->frames();
    std::vector<double> levels;
    for (size_t start = 0; start + frame <= frames; start += frame) {
        double sum = 0;
        for (size_t i = start; i < start + frame; ++i) {
            const float sample = audio->samples[i * size_t(audio->channels)];
            sum += double(sample) * sample;
        }
        levels.push_back(std::sqrt(sum / double(frame)));
    }
    SpokenAudio spoken;
    spoken.length = double(frames) / audio->sampleRate;
    if (levels.empty()) return spoken;
    const double loudest = *std::max_element(levels.begin(), levels.end());
    if (loudest <= 0) return spoken;
    const auto loud = [&](double level) { return level > loudest / 20; };
    const auto first = std::find_if(levels.begin(), levels.end(), loud);
    const auto last = std::find_if(levels.rbegin(), levels.rend(), loud);
    spoken.speechStart = double(first - levels.begin()) * 0.02;
    spoken.speechEnd = double(levels.rend() - last) * 0.02;
    return spoken;
}

// `speech` (a mono file) again at `padded`, after `seconds` of silence. The
// virtual microphone (a null sink's monitor) loses about the first tenth of a
// second of each playback; a speaker draws breath before the first word, and
// the silence takes that loss instead of the speech.
inline bool withLeadIn(const QString& speech, const QString& padded, double seconds = 0.3) {
    const std::optional<WavFile::Audio> audio = WavFile::read(speech);
    if (!audio || audio->channels != 1 || audio->sampleRate <= 0) return false;
    std::vector<float> samples(size_t(audio->sampleRate * seconds), 0.0f);
    samples.insert(samples.end(), audio->samples.begin(), audio->samples.end());
    return WavFile::writeFloat(padded, samples.data(), samples.size(), audio->sampleRate);
}

// The same for audio bytes (an upload's WAV), through a file at `scratch`.
inline std::optional<SpokenAudio> spokenAudio(const QByteArray& wav, const QString& scratch) {
    QFile file(scratch);
    if (!file.open(QIODevice::WriteOnly) || file.write(wav) != wav.size()) return std::nullopt;
    file.close();
    return spokenAudio(scratch);
}

}  // namespace pralo::test
