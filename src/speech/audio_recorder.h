#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include <QFuture>
#include <QObject>
#include <QString>
#include <QStringList>

#include "core/time_service.h"
#include "platform/audio_input.h"
#include "speech/live_recording.h"

namespace pralo {

// Records the default input device into temporary 16 kHz mono WAV chunk files.
// Keeps a live level, a short pre-roll from before the start, reports long
// silence, cuts long recordings into chunks while they run, and on stop drops
// recordings that are too short or hold no speech. Follows the default input:
// rebuilds its engine when it changes and keeps an external input's engine
// running for a while after a stop.
//
// Lives on the main thread; only `processTapBuffer` runs on the audio thread.
class AudioRecorder : public QObject {
    Q_OBJECT
public:
    static constexpr double sampleRate = 16000;
    static constexpr double chunkDurationSeconds = 240;
    static constexpr double idleStopDelay = 60;
    static constexpr float silenceThreshold = 0.001f;
    static constexpr double preRollDuration = 0.3;

    // Uses `input`, or the application's shared input when none is given.
    explicit AudioRecorder(AudioInput* input = nullptr, QObject* parent = nullptr);
    ~AudioRecorder() override;

    void setupEngine();
    void installDeviceListener();
    void handleDeviceChange();
    void scheduleIdleStop();
    void rebuildEngine(bool delayed);
    // With `writeAsItRecords` (a dictation), the recording is written to
    // disk as it comes (at most about a second of it only in memory), so a
    // run that ends before the stop leaves it for the next start to keep;
    // its files are named by recordingId() (RecordingFiles).
    void startRecording(bool writeAsItRecords = false);
    // Returns the chunk files of the recording in order; the caller owns them.
    // Blocks for about 0.25 s so the last buffers arrive. For a recording
    // written as it records, a last chunk the disk does not take is the
    // live file instead, which holds the recording from there on; where that
    // lacks the end too, the chunk goes to the runtime folder.
    QStringList stopRecording();
    // Starts a cut of the running chunk (main thread); the file is written on a
    // worker thread and committed when it is done.
    void flushChunk();
    // Resamples, normalises and writes one chunk of samples at `rate` into
    // the new file `path`; any thread.
    static bool writeChunkFile(const std::vector<float>& samples, double rate, const QString& path);

    // The audio thread's entry: one buffer of interleaved frames.
    void processTapBuffer(const float* interleaved, size_t frames, int channels);

    static bool isExternalInput();
    static std::optional<QString> currentInputDeviceName();
    static std::vector<float> resample(const std::vector<float>& samples, double sourceRate,
                                       double targetRate);
    static std::vector<float> normalize(std::vector<float> samples);
    static bool writeWAV(const std::vector<float>& samples, const QString& path, double rate);
    // Where a running chunk of `samples` at `rate` is cut: the end of the latest
    // quiet 1024-sample block within the last 10 s, else the whole chunk.
    static size_t cutPoint(const std::vector<float>& samples, double rate);

    // Called on the main thread.
    std::function<void(double)> onSilence;
    std::function<void()> onReady;
    // The device has not answered within `answerTime` of a start: the
    // recording goes on and takes the audio once it does.
    std::function<void()> onNotAnswering;
    static constexpr std::chrono::milliseconds answerTime{800};

    float currentRMS() const { return currentRMS_.load(std::memory_order_relaxed); }
    float speechRatio() const { return speechRatio_; }
    double hwSampleRate() const { return hwSampleRate_.load(); }
    quint32 currentInputDeviceID() const { return currentInputDeviceID_; }
    bool hasEngine() const { return engine_ != nullptr; }
    bool isEngineRunning() const { return engine_ && engine_->isRunning(); }
    bool isRecording() const;
    int chunkIndex() const;
    // The id of the last recording written as it records (empty for one
    // that is not): its files carry it, and so does the History entry of
    // its text.
    QString recordingId() const { return recordingId_; }
    // Waits until the audio handed over so far is on disk (or waits for a
    // retry). Tests read the files after it.
    void settleWriting();

    // For the meeting engine, which drains the recording itself: takes the
    // running chunk's samples (at `hwSampleRate`), putting `room` in their
    // place (reserve it, so the tap does not grow the buffer while it holds the
    // lock), and ends a recording without writing chunk files.
    std::vector<float> takeCurrentChunkData(std::vector<float> room = {});
    void endRecordingWithoutChunks();

    // Where chunk files go (the private temporary audio folder by default).
    void setChunkFolder(const QString& folder) { chunkFolder_ = folder; }

