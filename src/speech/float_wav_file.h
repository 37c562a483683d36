#pragma once

#include <span>

#include <QString>

namespace pralo {

// Writes `samples` as a new WAV file of 32-bit float mono samples at
// `sampleRate` (the chunk-file format). The file is created with mode 0600 and
// must not exist yet. On any failure the partly written file is removed and
// `error` (when given) receives a description.
bool writeFloatWavFile(const QString& path, std::span<const float> samples, int sampleRate,
                       QString* error = nullptr);

}  // namespace pralo
