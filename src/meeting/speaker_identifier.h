#pragma once

#include <optional>
#include <span>
#include <vector>

#include "meeting/meeting_types.h"

namespace pralo {

// The voice of one chunk as speaker identification compares it: pitch and
// spectral-centroid medians (Hz) and the 13 log band energies.
struct ChunkVoice {
    double pitch = 0;
    double centroid = 0;
    std::vector<float> bands;
};

// Tells the speakers of a meeting apart by their voices: keeps one running
// profile per speaker heard so far and gives each chunk the closest speaker
// under a fixed distance, or a new one with the next number. No enrolment, no
// model: numbering starts again with every meeting.
//
// The profiles are used on one thread (the meeting controller's); describing a
// chunk's voice is a pure function that may run anywhere.
class SpeakerIdentifier {
public:
    // The running voice description of one speaker.
    struct SpeakerProfile {
        Speaker speaker;
        double pitchMedian = 0;
        double centroidMedian = 0;
        std::vector<float> mfccProfile;  // 13 log band energies
    };

    static constexpr double pitchWeight = 0.5;
    static constexpr double centroidWeight = 0.25;
    static constexpr double mfccWeight = 0.25;
    static constexpr double pitchRange = 200.0;
    static constexpr double centroidRange = 2000.0;
    static constexpr double matchThreshold = 0.5;
    static constexpr int bandCount = 13;

    // The speaker of a chunk of mono samples; may add a profile.
    Speaker identify(std::span<const float> samples, double sampleRate);
    // The same, for a voice described beforehand (none: no voiced frames).
    Speaker identify(const std::optional<ChunkVoice>& voice);
    // The closest profile under the threshold, nudged towards the chunk; else
    // a new speaker.
    Speaker matchSpeaker(const std::vector<float>& bands, double pitch, double centroid);
    // The next speaker and its profile.
    Speaker addSpeaker(const std::vector<float>& bands, double pitch, double centroid);

    // Forgets every speaker (a new meeting).
    void reset() { speakerProfiles_.clear(); }
    const std::vector<SpeakerProfile>& speakerProfiles() const { return speakerProfiles_; }

    // Pitch, centroid and bands of a chunk; none when it has too few voiced
    // frames. Any thread.
    static std::optional<ChunkVoice> describe(std::span<const float> samples, double sampleRate);
    // Mean log power in 13 bands over the chunk's loud 1024-sample frames.
    static std::vector<float> spectralBandProfile(std::span<const float> samples,
                                                  double sampleRate);
    // The weighted distance between a chunk and a profile.
    static double distance(const SpeakerProfile& profile, const std::vector<float>& bands,
                           double pitch, double centroid);

private:
    std::vector<SpeakerProfile> speakerProfiles_;
};

}  // namespace pralo
