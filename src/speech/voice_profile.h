#pragma once

#include <optional>
#include <span>
#include <utility>
#include <vector>

#include <QByteArray>
#include <QString>

namespace pralo {

// The voice features of one stretch of 16 kHz audio, as voice isolation and the
// meeting engine's speaker identification compare them.
struct VoiceFeatures {
    QString gender;  // "male" or "female"
    double pitchMedian = 0;
    float energyMedian = 0;
    double centroidMedian = 0;
    std::optional<std::vector<double>> mfccMean;  // 13 coefficients c0 .. c12

    bool operator==(const VoiceFeatures&) const = default;
};

// The user's voice profile, kept in ~/.pralo/voice_profile.json, and the feature
// extractors it is built with. All audio is 16 kHz mono float in -1 .. 1. Every
// operation is a pure, synchronous function of its arguments (apart from the file
// and the log): callers run the heavy ones off the main thread.
struct VoiceProfileData {
    QString gender;
    double genderConfidence = 0;
    double pitchMedian = 0;
    double pitchP10 = 0;
    double pitchP90 = 0;
    float energyMedian = 0;
    float energyP25 = 0;
    float energyP75 = 0;
    double centroidMedian = 0;
    double centroidStd = 0;
    QString accent;
    std::optional<std::vector<double>> mfccMean;

    bool operator==(const VoiceProfileData&) const = default;

    static constexpr int kSampleRate = 16000;
    static constexpr int kMfccCount = 13;

    // ~/.pralo/voice_profile.json for the current home folder.
    static QString profilePath();

    // Compact JSON object whose keys are the field names; no `mfccMean` key when
    // the cepstrum is absent. No value when a number is not finite.
    std::optional<QByteArray> toJson() const;
    // Strict reading: every key but `mfccMean` present with its type, numbers
    // finite (and within single precision for the energies), `mfccMean` absent,
    // null or 13 numbers. Unknown keys are ignored. No value on any violation.
    static std::optional<VoiceProfileData> fromJson(const QByteArray& json);
    // Reads the profile file by the rules of fromJson; no value when it is
    // missing, unreadable, oversized or invalid.
    static std::optional<VoiceProfileData> loadProfile();

    // Builds the profile from a recording of the user, saves it and returns it.
    // No value when the audio cannot be read, is shorter than 3 s, has too few
    // voiced frames, or the profile could not be saved.
    static std::optional<VoiceProfileData> createProfile(const QString& audioPath);
    // Replaces the profile file atomically (mode 0600). False when the profile
    // cannot be encoded or written; the earlier file then stays.
    static bool save(const VoiceProfileData& profile);

    // The features of a stretch; no value with fewer than two pitch estimates.
    static std::optional<VoiceFeatures> extractFeatures(std::span<const float> samples);
    // A whole audio file as 16 kHz mono float samples. No value when the file
    // cannot be read, is not 16 kHz mono, is empty or longer than
    // kMaxAudioSeconds, or holds a sample that is not a finite number.
    static std::optional<std::vector<float>> loadAudioSamples(const QString& path);
    static constexpr int kMaxAudioSeconds = 3600;

    // Feature extractors.
    static std::vector<double> extractPitches(std::span<const float> samples);
    static std::vector<float> extractEnergies(std::span<const float> samples);
    // (gender, confidence) from pitch estimates in any order.
    static std::pair<QString, double> estimateGender(std::span<const double> pitches);
    // (median, population standard deviation) of the per-frame centroids, Hz.
    static std::pair<double, double> spectralCentroid(std::span<const float> samples);
    static std::optional<std::vector<double>> computeMFCC(std::span<const float> samples);
    // One row of fftLength / 2 + 1 weights per filter.
    static std::vector<std::vector<float>> melFilterbank(int filterCount, int fftLength,
                                                         double sampleRate);

    // Linear-interpolated percentile of values sorted ascending, p in percent;
    // 0 for an empty list.
    static double percentile(std::span<const double> sorted, double p);
    static float percentile(std::span<const float> sorted, double p);
    // 0 when a list is empty, the lengths differ or a norm is zero.
    static double cosineSimilarity(std::span<const double> a, std::span<const double> b);
};

}  // namespace pralo
