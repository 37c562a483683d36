#pragma once

#include <span>
#include <vector>

#include <QCoro/QCoroTask>
#include <QString>

#include "speech/voice_profile.h"

namespace pralo {

// One analysis window of a recording and how much it sounds like the user.
struct ScoredWindow {
    qsizetype start = 0;
    qsizetype length = 0;
    double score = 0;
};

namespace VoiceIsolation {
constexpr qsizetype kWindowLength = 6400;  // 0.4 s
constexpr qsizetype kWindowHop = 3200;     // 0.2 s
constexpr double kKeepThreshold = 0.45;
constexpr int kRampLength = 160;
constexpr float kDropLevel = 0.01f;
constexpr qsizetype kGapSamples = 800;  // 50 ms of silence after each kept stretch
}  // namespace VoiceIsolation

// Keeps only the stretches of a 16 kHz mono chunk that sound like the stored
// voice profile. Returns the path of a new float WAV in the temporary audio
// folder (the caller owns it), or `inputPath` itself when isolation is off
// (`enabled`, the voiceIsolation setting read by the caller), there is no valid
// profile, the audio cannot be read or is shorter than one window, no window or
// every window matches, or the output cannot be written. Never changes the input
// file. Synchronous and CPU-heavy: run it off the main thread.
QString isolateVoice(const QString& inputPath, bool enabled);
// The same on a worker thread, awaited without blocking the main thread.
QCoro::Task<QString> isolateVoiceInBackground(QString inputPath, bool enabled);

// The score windows of `samples` against `profile`, in order.
std::vector<ScoredWindow> scoreWindows(std::span<const float> samples,
                                       const VoiceProfileData& profile);
// 0 .. 1: how well one window's features match the profile.
double scoreWindow(const VoiceFeatures& window, const VoiceProfileData& profile);
// The output samples: kept windows (score >= threshold) with faded edges, each
// kept stretch followed by a short silence unless it runs to the end.
std::vector<float> buildIsolatedAudio(std::span<const float> samples,
                                      std::span<const ScoredWindow> windows);
// Fades the edges of the kept (non-zero) stretches of `mask` in place.
void applyEdgeRamps(std::vector<float>& mask, int rampLength);
// Writes the output file (float32 mono 16 kHz); false (and no file) on failure.
bool writeFilteredAudio(std::span<const float> samples, const QString& path);

}  // namespace pralo
