/*
 * Reads and writes WAV files through raw POSIX descriptors, with positioned reads and writes that
 * never move a shared file offset. Reader::open walks the chunks from byte 12 up to the data
 * chunk, checks the format chunk, and keeps the descriptor, the data offset and the frame count.
 * Reader::read then converts frames from that offset onward into floats. Writer::create writes a
 * 44-byte header for zero frames, and each append writes samples after the earlier ones and then
 * rewrites the two size fields through writeSizes. The whole-file writers chain create, append, an
 * optional sync and close, and delete the file when any step fails.
 */
#include "speech/wav_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include <QFile>
#include <QFileInfo>
#include <QtEndian>

namespace pralo::WavFile {

namespace {

// The 32-bit float paths copy bytes straight between the file and float arrays; on a big-endian
// host every sample would come out byte-swapped.
static_assert(Q_BYTE_ORDER == Q_LITTLE_ENDIAN, "float samples are read and written as in memory");

constexpr quint16 kFormatPcm = 1;
constexpr quint16 kFormatFloat = 3;
// In an extensible format chunk the real format code is the first two bytes of the sub-format at
// body offset 24.
constexpr quint16 kFormatExtensible = 0xfffe;
// A size that was never filled in, as writers that stream leave it.
constexpr quint32 kUnknownSize = 0xffffffff;
// Chunks looked at before the samples: a header is a handful of them.
constexpr int kMostChunks = 64;


// Always returns false so callers can write `return fail(...)`; a null `error` just drops the
// reason.
bool fail(QString* error, const QString& why) {
    if (error) *error = why;
    return false;
}

quint32 le32(const char* at) {
    return qFromLittleEndian<quint32>(at);
}
quint16 le16(const char* at) {
    return qFromLittleEndian<quint16>(at);
}

// Reads exactly `size` bytes at `offset`; false at the end or on an error.
bool readAt(int fd, char* into, size_t size, qint64 offset) {
    // pread may return fewer bytes than asked, so it loops until all arrive; an interrupted call
    // is retried.
    size_t done = 0;
    while (done < size) {
        const ssize_t got = ::pread(fd, into + done, size - done, off_t(offset + qint64(done)));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            // At the file's end errno is cleared, so Reader::read reports "ended before its
            // samples did" rather than a stale system error.
            if (got == 0) errno = 0;
            return false;
        }
        done += size_t(got);
    }
    return true;
}

bool writeAt(int fd, const char* data, size_t size, qint64 offset) {
    size_t done = 0;
    while (done < size) {
        const ssize_t put = ::pwrite(fd, data + done, size - done, off_t(offset + qint64(done)));
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) {
            // A write that takes nothing is reported as a full disk, so systemError(errno) still
            // has a reason.
            if (put == 0) errno = ENOSPC;
            return false;
        }
        done += size_t(put);
    }
    return true;
}

int bytesPer(Sample sample) {
    return sample == Sample::Float32 ? 4 : 2;
}

// Takes a double; Writer::create rounds first, so 7999.6 Hz passes as 8000.
bool rateInBounds(double rate) {
    return rate >= kLowestRate && rate <= kHighestRate;
}

// Puts the folder's entries on the disk itself: a file just made is found
// under its name after a power cut.
bool syncFolderOf(const QString& path) {
    const int folder = ::open(QFile::encodeName(QFileInfo(path).absolutePath()).constData(),
                              O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) return false;
    const bool synced = ::fsync(folder) == 0;
    ::close(folder);
    return synced;
}

}  // namespace

