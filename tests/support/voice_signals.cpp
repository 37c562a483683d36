#include "support/voice_signals.h"

#include <fcntl.h>
#include <sndfile.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <random>

#include <QFile>
#include <QtEndian>

#include "core/paths.h"
#include "support/temp_home.h"

namespace pralo::test {

namespace {
constexpr double kPi = 3.14159265358979323846;
}

std::vector<float> sine(double hz, size_t count, float amplitude) {
    std::vector<float> out(count);
    for (size_t i = 0; i < count; ++i) {
        out[i] =
            amplitude * static_cast<float>(std::sin(2 * kPi * hz * static_cast<double>(i) / kRate));
    }
    return out;
}

std::vector<float> whiteNoise(size_t count, float amplitude, uint32_t seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> dist(-amplitude, amplitude);
    std::vector<float> out(count);
    for (float& s : out) s = dist(gen);
    return out;
}

std::vector<float> harmonicVoice(double f0, size_t count, double rolloff, float peak) {
    std::vector<double> raw(count);
    double phase = 0;
    double maxAbs = 0;
    for (size_t i = 0; i < count; ++i) {
        const double t = static_cast<double>(i) / kRate;
        const double f = f0 * (1 + 0.02 * std::sin(2 * kPi * 5 * t));
        phase += 2 * kPi * f / kRate;
        double v = 0;
        for (int h = 1; h * f0 < 7000; ++h) v += std::sin(h * phase) / std::pow(h, rolloff);
        raw[i] = v;
        maxAbs = std::max(maxAbs, std::fabs(v));
    }
    std::vector<float> out(count);
    for (size_t i = 0; i < count; ++i) out[i] = static_cast<float>(raw[i] / maxAbs * peak);
    return out;
}

std::vector<float> concat(std::initializer_list<std::vector<float>> parts) {
    std::vector<float> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

bool writeWav(const QString& path, const std::vector<float>& samples, int rate, int channels,
              int format) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format != 0 ? format : (SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    SNDFILE* f = sf_open(QFile::encodeName(path).constData(), SFM_WRITE, &info);
    if (f == nullptr) return false;
    std::vector<float> interleaved;
    interleaved.reserve(samples.size() * static_cast<size_t>(channels));
    for (float s : samples) interleaved.insert(interleaved.end(), static_cast<size_t>(channels), s);
    const auto frames = static_cast<sf_count_t>(samples.size());
    const bool ok = sf_writef_float(f, interleaved.data(), frames) == frames;
    return sf_close(f) == 0 && ok;
}

std::vector<float> readWav(const QString& path, int* rate, int* channels, int* format) {
    SF_INFO info{};
    SNDFILE* f = sf_open(QFile::encodeName(path).constData(), SFM_READ, &info);
    if (f == nullptr) return {};
    if (rate) *rate = info.samplerate;
    if (channels) *channels = info.channels;
    if (format) *format = info.format;
    std::vector<float> out(static_cast<size_t>(info.frames * info.channels));
    sf_readf_float(f, out.data(), info.frames);
    sf_close(f);
    return out;
}

bool writeSparseLongWav(const QString& path, int seconds) {
    const uint32_t dataBytes = static_cast<uint32_t>(seconds) * kRate * 2;
    auto le32 = [](uint32_t v) {
        const uint32_t le = qToLittleEndian(v);
        return QByteArray(reinterpret_cast<const char*>(&le), 4);
    };
    auto le16 = [](uint16_t v) {
        const uint16_t le = qToLittleEndian(v);
        return QByteArray(reinterpret_cast<const char*>(&le), 2);
    };
    QByteArray header = "RIFF" + le32(36 + dataBytes) + "WAVE" + "fmt " + le32(16) + le16(1) +
                        le16(1) + le32(kRate) + le32(kRate * 2) + le16(2) + le16(16) + "data" +
                        le32(dataBytes);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    if (f.write(header) != header.size()) return false;
    return f.resize(header.size() + static_cast<qint64>(dataBytes));
}

QString logText() {
    return QString::fromUtf8(readAll(Paths::logFile()));
}

}  // namespace pralo::test
