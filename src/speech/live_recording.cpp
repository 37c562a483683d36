#include "speech/live_recording.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include <QFile>
#include <QtEndian>

#include "core/atomic_file.h"
#include "core/log.h"
#include "core/recording_files.h"

namespace pralo {

namespace {

constexpr quint16 kFormatPcm = 1;
constexpr quint16 kFormatFloat = 3;
constexpr quint16 kFormatExtensible = 0xfffe;
// A RIFF size that was never patched, as some writers leave it.
constexpr quint32 kUnknownSize = 0xffffffff;
// Samples copied at a time when a live file starts again.
constexpr size_t kCopyBlock = 16384;

QString systemError(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

void putLe32(QByteArray& bytes, int at, quint32 value) {
    qToLittleEndian(value, bytes.data() + at);
}

quint32 le32(const char* at) {
    return qFromLittleEndian<quint32>(at);
}
quint16 le16(const char* at) {
    return qFromLittleEndian<quint16>(at);
}

// Reads exactly `size` bytes at `offset`; false at the end or on an error.
bool readAt(int fd, char* into, size_t size, qint64 offset) {
    size_t done = 0;
    while (done < size) {
        const ssize_t got = ::pread(fd, into + done, size - done, off_t(offset + qint64(done)));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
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
            if (put == 0) errno = EIO;
            return false;
        }
        done += size_t(put);
    }
    return true;
}

// Brings the RIFF and data sizes of a live file up to `frames` samples.
bool patchSizes(int fd, quint64 frames) {
    const quint64 data = frames * sizeof(float);
    char riff[4];
    char size[4];
    qToLittleEndian(quint32(std::min<quint64>(data + LiveWav::kHeaderBytes - 8, kUnknownSize - 1)),
                    riff);
    qToLittleEndian(quint32(std::min<quint64>(data, kUnknownSize - 1)), size);
    return writeAt(fd, riff, 4, 4) && writeAt(fd, size, 4, 40);
}

// A new live file (its header for no samples yet), or -1 with errno.
int createLive(const QString& path, double rate) {
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    const QByteArray head = LiveWav::header(rate, 0);
    if (!writeAt(fd, head.constData(), size_t(head.size()), 0)) {
        const int error = errno;
        ::close(fd);
        ::unlink(QFile::encodeName(path).constData());
        errno = error;
        return -1;
    }
    return fd;
}

// The writer waits on its own thread, in real time: its retries follow the
// clock that its waits run on.
double nowSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

// ---- the file ---------------------------------------------------------------

QByteArray LiveWav::header(double rate, quint64 frames) {
    QByteArray bytes(int(kHeaderBytes), '\0');
    const quint32 sampleRate = quint32(std::lround(rate));
    std::memcpy(bytes.data(), "RIFF", 4);
    std::memcpy(bytes.data() + 8, "WAVEfmt ", 8);
    putLe32(bytes, 16, 16);
    qToLittleEndian(kFormatFloat, bytes.data() + 20);
    qToLittleEndian(quint16(1), bytes.data() + 22);
    putLe32(bytes, 24, sampleRate);
    putLe32(bytes, 28, sampleRate * quint32(sizeof(float)));
    qToLittleEndian(quint16(sizeof(float)), bytes.data() + 32);
    qToLittleEndian(quint16(32), bytes.data() + 34);
    std::memcpy(bytes.data() + 36, "data", 4);
    const quint64 data = frames * sizeof(float);
    putLe32(bytes, 4, quint32(std::min<quint64>(data + kHeaderBytes - 8, kUnknownSize - 1)));
    putLe32(bytes, 40, quint32(std::min<quint64>(data, kUnknownSize - 1)));
    return bytes;
}

LiveWav::Reader::~Reader() {
    if (fd_ >= 0) ::close(fd_);
}

bool LiveWav::Reader::open(const QString& path, QString* error) {
    const auto fail = [error](const QString& why) {
        if (error) *error = why;
        return false;
    };
    if (fd_ >= 0) ::close(fd_);
    fd_ =
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd_ < 0) return fail(systemError(errno));
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return fail(systemError(errno));
    if (!S_ISREG(st.st_mode)) return fail(QStringLiteral("it is not a regular file"));
    const qint64 length = st.st_size;
    char riff[12];
    if (!readAt(fd_, riff, sizeof(riff), 0)) {
        return fail(QStringLiteral("its header is cut short (%1 bytes)").arg(length));
    }
    if (std::memcmp(riff, "RIFF", 4) != 0 || std::memcmp(riff + 8, "WAVE", 4) != 0) {
        return fail(QStringLiteral("it is not a WAV file"));
    }
    // The chunks up to the audio: the format first, then the data.
    qint64 at = 12;
    bool haveFormat = false;
    while (true) {
        char chunk[8];
        if (!readAt(fd_, chunk, sizeof(chunk), at)) {
            return fail(QStringLiteral("its header is cut short (%1 bytes)").arg(length));
        }
        const quint32 size = le32(chunk + 4);
        const qint64 body = at + 8;
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            char format[40] = {};
            if (size < 16 || !readAt(fd_, format, std::min<size_t>(size, sizeof(format)), body)) {
                return fail(QStringLiteral("its header is cut short (%1 bytes)").arg(length));
            }
            quint16 tag = le16(format);
            if (tag == kFormatExtensible && size >= 26) tag = le16(format + 24);
            const quint16 channels = le16(format + 2);
            rate_ = le32(format + 4);
            bits_ = le16(format + 14);
            const bool known =
                (tag == kFormatFloat && bits_ == 32) || (tag == kFormatPcm && bits_ == 16);
            if (!known || channels != 1 || rate_ <= 0) {
                return fail(QStringLiteral("it holds audio of another kind (format %1, %2 "
                                           "channel(s), %3 bits, %4 Hz)")
                                .arg(tag)
                                .arg(channels)
                                .arg(bits_)
                                .arg(rate_));
            }
            haveFormat = true;
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            if (!haveFormat) return fail(QStringLiteral("its header has no format"));
            // The samples run to the file's end (Tandril writes nothing after
            // them), whatever size the header says: a run that ended between
            // a write and the header's update left it behind.
            const qint64 bytesPerFrame = bits_ / 8;
            dataOffset_ = body;
            frames_ = quint64(std::max<qint64>(length - body, 0) / bytesPerFrame);
            done_ = 0;
            return true;
        }
        at = body + qint64(size) + (size & 1);
        if (size == kUnknownSize || at >= length) {
            return fail(QStringLiteral("its header is cut short (%1 bytes)").arg(length));
        }
    }
}