// Fixed layout: RIFF size at 4, fmt size 16 at 16, format tag 20, one channel 22, rate 24, byte
// rate 28, block align 32, bits 34, data size 40. For 100 Float32 frames at 16000 Hz: byte rate
// 64000, block align 4, data 400, RIFF size 436.
QByteArray header(double rate, quint64 frames, Sample sample) {
    QByteArray bytes(int(kHeaderBytes), '\0');
    char* at = bytes.data();
    const quint32 sampleRate = quint32(std::lround(rate));
    const quint16 bytes1 = quint16(bytesPer(sample));
    std::memcpy(at, "RIFF", 4);
    std::memcpy(at + 8, "WAVEfmt ", 8);
    qToLittleEndian(quint32(16), at + 16);
    qToLittleEndian(sample == Sample::Float32 ? kFormatFloat : kFormatPcm, at + 20);
    qToLittleEndian(quint16(1), at + 22);
    qToLittleEndian(sampleRate, at + 24);
    qToLittleEndian(quint32(sampleRate * bytes1), at + 28);
    qToLittleEndian(bytes1, at + 32);
    qToLittleEndian(quint16(bytes1 * 8), at + 34);
    std::memcpy(at + 36, "data", 4);
    const quint64 data = frames * bytes1;
    // Both sizes are capped one below kUnknownSize, so beyond 4 GiB they stick at 0xfffffffe
    // instead of wrapping to a small number or reading as unknown.
    qToLittleEndian(quint32(std::min<quint64>(data + kHeaderBytes - 8, kUnknownSize - 1)), at + 4);
    qToLittleEndian(quint32(std::min<quint64>(data, kUnknownSize - 1)), at + 40);
    return bytes;
}

// ---- reading ------------------------------------------------------------------

Reader::~Reader() {
    close();
}

// Clears the counts so sampleRate(), channels() and frames() read 0 after a failed or ended open.
void Reader::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    rate_ = 0;
    channels_ = 0;
    frames_ = 0;
    done_ = 0;
}

bool Reader::open(const QString& path, QString* error, End end) {
    // Any earlier file is released first, so one Reader can be opened again.
    close();
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return fail(error, systemError(errno));
    // Every refusal closes the descriptor, which only becomes fd_ once the data chunk is accepted.
    const auto refuse = [&](const QString& why) {
        ::close(fd);
        return fail(error, why);
    };
    struct stat st {};
    if (::fstat(fd, &st) != 0) return refuse(systemError(errno));
    if (!S_ISREG(st.st_mode)) return refuse(QStringLiteral("it is not a regular file"));
    const qint64 length = st.st_size;
    const QString cutShort = QStringLiteral("its header is cut short (%1 bytes)").arg(length);
    char riff[12];
    if (!readAt(fd, riff, sizeof(riff), 0)) return refuse(cutShort);
    if (std::memcmp(riff, "RIFF", 4) != 0 || std::memcmp(riff + 8, "WAVE", 4) != 0) {
        return refuse(QStringLiteral("it is not a WAV file"));
    }
    // The chunks up to the samples: the format first, then the data.
    qint64 at = 12;
    bool haveFormat = false;
    int bits = 0;
    bool isFloat = false;
    int channels = 0;
    quint32 rate = 0;
    // Bounded by kMostChunks, so a file of endless small chunks is refused rather than scanned.
    for (int chunks = 0;; ++chunks) {
        if (chunks == kMostChunks) {
            return refuse(QStringLiteral("its header holds more than %1 parts").arg(kMostChunks));
        }
        char chunk[8];
        if (!readAt(fd, chunk, sizeof(chunk), at)) return refuse(cutShort);
        const quint32 size = le32(chunk + 4);
        const qint64 body = at + 8;
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            // Zero-filled and read up to 40 bytes, so fields past a short chunk read as 0. The
            // extensible sub-format is used only when the chunk reaches byte 26.
            char format[40] = {};
            if (size < 16 || !readAt(fd, format, std::min<size_t>(size, sizeof(format)), body)) {
                return refuse(cutShort);
            }
            quint16 tag = le16(format);
            if (tag == kFormatExtensible && size >= 26) tag = le16(format + 24);
            channels = le16(format + 2);
            rate = le32(format + 4);
            const int blockAlign = le16(format + 12);
            bits = le16(format + 14);
            isFloat = tag == kFormatFloat;
            const bool known =
                (tag == kFormatPcm && (bits == 8 || bits == 16 || bits == 24 || bits == 32)) ||
                (isFloat && (bits == 32 || bits == 64));
            if (!known) {
                return refuse(QStringLiteral("it holds audio of another kind (format %1, %2 bits)")
                                  .arg(tag)
                                  .arg(bits));
            }
            if (channels < 1 || channels > kMostChannels) {
                return refuse(QStringLiteral("it has %1 channels (1 to %2 can be read)")
                                  .arg(channels)
                                  .arg(kMostChannels));
            }
            if (!rateInBounds(rate)) {
                return refuse(QStringLiteral("its sample rate of %1 Hz is no audio rate (%2 to %3 "
                                             "Hz can be read)")
                                  .arg(rate)
                                  .arg(kLowestRate)
                                  .arg(kHighestRate));
            }
            // With integer division, 2 channels of 24 bits need a block align of 6.
            if (blockAlign != channels * bits / 8) {
                return refuse(QStringLiteral("its frames of %1 bytes do not hold %2 channel(s) of "
                                             "%3 bits")
                                  .arg(blockAlign)
                                  .arg(channels)
                                  .arg(bits));
            }
            haveFormat = true;
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            // A data chunk before any format chunk is refused, since its frame size is unknown.
            if (!haveFormat) return refuse(QStringLiteral("its header has no format"));
            const qint64 bytesPerFrame = qint64(channels) * bits / 8;
            // Bytes actually present after the data chunk's header, never negative.
            const qint64 there = std::max<qint64>(length - body, 0);
            // Example: the header says 1000 bytes but 600 follow, so `told` is 600; at 2 channels
            // of 16 bits that gives 150 frames.
            const qint64 told = size == kUnknownSize ? there : std::min<qint64>(size, there);
            fd_ = fd;
            rate_ = rate;
            channels_ = channels;
            bits_ = bits;
            float_ = isFloat;
            dataOffset_ = body;
            // Integer division drops a trailing partial frame.
            frames_ = (end == End::AtTheFilesEnd ? there : told) / bytesPerFrame;
            done_ = 0;
            return true;
        }
        // Chunks are padded to even length: a 7-byte body puts the next chunk 8 bytes on.
        at = body + qint64(size) + (size & 1);
        // A chunk of unknown size other than data cannot be skipped, and a next header at or past
        // the end means the file is cut short.
        if (size == kUnknownSize || at >= length) return refuse(cutShort);
    }
}

