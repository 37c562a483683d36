#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <QByteArray>
#include <QString>

namespace pralo {

// The WAV file a recording is written to while it runs: mono 32-bit float
// samples after a 44-byte header whose sizes are brought up to date after
// every write. A run that ends without its stop (a kill, a crash, power lost)
// leaves such a file cut anywhere, its sizes possibly behind its data.
namespace LiveWav {

inline constexpr qint64 kHeaderBytes = 44;

// The header of a file whose data holds `frames` samples at `rate`.
QByteArray header(double rate, quint64 frames);

// Reads a WAV file of Tandril's block by block, also one cut short while it
// was written: the samples run to the file's end (whole samples only),
// whatever sizes the header says (zero, or behind the data). Mono 32-bit
// float or 16-bit PCM, as Tandril writes them. Never follows a link.
class Reader {
public:
    Reader() = default;
    ~Reader();
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    // False, with the reason, for a file that is no such audio (a header cut
    // short, another format, a link, not a regular file).
    bool open(const QString& path, QString* error = nullptr);
    double sampleRate() const { return rate_; }
    quint64 frames() const { return frames_; }
    // Up to `count` samples into `out`; how many were read, 0 at the end, -1
    // on a read error.
    qint64 read(float* out, size_t count, QString* error = nullptr);

private:
    int fd_ = -1;
    double rate_ = 0;
    int bits_ = 0;
    qint64 dataOffset_ = 0;
    quint64 frames_ = 0;
    quint64 done_ = 0;
};

}  // namespace LiveWav

// What the recorder hands its live writer, taken under the recorder's lock:
// what happened to the recording (in order), then the samples that came
// since the last batch (all of the recording begun last).
struct LiveBatch {
    struct Op {
        enum class Kind {
            Begin,    // a recording begins: `folder`, `id`, `rate`
            Restart,  // its chunk `number` begins at sample `position`
            End,      // it has ended; with `discard`, its live files go
        };
        Kind kind = Kind::Begin;
        QString folder;
        QString id;
        double rate = 0;
        quint64 position = 0;
        int number = 0;
        bool discard = false;
    };
    std::vector<Op> ops;
    std::vector<float> samples;
};

// Writes the recorder's recordings to disk as they come, on a thread of its
// own (never the audio thread, never the main thread). Every kInterval it
// takes what the audio thread handed over and appends it to the recording's
// live file (RecordingFiles::liveName), the header's sizes patched after each
// write. When a chunk has been cut and written, the live file starts again at
// the chunk's end: a new file holding the recording from there, put in place
// whole before the old one goes. A write that fails is tried again with
// back-off, at most kBacklog of audio waiting meanwhile (the oldest goes,
// logged).
class LiveRecordingWriter {
public:
    static constexpr std::chrono::milliseconds kInterval{200};
    static constexpr std::chrono::seconds kBacklog{30};
    static constexpr std::chrono::milliseconds kFirstRetry{500};
    static constexpr std::chrono::milliseconds kLastRetry{8000};

    // `take` swaps what is pending into the batch it is given (whose vectors
    // are empty and keep their room for the next samples).
    explicit LiveRecordingWriter(std::function<void(LiveBatch&)> take);
    // Writes what is still pending and ends the thread; the files of a
    // recording that did not end stay.
    ~LiveRecordingWriter();
    LiveRecordingWriter(const LiveRecordingWriter&) = delete;
    LiveRecordingWriter& operator=(const LiveRecordingWriter&) = delete;

    // Takes what is pending now rather than at the next interval.
    void wake();
    // Waits until everything handed over before the call has been dealt
    // with (written, or waiting for a retry). For tests and the stop's end.
    void settle();

private:
    struct Job;
    void run();
    void process(LiveBatch& batch);
    void flush(Job& job);
    bool append(Job& job, const float* samples, size_t count);
    bool restart(Job& job, quint64 position, int number);
    void failed(Job& job, const QString& why);
    void capBacklog(Job& job);
    void end(Job& job, bool discard);

    std::function<void(LiveBatch&)> take_;
    std::mutex mutex_;
    std::condition_variable wakeUp_;
    std::condition_variable settled_;
    bool woken_ = false;
    bool quit_ = false;
    quint64 asked_ = 0;         // settle() calls
    quint64 handled_ = 0;       // passes done since
    std::unique_ptr<Job> job_;  // writer thread only
    std::thread thread_;
};

}  // namespace pralo
