#pragma once

#include <QString>

namespace pralo {

// Makes a smaller copy of an audio chunk for upload: 16 kHz mono 16-bit PCM,
// and for clips of 3 s or more with the leading and trailing stretches without
// speech cut away. Returns the new file's path, or `path` itself whenever
// anything fails or nothing would be gained; never fails the caller. The new
// file lives in the private temporary audio folder; the caller deletes it.
QString preprocessAudio(const QString& path);

}  // namespace pralo