void Reader::seek(int64_t frame) {
    done_ = std::clamp<int64_t>(frame, 0, frames_);
}

// Returns -1 when no file is open. Otherwise it reads at most the frames left after done_, and a
// negative request reads nothing.
int64_t Reader::read(float* out, int64_t frames, QString* error) {
    if (fd_ < 0) return -1;
    const int64_t n = std::min<int64_t>(std::max<int64_t>(frames, 0), frames_ - done_);
    if (n <= 0) return 0;
    const size_t values = size_t(n) * size_t(channels_);
    const size_t bytes = values * size_t(bits_ / 8);
    const qint64 offset = dataOffset_ + done_ * qint64(channels_) * (bits_ / 8);
    const auto failed = [&] {
        fail(error,
             errno ? systemError(errno) : QStringLiteral("the file ended before its samples did"));
        return int64_t(-1);
    };
    // Needs no conversion, so it lands directly in `out`, which must hold n * channels floats.
    if (float_ && bits_ == 32) {
        if (!readAt(fd_, reinterpret_cast<char*>(out), bytes, offset)) return failed();
    } else {
        // The scratch buffer is reused and only grows, to the largest block read so far.
        raw_.resize(bytes);
        if (!readAt(fd_, raw_.data(), bytes, offset)) return failed();
        const char* in = raw_.data();
        for (size_t i = 0; i < values; ++i) {
            switch (bits_) {
                case 8:
                    // 8-bit PCM is unsigned around 128: 0 gives -1.0, 128 gives 0, 255 gives
                    // 127/128.
                    out[i] = float(int(quint8(in[i])) - 128) / 128.0f;
                    break;
                case 16:
                    out[i] = float(qFromLittleEndian<qint16>(in + 2 * i)) / 32768.0f;
                    break;
                case 24: {
                    const quint8* b = reinterpret_cast<const quint8*>(in + 3 * i);
                    const qint32 v =
                        qint32(quint32(b[0]) << 8 | quint32(b[1]) << 16 | quint32(b[2]) << 24) >> 8;
                    out[i] = float(v) / 8388608.0f;
                    break;
                }
                case 32:
                    out[i] = float(double(qFromLittleEndian<qint32>(in + 4 * i)) / 2147483648.0);
                    break;
                // Only 64-bit float reaches here: open accepts nothing else, and 32-bit float
                // takes the branch above.
                default: {  // 64-bit float
                    double v;
                    std::memcpy(&v, in + 8 * i, sizeof(v));
                    out[i] = float(v);
                    break;
                }
            }
        }
    }
    // The position moves only after a successful read, so a failed call can be repeated.
    done_ += n;
    return n;
}

