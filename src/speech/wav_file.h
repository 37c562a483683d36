#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include <QString>

namespace pralo {

// Reading and writing of the WAV files that pass audio between capture,
// preprocessing, voice isolation and the meeting engine. New files are created
// with mode 0600.
namespace WavFile {

struct Audio {
    std::vector<float> samples;  // interleaved frames
    double sampleRate = 0;
    int channels = 0;
    size_t frames() const { return channels > 0 ? samples.size() / size_t(channels) : 0; }
};

// Reads a file block by block, as float samples in -1..1 (interleaved frames),
// for callers that should not hold the whole file in memory at once.
class Reader {
public:
    Reader() = default;
    ~Reader();
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    // On failure returns false and puts the reason in `error`.
    bool open(const QString& path, QString* error = nullptr);
    double sampleRate() const { return sampleRate_; }
    int channels() const { return channels_; }
    int64_t frames() const { return frames_; }
    // Reads up to `frames` frames; returns how many were read, 0 at the end,
    // -1 on a read error (with the reason).
    int64_t read(float* interleaved, int64_t frames, QString* error = nullptr);

private:
    void* file_ = nullptr;
    double sampleRate_ = 0;
    int channels_ = 0;
    int64_t frames_ = 0;
};

// Reads any file libsndfile understands, as float samples in -1..1. On failure
// returns none and puts the reason in `error`.
std::optional<Audio> read(const QString& path, QString* error = nullptr);

// Writes mono 32-bit float samples into a new file (mode 0600; an existing
// file is never overwritten, so nothing planted at the name is followed or
// clobbered). Returns false (with the reason) on failure and leaves no partial
// file behind.
bool writeFloat(const QString& path, const float* samples, size_t count, double sampleRate,
                QString* error = nullptr);

// Writes mono 16-bit PCM into a new file, like writeFloat; values beyond full
// scale are clipped, never wrapped.
bool writePcm16(const QString& path, const float* samples, size_t count, double sampleRate,
                QString* error = nullptr);

// Float sample to 16-bit: scaled by 32768 and clipped to the 16-bit range.
int16_t toPcm16(float sample);

// A file's size in bytes divided by 1024 (0 when it cannot be read).
qint64 sizeInKB(const QString& path);

}  // namespace WavFile
}  // namespace pralo
