/*
 * Assigns each audio chunk of a meeting to a speaker. It compares a small voice description
 * (median pitch, spectral centroid and a log band-power profile) with the profiles of the speakers
 * heard so far. describe builds the description, and identify passes it to matchSpeaker, which
 * picks the nearest profile and blends the chunk into it. When no profile is closer than
 * matchThreshold, addSpeaker opens a new numbered speaker. speakerProfiles_ is in creation order
 * and each profile's index equals its speaker's id, so the same chunks fed in another order can
 * get other ids.
 */
#include "meeting/speaker_identifier.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "speech/fft.h"
#include "speech/voice_profile.h"

namespace pralo {

namespace {

// Used only when the first chunk of a meeting has no voiced frames.
constexpr double kDefaultPitch = 150.0;
// With the default pitch, these describe the first speaker when that speaker is made from a
// voiceless chunk.
constexpr double kDefaultCentroid = 1500.0;

// How far a matched profile moves towards each new chunk.
constexpr double kKeep = 0.7;
// The two weights add up to 1, so each match moves the profile a share of the way towards the
// chunk. For example, a pitch of 150 and a chunk at 200 give 0.7·150 + 0.3·200 = 165.
constexpr double kTake = 0.3;

constexpr int kFrame = 1024;
// Half a frame, so consecutive frames overlap by half.
constexpr size_t kHop = 512;
// Bin 511, the last bin below Nyquist for a 1024-point frame.
constexpr int kLastBin = kFrame / 2 - 1;
// RMS below this marks a frame as too quiet to measure.
constexpr float kLoudFrame = 0.01f;
constexpr float kPowerFloor = 1e-10f;
constexpr float kLogFloor = -23.02585f;  // ln(1e-10)
// Divides the RMS of the log band differences before it is weighted.
constexpr double kBandTermScale = 5.0;

// Band edges in hertz; band b spans edges b to b+1.
constexpr double kBandEdges[SpeakerIdentifier::bandCount + 1] = {
    0, 100, 200, 350, 530, 750, 1000, 1400, 1850, 2400, 3100, 4000, 5200, 6800};

// All zeros, not kLogFloor, when a chunk yields no usable spectrum.
std::vector<float> silentBands() {
    return std::vector<float>(SpeakerIdentifier::bandCount, 0.0f);
}

}  // namespace

Speaker SpeakerIdentifier::identify(std::span<const float> samples, double sampleRate) {
    return identify(describe(samples, sampleRate));
}

// describe gives none when a chunk has fewer than two pitch values. With no speaker yet, speaker 0
// is created from silent bands and the default pitch and centroid.
Speaker SpeakerIdentifier::identify(const std::optional<ChunkVoice>& voice) {
    if (voice) return matchSpeaker(voice->bands, voice->pitch, voice->centroid);
    // Too little voice to tell: the speaker who appeared last, or the first one.
    if (!speakerProfiles_.empty()) return speakerProfiles_.back().speaker;
    return addSpeaker(silentBands(), kDefaultPitch, kDefaultCentroid);
}

// Weighted sum of the absolute pitch and centroid differences, each divided by its range member,
// plus the band term. For example, bands that differ by 2.5 everywhere give an RMS of 2.5 and a
// band term of 0.5. When the lengths differ or are zero, the band term is 0 and only pitch and
// centroid count.
double SpeakerIdentifier::distance(const SpeakerProfile& profile, const std::vector<float>& bands,
                                   double pitch, double centroid) {
    double bandTerm = 0;
    const size_t n = bands.size();
    if (n != 0 && n == profile.mfccProfile.size()) {
        float sum = 0;
        for (size_t k = 0; k < n; ++k) {
            const float d = bands[k] - profile.mfccProfile[k];
            sum += d * d;
        }
        bandTerm = double(std::sqrt(sum / float(n))) / kBandTermScale;
    }
    return pitchWeight * std::abs(pitch - profile.pitchMedian) / pitchRange +
           centroidWeight * std::abs(centroid - profile.centroidMedian) / centroidRange +
           mfccWeight * bandTerm;
}

Speaker SpeakerIdentifier::matchSpeaker(const std::vector<float>& bands, double pitch,
                                        double centroid) {
    std::optional<size_t> best;
    double bestDistance = std::numeric_limits<double>::infinity();
    for (size_t i = 0; i < speakerProfiles_.size(); ++i) {
        const double d = distance(speakerProfiles_[i], bands, pitch, centroid);
        // Strictly smaller: of equal distances the older speaker wins, and a
        // distance that is not a number never does.
        if (d < bestDistance) {
            bestDistance = d;
            best = i;
        }
    }
    // A new speaker is made for the very first chunk and whenever the nearest distance is not
    // below the threshold.
    if (!best || !(bestDistance < matchThreshold)) return addSpeaker(bands, pitch, centroid);

    // After its first match, a profile's "median" fields hold a running blend, not a median.
    SpeakerProfile& profile = speakerProfiles_[*best];
    profile.pitchMedian = kKeep * profile.pitchMedian + kTake * pitch;
    profile.centroidMedian = kKeep * profile.centroidMedian + kTake * centroid;
    // Only the bands both vectors have are blended; any extra stored bands stay as they were.
    const size_t shared = std::min(profile.mfccProfile.size(), bands.size());
    for (size_t k = 0; k < shared; ++k) {
        profile.mfccProfile[k] =
            float(kKeep * double(profile.mfccProfile[k]) + kTake * double(bands[k]));
    }
    return profile.speaker;
}

Speaker SpeakerIdentifier::addSpeaker(const std::vector<float>& bands, double pitch,
                                      double centroid) {
    // The id is the current count, so ids run 0, 1, 2, … without gaps.
    const Speaker speaker = Speaker::numbered(int(speakerProfiles_.size()));
    speakerProfiles_.push_back({speaker, pitch, centroid, bands});
    return speaker;
}

std::optional<ChunkVoice> SpeakerIdentifier::describe(std::span<const float> samples,
                                                      double sampleRate) {
    // The pitch and centroid medians of the voice features, without the
    // values speaker identification does not use.
    std::vector<double> pitches = VoiceProfileData::extractPitches(samples);
    // Fewer than two voiced pitch values is too little voice to describe.
    if (pitches.size() < 2) return std::nullopt;
    // Sorted so that the 50th percentile is the median pitch.
    std::sort(pitches.begin(), pitches.end());
    ChunkVoice voice;
    voice.pitch = VoiceProfileData::percentile(std::span<const double>(pitches), 50);
    voice.centroid = VoiceProfileData::spectralCentroid(samples).first;
    voice.bands = spectralBandProfile(samples, sampleRate);
    return voice;
}

std::vector<float> SpeakerIdentifier::spectralBandProfile(std::span<const float> samples,
                                                          double sampleRate) {
    // A chunk shorter than one frame gives the zero profile.
    if (samples.size() < size_t(kFrame)) return silentBands();
    PackedRealFFT fft(kFrame);
    if (!fft.isValid()) return silentBands();
    const std::vector<float> window = hammingWindow(kFrame);
    // For example, at 16000 Hz each bin is 15.625 Hz wide.
    const double binWidth = sampleRate / kFrame;

    // The bins each band averages; bin 0 (packed DC and Nyquist) is never used.
    struct Band {
        bool used = false;
        int lo = 0;
        int hi = 0;
    };
    Band bands[bandCount];
    // At 16000 Hz the 100–200 Hz band covers bins 6 to 12, and the first band starts at bin 1.
    // Neighbouring bands can share their edge bin.
    for (int b = 0; b < bandCount; ++b) {
        const int from = int(kBandEdges[b] / binWidth);
        int lo = std::max(from, 1);
        int hi = int(kBandEdges[b + 1] / binWidth);
        if (hi < kLastBin) {
            // A band of fewer than two bins is skipped. At 96000 Hz, for example, the 0–100 Hz
            // band gives lo = hi = 1.
            if (lo >= hi) continue;
        } else {
            // At 8000 Hz the 3100–4000 Hz band ends at bin 512 and is cut to 511, while the
            // 5200–6800 Hz band starts at bin 665 and is skipped.
            if (from >= kLastBin) continue;
            hi = kLastBin;
        }
        bands[b] = {true, lo, hi};
    }

    std::vector<float> frame(kFrame);
    std::vector<float> power(kFrame / 2 + 1);
    std::vector<float> sums(bandCount, 0.0f);
    size_t frames = 0;
    // Samples after the last whole frame are not used.
    for (size_t start = 0; start + kFrame <= samples.size(); start += kHop) {
        const auto raw = samples.subspan(start, kFrame);
        if (rootMeanSquare(raw) < kLoudFrame) continue;
        for (int i = 0; i < kFrame; ++i) frame[size_t(i)] = raw[size_t(i)] * window[size_t(i)];
        fft.power(frame, power);
        for (int b = 0; b < bandCount; ++b) {
            if (!bands[b].used) continue;
            float total = 0;
            for (int k = bands[b].lo; k <= bands[b].hi; ++k) total += power[size_t(k)];
            // Adds this frame's mean power per bin; the total is divided by the frame count
            // afterwards.
            sums[size_t(b)] += total / float(bands[b].hi - bands[b].lo + 1);
        }
        ++frames;
    }
    // No frame loud enough gives the zero profile.
    if (frames == 0) return silentBands();

    std::vector<float> profile(bandCount);
    for (int b = 0; b < bandCount; ++b) {
        const float mean = sums[size_t(b)] / float(frames);
        // Means at or below 1e-10 become ln(1e-10). Skipped bands have a sum of 0, so they always
        // get kLogFloor.
        profile[size_t(b)] = mean > kPowerFloor ? std::log(mean) : kLogFloor;
    }
    return profile;
}

}  // namespace pralo