qint64 LiveWav::Reader::read(float* out, size_t count, QString* error) {
    if (fd_ < 0) return -1;
    const size_t n = size_t(std::min<quint64>(count, frames_ - done_));
    if (n == 0) return 0;
    const qint64 bytesPerFrame = bits_ / 8;
    const qint64 offset = dataOffset_ + qint64(done_) * bytesPerFrame;
    if (bits_ == 32) {
        if (!readAt(fd_, reinterpret_cast<char*>(out), n * sizeof(float), offset)) {
            if (error) *error = systemError(errno ? errno : EIO);
            return -1;
        }
        // Written on this machine, little-endian as its memory.
        for (size_t i = 0; i < n; ++i) {
            if (!std::isfinite(out[i])) out[i] = 0;
        }
    } else {
        std::vector<qint16> pcm(n);
        if (!readAt(fd_, reinterpret_cast<char*>(pcm.data()), n * sizeof(qint16), offset)) {
            if (error) *error = systemError(errno ? errno : EIO);
            return -1;
        }
        for (size_t i = 0; i < n; ++i) out[i] = float(qFromLittleEndian(pcm[i])) / 32768.0f;
    }
    done_ += n;
    return qint64(n);
}

// ---- the writer ---------------------------------------------------------------

struct LiveRecordingWriter::Job {
    QString folder;
    QString id;
    double rate = 0;
    int number = 1;
    int fd = -1;
    QString path;
    quint64 frames = 0;          // samples in the file
    quint64 end = 0;             // the recording's samples written or given up so far
    std::vector<float> backlog;  // the samples from `end` on
    struct Restart {
        quint64 position;
        int number;
    };
    std::vector<Restart> restarts;
    int failures = 0;
    double nextTry = 0;
    quint64 dropped = 0;  // given up since the last line about it
};

LiveRecordingWriter::LiveRecordingWriter(std::function<void(LiveBatch&)> take)
    : take_(std::move(take)) {
    thread_ = std::thread([this] { run(); });
}

