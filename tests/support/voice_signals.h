#pragma once

#include <cstdint>
#include <vector>

#include <QString>

// Synthetic audio and WAV fixtures for the speech and meeting tests.
namespace pralo::test {

constexpr int kRate = 16000;

std::vector<float> sine(double hz, size_t count, float amplitude = 0.5f);
std::vector<float> whiteNoise(size_t count, float amplitude, uint32_t seed = 1);
// A voiced sound: harmonics of `f0` (with a slight 5 Hz vibrato) up to 7 kHz,
// harmonic h weighted 1 / h^rolloff, scaled to the given peak.
std::vector<float> harmonicVoice(double f0, size_t count, double rolloff, float peak = 0.5f);
std::vector<float> concat(std::initializer_list<std::vector<float>> parts);

// Writes samples with libsndfile; `format` is a SF_FORMAT_* combination
// (default float WAV). Interleaves `channels` copies of each sample.
bool writeWav(const QString& path, const std::vector<float>& samples, int rate = kRate,
              int channels = 1, int format = 0);
// Reads a WAV back as float samples; empty on failure. `rate`/`channels`/`format`
// receive the file's properties when given.
std::vector<float> readWav(const QString& path, int* rate = nullptr, int* channels = nullptr,
                           int* format = nullptr);
// A 16-bit mono 16 kHz WAV of `seconds` of silence whose data is a hole in a
// sparse file, so that hours of audio cost no disk space or time to make.
bool writeSparseLongWav(const QString& path, int seconds);

// The whole log file of the current (temporary) home.
QString logText();

}  // namespace pralo::test
