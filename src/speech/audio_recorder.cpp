/*
 * Records microphone audio through an engine whose tap hands interleaved buffers to
 * processTapBuffer on the audio thread. While idle, channel 0 feeds a short pre-roll buffer; while
 * recording, it is appended to a running chunk, which can also be copied to a LiveRecordingWriter
 * that writes the recording to disk as it arrives. The main thread builds and rebuilds the engine
 * on device changes, failed opens and retries, then starts and stops recordings. When the running
 * chunk reaches the chunk length, flushChunk swaps it out and a worker cuts it at a quiet block
 * and writes the front as a WAV. commitCut then puts the rest back ahead of newer audio. lock_
 * guards all state shared with the tap, and generation_ tags each recording so that late queued
 * callbacks and cuts from an ended one are ignored.
 */
#include "speech/audio_recorder.h"

#include <algorithm>
#include <cmath>
#include <thread>

#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QScopeGuard>
#include <QtConcurrent/QtConcurrentRun>

#include "core/config.h"
#include "core/log.h"
#include "core/notification_center.h"
#include "core/paths.h"
#include "core/recording_files.h"
#include "speech/fft.h"
#include "speech/wav_file.h"

namespace pralo {

namespace {

// Frames per tap buffer requested in installTap. chunkCapacity adds four of them as slack for the
// buffers that arrive while a cut is queued.
constexpr size_t kTapFrames = 4096;
constexpr float kLevelScale = 0.15f;
// Continuous time below silenceThreshold before onSilence fires, once per quiet stretch.
constexpr double kSilenceNotifySeconds = 3.0;
// Pause before deferredSetup tries again after an engine reported no usable format.
constexpr auto kInvalidFormatRetry = std::chrono::milliseconds(500);
// Pause between dropping an engine and setting up its replacement when rebuildEngine is asked to
// delay.
constexpr auto kDeferredRebuildDelay = std::chrono::milliseconds(300);
// stopRecording pauses this long before taking the running chunk, so tap buffers delivered during
// the pause still join the recording.
constexpr auto kStopWait = std::chrono::milliseconds(250);
// A recording with no chunk files that lasted under this many seconds is dropped at the stop.
constexpr double kShortestRecording = 0.3;
// Block length in samples for both the speech-ratio check at the stop and the quiet-block search
// in cutPoint.
constexpr size_t kSpeechBlock = 1024;
// A single-chunk recording with fewer than this share of blocks above silenceThreshold is dropped.
constexpr float kTooLittleSpeech = 0.15f;
// Together with kQuietRMS, this drops recordings that are both quiet overall and have little
// speech.
constexpr float kLowSpeech = 0.25f;
constexpr float kQuietRMS = 0.003f;
// cutPoint searches only the last this-many seconds of a chunk for a quiet block.
constexpr double kCutWindowSeconds = 10;
// A running chunk never holds more than this many chunk lengths, even while its
// cut keeps failing; the oldest audio goes first.
constexpr double kBufferCapChunks = 2;
// Cut retry backoff starts here and doubles per failure, up to kCutRetryMaxMs.
constexpr int kCutRetryFirstMs = 1000;
constexpr int kCutRetryMaxMs = 30000;

const QString kTag = QStringLiteral("[Pralo] ");
const QString kError = QStringLiteral("[Pralo] ERROR: ");

// Thin wrapper so call sites can pass a pointer and count instead of a span.
float rms(const float* data, size_t count) {
    return rootMeanSquare({data, count});
}

// Rates print with at least one decimal (48000.0).
QString rateText(double rate) {
    // Whole rates print in fixed notation with one decimal (48000 gives "48000.0"). Others use up
    // to 12 significant digits (44100.5 stays "44100.5").
    if (rate == std::floor(rate)) return QString::number(rate, 'f', 1);
    return QString::number(rate, 'g', 12);
}

QString fixed(double value, int decimals) {
    return QString::number(value, 'f', decimals);
}

// Monotonic seconds from the shared time service. Used for durations and silence timing, on both
// threads.
double nowSeconds() {
    return TimeService::shared().monotonicSeconds();
}

// Where a chunk file named `name` goes: `folder`, else the private temporary
// audio folder (empty when there is none).
QString chunkPath(const QString& folder, const QString& name) {
    // Joins with a plain '/' separator, so `folder` is expected without a trailing slash.
    return folder.isEmpty() ? Paths::tempAudioFile(name) : folder + QLatin1Char('/') + name;
}

// Two seconds of the audio thread's samples fit in the room handed to it.
constexpr double kWritingRoomSeconds = 2;

}  // namespace

// A null `input` falls back to the shared input. The external-input flag is seeded here so the
// first device change compares against the real starting state.
AudioRecorder::AudioRecorder(AudioInput* input, QObject* parent)
    : QObject(parent), input_(input ? input : AudioInput::shared()) {
    wasExternalLastCheck_ = input_ && input_->isExternalInput();
    // The pause in stopRecording goes through this stored callable. By default it blocks the
    // calling thread for the given time.
    stopWait_ = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
}

// Order matters: the tap calls back into this object from the audio thread, so it is stopped and
// removed before timers, the pending cut and the writer go.
AudioRecorder::~AudioRecorder() {
    // The tap must be gone before anything it touches.
    if (engine_) {
        engine_->stop();
        engine_->removeTap();
        engine_.reset();
    }
    // Every pending single-shot is cancelled. Their lambdas also check a QPointer, so this
    // cancellation is an extra guard rather than the only one.
    auto& time = TimeService::shared();
    for (auto id :
         {idleStopTimer_, setupRetryTimer_, deferredSetupTimer_, cutRetryTimer_, answerTimer_}) {
        if (id) time.cancel(id);
    }
    // pendingCut_ is cleared before waiting, so the cut's continuation, if it still runs, finds no
    // matching cut in commitCut and commits nothing.
    if (pendingCut_) {
        QFuture<CutResult> future = pendingCut_->future;
        pendingCut_.reset();  // nothing is committed into a dying recorder
        future.waitForFinished();
    }
    // A recording that never stopped keeps what reached its file.
    writer_.reset();
}

// ---- engine -----------------------------------------------------------------

void AudioRecorder::setupEngine() {
    // With no input at all, this logs the same message as an invalid format and schedules no
    // retry.
    if (!input_) {
        log(kError + QStringLiteral("Audio engine setup skipped: invalid format (rate=0.0, ch=0)"));
        return;
    }
    // A missing engine counts as the empty default format, so it falls into the invalid-format
    // branch below.
    std::unique_ptr<AudioEngine> engine = input_->createEngine();
    const AudioFormat format = engine ? engine->inputFormat() : AudioFormat{};
    // `!(rate > 0)` also rejects a NaN rate, which `rate <= 0` would let through.
    if (!(format.sampleRate > 0) || format.channels == 0) {
        if (!input_->knowsDefaultInput()) {
            // The sound server has not said yet which input is the default
            // (at the start, or a server that does not answer): no fault of
            // the device.
            if (!loggedWaitingForInput_) {
                loggedWaitingForInput_ = true;
                log(kTag + QStringLiteral("Audio engine setup waits for the sound server to name "
                                          "the default input"));
            }
        } else {
            log(kError +
                QStringLiteral("Audio engine setup skipped: invalid format (rate=%1, ch=%2)")
                    .arg(rateText(format.sampleRate))
                    .arg(format.channels));
        }
        // Only one retry timer exists at a time. Each invalid attempt replaces it, so retries run
        // every 500 ms until a usable format appears.
        auto& time = TimeService::shared();
        if (setupRetryTimer_) time.cancel(setupRetryTimer_);
        QPointer<AudioRecorder> self(this);
        setupRetryTimer_ = time.singleShot(kInvalidFormatRetry, [self] {
            if (!self) return;
            self->setupRetryTimer_ = 0;
            self->deferredSetup();
        });
        return;
    }
    // An engine exists again: a retry still pending has nothing left to do.
    if (setupRetryTimer_) {
        TimeService::shared().cancel(setupRetryTimer_);
        setupRetryTimer_ = 0;
    }
    // Atomic because the tap thread reads it for pre-roll length, cut capacity and the drop log.
    hwSampleRate_.store(format.sampleRate);
    currentInputDeviceID_ = input_->defaultInputDevice();
    // Each engine gets a new serial. openEnded ignores reports carrying an older serial, so a
    // replaced engine's late report cannot act on its successor.
    const quint64 serial = ++engineSerial_;
    QPointer<AudioRecorder> self(this);
    engine->setOnOpenEnded([self, serial](const QString& error) {
        if (!self) return;
        // In a turn of its own: handling it may replace the engine that told it.
        QMetaObject::invokeMethod(
            self.data(),
            [self, serial, error] {
                if (self) self->openEnded(serial, error);
            },
            Qt::QueuedConnection);
    });
    // The tap captures a raw `this`. That works only because dropEngine and the destructor remove
    // the tap before the recorder goes away.
    engine->installTap(kTapFrames, [this](const float* data, size_t frames, int channels) {
        processTapBuffer(data, frames, channels);
    });
    QString error;
    // A start followed at once by a stop warms the device up. If the start fails, this is only
    // logged and the engine is still kept.
    if (!engine->start(&error)) {
        log(kTag + QStringLiteral("Audio engine warmup skipped for this device: ") + error);
    } else {
        engine->stop();
    }
    engine_ = std::move(engine);
    log(kTag + QStringLiteral("Audio engine prepared at %1Hz, %2ch, device=%3")
                   .arg(rateText(format.sampleRate))
                   .arg(format.channels)
                   .arg(currentInputDeviceID_));
}

// Takes lock_ only to clear the pre-roll, because the tap may still be appending to it.
void AudioRecorder::stopEngine() {
    if (engine_) engine_->stop();
    // Audio from before the engine stopped is stale for the next recording.
    std::lock_guard guard(lock_);
    preRollBuffer_.clear();
}

// Stop first, then remove the tap, then destroy, so no tap callback runs against a half-torn
// engine.
void AudioRecorder::dropEngine() {
    if (!engine_) return;
    stopEngine();
    engine_->removeTap();
    engine_.reset();
}

// Installs at most one listener per recorder. It is not installed when there is no input.
void AudioRecorder::installDeviceListener() {
    if (listenerInstalled_ || !input_) return;
    listenerInstalled_ = true;
    QPointer<AudioRecorder> self(this);
    input_->addDefaultInputListener(this, [self] {
        if (self) self->handleDeviceChange();
    });
}

// Reacts to a new default input. Device 0 or the current device is ignored. During a recording
// only a flag is set, and stopRecording rebuilds afterwards. Otherwise the engine is rebuilt after
// kDeferredRebuildDelay.
void AudioRecorder::handleDeviceChange() {
    if (!input_) return;
    const quint32 device = input_->defaultInputDevice();
    if (device == 0 || device == currentInputDeviceID_) return;
    log(kTag + QStringLiteral("Audio input device changed: %1 \u2192 %2")
                   .arg(currentInputDeviceID_)
                   .arg(device));
    const bool external = input_->isExternalInput();
    // Play Sounds is turned off only on a transition from non-external to external, not again
    // while external input stays connected.
    if (external && !wasExternalLastCheck_ && Config::shared().playSounds) {
        Config::shared().playSounds = false;
        Config::shared().save();
        log(kTag + QStringLiteral("External input connected \u2014 auto-disabled Play Sounds"));
    }
    wasExternalLastCheck_ = external;
    NotificationCenter::shared().post(QString::fromLatin1(Notifications::InputDeviceChanged));
    {
        std::lock_guard guard(lock_);
        if (isRecording_) {
            deviceChangedDuringRecording_ = true;
            return;
        }
    }
    rebuildEngine(true);
}

// After idleStopDelay seconds (2.5 gives 2500 ms), the engine stops unless a new recording has
// begun. Rescheduling replaces the earlier timer.
void AudioRecorder::scheduleIdleStop() {
    auto& time = TimeService::shared();
    if (idleStopTimer_) time.cancel(idleStopTimer_);
    QPointer<AudioRecorder> self(this);
    idleStopTimer_ =
        time.singleShot(std::chrono::milliseconds(qint64(idleStopDelay * 1000)), [self] {
            if (!self) return;
            self->idleStopTimer_ = 0;
            if (self->isRecording()) return;
            self->stopEngine();
            log(kTag + QStringLiteral(
                           "Idle window elapsed \u2014 engine stopped, orange mic indicator off"));
        });
}

// With no engine, setup is immediate even when `delayed` is true. Otherwise the old engine is
// dropped at once and only the new setup is delayed.
void AudioRecorder::rebuildEngine(bool delayed) {
    if (!engine_) {
        setupEngine();
        return;
    }
    dropEngine();
    if (!delayed) {
        setupEngine();
        return;
    }
    auto& time = TimeService::shared();
    if (deferredSetupTimer_) time.cancel(deferredSetupTimer_);
    QPointer<AudioRecorder> self(this);
    deferredSetupTimer_ = time.singleShot(kDeferredRebuildDelay, [self] {
        if (!self) return;
        self->deferredSetupTimer_ = 0;
        self->deferredSetup();
    });
}

// Three cases. A recording waiting for the sound server gets an engine and starts it. A recording
// that already has an engine is left alone. When idle, an engine is set up only if none exists.
void AudioRecorder::deferredSetup() {
    bool recording = false;
    {
        std::lock_guard guard(lock_);
        recording = isRecording_;
    }
    if (recording && !engine_) {
        // A recording that waits for the sound server: once the server
        // names the input, the recording takes its audio from then on.
        setupEngine();
        if (!engine_) return;
        bool writing = false;
        {
            // No audio came yet: the file written as it records begins
            // afresh at the rate the input now has.
            std::lock_guard guard(lock_);
            writing = writing_;
            // beginLiveFile must run under lock_, since it appends to live_.ops, which the
            // writer's callback swaps out under the same lock.
            if (writing) beginLiveFile(writingFolder_);
        }
        if (writing) wakeWriter();
        QString error;
        if (!engine_->start(&error)) {
            log(kError + QStringLiteral("Audio engine start failed: ") + error);
        }
        return;
    }
    if (recording) {
        // A recording started meanwhile set up its own engine; replacing it
        // would cut the recording. Its stop rebuilds instead.
        std::lock_guard guard(lock_);
        deviceChangedDuringRecording_ = true;
        return;
    }
    if (engine_) return;  // already set up again by a start
    setupEngine();
}

// ---- recording --------------------------------------------------------------

void AudioRecorder::startRecording(bool writeAsItRecords) {
    // Cleared first so an early return leaves no id behind for chunkFileName to use.
    recordingId_.clear();
    auto& time = TimeService::shared();
    if (idleStopTimer_) {
        time.cancel(idleStopTimer_);
        idleStopTimer_ = 0;
    }
    // A device change that the listener has not acted on yet is caught here, and the engine is
    // rebuilt before recording, not after.
    const quint32 device = input_ ? input_->defaultInputDevice() : 0;
    if (device != 0 && device != currentInputDeviceID_) {
        log(kTag +
            QStringLiteral("Input device changed since last setup (%1 \u2192 %2), rebuilding "
                           "synchronously")
                .arg(currentInputDeviceID_)
                .arg(device));
        dropEngine();
        setupEngine();
    }
    if (!engine_) {
        setupEngine();
        installDeviceListener();
    }
    // With no engine, only a sound server that has not named the default
    // input yet is waited for: the recording runs without audio meanwhile
    // (said on the pill within a second) and takes it once the server answers.
    const bool waitsForServer = !engine_ && input_ && !input_->knowsDefaultInput();
    // No engine and nothing to wait for: the recording does not start.
    if (!engine_ && !waitsForServer) return;
    if (engine_ && !engine_->isRunning()) {
        QString error;
        if (!engine_->start(&error)) {
            log(kError + QStringLiteral("Audio engine start failed: %1, rebuilding synchronously "
                                        "and retrying")
                             .arg(error));
            dropEngine();
            setupEngine();
            if (!engine_) return;
            if (!engine_->isRunning()) {
                QString retryError;
                if (!engine_->start(&retryError)) {
                    log(kError + QStringLiteral("Audio engine retry start failed: ") + retryError);
                    return;
                }
            }
        }
    }
    // Retry and answer state belong to one recording, so they are reset for each new one.
    if (cutRetryTimer_) {
        time.cancel(cutRetryTimer_);
        cutRetryTimer_ = 0;
    }
    cutFailures_ = 0;
    cancelAnswerWait();
    toldNotAnswering_ = false;
    openRetried_ = false;
    // Room for a whole chunk up front: growing a vector of minutes of audio
    // would copy it all inside a tap buffer. Untouched pages cost nothing.
    std::vector<float> room;
    // The running chunk may grow up to chunkCapacity before a cut takes it out.
    room.reserve(chunkCapacity());
    // A dictation goes to disk as it comes, beside the other chunk files.
    const QString folder = writeAsItRecords
                               ? (chunkFolder_.isEmpty() ? Paths::tempAudioDir() : chunkFolder_)
                               : QString();
    const bool writing = !folder.isEmpty();
    recordingId_ = writing ? RecordingFiles::newId() : QString();
    std::vector<float> writingRoom;
    if (writing) {
        if (!writer_) {
            // Created once and reused. Its callback swaps the pending ops and samples out under
            // lock_, so the writer owns that batch and live_ reuses the batch's old containers.
            writer_ = std::make_unique<LiveRecordingWriter>([this](LiveBatch& batch) {
                std::lock_guard guard(lock_);
                std::swap(batch.ops, live_.ops);
                std::swap(batch.samples, live_.samples);
            });
        }
        // Reserved outside lock_ so the allocation never holds up the tap.
        writingRoom.reserve(size_t(hwSampleRate_.load() * kWritingRoomSeconds));
    }
    quint64 generation = 0;
    {
        std::lock_guard guard(lock_);
        writing_ = writing;
        writingFolder_ = folder;
        chunkStart_ = 0;
        if (writing) {
            beginLiveFile(folder);
            // Keeps whichever of the two buffers has more capacity.
            if (live_.samples.capacity() < writingRoom.capacity()) live_.samples.swap(writingRoom);
            live_.samples.clear();
        }
        currentChunkData_.swap(room);
        chunkFiles_.clear();
        chunkIndex_ = 0;
        didPrependPreRoll_ = false;
        isRecording_ = true;
        deviceChangedDuringRecording_ = false;
        silenceStart_.reset();
        silenceNotified_ = false;
        cutRequested_ = false;
        cutHeld_ = false;
        // The new generation tells this recording's queued callbacks and cuts apart from any
        // earlier recording's.
        generation = ++generation_;
    }
    startTime_ = nowSeconds();
    if (writing) wakeWriter();
    if (waitsForServer) {
        log(kTag + QStringLiteral("Recording waits for the sound server, which has not answered "
                                  "yet"));
    } else {
        log(kTag + QStringLiteral("Recording at %1Hz, device=%2")
                       .arg(rateText(hwSampleRate_.load()))
                       .arg(currentInputDeviceID_));
        // An engine that is already open needs no answer timer.
        if (!engine_->isOpening()) return;
    }
    // The device answers in its own time; the recording runs meanwhile and
    // takes the audio from the moment it does.
    QPointer<AudioRecorder> self(this);
    // If the device still has not answered after answerTime and the same recording is running,
    // onNotAnswering is raised once.
    answerTimer_ = time.singleShot(answerTime, [self, generation] {
        if (!self) return;
        self->answerTimer_ = 0;
        {
            std::lock_guard guard(self->lock_);
            if (!self->isRecording_ || self->generation_ != generation) return;
        }
        if (self->engine_ && !self->engine_->isOpening()) return;
        self->toldNotAnswering_ = true;
        log(kError + QStringLiteral("The sound server has not answered within %1 s; the recording "
                                    "takes the audio once it does")
                         .arg(answerTime.count() / 1000.0));
        if (self->onNotAnswering) self->onNotAnswering();
    });
}

void AudioRecorder::cancelAnswerWait() {
    if (!answerTimer_) return;
    TimeService::shared().cancel(answerTimer_);
    answerTimer_ = 0;
}

// Called on the main thread with an engine's open result. An empty error means success. While
// recording, the first failure rebuilds and restarts the engine once. A further failure, or a
// failed retry, tells the user at once through onNotAnswering.
void AudioRecorder::openEnded(quint64 serial, const QString& error) {
    if (serial != engineSerial_ || !engine_) return;
    bool recording = false;
    {
        std::lock_guard guard(lock_);
        recording = isRecording_;
    }
    if (error.isEmpty()) {
        if (recording && toldNotAnswering_) {
            log(kTag + QStringLiteral("The sound server answered; recording"));
        }
        return;
    }
    if (!recording) {
        log(kError + QStringLiteral("Audio engine start failed: ") + error);
        return;
    }
    if (!openRetried_) {
        openRetried_ = true;
        log(kError +
            QStringLiteral("Audio engine start failed: %1, rebuilding and retrying").arg(error));
        dropEngine();
        setupEngine();
        // Stays as the message if no engine could be set up, because start is then never called to
        // fill it.
        QString retryError = QStringLiteral("no usable input");
        if (engine_ && engine_->start(&retryError)) return;  // its own answer follows
        log(kError + QStringLiteral("Audio engine retry start failed: ") + retryError);
    } else {
        log(kError + QStringLiteral("Audio engine retry start failed: ") + error);
    }
    // Nothing will record: the user hears of it now rather than at the stop.
    cancelAnswerWait();
    // toldNotAnswering_ makes onNotAnswering fire at most once per recording.
    if (toldNotAnswering_) return;
    toldNotAnswering_ = true;
    if (onNotAnswering) onNotAnswering();
}

// Returns the chunk files of the recording, or an empty list when the recording is dropped (no
// engine, too short, silent, too little speech, or unwritable).
QStringList AudioRecorder::stopRecording() {
    // Whichever way the stop ends, the chunk files it hands out (if any) hold
    // the recording whole: what was written as it recorded goes once they
    // are on the disk.
    QStringList handedOut;
    // Runs on every return. handedOut is filled only on the paths that return files, so every
    // other path ends the live writing with an empty list.
    const auto writingEnds = qScopeGuard([this, &handedOut] { endWriting(handedOut); });
    // No engine: any held audio is dropped outside lock_ and no files are returned.
    if (!engine_) {
        // A recording whose engine could not be opened again ends here too,
        // and so does one whose sound server never answered.
        cancelAnswerWait();
        std::vector<float> dropped;  // freed after the lock is released
        bool wasRecording = false;
        {
            std::lock_guard guard(lock_);
            wasRecording = isRecording_;
            isRecording_ = false;
            cutRequested_ = false;
            dropped.swap(currentChunkData_);
        }
        log(kTag + (wasRecording ? QStringLiteral("The microphone never answered; the recording "
                                                  "is dropped")
                                 : QStringLiteral("Stop called but engine is nil")));
        return {};
    }
    // Zero when startTime_ was never set, which also makes the recording count as shorter than
    // kShortestRecording.
    const double duration = startTime_ ? nowSeconds() - *startTime_ : 0.0;
    cancelAnswerWait();
    // The device never answered: nothing came, and the recording goes.
    const bool neverAnswered = engine_->isOpening() || toldNotAnswering_;
    if (stopWait_) stopWait_(kStopWait);

    // A cut still being written belongs to this recording: wait for it so the
    // list handed out below is complete and final.
    if (pendingCut_) {
        // The wait may run the cut's continuation itself, which clears pendingCut_.
        QFuture<CutResult> future = pendingCut_->future;
        const quint64 id = pendingCut_->id;
        future.waitForFinished();
        commitCut(id);
    }
    if (cutRetryTimer_) {
        TimeService::shared().cancel(cutRetryTimer_);
        cutRetryTimer_ = 0;
    }

    std::vector<float> remaining;
    QStringList files;
    bool deviceChanged = false;
    {
        std::lock_guard guard(lock_);
        isRecording_ = false;
        cutRequested_ = false;
        preRollBuffer_.clear();
        didPrependPreRoll_ = false;
        remaining.swap(currentChunkData_);
        files.swap(chunkFiles_);
        deviceChanged = deviceChangedDuringRecording_;
        deviceChangedDuringRecording_ = false;
    }
    log(kTag + QStringLiteral("Stop: %1 samples collected in %2s, engine.isRunning=%3")
                   .arg(remaining.size())
                   .arg(fixed(duration, 1))
                   .arg(engine_->isRunning() ? QStringLiteral("true") : QStringLiteral("false")));

    // External input keeps the engine running until the idle stop, unless the device changed
    // mid-recording. In that case it is stopped and rebuilt.
    if (input_ && input_->isExternalInput() && !deviceChanged) {
        log(kTag + QStringLiteral("External input active \u2014 keeping engine running to "
                                  "preserve SCO state (will stop after idle)"));
        scheduleIdleStop();
    } else {
        stopEngine();
        if (deviceChanged) {
            log(kTag +
                QStringLiteral("Device changed during recording, rebuilding engine for next use"));
            rebuildEngine(true);
        }
    }

    // Sums the sizes of the files that exist and records the list for the scope guard. For
    // example, 2,500,000 bytes logs as 2441KB.
    auto finish = [&](const QStringList& list) {
        qint64 bytes = 0;
        for (const QString& f : list) bytes += QFileInfo(f).exists() ? QFileInfo(f).size() : 0;
        log(kTag + QStringLiteral("Saved %1s audio \u2192 %2 chunk(s), %3KB total")
                       .arg(fixed(duration, 1))
                       .arg(list.size())
                       .arg(bytes / 1024));
        handedOut = list;
        return list;
    };

    // Once chunk files exist, the tail is written without the silence and speech checks, numbered
    // after them. For example, with two flushed chunks it becomes number 3.
    if (!files.isEmpty()) {
        if (remaining.empty()) {
            log(kTag + QStringLiteral("Stopped with %1 flushed chunks, no remaining audio")
                           .arg(files.size()));
            handedOut = files;
            return files;
        }
        const QString last = writeLastChunk(remaining, int(files.size()) + 1);
        if (!last.isEmpty()) files.append(last);
        return finish(files);
    }

    if (remaining.empty()) {
        if (neverAnswered) {
            log(kTag + QStringLiteral("The microphone never answered; the recording is dropped"));
        }
        return {};
    }
    // The silence and speech checks below apply only to recordings that never produced a chunk
    // file.
    if (duration < kShortestRecording) return {};
    const float overall = rms(remaining.data(), remaining.size());
    if (overall < silenceThreshold) {
        log(kTag +
            QStringLiteral("Recording was silent (rms=%1), skipping").arg(fixed(overall, 4)));
        return {};
    }
    // Counts 1024-sample blocks above silenceThreshold. For example, 100 blocks with 12 loud ones
    // give a ratio of 0.12, which is dropped. 20 loud ones give 0.2, kept unless the overall RMS
    // is under kQuietRMS. Audio shorter than one block skips this check.
    if (remaining.size() >= kSpeechBlock) {
        const size_t blocks = remaining.size() / kSpeechBlock;
        size_t speech = 0;
        for (size_t b = 0; b < blocks; ++b) {
            if (rms(remaining.data() + b * kSpeechBlock, kSpeechBlock) > silenceThreshold) ++speech;
        }
        const float ratio = float(speech) / float(blocks);
        speechRatio_ = ratio;
        const int percent = int(ratio * 100);
        if (ratio < kTooLittleSpeech) {
            log(kTag + QStringLiteral("Only %1% speech frames, skipping").arg(percent));
            return {};
        }
        if (overall < kQuietRMS && ratio < kLowSpeech) {
            log(kTag + QStringLiteral("Low speech (%1%) + quiet (rms=%2), skipping")
                           .arg(percent)
                           .arg(fixed(overall, 4)));
            return {};
        }
    }
    const QString file = writeLastChunk(remaining, 1);
    if (file.isEmpty()) return {};
    return finish({file});
}

// Falls back in turn: the normal chunk path, then the live file if it holds the whole recording,
// then a copy in the runtime folder. An empty result means none worked.
QString AudioRecorder::writeLastChunk(const std::vector<float>& remaining, int number) {
    const double rate = hwSampleRate_.load();
    const QString name = chunkFileName(number);
    const QString path = chunkPath(chunkFolder_, name);
    if (writeChunkFile(remaining, rate, path)) return path;
    // The disk did not take it: the recording's file written as it recorded
    // holds the same audio from this chunk on, when it got all of it.
    const std::optional<LiveRecordingWriter::Kept> live = keepLiveFile();
    if (live && live->whole) {
        log(kTag + QStringLiteral("Chunk %1 could not be written; the file written as it recorded "
                                  "holds it (%2)")
                       .arg(number)
                       .arg(QFileInfo(live->path).fileName()));
        return live->path;
    }
    const QString runtime = Paths::runtimeAudioDir();
    // The runtime folder is tried only when it differs from the folder that has just failed.
    if (!runtime.isEmpty() && QFileInfo(path).absolutePath() != runtime) {
        const QString there = runtime + QLatin1Char('/') + name;
        if (writeChunkFile(remaining, rate, there)) {
            log(kTag + QStringLiteral("Chunk %1 could not be written on the disk; it is in the "
                                      "runtime folder until its text is in History (%2)")
                           .arg(number)
                           .arg(there));
            // The live file lacks the end that this copy holds.
            if (live) QFile::remove(live->path);
            return there;
        }
    }
    log(kError + QStringLiteral("The last %1s of the recording could not be written anywhere")
                     .arg(fixed(double(remaining.size()) / rate, 1)));
    return {};
}

// Ends live writing with keep set, so the file is kept. After settle, lastKept reports its path
// and whether it got everything. Returns nullopt when nothing was being written.
std::optional<LiveRecordingWriter::Kept> AudioRecorder::keepLiveFile() {
    {
        std::lock_guard guard(lock_);
        if (!writing_ || !writer_) return std::nullopt;
        writing_ = false;
        LiveBatch::Op end;
        end.kind = LiveBatch::Op::Kind::End;
        end.keep = true;
        live_.ops.push_back(end);
    }
    // The writer takes the samples up to the stop and says what it kept.
    writer_->settle();
    return writer_->lastKept();
}

// Without a recording id, a fresh generic audio file name is used. With one, the name is tied to
// the recording and numbered.
QString AudioRecorder::chunkFileName(int number) const {
    return recordingId_.isEmpty() ? Paths::newAudioFileName()
                                  : RecordingFiles::chunkName(recordingId_, number);
}

// A no-op when writing already ended, for example after keepLiveFile. Otherwise unsent samples are
// discarded and an End op passes the final chunk list to the writer.
void AudioRecorder::endWriting(const QStringList& chunks) {
    {
        std::lock_guard guard(lock_);
        if (!writing_) return;
        writing_ = false;
        live_.samples.clear();
        LiveBatch::Op end;
        end.kind = LiveBatch::Op::Kind::End;
        end.chunks = chunks;
        live_.ops.push_back(end);
    }
    wakeWriter();
}

// Caller must hold lock_. The rate is captured now, so a file begun before an engine exists is
// begun again once one does.
void AudioRecorder::beginLiveFile(const QString& folder) {
    LiveBatch::Op begin;
    begin.kind = LiveBatch::Op::Kind::Begin;
    begin.folder = folder;
    begin.id = recordingId_;
    begin.rate = hwSampleRate_.load();
    live_.ops.push_back(begin);
}

void AudioRecorder::wakeWriter() {
    if (writer_) writer_->wake();
}

void AudioRecorder::settleWriting() {
    if (writer_) writer_->settle();
}

bool AudioRecorder::isRecording() const {
    std::lock_guard guard(lock_);
    return isRecording_;
}

int AudioRecorder::chunkIndex() const {
    std::lock_guard guard(lock_);
    return chunkIndex_;
}

// The caller's `room` is cleared and swapped in, so its capacity becomes the new running chunk and
// no allocation happens under the lock.
std::vector<float> AudioRecorder::takeCurrentChunkData(std::vector<float> room) {
    room.clear();
    std::lock_guard guard(lock_);
    room.swap(currentChunkData_);
    return room;
}

// Bumping generation_ makes a pending cut discard its file in commitCut and makes queued onReady
// calls do nothing.
void AudioRecorder::endRecordingWithoutChunks() {
    cancelAnswerWait();
    std::vector<float> dropped;  // freed after the lock is released
    {
        std::lock_guard guard(lock_);
        isRecording_ = false;
        cutRequested_ = false;
        ++generation_;
        dropped.swap(currentChunkData_);
    }
    endWriting();
    stopEngine();
}

// ---- audio thread -------------------------------------------------------------

void AudioRecorder::processTapBuffer(const float* interleaved, size_t frames, int channels) {
    // Keeps channel 0 only. For stereo, samples 0, 2, 4 and so on of the interleaved buffer.
    // channel0_ is a reused scratch buffer, touched only here.
    if (!interleaved || frames == 0 || channels <= 0) return;
    channel0_.resize(frames);
    for (size_t i = 0; i < frames; ++i) channel0_[i] = interleaved[i * size_t(channels)];
    const float level = rms(channel0_.data(), frames);
    currentRMS_.store(std::min(level / kLevelScale, 1.0f), std::memory_order_relaxed);

    const double rate = hwSampleRate_.load();
    std::unique_lock guard(lock_);
    if (!isRecording_) {
        preRollBuffer_.insert(preRollBuffer_.end(), channel0_.begin(), channel0_.end());
        // The pre-roll keeps the latest rate × preRollDuration samples. For example, 48000 Hz and
        // 0.5 s keep 24000, and older samples are erased from the front.
        const size_t keep = size_t(rate * preRollDuration);
        if (preRollBuffer_.size() > keep) {
            preRollBuffer_.erase(preRollBuffer_.begin(),
                                 preRollBuffer_.end() - std::ptrdiff_t(keep));
        }
        return;
    }
    // The first buffer of a recording puts the pre-roll ahead of the chunk and the live samples,
    // then posts onReady once.
    if (!didPrependPreRoll_) {
        if (!preRollBuffer_.empty()) {
            currentChunkData_.insert(currentChunkData_.begin(), preRollBuffer_.begin(),
                                     preRollBuffer_.end());
            if (writing_) {
                live_.samples.insert(live_.samples.end(), preRollBuffer_.begin(),
                                     preRollBuffer_.end());
            }
            preRollBuffer_.clear();
        }
        didPrependPreRoll_ = true;
        // Runs later on the main thread: only for the recording that asked,
        // never for one started after it ended (it has its own onReady).
        QMetaObject::invokeMethod(
            this,
            [this, generation = generation_] {
                {
                    std::lock_guard g(lock_);
                    if (!isRecording_ || generation != generation_) return;
                }
                if (onReady) onReady();
            },
            Qt::QueuedConnection);
    }
    currentChunkData_.insert(currentChunkData_.end(), channel0_.begin(), channel0_.end());
    // The writer takes these to disk; this thread never touches a file.
    if (writing_) live_.samples.insert(live_.samples.end(), channel0_.begin(), channel0_.end());

    // Beyond the cap, the oldest samples are dropped and chunkStart_ advances by the same amount,
    // so positions stay absolute. At 48000 Hz with 120 s chunks, the cap is 11,520,000 samples. No
    // trimming happens while a cut holds the chunk's front.
    const size_t cap = bufferCap();
    if (!cutHeld_ && currentChunkData_.size() > cap) {
        const size_t drop = currentChunkData_.size() - cap;
        currentChunkData_.erase(currentChunkData_.begin(),
                                currentChunkData_.begin() + std::ptrdiff_t(drop));
        chunkStart_ += drop;
        // One log line for a run of drops, written on the main thread.
        if (droppedSamples_ == 0) {
            QMetaObject::invokeMethod(
                this,
                [this, rate] {
                    size_t dropped = 0;
                    {
                        std::lock_guard g(lock_);
                        std::swap(dropped, droppedSamples_);
                    }
                    log(kError +
                        QStringLiteral("Chunk buffer full, dropped the oldest %1s of audio")
                            .arg(fixed(double(dropped) / rate, 1)));
                },
                Qt::QueuedConnection);
        }
        droppedSamples_ += drop;
    }
    // cutRequested_ keeps this to one queued flushChunk until a commit or an empty flush clears
    // it.
    if (!cutRequested_ && currentChunkData_.size() >= chunkLimit()) {
        cutRequested_ = true;
        QMetaObject::invokeMethod(this, &AudioRecorder::flushChunk, Qt::QueuedConnection);
    }

    const double now = nowSeconds();
    if (level < silenceThreshold) {
        if (!silenceStart_) {
            silenceStart_ = now;
        } else if (!silenceNotified_ && now - *silenceStart_ >= kSilenceNotifySeconds) {
            silenceNotified_ = true;
            // The lock is released before posting onSilence, and the function returns, since
            // nothing after this step needs the lock.
            guard.unlock();
            QMetaObject::invokeMethod(
                this,
                [this] {
                    if (onSilence) onSilence(kSilenceNotifySeconds);
                },
                Qt::QueuedConnection);
            return;
        }
    } else {
        silenceStart_.reset();
        silenceNotified_ = false;
    }
}

// ---- chunk cutting ------------------------------------------------------------

size_t AudioRecorder::chunkLimit() const {
    // Samples per chunk at the hardware rate. For example, 48000 Hz × 120 s = 5,760,000.
    return size_t(hwSampleRate_.load() * chunkDurationSeconds);
}

size_t AudioRecorder::chunkCapacity() const {
    return chunkLimit() + 4 * kTapFrames;
}

size_t AudioRecorder::bufferCap() const {
    return size_t(hwSampleRate_.load() * chunkDurationSeconds * kBufferCapChunks);
}

// Walks 1024-sample blocks backward over the last 10 s and cuts just after the latest block
// quieter than silenceThreshold. For example, n = 5,760,000 at 48000 Hz gives start 5,280,000 and
// 468 blocks. If block 400 is the latest quiet one, the cut is at 5,690,624. With no quiet block,
// or fewer than 1024 samples in the window, the whole chunk is cut.
size_t AudioRecorder::cutPoint(const std::vector<float>& samples, double rate) {
    const size_t n = samples.size();
    const size_t window = size_t(rate * kCutWindowSeconds);
    const size_t start = n > window ? n - window : 0;
    const size_t span = n - start;
    if (span < kSpeechBlock) return n;
    const size_t blocks = span / kSpeechBlock;
    for (size_t b = blocks; b-- > 0;) {
        const size_t from = start + b * kSpeechBlock;
        if (rms(samples.data() + from, kSpeechBlock) < silenceThreshold) {
            return from + kSpeechBlock;
        }
    }
    return n;
}

// Only one cut runs at a time. A request made meanwhile returns with cutRequested_ still set, and
// commitCut decides whether another cut follows.
void AudioRecorder::flushChunk() {
    if (pendingCut_) return;  // one cut at a time
    auto held = std::make_shared<std::vector<float>>();
    std::vector<float> room;
    // The replacement buffer only has to hold what the tap appends while the worker runs, before
    // restoreFront rejoins the kept tail.
    room.reserve(size_t(hwSampleRate_.load() * kCutWindowSeconds) + 16 * kTapFrames);
    quint64 generation = 0;
    int number = 0;
    quint64 start = 0;
    {
        // Taking the chunk out is a swap: the audio thread never waits for a
        // copy of minutes of audio.
        std::lock_guard guard(lock_);
        if (!isRecording_ || currentChunkData_.empty()) {
            cutRequested_ = false;
            return;
        }
        held->swap(currentChunkData_);
        currentChunkData_.swap(room);
        // cutHeld_ stops buffer-cap trimming while the front is out, since trimming would shift
        // the positions restoreFront restores.
        cutHeld_ = true;
        generation = generation_;
        number = chunkIndex_ + 1;
        start = chunkStart_;
        // chunkStart_ moves past the held samples. restoreFront later resets it to the start of
        // what comes back.
        chunkStart_ += held->size();
    }
    PendingCut cut;
    cut.id = ++nextCutId_;
    cut.generation = generation;
    cut.number = number;
    cut.start = start;
    cut.held = held;
    // Finding the cut and resampling and writing up to 240 s of audio takes far
    // longer than a tap buffer lasts, so it runs on a worker.
    cut.future = QtConcurrent::run([held, rate = hwSampleRate_.load(),
                                    path = chunkPath(chunkFolder_, chunkFileName(number))] {
        CutResult result;
        result.split = cutPoint(*held, rate);
        const std::vector<float> first(held->begin(), held->begin() + std::ptrdiff_t(result.split));
        if (writeChunkFile(first, rate, path)) result.file = path;
        return result;
    });
    const quint64 id = cut.id;
    pendingCut_ = std::move(cut);
    QPointer<AudioRecorder> self(this);
    // The continuation runs in this object's thread. The id lets commitCut tell this cut from one
    // already committed by stopRecording.
    pendingCut_->future.then(this, [self, id](const CutResult&) {
        if (self) self->commitCut(id);
    });
}

// Rebuilds the running chunk as `front` plus everything the tap appended meanwhile. Audio arriving
// between the two lock sections is caught by the second append. `start` becomes the absolute
// position of front's first sample.
void AudioRecorder::restoreFront(std::vector<float> front, quint64 start) {
    // Two short lock sections; the joining happens outside them while the tap
    // keeps appending to the (short) running chunk.
    std::vector<float> tail;
    {
        std::lock_guard guard(lock_);
        tail.swap(currentChunkData_);
    }
    front.reserve(std::max(chunkCapacity(), front.size() + tail.size() + 16 * kTapFrames));
    front.insert(front.end(), tail.begin(), tail.end());
    std::lock_guard guard(lock_);
    front.insert(front.end(), currentChunkData_.begin(), currentChunkData_.end());
    currentChunkData_.swap(front);
    chunkStart_ = start;
    cutHeld_ = false;
}

// Applies a finished cut. A cut from an ended recording deletes its file. A failed write restores
// the whole chunk and retries later. A success keeps the file, restores the samples after the
// split, tells the live writer to restart there, and queues another cut if the rest already
// reaches the limit.
void AudioRecorder::commitCut(quint64 cutId) {
    if (!pendingCut_ || pendingCut_->id != cutId) return;
    PendingCut cut = std::move(*pendingCut_);
    pendingCut_.reset();
    const CutResult result = cut.future.result();

    {
        std::lock_guard guard(lock_);
        if (cut.generation != generation_) {
            // The recording ended without chunk files; nobody will take this one.
            cutHeld_ = false;
            if (result.file) QFile::remove(*result.file);
            return;
        }
    }
    if (!result.file) {
        // Keep the whole running chunk and try again later.
        restoreFront(std::vector<float>(*cut.held), cut.start);
        log(kError + QStringLiteral("Failed to write chunk %1").arg(cut.number));
        scheduleCutRetry();
        return;
    }
    restoreFront(
        std::vector<float>(cut.held->begin() + std::ptrdiff_t(result.split), cut.held->end()),
        cut.start + result.split);
    size_t rest = 0;
    bool again = false;
    bool writing = false;
    {
        std::lock_guard guard(lock_);
        chunkFiles_.append(*result.file);
        // What is on disk as it records starts again where this chunk ends.
        writing = writing_;
        if (writing) {
            LiveBatch::Op restart;
            restart.kind = LiveBatch::Op::Kind::Restart;
            // For example, a cut starting at 0 and split at 5,690,624 restarts live writing at
            // that absolute position, as chunk number + 1.
            restart.position = cut.start + result.split;
            restart.number = cut.number + 1;
            restart.chunks = {*result.file};
            live_.ops.push_back(restart);
        }
        ++chunkIndex_;
        rest = currentChunkData_.size();
        // Another cut is queued only while recording, and only if the carried-over audio already
        // fills a chunk.
        again = isRecording_ && rest >= chunkLimit();
        cutRequested_ = again;
    }
    cutFailures_ = 0;
    if (writing) wakeWriter();
    log(kTag + QStringLiteral("Flushed chunk %1 \u2192 %2KB WAV (%3 samples carried over)")
                   .arg(cut.number)
                   .arg(WavFile::sizeInKB(*result.file))
                   .arg(rest));
    if (again) QMetaObject::invokeMethod(this, &AudioRecorder::flushChunk, Qt::QueuedConnection);
}

void AudioRecorder::scheduleCutRetry() {
    ++cutFailures_;
    // Delays of 1, 2, 4, 8 and 16 s, then 30 s. The shift stops at 5, so later failures stay at 30
    // s. A successful commit or a new recording resets the count.
    const int delay = std::min(kCutRetryMaxMs, kCutRetryFirstMs << std::min(cutFailures_ - 1, 5));
    auto& time = TimeService::shared();
    if (cutRetryTimer_) time.cancel(cutRetryTimer_);
    QPointer<AudioRecorder> self(this);
    cutRetryTimer_ = time.singleShot(std::chrono::milliseconds(delay), [self] {
        if (!self) return;
        self->cutRetryTimer_ = 0;
        self->flushChunk();
    });
}

// Resamples only when the source rate differs from sampleRate by more than 1 Hz, normalizes, and
// writes at sampleRate. Resampling is skipped at 16000.5 but done at 48000.
bool AudioRecorder::writeChunkFile(const std::vector<float>& samples, double rate,
                                   const QString& path) {
    std::vector<float> out =
        std::abs(rate - sampleRate) > 1.0 ? resample(samples, rate, sampleRate) : samples;
    return writeWAV(normalize(std::move(out)), path, sampleRate);
}

// ---- stateless helpers -------------------------------------------------------------

std::vector<float> AudioRecorder::resample(const std::vector<float>& samples, double sourceRate,
                                           double targetRate) {
    // Linear interpolation with the output length floored. For example, 44100 to 16000 gives x =
    // 2.75625 for i = 1, mixing samples 2 and 3 with weight 0.756 on sample 3. Beyond the input,
    // the last sample or zero is used. Lengths under 1 (or NaN) give an empty result.
    const double ratio = targetRate / sourceRate;
    const double length = ratio * double(samples.size());
    if (!(length >= 1)) return {};
    const size_t m = size_t(length);
    std::vector<float> out(m);
    const size_t n = samples.size();
    for (size_t i = 0; i < m; ++i) {
        const double x = double(i) / ratio;
        const size_t k = size_t(x);
        const float f = float(x - double(k));
        if (k + 1 < n) {
            out[i] = (1 - f) * samples[k] + samples[k + 1] * f;
        } else if (k < n) {
            out[i] = samples[k];
        } else {
            out[i] = 0;
        }
    }
    return out;
}

// Scales up to a peak of 0.707 only when the gain would exceed 1.05, that is for peaks below about
// 0.673. For example, a peak of 0.2 gets a gain of 3.535. Near-silent audio (peak ≤ 0.001) and
// louder audio are left unchanged.
std::vector<float> AudioRecorder::normalize(std::vector<float> samples) {
    if (samples.empty()) return samples;
    float peak = 0;
    for (float s : samples) peak = std::max(peak, std::abs(s));
    if (peak > 0.001f) {
        const float gain = 0.707f / peak;
        if (gain > 1.05f) {
            for (float& s : samples) s *= gain;
        }
    }
    return samples;
}

// An empty buffer is refused before calling the WAV writer, so every caller sees false for it.
bool AudioRecorder::writeWAV(const std::vector<float>& samples, const QString& path, double rate) {
    if (samples.empty()) {
        // An audio buffer of no frames cannot be made.
        log(kError + QStringLiteral("Failed to create audio buffer"));
        return false;
    }
    QString error;
    if (!WavFile::writeFloat(path, samples.data(), samples.size(), rate, &error)) {
        log(kError + QStringLiteral("Failed to write audio: ") + error);
        return false;
    }
    return true;
}

// Reads the shared input, not this recorder's input_, so it needs no instance.
bool AudioRecorder::isExternalInput() {
    AudioInput* input = AudioInput::shared();
    return input && input->isExternalInput();
}

std::optional<QString> AudioRecorder::currentInputDeviceName() {
    AudioInput* input = AudioInput::shared();
    if (!input) return std::nullopt;
    return input->currentInputDeviceName();
}

}  // namespace pralo