LiveRecordingWriter::~LiveRecordingWriter() {
    {
        std::lock_guard lock(mutex_);
        quit_ = true;
    }
    wakeUp_.notify_one();
    thread_.join();
}

void LiveRecordingWriter::wake() {
    {
        std::lock_guard lock(mutex_);
        woken_ = true;
    }
    wakeUp_.notify_one();
}

void LiveRecordingWriter::settle() {
    std::unique_lock lock(mutex_);
    const quint64 asked = ++asked_;
    woken_ = true;
    wakeUp_.notify_one();
    settled_.wait(lock, [&] { return handled_ >= asked || quit_; });
}

void LiveRecordingWriter::run() {
    LiveBatch batch;
    while (true) {
        quint64 asked = 0;
        bool quitting = false;
        {
            std::unique_lock lock(mutex_);
            // Idle, the thread sleeps until a recording begins.
            const auto wait = job_ ? kInterval : std::chrono::milliseconds(24 * 3600 * 1000);
            wakeUp_.wait_for(lock, wait, [this] { return woken_ || quit_; });
            woken_ = false;
            quitting = quit_;
            asked = asked_;
        }
        // The room the audio thread appends to next: it never grows a
        // vector while the recording runs at an even pace.
        const size_t room = size_t((job_ ? job_->rate : 48000) * 2);
        if (batch.samples.capacity() < room) batch.samples.reserve(room);
        take_(batch);
        process(batch);
        batch.ops.clear();
        batch.samples.clear();
        if (quitting) {
            // A recording still running keeps its file for the next start.
            if (job_) end(*job_, false);
            job_.reset();
        }
        {
            std::lock_guard lock(mutex_);
            handled_ = std::max(handled_, asked);
        }
        settled_.notify_all();
        if (quitting) return;
    }
}

void LiveRecordingWriter::process(LiveBatch& batch) {
    for (const LiveBatch::Op& op : batch.ops) {
        switch (op.kind) {
            case LiveBatch::Op::Kind::Begin:
                if (job_) end(*job_, false);
                job_ = std::make_unique<Job>();
                job_->folder = op.folder;
                job_->id = op.id;
                job_->rate = op.rate;
                job_->path = op.folder + QLatin1Char('/') + RecordingFiles::liveName(op.id, 1);
                break;
            case LiveBatch::Op::Kind::Restart:
                if (job_) job_->restarts.push_back({op.position, op.number});
                break;
            case LiveBatch::Op::Kind::End:
                if (job_) end(*job_, op.discard);
                job_.reset();
                break;
        }
    }
    if (!job_) return;
    Job& job = *job_;
    job.backlog.insert(job.backlog.end(), batch.samples.begin(), batch.samples.end());
    if (job.failures > 0) capBacklog(job);
    flush(job);
}

void LiveRecordingWriter::capBacklog(Job& job) {
    // Memory holds only so much while the disk does not take it.
    const size_t cap = size_t(job.rate * double(kBacklog.count()));
    if (job.backlog.size() <= cap) return;
    const size_t drop = job.backlog.size() - cap;
    job.backlog.erase(job.backlog.begin(), job.backlog.begin() + std::ptrdiff_t(drop));
    job.end += drop;
    if (job.dropped == 0) {
        log(
            QStringLiteral("[Pralo] ERROR: The disk does not take the recording; its oldest "
                           "audio since then will be missing if Tandril ends before the stop"));
    }
    job.dropped += drop;
}

void LiveRecordingWriter::flush(Job& job) {
    if (job.failures > 0 && nowSeconds() < job.nextTry) return;
    // The live file starts again where a chunk was cut, once the samples
    // up to there are in it.
    while (!job.restarts.empty() && job.restarts.front().position <= job.end + job.backlog.size()) {
        const Job::Restart next = job.restarts.front();
        if (next.position > job.end) {
            const size_t before = size_t(next.position - job.end);
            if (!append(job, job.backlog.data(), before)) return;
            job.backlog.erase(job.backlog.begin(), job.backlog.begin() + std::ptrdiff_t(before));
            job.end += before;
        }
        if (!restart(job, next.position, next.number)) return;
        job.restarts.erase(job.restarts.begin());
    }
    if (job.backlog.empty()) return;
    if (!append(job, job.backlog.data(), job.backlog.size())) return;
    job.end += job.backlog.size();
    job.backlog.clear();
    job.dropped = 0;
    if (job.failures > 0) {
        log(QStringLiteral("[Pralo] The recording is written to disk again as it records"));
        job.failures = 0;
    }
}

