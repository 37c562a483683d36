/*
 * Derives the voice profile that audio is compared against, stores it as JSON and reads it back.
 * createProfile loads a 16 kHz mono WAV with loadAudioSamples. It takes pitch from normalised
 * autocorrelation, loudness from frame RMS, and the spectral centroid and mean MFCCs from loud
 * frames. It saves the summary through toJson and an atomic write. loadProfile reads the file back
 * under a size cap, and fromJson refuses any missing, mistyped or non-finite field.
 * extractFeatures runs the same helpers on one short window. The percentile overloads expect
 * sorted input, and every caller sorts first.
 */
#include "speech/voice_profile.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <complex>
#include <cstring>
#include <limits>
#include <new>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include "core/atomic_file.h"
#include "core/log.h"
#include "core/paths.h"
#include "speech/fft.h"
#include "speech/wav_file.h"

namespace pralo {

namespace {

// Log lines and fixed values.
const QString kAccent = QStringLiteral("American English");
const QString kMale = QStringLiteral("male");
const QString kFemale = QStringLiteral("female");

// A valid profile is a few hundred bytes; anything far larger is not one.
constexpr qint64 kMaxProfileBytes = 64 * 1024;

constexpr double kPi = 3.14159265358979323846;

// Pitch and loudness frames: 100 ms, hop 50 ms.
constexpr size_t kPitchFrame = 1600;
constexpr size_t kPitchHop = 800;
// Pitch, centroid and MFCC frames need an RMS of at least kVoicedRms. Loudness frames count from
// the lower kLoudRms, so the energy statistics include quieter frames.
constexpr float kVoicedRms = 0.01f;
constexpr float kLoudRms = 0.005f;
constexpr int kMinLag = 32;   // 500 Hz
constexpr int kMaxLag = 266;  // about 60 Hz
// The highest normalised autocorrelation must reach this for a frame to yield a pitch; weaker
// peaks count as unpitched.
constexpr float kMinPeak = 0.3f;

// Spectral centroid frames.
constexpr int kCentroidFft = 1024;
constexpr size_t kCentroidHop = 512;

// Cepstrum frames and filterbank.
constexpr int kMfccFft = 512;
constexpr size_t kMfccHop = 256;
constexpr int kMelFilters = 26;
// Keeps the log finite for a filter with no energy; log(1e-10) is about -23.
constexpr float kMelFloor = 1e-10f;

// A median pitch below 160 Hz counts as male. Confidence grows with the distance from 160 Hz and
// reaches 1 at 60 Hz away, so a 130 Hz median gives male with confidence 0.5.
constexpr double kGenderSplitHz = 160.0;
constexpr double kGenderSpanHz = 60.0;

constexpr size_t kMinProfileSamples = 48000;  // 3 s
constexpr size_t kMinProfilePitches = 5;

// Sums in double so rounding stays small over 1600 samples; extractPitches passes only full
// frames.
float meanOf(std::span<const float> frame) {
    double sum = 0;
    for (float s : frame) sum += s;
    return static_cast<float>(sum / static_cast<double>(frame.size()));
}

// Four lanes of single precision: with GCC/Clang vector extensions the lag loop
// below is vectorised in every build type, while each lag still sums its
// products in plain sample order.
using Float4 = float __attribute__((vector_size(16)));

// memcpy loads four floats from any offset without needing 16-byte alignment.
inline Float4 load4(const float* p) {
    Float4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Lags computed per block: 4 vectors of 4 lags kept in registers.
constexpr int kLagBlock = 16;
// The 235 lags from 32 to 266 are rounded up to whole blocks, giving 240. Lags 267 to 271 are
// therefore computed too, and extractPitches ignores them.
constexpr int kLagSpan = ((kMaxLag - kMinLag + 1 + kLagBlock - 1) / kLagBlock) * kLagBlock;

// r[k - kMinLag] = sum over n of x[n] * x[n + k] for k = kMinLag .. kMinLag + kLagSpan - 1.
// `x` holds the frame followed by at least kMinLag + kLagSpan zeros, so products
// reaching past the frame are zero, as for an autocorrelation of the frame alone.
void autocorrelate(const std::vector<float>& x, size_t frameLength, float* r) {
    // For each sample n, one pass adds x[n] times the samples at 16 consecutive lags into four
    // vector accumulators. The furthest read is x[frameLength - 1 + kMinLag + kLagSpan - 1], which
    // is why the zero tail must be that long.
    for (int block = 0; block < kLagSpan; block += kLagBlock) {
        Float4 a0 = {}, a1 = {}, a2 = {}, a3 = {};
        const float* base = x.data() + kMinLag + block;
        for (size_t n = 0; n < frameLength; ++n) {
            const float xn = x[n];
            const float* p = base + n;
            a0 += xn * load4(p);
            a1 += xn * load4(p + 4);
            a2 += xn * load4(p + 8);
            a3 += xn * load4(p + 12);
        }
        std::memcpy(r + block, &a0, sizeof a0);
        std::memcpy(r + block + 4, &a1, sizeof a1);
        std::memcpy(r + block + 8, &a2, sizeof a2);
        std::memcpy(r + block + 12, &a3, sizeof a3);
    }
}

// The value a float prints as (shortest round-trip form), as a double, so the
// file says 0.1 rather than 0.10000000149011612 and still reads back exactly.
double shortestDouble(float value) {
    // If parsing fails, the float's exact double value is kept. For example, 0.1f prints as 0.1
    // and becomes the double 0.1.
    char buf[64];
    const auto printed = std::to_chars(buf, buf + sizeof buf, value);
    double result = value;
    std::from_chars(buf, printed.ptr, result);
    return result;
}

bool allFinite(std::initializer_list<double> values) {
    return std::all_of(values.begin(), values.end(), [](double v) { return std::isfinite(v); });
}

std::optional<QString> readString(const QJsonObject& o, const char* key) {
    const QJsonValue v = o.value(QLatin1String(key));
    if (!v.isString()) return std::nullopt;
    return v.toString();
}

std::optional<double> readDouble(const QJsonObject& o, const char* key) {
    const QJsonValue v = o.value(QLatin1String(key));
    if (!v.isDouble()) return std::nullopt;
    const double d = v.toDouble();
    if (!std::isfinite(d)) return std::nullopt;
    return d;
}

// A magnitude beyond the largest float is refused, so the cast cannot turn a value such as 1e39
// into infinity.
std::optional<float> readFloat(const QJsonObject& o, const char* key) {
    const auto d = readDouble(o, key);
    if (!d || std::fabs(*d) > std::numeric_limits<float>::max()) return std::nullopt;
    return static_cast<float>(*d);
}

}  // namespace

QString VoiceProfileData::profilePath() {
    return Paths::voiceProfileFile();
}

// ---------------------------------------------------------------------------
// File

std::optional<QByteArray> VoiceProfileData::toJson() const {
    // JSON has no NaN or infinity, so any non-finite scalar or MFCC coefficient makes the whole
    // serialisation fail. The energies pass through shortestDouble because they are floats.
    if (!allFinite({genderConfidence, pitchMedian, pitchP10, pitchP90, energyMedian, energyP25,
                    energyP75, centroidMedian, centroidStd})) {
        return std::nullopt;
    }
    QJsonObject o;
    o.insert(QStringLiteral("gender"), gender);
    o.insert(QStringLiteral("genderConfidence"), genderConfidence);
    o.insert(QStringLiteral("pitchMedian"), pitchMedian);
    o.insert(QStringLiteral("pitchP10"), pitchP10);
    o.insert(QStringLiteral("pitchP90"), pitchP90);
    o.insert(QStringLiteral("energyMedian"), shortestDouble(energyMedian));
    o.insert(QStringLiteral("energyP25"), shortestDouble(energyP25));
    o.insert(QStringLiteral("energyP75"), shortestDouble(energyP75));
    o.insert(QStringLiteral("centroidMedian"), centroidMedian);
    o.insert(QStringLiteral("centroidStd"), centroidStd);
    o.insert(QStringLiteral("accent"), accent);
    if (mfccMean) {
        QJsonArray coefficients;
        for (double c : *mfccMean) {
            if (!std::isfinite(c)) return std::nullopt;
            coefficients.append(c);
        }
        o.insert(QStringLiteral("mfccMean"), coefficients);
    }
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

// Every scalar field is required, with the right type and a finite value; extra keys are ignored.
// mfccMean is optional: absent or null leaves it unset. Anything else must be an array of exactly
// kMfccCount finite numbers, or the whole profile is refused.
std::optional<VoiceProfileData> VoiceProfileData::fromJson(const QByteArray& json) {
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    // Malformed JSON or a top-level array gives none.
    if (error.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
    const QJsonObject o = doc.object();

    VoiceProfileData p;
    const auto gender = readString(o, "gender");
    const auto genderConfidence = readDouble(o, "genderConfidence");
    const auto pitchMedian = readDouble(o, "pitchMedian");
    const auto pitchP10 = readDouble(o, "pitchP10");
    const auto pitchP90 = readDouble(o, "pitchP90");
    const auto energyMedian = readFloat(o, "energyMedian");
    const auto energyP25 = readFloat(o, "energyP25");
    const auto energyP75 = readFloat(o, "energyP75");
    const auto centroidMedian = readDouble(o, "centroidMedian");
    const auto centroidStd = readDouble(o, "centroidStd");
    const auto accent = readString(o, "accent");
    if (!gender || !genderConfidence || !pitchMedian || !pitchP10 || !pitchP90 || !energyMedian ||
        !energyP25 || !energyP75 || !centroidMedian || !centroidStd || !accent) {
        return std::nullopt;
    }
    p.gender = *gender;
    p.genderConfidence = *genderConfidence;
    p.pitchMedian = *pitchMedian;
    p.pitchP10 = *pitchP10;
    p.pitchP90 = *pitchP90;
    p.energyMedian = *energyMedian;
    p.energyP25 = *energyP25;
    p.energyP75 = *energyP75;
    p.centroidMedian = *centroidMedian;
    p.centroidStd = *centroidStd;
    p.accent = *accent;

    const QJsonValue mfcc = o.value(QLatin1String("mfccMean"));
    if (!mfcc.isUndefined() && !mfcc.isNull()) {
        if (!mfcc.isArray()) return std::nullopt;
        const QJsonArray array = mfcc.toArray();
        if (array.size() != kMfccCount) return std::nullopt;
        std::vector<double> coefficients;
        coefficients.reserve(kMfccCount);
        for (const QJsonValue& v : array) {
            if (!v.isDouble() || !std::isfinite(v.toDouble())) return std::nullopt;
            coefficients.push_back(v.toDouble());
        }
        p.mfccMean = std::move(coefficients);
    }
    return p;
}

// Reads the file under the kMaxProfileBytes limit and parses it; when the read yields nothing,
// there is no profile.
std::optional<VoiceProfileData> VoiceProfileData::loadProfile() {
    const auto data =
        readFileLimited(profilePath(), kMaxProfileBytes, DataFileReader::Owner::ThisUser);
    if (!data) return std::nullopt;
    return fromJson(*data);
}

// A non-finite value fails before anything is written. The file gets mode 0600, which gives the
// owner read and write access only.
bool VoiceProfileData::save(const VoiceProfileData& profile) {
    Paths::ensureDataDir();  // a failure shows up as a failed write below
    const auto json = profile.toJson();
    if (!json) return false;
    return writeFileAtomically(profilePath(), *json, 0600);
}

// Needs at least 3 s of audio and five pitched frames before any statistics are taken. The gender
// comes from the unsorted pitches, since estimateGender sorts its own copy. The pitches and
// energies are then sorted for their percentiles. A profile that cannot be saved is not returned.
std::optional<VoiceProfileData> VoiceProfileData::createProfile(const QString& audioPath) {
    std::optional<std::vector<float>> samples;
    try {
        samples = loadAudioSamples(audioPath);
    } catch (const std::bad_alloc&) {
        samples.reset();
    }
    if (!samples) {
        log(QStringLiteral("[Pralo] ERROR: Voice profile: failed to load audio"));
        return std::nullopt;
    }
    if (samples->size() < kMinProfileSamples) {
        log(QStringLiteral("[Pralo] Voice profile: audio too short (<3s)"));
        return std::nullopt;
    }
    std::vector<double> pitches = extractPitches(*samples);
    if (pitches.size() < kMinProfilePitches) {
        log(QStringLiteral("[Pralo] ") +
            QStringLiteral("Voice profile: not enough voiced frames (") +
            QString::number(pitches.size()) + QStringLiteral(")"));
        return std::nullopt;
    }

    VoiceProfileData p;
    std::tie(p.gender, p.genderConfidence) = estimateGender(pitches);
    std::sort(pitches.begin(), pitches.end());
    p.pitchMedian = percentile(std::span<const double>(pitches), 50);
    p.pitchP10 = percentile(std::span<const double>(pitches), 10);
    p.pitchP90 = percentile(std::span<const double>(pitches), 90);
    std::vector<float> energies = extractEnergies(*samples);
    std::sort(energies.begin(), energies.end());
    p.energyMedian = percentile(std::span<const float>(energies), 50);
    p.energyP25 = percentile(std::span<const float>(energies), 25);
    p.energyP75 = percentile(std::span<const float>(energies), 75);
    std::tie(p.centroidMedian, p.centroidStd) = spectralCentroid(*samples);
    p.mfccMean = computeMFCC(*samples);
    p.accent = kAccent;

    if (!save(p)) {
        log(QStringLiteral("[Pralo] ERROR: Voice profile: failed to save the profile"));
        return std::nullopt;
    }
    // The pitch is truncated for the log, so 123.9 Hz shows as 123Hz.
    log(QStringLiteral("[Pralo] ") + QStringLiteral("Voice profile created: ") + p.gender +
        QStringLiteral(" (conf=") + QString::number(p.genderConfidence, 'f', 2) +
        QStringLiteral("), pitch=") + QString::number(static_cast<long long>(p.pitchMedian)) +
        QStringLiteral("Hz"));
    return p;
}

// ---------------------------------------------------------------------------
// Audio

std::optional<std::vector<float>> VoiceProfileData::loadAudioSamples(const QString& path) {
    // Only 16 kHz mono is accepted, up to kMaxAudioSeconds long. A read shorter than the header's
    // frame count is kept as far as it goes, but a single NaN or infinite sample refuses the whole
    // file.
    WavFile::Reader reader;
    if (!reader.open(path)) return std::nullopt;
    // Recordings come from our own recorder; anything else is refused, not converted.
    constexpr int64_t kMaxFrames = int64_t{kMaxAudioSeconds} * kSampleRate;
    if (reader.sampleRate() != kSampleRate || reader.channels() != 1) return std::nullopt;
    if (reader.frames() <= 0 || reader.frames() > kMaxFrames) return std::nullopt;

    // The buffer is sized from the header before reading, so a large file can throw std::bad_alloc
    // to the caller.
    std::vector<float> samples(static_cast<size_t>(reader.frames()));
    const int64_t read = reader.read(samples.data(), reader.frames());
    if (read <= 0) return std::nullopt;
    samples.resize(static_cast<size_t>(read));
    if (!std::all_of(samples.begin(), samples.end(), [](float s) { return std::isfinite(s); })) {
        return std::nullopt;
    }
    return samples;
}

// ---------------------------------------------------------------------------
// Features

std::vector<double> VoiceProfileData::extractPitches(std::span<const float> samples) {
    // Each loud 100 ms frame, stepped by 50 ms, has its mean removed and its autocorrelation
    // normalised by its energy r0. The lag with the highest value in 32..266 gives a pitch of
    // 16000 / lag; lag 128 gives 125 Hz. One second of audio gives 19 frames. On a tie the shorter
    // lag is kept, because only a strictly higher value replaces the best.
    std::vector<double> pitches;
    if (samples.size() < kPitchFrame) return pitches;

    // Each frame overwrites only the first kPitchFrame entries, so the zero tail stays zero for
    // every frame.
    std::vector<float> x(kPitchFrame + kMinLag + kLagSpan, 0.0f);
    std::array<float, kLagSpan> r{};
    for (size_t start = 0; start + kPitchFrame <= samples.size(); start += kPitchHop) {
        const auto frame = samples.subspan(start, kPitchFrame);
        if (rootMeanSquare(frame) < kVoicedRms) continue;
        const float mean = meanOf(frame);
        float r0 = 0;
        for (size_t i = 0; i < kPitchFrame; ++i) {
            x[i] = frame[i] - mean;
            r0 += x[i] * x[i];
        }
        // A frame with no energy left after removing its mean has nothing to normalise by.
        if (!(r0 > 0)) continue;
        autocorrelate(x, kPitchFrame, r.data());

        int bestLag = kMinLag;
        float best = r[0] / r0;
        for (int lag = kMinLag + 1; lag <= kMaxLag; ++lag) {
            const float value = r[static_cast<size_t>(lag - kMinLag)] / r0;
            if (value > best) {
                best = value;
                bestLag = lag;
            }
        }
        if (best >= kMinPeak) pitches.push_back(static_cast<double>(kSampleRate) / bestLag);
    }
    return pitches;
}

// Uses the same frames as extractPitches and keeps, unsorted, each frame RMS at or above kLoudRms.
std::vector<float> VoiceProfileData::extractEnergies(std::span<const float> samples) {
    std::vector<float> energies;
    if (samples.size() < kPitchFrame) return energies;
    for (size_t start = 0; start + kPitchFrame <= samples.size(); start += kPitchHop) {
        const float rms = rootMeanSquare(samples.subspan(start, kPitchFrame));
        if (rms >= kLoudRms) energies.push_back(rms);
    }
    return energies;
}

std::pair<QString, double> VoiceProfileData::estimateGender(std::span<const double> pitches) {
    std::vector<double> sorted(pitches.begin(), pitches.end());
    std::sort(sorted.begin(), sorted.end());
    const double median = percentile(std::span<const double>(sorted), 50);
    const bool male = median < kGenderSplitHz;
    const double distance = male ? kGenderSplitHz - median : median - kGenderSplitHz;
    return {male ? kMale : kFemale, std::min(distance / kGenderSpanHz, 1.0)};
}

// Uses Hamming-windowed 1024-sample frames stepped by 512, loud ones only. Bin k stands for k x
// 15.625 Hz, and each frame's centroid is its magnitude-weighted mean frequency. Returns the
// median centroid and the population standard deviation around the mean. Returns {0, 0} when the
// FFT cannot be set up or no frame is loud enough.
std::pair<double, double> VoiceProfileData::spectralCentroid(std::span<const float> samples) {
    PackedRealFFT fft(kCentroidFft);
    if (!fft.isValid()) return {0, 0};
    const size_t n = kCentroidFft;
    const size_t bins = n / 2 + 1;
    const std::vector<float> window = hammingWindow(kCentroidFft);
    std::vector<float> freqs(bins);
    for (size_t k = 0; k < bins; ++k) {
        freqs[k] = static_cast<float>(k) * (static_cast<float>(kSampleRate) / kCentroidFft);
    }

    std::vector<float> frame(n);
    std::vector<float> mags(bins);
    std::vector<double> centroids;
    for (size_t start = 0; start + n <= samples.size(); start += kCentroidHop) {
        const auto raw = samples.subspan(start, n);
        if (rootMeanSquare(raw) < kVoicedRms) continue;
        for (size_t i = 0; i < n; ++i) frame[i] = raw[i] * window[i];
        fft.magnitudes(frame, mags);
        float numerator = 0;
        float denominator = 0;
        for (size_t k = 0; k < bins; ++k) {
            numerator += freqs[k] * mags[k];
            denominator += mags[k];
        }
        if (denominator > 0) centroids.push_back(static_cast<double>(numerator / denominator));
    }
    if (centroids.empty()) return {0, 0};

    double mean = 0;
    for (double c : centroids) mean += c;
    mean /= static_cast<double>(centroids.size());
    double squares = 0;
    for (double c : centroids) squares += (c - mean) * (c - mean);
    const double stddev = std::sqrt(squares / static_cast<double>(centroids.size()));
    std::sort(centroids.begin(), centroids.end());
    return {percentile(std::span<const double>(centroids), 50), stddev};
}

// Builds triangular filters whose edges are evenly spaced on the mel scale from 0 to Nyquist and
// truncated to bin indices. For 26 filters, 512 points and 16 kHz, the top is about 2840 mel. The
// first edges then fall near 0, 68.5 and 143.7 Hz, which are bins 0, 2 and 4. So filter 0 weighs
// bins 1, 2 and 3 as 0.5, 1 and 0.5. When truncation makes two edges equal, that side's loop is
// empty, so nothing divides by zero.
std::vector<std::vector<float>> VoiceProfileData::melFilterbank(int filterCount, int fftLength,
                                                                double sampleRate) {
    if (filterCount <= 0 || fftLength < 2) return {};
    const int bins = fftLength / 2 + 1;
    const double nyquist = sampleRate / 2;
    const double melMax = 2595.0 * std::log10(1.0 + nyquist / 700.0);
    std::vector<int> points(static_cast<size_t>(filterCount + 2));
    for (int i = 0; i < filterCount + 2; ++i) {
        const double mel = i * melMax / (filterCount + 1);
        const double hz = 700.0 * (std::pow(10.0, mel / 2595.0) - 1.0);
        points[static_cast<size_t>(i)] = static_cast<int>(hz / nyquist * (fftLength / 2));
    }

    std::vector<std::vector<float>> filters(static_cast<size_t>(filterCount),
                                            std::vector<float>(static_cast<size_t>(bins), 0.0f));
    for (int m = 0; m < filterCount; ++m) {
        const int left = points[static_cast<size_t>(m)];
        const int centre = points[static_cast<size_t>(m + 1)];
        const int right = points[static_cast<size_t>(m + 2)];
        auto& row = filters[static_cast<size_t>(m)];
        for (int k = std::max(left, 0); k < centre && k < bins; ++k) {
            row[static_cast<size_t>(k)] =
                static_cast<float>(k - left) / static_cast<float>(centre - left);
        }
        for (int k = std::max(centre, 0); k < right && k < bins; ++k) {
            row[static_cast<size_t>(k)] =
                static_cast<float>(right - k) / static_cast<float>(right - centre);
        }
    }
    return filters;
}

// Works on each loud 512-sample Hamming frame, stepped by 256. It takes the power spectrum, the
// filter energies and their floored logs, then applies an unnormalised DCT-II to get kMfccCount
// coefficients. The coefficients are averaged over those frames. Returns none when the audio is
// shorter than one frame, the FFT cannot be set up or no frame is loud enough.
std::optional<std::vector<double>> VoiceProfileData::computeMFCC(std::span<const float> samples) {
    const size_t n = kMfccFft;
    if (samples.size() < n) return std::nullopt;
    const size_t bins = n / 2 + 1;
    const auto filters = melFilterbank(kMelFilters, kMfccFft, kSampleRate);
    const std::vector<float> window = hammingWindow(kMfccFft);
    PackedRealFFT fft(kMfccFft);
    if (!fft.isValid()) return std::nullopt;

    // Each filter is zero outside [first, last); summing only that range gives
    // the same single-precision sum, since the skipped products are all zero.
    std::vector<std::pair<size_t, size_t>> support(filters.size(), {0, 0});
    // Filter 0 from the example above has support [1, 4).
    for (size_t m = 0; m < filters.size(); ++m) {
        const auto& row = filters[m];
        size_t first = 0;
        while (first < bins && row[first] == 0.0f) ++first;
        size_t last = bins;
        while (last > first && row[last - 1] == 0.0f) --last;
        support[m] = {first, last};
    }
    // The cosine table is built once per call, not once per frame.
    std::array<std::array<double, kMelFilters>, kMfccCount> dct{};
    for (int j = 0; j < kMfccCount; ++j) {
        for (int m = 0; m < kMelFilters; ++m) {
            dct[static_cast<size_t>(j)][static_cast<size_t>(m)] =
                std::cos(kPi * j * (m + 0.5) / kMelFilters);
        }
    }

    std::vector<float> frame(n);
    std::vector<float> power(bins);
    std::array<float, kMelFilters> logEnergy{};
    std::vector<double> sums(kMfccCount, 0.0);
    size_t frames = 0;
    for (size_t start = 0; start + n <= samples.size(); start += kMfccHop) {
        const auto raw = samples.subspan(start, n);
        if (rootMeanSquare(raw) < kVoicedRms) continue;
        for (size_t i = 0; i < n; ++i) frame[i] = raw[i] * window[i];
        fft.power(frame, power);
        for (size_t m = 0; m < filters.size(); ++m) {
            float e = 0;
            for (size_t k = support[m].first; k < support[m].second; ++k) {
                e += power[k] * filters[m][k];
            }
            logEnergy[m] = std::log(std::max(e, kMelFloor));
        }
        for (size_t j = 0; j < kMfccCount; ++j) {
            double c = 0;
            for (size_t m = 0; m < kMelFilters; ++m) c += logEnergy[m] * dct[j][m];
            sums[j] += c;
        }
        ++frames;
    }
    if (frames == 0) return std::nullopt;
    for (double& s : sums) s /= static_cast<double>(frames);
    return sums;
}

// A 0.4 s window of 6400 samples gives at most 7 pitch frames, 11 centroid frames and 24 MFCC
// frames. Fewer than 2 pitched frames means no features. Only the centroid median is kept, and
// mfccMean is none when no 512-sample frame is loud.
std::optional<VoiceFeatures> VoiceProfileData::extractFeatures(std::span<const float> samples) {
    std::vector<double> pitches = extractPitches(samples);
    if (pitches.size() < 2) return std::nullopt;
    VoiceFeatures f;
    f.gender = estimateGender(pitches).first;
    std::sort(pitches.begin(), pitches.end());
    f.pitchMedian = percentile(std::span<const double>(pitches), 50);
    std::vector<float> energies = extractEnergies(samples);
    std::sort(energies.begin(), energies.end());
    f.energyMedian = energies.empty() ? 0.0f : percentile(std::span<const float>(energies), 50);
    f.centroidMedian = spectralCentroid(samples).first;
    f.mfccMean = computeMFCC(samples);
    return f;
}

// ---------------------------------------------------------------------------
// Helpers

double VoiceProfileData::percentile(std::span<const double> sorted, double p) {
    // Interpolates linearly between the closest ranks of sorted input, with p clamped to 0..100;
    // an empty input gives 0. Five values at p = 10 give position 0.4, so the result is 0.6 x the
    // first plus 0.4 x the second.
    if (sorted.empty()) return 0;
    const size_t n = sorted.size();
    const double position = static_cast<double>(n - 1) * std::clamp(p, 0.0, 100.0) / 100.0;
    const size_t lower = static_cast<size_t>(position);
    const size_t upper = std::min(n - 1, lower + 1);
    const double fraction = position - static_cast<double>(lower);
    return (1 - fraction) * sorted[lower] + fraction * sorted[upper];
}

float VoiceProfileData::percentile(std::span<const float> sorted, double p) {
    // Same rule as the double overload, with the weight in float.
    if (sorted.empty()) return 0;
    const size_t n = sorted.size();
    const double position = static_cast<double>(n - 1) * std::clamp(p, 0.0, 100.0) / 100.0;
    const size_t lower = static_cast<size_t>(position);
    const size_t upper = std::min(n - 1, lower + 1);
    const float fraction = static_cast<float>(position - static_cast<double>(lower));
    return (1 - fraction) * sorted[lower] + fraction * sorted[upper];
}

// Gives 0 for empty or unequal-length vectors, and when either vector is all zeros, instead of
// dividing by zero.
double VoiceProfileData::cosineSimilarity(std::span<const double> a, std::span<const double> b) {
    if (a.empty() || b.empty() || a.size() != b.size()) return 0;
    double dot = 0, normA = 0, normB = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        dot += a[i] * b[i];
        normA += a[i] * a[i];
        normB += b[i] * b[i];
    }
    const double denominator = std::sqrt(normA) * std::sqrt(normB);
    if (!(denominator > 0)) return 0;
    return dot / denominator;
}

}  // namespace pralo
