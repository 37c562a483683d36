/*
 * Writes a mono 32-bit float WAV through libsndfile on a descriptor it opens itself, so the file
 * is created exclusively and with a fixed mode. After a successful open, every failure path
 * unlinks the file and passes the reason through fail. After closing, the file is reopened by name
 * and its frames, rate and channels are compared with what was asked, so true means the header on
 * disk agrees.
 */
#include "speech/float_wav_file.h"

#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <QFile>

namespace pralo {

bool writeFloatWavFile(const QString& path, std::span<const float> samples, int sampleRate,
                       QString* error) {
    auto fail = [error](const QString& why) {
        if (error != nullptr) *error = why;
        return false;
    };
    const QByteArray name = QFile::encodeName(path);
    // O_EXCL makes the open fail when the path already exists, so nothing is ever overwritten; the
    // 0600 here is reduced by the umask, which is why fchmod sets it again.
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return fail(QString::fromLocal8Bit(std::strerror(errno)));
    // Whatever happens from here on, a file that is not complete must not stay behind.
    auto removeAndFail = [&](const QString& why) {
        ::unlink(name.constData());
        return fail(why);
    };
    if (::fchmod(fd, 0600) != 0) {
        const QString why = QString::fromLocal8Bit(std::strerror(errno));
        ::close(fd);
        return removeAndFail(why);
    }

    SF_INFO info{};
    info.samplerate = sampleRate;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    // SF_FALSE tells libsndfile not to close the descriptor in sf_close, so the descriptor is
    // closed here separately.
    SNDFILE* file = sf_open_fd(fd, SFM_WRITE, &info, SF_FALSE);
    if (file == nullptr) {
        const QString why = QString::fromUtf8(sf_strerror(nullptr));
        ::close(fd);
        return removeAndFail(why);
    }
    const auto count = static_cast<sf_count_t>(samples.size());
    const sf_count_t written = sf_writef_float(file, samples.data(), count);
    QString why;
    // The first error found is kept; errors from the later close steps are recorded only when
    // nothing failed before them.
    if (written != count) why = QString::fromUtf8(sf_strerror(file));
    const int closed = sf_close(file);  // writes the final header
    if (why.isEmpty() && closed != 0) why = QString::fromUtf8(sf_error_number(closed));
    if (::close(fd) != 0 && why.isEmpty()) why = QString::fromLocal8Bit(std::strerror(errno));
    if (!why.isEmpty()) return removeAndFail(why);

    // sf_close does not report every failed header write; read the header back.
    SF_INFO check{};
    SNDFILE* reread = sf_open(name.constData(), SFM_READ, &check);
    if (reread == nullptr) return removeAndFail(QString::fromUtf8(sf_strerror(nullptr)));
    sf_close(reread);
    // For example, 16000 samples at 16000 Hz must read back as 16000 frames, 16000 Hz and one
    // channel; a header still showing zero frames fails as "incomplete file".
    if (check.frames != count || check.samplerate != sampleRate || check.channels != 1) {
        return removeAndFail(QStringLiteral("incomplete file"));
    }
    return true;
}

}  // namespace pralo