bool LiveRecordingWriter::append(Job& job, const float* samples, size_t count) {
    if (count == 0) return true;
    if (job.fd < 0) {
        job.fd = createLive(job.path, job.rate);
        if (job.fd < 0) {
            failed(job, systemError(errno));
            return false;
        }
        job.frames = 0;
    }
    static_assert(Q_BYTE_ORDER == Q_LITTLE_ENDIAN, "samples are written as they are in memory");
    const qint64 offset = LiveWav::kHeaderBytes + qint64(job.frames * sizeof(float));
    if (!writeAt(job.fd, reinterpret_cast<const char*>(samples), count * sizeof(float), offset) ||
        !patchSizes(job.fd, job.frames + count)) {
        failed(job, systemError(errno));
        return false;
    }
    job.frames += count;
    return true;
}

bool LiveRecordingWriter::restart(Job& job, quint64 position, int number) {
    const QString path = job.folder + QLatin1Char('/') + RecordingFiles::liveName(job.id, number);
    // What the file holds from `position` on (counted from its end: audio
    // given up after failed writes is not in it).
    const quint64 carried = std::min<quint64>(job.end - std::min(position, job.end), job.frames);
    if (job.fd < 0 || carried == 0) {
        if (job.fd >= 0) ::close(job.fd);
        job.fd = -1;
        if (!job.path.isEmpty()) ::unlink(QFile::encodeName(job.path).constData());
        job.path = path;
        job.number = number;
        job.frames = 0;
        return true;
    }
    // Made whole under another name first: a kill meanwhile leaves the old
    // file, which still holds everything from its own chunk on.
    const QString part = job.folder + QLatin1Char('/') + QLatin1Char('.') +
                         RecordingFiles::liveName(job.id, number) + QStringLiteral(".part");
    const int fd = createLive(part, job.rate);
    if (fd < 0) {
        failed(job, systemError(errno));
        return false;
    }
    std::vector<float> block(kCopyBlock);
    const quint64 from = job.frames - carried;
    bool ok = true;
    for (quint64 done = 0; ok && done < carried;) {
        const size_t n = size_t(std::min<quint64>(kCopyBlock, carried - done));
        const qint64 source = LiveWav::kHeaderBytes + qint64((from + done) * sizeof(float));
        const qint64 target = LiveWav::kHeaderBytes + qint64(done * sizeof(float));
        ok = readAt(job.fd, reinterpret_cast<char*>(block.data()), n * sizeof(float), source) &&
             writeAt(fd, reinterpret_cast<const char*>(block.data()), n * sizeof(float), target);
        done += n;
    }
    ok = ok && patchSizes(fd, carried) &&
         ::rename(QFile::encodeName(part).constData(), QFile::encodeName(path).constData()) == 0;
    if (!ok) {
        const int error = errno ? errno : EIO;
        ::close(fd);
        ::unlink(QFile::encodeName(part).constData());
        failed(job, systemError(error));
        return false;
    }
    ::close(job.fd);
    ::unlink(QFile::encodeName(job.path).constData());
    job.fd = fd;
    job.path = path;
    job.number = number;
    job.frames = carried;
    return true;
}

void LiveRecordingWriter::failed(Job& job, const QString& why) {
    if (job.failures == 0) {
        log(QStringLiteral("[Pralo] ERROR: The recording could not be written to disk as it "
                           "records (%1); trying again")
                .arg(why));
    }
    ++job.failures;
    const auto delay =
        std::min<qint64>(kLastRetry.count(), kFirstRetry.count() << std::min(job.failures - 1, 5));
    job.nextTry = nowSeconds() + double(delay) / 1000.0;
    capBacklog(job);
}

void LiveRecordingWriter::end(Job& job, bool discard) {
    if (!discard) {
        // One last try for what is waiting; a recording that ends without
        // its stop keeps what reached the file.
        job.failures = 0;
        flush(job);
    }
    if (job.fd >= 0) ::close(job.fd);
    job.fd = -1;
    if (discard && !job.path.isEmpty()) ::unlink(QFile::encodeName(job.path).constData());
}

}  // namespace pralo
