#include "speech/live_recording.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <QFile>

#include "core/log.h"
#include "core/recording_files.h"
#include "speech/wav_file.h"

namespace pralo {

namespace {

// Samples copied at a time when a live file starts again.
constexpr size_t kCopyBlock = 16384;

// The writer waits on its own thread, in real time: its retries follow the
// clock that its waits run on.
double nowSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

// ---- the writer ---------------------------------------------------------------

struct LiveRecordingWriter::Job {
    QString folder;
    QString id;
    double rate = 0;
    int number = 1;
    std::unique_ptr<WavFile::Writer> file = std::make_unique<WavFile::Writer>();
    QString path;                // where the live file is, or goes once audio comes
    quint64 end = 0;             // the recording's samples written or given up so far
    std::vector<float> backlog;  // the samples from `end` on
    struct Restart {
        quint64 position;
        int number;
        QStringList chunks;
    };
    std::vector<Restart> restarts;
    int failures = 0;
    double nextTry = 0;
    quint64 dropped = 0;  // given up since the last line about it
    bool gap = false;     // something of the recording was given up
    bool unsynced = false;
    double lastSync = 0;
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

std::optional<LiveRecordingWriter::Kept> LiveRecordingWriter::lastKept() {
    std::lock_guard lock(mutex_);
    return kept_;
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
            if (job_) end(*job_, Ending::Leave);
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
    for (size_t i = 0; i < batch.ops.size(); ++i) {
        const LiveBatch::Op& op = batch.ops[i];
        switch (op.kind) {
            case LiveBatch::Op::Kind::Begin:
                if (job_) end(*job_, Ending::Leave);
                job_ = std::make_unique<Job>();
                job_->folder = op.folder;
                job_->id = op.id;
                job_->rate = op.rate;
                job_->path = op.folder + QLatin1Char('/') + RecordingFiles::liveName(op.id, 1);
                job_->lastSync = nowSeconds();
                break;
            case LiveBatch::Op::Kind::Restart:
                if (job_) job_->restarts.push_back({op.position, op.number, op.chunks});
                break;
            case LiveBatch::Op::Kind::End:
                if (job_ && op.keep) {
                    // The samples belong to the recording begun last: this
                    // one, unless another begins after it.
                    const bool begins = std::any_of(batch.ops.begin() + std::ptrdiff_t(i) + 1,
                                                    batch.ops.end(), [](const LiveBatch::Op& o) {
                                                        return o.kind == LiveBatch::Op::Kind::Begin;
                                                    });
                    if (!begins) {
                        job_->backlog.insert(job_->backlog.end(), batch.samples.begin(),
                                             batch.samples.end());
                        batch.samples.clear();
                    }
                }
                if (job_) end(*job_, op.keep ? Ending::Keep : Ending::Discard, op.chunks);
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
    job.gap = true;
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
        const Job::Restart& next = job.restarts.front();
        if (next.position > job.end) {
            const size_t before = size_t(next.position - job.end);
            if (!append(job, job.backlog.data(), before)) return;
            job.backlog.erase(job.backlog.begin(), job.backlog.begin() + std::ptrdiff_t(before));
            job.end += before;
        }
        // The chunk holds its audio on the disk before the live file lets it go.
        for (const QString& chunk : next.chunks) {
            QString why;
            if (!WavFile::syncToDisk(chunk, &why)) {
                failed(job, why);
                return;
            }
        }
        if (!restart(job, next.position, next.number)) return;
        job.restarts.erase(job.restarts.begin());
    }
    if (!job.backlog.empty()) {
        if (!append(job, job.backlog.data(), job.backlog.size())) return;
        job.end += job.backlog.size();
        job.backlog.clear();
    }
    if (job.unsynced && nowSeconds() - job.lastSync >= kSyncEvery.count() / 1000.0) {
        QString why;
        if (!job.file->sync(&why)) {
            failed(job, why);
            return;
        }
        job.unsynced = false;
        job.lastSync = nowSeconds();
    }
    job.dropped = 0;
    if (job.failures > 0) {
        log(QStringLiteral("[Pralo] The recording is written to disk again as it records"));
        job.failures = 0;
    }
}

bool LiveRecordingWriter::append(Job& job, const float* samples, size_t count) {
    if (count == 0) return true;
    QString why;
    if (!job.file->isOpen() &&
        !job.file->create(job.path, job.rate, WavFile::Sample::Float32, /*replace=*/true, &why)) {
        failed(job, why);
        return false;
    }
    if (!job.file->append(samples, count, &why)) {
        failed(job, why);
        return false;
    }
    job.unsynced = true;
    return true;
}

bool LiveRecordingWriter::restart(Job& job, quint64 position, int number) {
    const QString path = job.folder + QLatin1Char('/') + RecordingFiles::liveName(job.id, number);
    // What the file holds from `position` on (counted from its end: audio
    // given up after failed writes is not in it).
    const quint64 held = job.file->frames();
    const quint64 carried = std::min<quint64>(job.end - std::min(position, job.end), held);
    if (!job.file->isOpen() || carried == 0) {
        job.file->close();
        if (!job.path.isEmpty()) ::unlink(QFile::encodeName(job.path).constData());
        job.path = path;
        job.number = number;
        // Nothing open is left to put on the disk: the next file is made,
        // and flushed, with its first samples.
        job.unsynced = false;
        return true;
    }
    // Made whole under another name first, and on the disk: a kill or a
    // power cut meanwhile leaves the old file, which still holds everything
    // from its own chunk on.
    const QString part = job.folder + QLatin1Char('/') + QLatin1Char('.') +
                         RecordingFiles::liveName(job.id, number) + QStringLiteral(".part");
    auto next = std::make_unique<WavFile::Writer>();
    QString why;
    WavFile::Reader reader;
    bool ok = next->create(part, job.rate, WavFile::Sample::Float32, /*replace=*/true, &why) &&
              reader.open(job.path, &why, WavFile::Reader::End::AtTheFilesEnd);
    if (ok) {
        reader.seek(int64_t(held - carried));
        std::vector<float> block(kCopyBlock);
        for (quint64 done = 0; ok && done < carried;) {
            const int64_t n = int64_t(std::min<quint64>(kCopyBlock, carried - done));
            ok = reader.read(block.data(), n, &why) == n &&
                 next->append(block.data(), size_t(n), &why);
            done += quint64(n);
        }
    }
    ok = ok && next->sync(&why) && next->moveTo(path, &why) && next->sync(&why);
    if (!ok) {
        const QString where = next->path();
        next.reset();
        if (where == part) ::unlink(QFile::encodeName(part).constData());
        failed(job, why.isEmpty() ? WavFile::systemError(EIO) : why);
        return false;
    }
    job.file->close();
    ::unlink(QFile::encodeName(job.path).constData());
    // The new file takes the old one's place.
    job.file = std::move(next);
    job.path = path;
    job.number = number;
    job.unsynced = false;
    job.lastSync = nowSeconds();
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

void LiveRecordingWriter::end(Job& job, Ending ending, const QStringList& chunks) {
    if (ending == Ending::Discard) {
        // The chunk files hold the recording now: the live file goes once
        // they are on the disk, and stays (for the next start, which finds
        // the recording's text in History by then) when they cannot be.
        bool onDisk = true;
        QString why;
        for (const QString& chunk : chunks) onDisk = onDisk && WavFile::syncToDisk(chunk, &why);
        job.file->close();
        if (!onDisk) {
            log(QStringLiteral("[Pralo] ERROR: The recording's chunks could not be put on the disk "
                               "(%1); its live file stays until the next start")
                    .arg(why));
        } else if (!job.path.isEmpty()) {
            ::unlink(QFile::encodeName(job.path).constData());
        }
        return;
    }
    // One last try for what is waiting: what the disk takes now is kept.
    job.failures = 0;
    flush(job);
    bool whole = !job.gap && job.backlog.empty() && job.restarts.empty() && job.failures == 0;
    if (job.file->isOpen()) {
        QString why;
        if (!job.file->sync(&why)) whole = false;
    }
    job.file->close();
    if (ending == Ending::Keep) {
        std::lock_guard lock(mutex_);
        kept_ = Kept{job.path, whole && QFile::exists(job.path)};
    }
}

}  // namespace pralo