    // How the stop waits for the last buffers (a plain sleep by default).
    void setStopWait(std::function<void(std::chrono::milliseconds)> wait) {
        stopWait_ = std::move(wait);
    }

private:
    struct CutResult {
        std::optional<QString> file;
        size_t split = 0;  // samples of the held chunk that went into the file
    };
    struct PendingCut {
        quint64 id = 0;
        quint64 generation = 0;
        int number = 0;
        quint64 start = 0;  // where the held chunk begins in the recording
        // The running chunk as it was when the cut began; the tap meanwhile
        // appends to an empty currentChunkData_.
        std::shared_ptr<const std::vector<float>> held;
        QFuture<CutResult> future;
    };

    void stopEngine();
    void dropEngine();
    // An engine's open that waited has ended (`error` empty: audio flows).
    void openEnded(quint64 engine, const QString& error);
    void cancelAnswerWait();
    // The set-up a timer runs later (after an invalid format, after a device
    // change); it never touches the engine of a running recording.
    void deferredSetup();
    void commitCut(quint64 cutId);
    // Puts `front` (which begins at the recording's sample `start`) back
    // before the running chunk, keeping the lock short.
    void restoreFront(std::vector<float> front, quint64 start);
    // The name of the recording's chunk file `number`.
    QString chunkFileName(int number) const;
    // The recording written as it records has ended: its live file goes once
    // `chunks` (which hold the recording now) are on the disk.
    void endWriting(const QStringList& chunks = {});
    // The stop's last chunk could not be written: the live file, finished
    // with every sample up to the stop that the disk takes, stays; what it
    // holds, when there is one.
    std::optional<LiveRecordingWriter::Kept> keepLiveFile();
    // Writes the stop's last chunk, `remaining`, as chunk `number`: in the
    // recording's folder, else as keepLiveFile() says, else in the runtime
    // folder. The file's path, or empty when nothing could hold it.
    QString writeLastChunk(const std::vector<float>& remaining, int number);
    // Tells the writer that the live file begins afresh in `folder`, at the
    // input's rate now; lock_ held.
    void beginLiveFile(const QString& folder);
    void wakeWriter();
    void scheduleCutRetry();
    size_t chunkLimit() const;
    size_t bufferCap() const;
    size_t chunkCapacity() const;

    AudioInput* input_;
    std::unique_ptr<AudioEngine> engine_;
    mutable std::mutex lock_;

    // Guarded by lock_.
    std::vector<float> currentChunkData_;
    QStringList chunkFiles_;
    int chunkIndex_ = 0;
    bool isRecording_ = false;
    bool deviceChangedDuringRecording_ = false;
    std::optional<double> silenceStart_;
    bool silenceNotified_ = false;
    std::vector<float> preRollBuffer_;
    bool didPrependPreRoll_ = false;
    bool cutRequested_ = false;  // a cut is posted, running or waiting to retry
    bool cutHeld_ = false;       // part of the running chunk is out with a cut
    quint64 generation_ = 0;     // one per recording
    // The recording as it goes to disk: what happened to it and the samples
    // not taken by the writer yet; where the running chunk begins in it.
    LiveBatch live_;
    bool writing_ = false;
    QString writingFolder_;
    quint64 chunkStart_ = 0;

    // Audio thread scratch.
    std::vector<float> channel0_;

    // Main thread.
    std::optional<double> startTime_;
    std::atomic<double> hwSampleRate_{44100};
    quint32 currentInputDeviceID_ = 0;
    bool wasExternalLastCheck_ = false;
    TimeService::TimerId idleStopTimer_ = 0;
    TimeService::TimerId setupRetryTimer_ = 0;
    TimeService::TimerId deferredSetupTimer_ = 0;
    TimeService::TimerId cutRetryTimer_ = 0;
    TimeService::TimerId answerTimer_ = 0;
    quint64 engineSerial_ = 0;  // one per engine set up
    bool toldNotAnswering_ = false;
    bool loggedWaitingForInput_ = false;
    bool openRetried_ = false;  // the recording's engine was rebuilt after a failed open
    int cutFailures_ = 0;
    quint64 nextCutId_ = 0;
    std::optional<PendingCut> pendingCut_;
    bool listenerInstalled_ = false;
    float speechRatio_ = 1.0f;
    std::atomic<float> currentRMS_{0};
    std::function<void(std::chrono::milliseconds)> stopWait_;
    QString chunkFolder_;
    // Guarded by lock_: audio dropped because the buffer was full, not yet logged.
    size_t droppedSamples_ = 0;
    QString recordingId_;
    // Made at the first recording written as it records; ends with the recorder.
    std::unique_ptr<LiveRecordingWriter> writer_;
};

}  // namespace pralo
