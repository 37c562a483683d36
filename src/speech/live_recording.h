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

#include <QString>
#include <QStringList>

namespace pralo {

// What the recorder hands its live writer, taken under the recorder's lock:
// what happened to the recording (in order), then the samples that came
// since the last batch (all of the recording begun last).
struct LiveBatch {
    struct Op {
        enum class Kind {
            Begin,    // a recording begins: `folder`, `id`, `rate`
            Restart,  // its chunk `number` begins at sample `position`, the chunk
                      // before it written whole to `chunks`
            End,      // it has ended: its live file goes once `chunks` (which
                      // hold it now) are on the disk, or stays (`keep`) as the
                      // recording's last part
        };
        Kind kind = Kind::Begin;
        QString folder;
        QString id;
        double rate = 0;
        quint64 position = 0;
        int number = 0;
        QStringList chunks;
        bool keep = false;
    };
    std::vector<Op> ops;
    std::vector<float> samples;
};

// Writes the recorder's recordings to disk as they come, on a thread of its
// own (never the audio thread, never the main thread). Every kInterval it
// takes what the audio thread handed over and appends it to the recording's
// live file (RecordingFiles::liveName), the header's sizes patched after each
// write, and at least once a second it puts the file on the disk itself
// (fdatasync), so that a power cut loses at most about a second. When a
// chunk has been cut and written, the live file starts again at the chunk's
// end: a new file holding the recording from there, put in place whole
// before the old one goes, and only once the chunk is on the disk. A write
// that fails is tried again with back-off, at most kBacklog of audio waiting
// meanwhile (the oldest goes, logged).
class LiveRecordingWriter {
public:
    static constexpr std::chrono::milliseconds kInterval{200};
    // A pass that wrote puts the file on the disk when the last time is this
    // long ago: with kInterval, within a second of the audio's arrival.
    static constexpr std::chrono::milliseconds kSyncEvery{750};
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

    // The live file the last End with `keep` left, and whether it holds its
    // part of the recording whole (every sample up to the end, on the disk).
    struct Kept {
        QString path;
        bool whole = false;
    };
    std::optional<Kept> lastKept();

private:
    struct Job;
    void run();
    void process(LiveBatch& batch);
    void flush(Job& job);
    bool append(Job& job, const float* samples, size_t count);
    bool restart(Job& job, quint64 position, int number);
    void failed(Job& job, const QString& why);
    void capBacklog(Job& job);
    // How a recording's live file ends: it goes (once `chunks` are on the
    // disk), it stays as the recording's last part (told by lastKept), or
    // it stays as it is for the next start (a recording that never ended).
    enum class Ending { Discard, Keep, Leave };
    void end(Job& job, Ending ending, const QStringList& chunks = {});

    std::function<void(LiveBatch&)> take_;
    std::mutex mutex_;
    std::condition_variable wakeUp_;
    std::condition_variable settled_;
    bool woken_ = false;
    bool quit_ = false;
    quint64 asked_ = 0;         // settle() calls
    quint64 handled_ = 0;       // passes done since
    std::optional<Kept> kept_;  // guarded by mutex_
    std::unique_ptr<Job> job_;  // writer thread only
    std::thread thread_;
};

}  // namespace pralo