std::optional<Audio> read(const QString& path, QString* error) {
    Reader reader;
    if (!reader.open(path, error)) return std::nullopt;
    Audio audio;
    audio.sampleRate = reader.sampleRate();
    audio.channels = reader.channels();
    // As long as the file holds: the reader counts what is there.
    audio.samples.resize(size_t(reader.frames()) * size_t(reader.channels()));
    if (reader.frames() > 0 && reader.read(audio.samples.data(), reader.frames(), error) < 0) {
        return std::nullopt;
    }
    return audio;
}

// ---- writing ------------------------------------------------------------------

Writer::~Writer() {
    close();
}

bool Writer::create(const QString& path, double rate, Sample sample, bool replace, QString* error) {
    // An open file is closed first and stays as written.
    close();
    if (!rateInBounds(std::round(rate))) {
        return fail(error, QStringLiteral("a sample rate of %1 Hz cannot be written").arg(rate));
    }
    const QByteArray name = QFile::encodeName(path);
    const int fd =
        ::open(name.constData(),
               O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | (replace ? O_TRUNC : O_EXCL), 0600);
    if (fd < 0) return fail(error, systemError(errno));
    // The header for zero frames makes the file read as empty audio from the start.
    const QByteArray head = header(rate, 0, sample);
    if (!writeAt(fd, head.constData(), size_t(head.size()), 0)) {
        // errno is saved before close and unlink can change it. The unlink removes the half-made
        // file, including a truncated file it was replacing.
        const int why = errno;
        ::close(fd);
        ::unlink(name.constData());
        return fail(error, systemError(why));
    }
    fd_ = fd;
    path_ = path;
    sample_ = sample;
    frames_ = 0;
    // Cleared so the first sync also makes the new name durable.
    nameSynced_ = false;
    return true;
}

// Rewrites only the RIFF size at 4 and the data size at 40, with the same caps as header(). 16000
// Float32 frames give 64000 and 64036.
bool Writer::writeSizes() {
    const quint64 data = frames_ * quint64(bytesPer(sample_));
    char riff[4];
    char size[4];
    qToLittleEndian(quint32(std::min<quint64>(data + kHeaderBytes - 8, kUnknownSize - 1)), riff);
    qToLittleEndian(quint32(std::min<quint64>(data, kUnknownSize - 1)), size);
    return writeAt(fd_, riff, 4, 4) && writeAt(fd_, size, 4, 40);
}

bool Writer::append(const float* samples, size_t count, QString* error) {
    if (fd_ < 0) {
        // errno is set as well, since callers may read it after any false.
        errno = EBADF;
        return fail(error, QStringLiteral("the file is not open"));
    }
    if (count == 0) return true;
    // Positioned after the frames counted so far, so a retry after a failed append overwrites the
    // same bytes.
    const qint64 offset = kHeaderBytes + qint64(frames_) * bytesPer(sample_);
    bool written = true;
    if (sample_ == Sample::Float32) {
        written =
            writeAt(fd_, reinterpret_cast<const char*>(samples), count * sizeof(float), offset);
    } else {
        // Converted in small blocks: no second copy of the whole clip.
        constexpr size_t kBlock = 8192;
        // 8192 samples, 16 KiB on the stack.
        qint16 pcm[kBlock];
        for (size_t at = 0; written && at < count; at += kBlock) {
            const size_t n = std::min(kBlock, count - at);
            for (size_t i = 0; i < n; ++i) pcm[i] = qToLittleEndian(toPcm16(samples[at + i]));
            written = writeAt(fd_, reinterpret_cast<const char*>(pcm), n * sizeof(qint16),
                              offset + qint64(at * sizeof(qint16)));
        }
    }
    if (!written) return fail(error, systemError(errno));
    // Counted before writeSizes because it reads frames_; taken back below when the sizes could
    // not be written.
    frames_ += count;
    if (!writeSizes()) {
        // Not counted: the same samples go to the same place when tried again.
        frames_ -= count;
        return fail(error, systemError(errno));
    }
    return true;
}

