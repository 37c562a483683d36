#include "speech/wav_file.h"

#include <fcntl.h>
#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <functional>

#include <QFile>
#include <QFileInfo>

namespace pralo::WavFile {

namespace {

bool writeMono(const QString& path, int format, double sampleRate, QString* error,
               const std::function<sf_count_t(SNDFILE*)>& write, sf_count_t expected) {
    auto fail = [&](const QString& reason) {
        if (error) *error = reason;
        return false;
    };
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        return fail(QStringLiteral("The file \u201c%1\u201d couldn\u2019t be opened: %2")
                        .arg(QFileInfo(path).fileName(), QString::fromLocal8Bit(strerror(errno))));
    }
    SF_INFO info{};
    info.samplerate = int(std::lround(sampleRate));
    info.channels = 1;
    info.format = SF_FORMAT_WAV | format;
    // libsndfile closes the descriptor it is given when opening fails, whatever
    // it is told, so it gets a copy of its own and closes that; ours is closed
    // here, exactly once (a second close could hit a file that another thread
    // has opened under the same number meanwhile).
    const int sndfileFd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    SNDFILE* file = sndfileFd >= 0 ? sf_open_fd(sndfileFd, SFM_WRITE, &info, SF_TRUE) : nullptr;
    if (!file) {
        const QString reason = sndfileFd < 0 ? QString::fromLocal8Bit(strerror(errno))
                                             : QString::fromUtf8(sf_strerror(nullptr));
        ::close(fd);
        ::unlink(name.constData());
        return fail(reason);
    }
    const sf_count_t written = write(file);
    QString reason;
    if (written != expected) reason = QString::fromUtf8(sf_strerror(file));
    if (sf_close(file) != 0 && reason.isEmpty()) reason = QStringLiteral("closing the file failed");
    if (::close(fd) != 0 && reason.isEmpty()) {
        reason =
            QStringLiteral("closing the file failed: ") + QString::fromLocal8Bit(strerror(errno));
    }
    if (!reason.isEmpty()) {
        ::unlink(name.constData());
        return fail(reason);
    }
    return true;
}

}  // namespace

Reader::~Reader() {
    if (file_) sf_close(static_cast<SNDFILE*>(file_));
}

bool Reader::open(const QString& path, QString* error) {
    SF_INFO info{};
    SNDFILE* file = sf_open(QFile::encodeName(path).constData(), SFM_READ, &info);
    if (!file) {
        if (error) *error = QString::fromUtf8(sf_strerror(nullptr));
        return false;
    }
    if (file_) sf_close(static_cast<SNDFILE*>(file_));
    file_ = file;
    sampleRate_ = info.samplerate;
    channels_ = info.channels;
    frames_ = info.frames;
    return true;
}

int64_t Reader::read(float* interleaved, int64_t frames, QString* error) {
    if (!file_) return -1;
    auto* file = static_cast<SNDFILE*>(file_);
    const sf_count_t got = sf_readf_float(file, interleaved, frames);
    if (got < 0 || (got < frames && sf_error(file) != SF_ERR_NO_ERROR)) {
        if (error) *error = QString::fromUtf8(sf_strerror(file));
        return -1;
    }
    return got;
}

std::optional<Audio> read(const QString& path, QString* error) {
    SF_INFO info{};
    SNDFILE* file = sf_open(QFile::encodeName(path).constData(), SFM_READ, &info);
    if (!file) {
        if (error) *error = QString::fromUtf8(sf_strerror(nullptr));
        return std::nullopt;
    }
    Audio audio;
    audio.sampleRate = info.samplerate;
    audio.channels = info.channels;
    if (info.frames > 0 && info.channels > 0) {
        audio.samples.resize(size_t(info.frames) * size_t(info.channels));
        const sf_count_t got = sf_readf_float(file, audio.samples.data(), info.frames);
        if (got < 0 || (got < info.frames && sf_error(file) != SF_ERR_NO_ERROR)) {
            if (error) *error = QString::fromUtf8(sf_strerror(file));
            sf_close(file);
            return std::nullopt;
        }
        audio.samples.resize(size_t(got) * size_t(info.channels));
    }
    sf_close(file);
    return audio;
}

bool writeFloat(const QString& path, const float* samples, size_t count, double sampleRate,
                QString* error) {
    return writeMono(
        path, SF_FORMAT_FLOAT, sampleRate, error,
        [&](SNDFILE* f) { return sf_writef_float(f, samples, sf_count_t(count)); },
        sf_count_t(count));
}

int16_t toPcm16(float sample) {
    if (std::isnan(sample)) return 0;
    const float scaled = sample * 32768.0f;
    if (scaled <= -32768.0f) return -32768;
    if (scaled >= 32767.0f) return 32767;
    return int16_t(std::lrint(scaled));
}

bool writePcm16(const QString& path, const float* samples, size_t count, double sampleRate,
                QString* error) {
    return writeMono(
        path, SF_FORMAT_PCM_16, sampleRate, error,
        [&](SNDFILE* f) {
            // Converted in small blocks: no second copy of the whole clip.
            constexpr size_t kBlock = 8192;
            int16_t pcm[kBlock];
            sf_count_t written = 0;
            for (size_t at = 0; at < count; at += kBlock) {
                const size_t n = std::min(kBlock, count - at);
                for (size_t i = 0; i < n; ++i) pcm[i] = toPcm16(samples[at + i]);
                const sf_count_t w = sf_writef_short(f, pcm, sf_count_t(n));
                written += w;
                if (w != sf_count_t(n)) break;
            }
            return written;
        },
        sf_count_t(count));
}

qint64 sizeInKB(const QString& path) {
    QFileInfo info(path);
    if (!info.exists()) return 0;
    return info.size() / 1024;
}

}  // namespace pralo::WavFile