bool Writer::sync(QString* error) {
    if (fd_ < 0) return fail(error, QStringLiteral("the file is not open"));
    if (::fdatasync(fd_) != 0) return fail(error, systemError(errno));
    // The folder is synced only once per name; a later sync flushes only the data.
    if (!nameSynced_) {
        if (!syncFolderOf(path_)) return fail(error, systemError(errno));
        nameSynced_ = true;
    }
    return true;
}

bool Writer::moveTo(const QString& path, QString* error) {
    if (::rename(QFile::encodeName(path_).constData(), QFile::encodeName(path).constData()) != 0)
        return fail(error, systemError(errno));
    path_ = path;
    // After a rename the new folder entry still has to be synced.
    nameSynced_ = false;
    return true;
}

bool Writer::close(QString* error) {
    if (fd_ < 0) return true;
    const int result = ::close(fd_);
    // errno is captured at once. The descriptor is dropped even on failure, since it cannot be
    // closed twice.
    const int why = errno;
    fd_ = -1;
    if (result != 0) {
        return fail(error, QStringLiteral("closing the file failed: ") + systemError(why));
    }
    return true;
}

namespace {

bool writeWhole(const QString& path, const float* samples, size_t count, double rate, Sample sample,
                bool sync, QString* error) {
    Writer writer;
    // No replace: a name already taken fails here, before the cleanup below could delete someone
    // else's file.
    if (!writer.create(path, rate, sample, false, error)) return false;
    const bool written = writer.append(samples, count, error) && (!sync || writer.sync(error)) &&
                         writer.close(error);
    if (!written) {
        // Closes again in case close was never reached; on an already closed writer this does
        // nothing.
        writer.close();
        ::unlink(QFile::encodeName(path).constData());
    }
    return written;
}

}  // namespace

bool writeFloat(const QString& path, const float* samples, size_t count, double sampleRate,
                QString* error, bool sync) {
    return writeWhole(path, samples, count, sampleRate, Sample::Float32, sync, error);
}

bool writePcm16(const QString& path, const float* samples, size_t count, double sampleRate,
                QString* error) {
    // The PCM copy is never synced.
    return writeWhole(path, samples, count, sampleRate, Sample::Pcm16, false, error);
}

QString systemError(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

bool syncToDisk(const QString& path, QString* error) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return fail(error, systemError(errno));
    // errno is saved before close can change it.
    const bool synced = ::fdatasync(fd) == 0;
    const int why = errno;
    ::close(fd);
    if (!synced) return fail(error, systemError(why));
    if (!syncFolderOf(path)) return fail(error, systemError(errno));
    return true;
}

int16_t toPcm16(float sample) {
    // NaN becomes silence. Examples: 0.5 gives 16384, 1.0 gives 32768 clipped to 32767, and -1.0
    // gives -32768.
    if (std::isnan(sample)) return 0;
    const float scaled = sample * 32768.0f;
    if (scaled <= -32768.0f) return -32768;
    if (scaled >= 32767.0f) return 32767;
    return int16_t(std::lrint(scaled));
}

qint64 sizeInKB(const QString& path) {
    QFileInfo info(path);
    if (!info.exists()) return 0;
    // Truncated: 2047 bytes give 1.
    return info.size() / 1024;
}

}  // namespace pralo::WavFile
