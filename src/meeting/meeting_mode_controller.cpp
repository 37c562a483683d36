#include "meeting/meeting_mode_controller.h"

#include <algorithm>
#include <utility>

#include <QCoreApplication>
#include <QCoro/QCoroFuture>
#include <QFile>
#include <QFileInfo>
#include <QThreadPool>
#include <QUuid>
#include <QtConcurrent/QtConcurrentRun>

#include "backend/backend_client.h"
#include "backend/google_auth_manager.h"
#include "core/config.h"
#include "core/log.h"
#include "core/notification_center.h"
#include "core/paths.h"
#include "core/stats_store.h"
#include "core/text_units.h"
#include "meeting/meeting_archive.h"
#include "meeting/meeting_chunk.h"
#include "meeting/meeting_folder.h"
#include "meeting/meeting_text.h"
#include "meeting/speaker_identifier.h"
#include "speech/audio_recorder.h"
#include "speech/system_audio_capture.h"
#include "speech/transcriber.h"

namespace pralo {

namespace {

const QString kTag = QStringLiteral("[Pralo] ");
const QString kError = QStringLiteral("[Pralo] ERROR: ");

// The segment log line shows the start of the text.
constexpr qsizetype kLoggedTextLength = 80;
// The recorder's buffer gets room for a whole chunk and a little more after
// every cut, so the audio thread never has to grow it.
constexpr double kChunkRoomMargin = 1.0;

MeetingModeController::Services defaultServices() {
    MeetingModeController::Services services;
    services.transcribe = [](QString audioFile) {
        // The chunk is speech all along: the short-phrase filter of dictation
        // stays out of the way (the meeting has its own).
        return Transcriber::shared().transcribeReportingErrors(audioFile, 1.0f);
    };
    services.syncStats = []() -> QCoro::Task<> {
        QCoro::Task<BackendAnswer> sync = BackendClient::shared().syncStats();
        co_await std::move(sync);
    };
    return services;
}

double monotonicNow() {
    return TimeService::shared().monotonicSeconds();
}

}  // namespace

struct MeetingModeController::PendingCut {
    quint64 run = 0;
    int index = 0;
    double timestamp = 0;
    MeetingMode mode = MeetingMode::meeting;
    ChunkAudio audio;
};

MeetingModeController& MeetingModeController::shared() {
    // Both live for the run; the saved meetings are listed from the start.
    static MeetingModeController* instance = [] {
        auto* controller = new MeetingModeController;
        controller->setArchive(new MeetingFolder(Paths::meetingsDir()));
        return controller;
    }();
    return *instance;
}

MeetingModeController::MeetingModeController(QObject* parent)
    : QObject(parent),
      services_(defaultServices()),
      speakerIdentifier_(std::make_unique<SpeakerIdentifier>()) {
    NotificationCenter::shared().observe(QString::fromLatin1(Notifications::SpeechServiceAnswered),
                                         this,
                                         [this](const QVariant&) { speechServiceAnswered(); });
    // A notes request waiting to be sent again ends with the controller. The
    // cancel runs from the event loop, not inside the destruction: what waited
    // for the request resumes then and finds the controller gone.
    connect(this, &QObject::destroyed, [requests = modelRequests_] {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [requests] { requests->cancel(); }, Qt::QueuedConnection);
    });
}

MeetingModeController::~MeetingModeController() {
    if (elapsedTimer_) TimeService::shared().cancel(*elapsedTimer_);
    if (autoSendTimer_) TimeService::shared().cancel(*autoSendTimer_);
    if (checkpointTimer_) TimeService::shared().cancel(*checkpointTimer_);
    if (systemCapture_) systemCapture_->stop();
}

void MeetingModeController::setServices(Services services) {
    Services defaults = defaultServices();
    services_.transcribe =
        services.transcribe ? std::move(services.transcribe) : std::move(defaults.transcribe);
    services_.syncStats =
        services.syncStats ? std::move(services.syncStats) : std::move(defaults.syncStats);
}

void MeetingModeController::setArchive(MeetingArchive* archive) {
    archive_ = archive;
    loadPastMeetings();
}

MeetingModeController::ChunkThresholds MeetingModeController::thresholds(MeetingMode mode) {
    return mode == MeetingMode::transcription ? transcriptionThresholds : meetingThresholds;
}

// ---------------------------------------------------------------------------
// Start, tick and stop

bool MeetingModeController::start(AudioRecorder& recorder) {
    if (isActive_) return true;
    if (stopping_) return false;

    ++run_;
    runMode_ = meetingMode_;
    recorder_ = &recorder;
    setSegments({});
    segmentIndex_ = 0;
    // The new meeting gets a file of its own: nothing of the last one's
    // saving carries over (a late re-save can only ever write its own file).
    lastSavedMeetingDate_.reset();
    meetingFile_.clear();
    fileWritten_ = false;
    savedPartTime_.reset();
    // A write of the last meeting still under way stays wanted; letting this
    // one go must not drop it.
    letGo_ = std::make_shared<bool>(false);
    lastCheckpoint_.reset();
    saveWanted_ = false;
    if (checkpointTimer_) {
        TimeService::shared().cancel(*checkpointTimer_);
        checkpointTimer_.reset();
    }
    setSaveError(QString());
    unrecordedDuration_.reset();
    failedChunks_ = 0;
    emit failedChunksChanged();
    // The last meeting's kept parts stay beside its file, where its saved
    // meeting can send them again.
    parts_.clear();
    meetingCleared_ = false;
    updateMissingParts();
    meetingStartTime_ = TimeService::shared().now();
    meetingDate_ = meetingStartTime_;
    startMonotonic_ = monotonicNow();
    setIsActive(true);
    setElapsedTime(0);
    speakerIdentifier_->reset();
    setUserNotes(QString());
    setSpeakerNames({});
    setBookmarks({});
    setEnhancedNotes(std::nullopt);
    setIsEnhancing(false);
    setAutoSendCountdown(0);
    setAutoSendCancelled(false);
    setAutoSendCompleted(false);
    if (autoSendTimer_) {
        // The last meeting's countdown has nothing left to send.
        TimeService::shared().cancel(*autoSendTimer_);
        autoSendTimer_.reset();
    }
    // Only single addresses, also when the settings file holds something else.
    setAdditionalRecipients(filterRecipients(Config::shared().meetingEmailRecipients, QString()));

    recorder.startRecording();
    lastChunkTime_ = monotonicNow();
    silenceStartTime_.reset();

    const bool withSystemAudio = captureSystemAudio_;
    if (withSystemAudio) systemCapture_ = std::make_shared<SystemAudioCapture>();

    QPointer<MeetingModeController> self(this);
    elapsedTimer_ = TimeService::shared().repeating(tickInterval, [self] {
        if (self) self->tick();
    });

    log(kTag +
        (runMode_ == MeetingMode::transcription ? QStringLiteral("Transcription")
                                                : QStringLiteral("Meeting")) +
        QStringLiteral(" mode started") +
        (withSystemAudio ? QStringLiteral(" (with system audio)") : QString()));
    // Started last: a start that fails at once still logs after the line above.
    if (systemCapture_) startSystemCapture(systemCapture_, run_);
    return true;
}

QCoro::Task<> MeetingModeController::startSystemCapture(std::shared_ptr<SystemAudioCapture> capture,
                                                        quint64 run) {
    QPointer<MeetingModeController> self(this);
    QCoro::Task<std::optional<SystemAudioFailure>> starting = capture->start();
    const std::optional<SystemAudioFailure> failure = co_await std::move(starting);
    if (!failure) co_return;  // running, or cancelled by a stop
    log(kError + QStringLiteral("System audio capture failed: ") + failure->description);
    // The meeting goes on with the microphone alone; the toggle shows it.
    if (self && self->run_ == run) self->setCaptureSystemAudio(false);
}

void MeetingModeController::tick() {
    if (!meetingStartTime_) return;
    setElapsedTime(secondsSinceStart());
    setAudioLevel(recorder_ ? recorder_->currentRMS() : 0.0f);
    checkChunkTrigger();
}

double MeetingModeController::secondsSinceStart() const {
    return meetingStartTime_ ? monotonicNow() - startMonotonic_ : 0.0;
}

QCoro::Task<bool> MeetingModeController::stop(std::chrono::milliseconds wait) {
    if (stopping_) {
        // Finishes together with the stop under way.
        WaitAwaiter stopped{std::make_shared<Waiter>()};
        stopWaiters_.push_back(stopped.waiter);
        co_await stopped;
        co_return false;
    }
    if (!isActive_) co_return false;
    setStopping(true);
    const double duration = secondsSinceStart();
    setIsActive(false);
    if (elapsedTimer_) {
        TimeService::shared().cancel(*elapsedTimer_);
        elapsedTimer_.reset();
    }

    processChunk(true);
    if (recorder_) {
        // Not the recorder's own stop: no chunk files, no silence gating.
        recorder_->endRecordingWithoutChunks();
        recorder_ = nullptr;
    }
    if (systemCapture_) {
        systemCapture_->stop();  // also cancels a start still under way
        systemCapture_.reset();
    }

    // Saved first, with everything transcribed so far: whatever the speech
    // service does from here on, the meeting is on disk.
    QPointer<MeetingModeController> self(this);
    requestSave(SaveKind::stop);
    co_await savesDone();
    if (!self) co_return false;

    // The parts that are missing are sent again now; they and the chunks
    // still being transcribed join the meeting (each one saved again as it
    // arrives) for a while. What has not come then stays missing, its audio
    // kept beside the file.
    if (missingParts_ > 0) runRetries();
    WaitAwaiter settled = chunksSettled(quitting_ ? std::min(wait, quitWait) : wait);
    co_await settled;
    if (!self) co_return false;
    chunkWait_.reset();
    if (pendingChunks() > 0) {
        int unanswered = int(cuts_.size()) + (cutting_ ? 1 : 0);
        for (auto& [index, state] : parts_) {
            if (!state.inFlight) continue;
            ++unanswered;
            state.failed = true;
        }
        log(kTag +
            QStringLiteral("Meeting stop: %1 chunk(s) still being transcribed, kept to be sent "
                           "again")
                .arg(unanswered));
        updateMissingParts();
        // Their audio goes beside the file before the stop ends.
        requestSave(SaveKind::stop);
    }
    co_await savesDone();
    if (!self) co_return false;

    unrecordedDuration_ = duration;
    recordOnceSaved();
    meetingStartTime_.reset();
    setStopping(false);
    // The meeting's file is listed from now on.
    QCoro::Task<> reloading = loadPastMeetings();
    co_await std::move(reloading);
    if (!self) co_return true;

    log(kTag + QStringLiteral("Meeting mode stopped \u2014 ") + QString::number(segments_.size()) +
        QStringLiteral(" segments, ") + formattedElapsedTime());
    const auto waiters = std::exchange(stopWaiters_, {});
    for (const auto& waiter : waiters) resume(waiter);
    emit stopped();
    co_return true;
}

void MeetingModeController::recordOnceSaved() {
    // A meeting enters the dictation history once its file is written, so
    // that one let go unsaved (Discard) leaves no row there either.
    if (!unrecordedDuration_ || !saveError_.isEmpty()) return;
    const double duration = *std::exchange(unrecordedDuration_, std::nullopt);
    recordMeeting(plainTranscript(), int(segments_.size()), duration);
    if (services_.syncStats) services_.syncStats();  // not awaited
}

QCoro::Task<> MeetingModeController::finishForQuit() {
    quitting_ = true;
    if (isActive_) {
        QCoro::Task<bool> stopping = stop(quitWait);
        co_await std::move(stopping);
        co_return;
    }
    if (stopping_) {
        // The stop under way waits no longer than a quit may.
        if (chunkWait_) {
            TimeService& time = TimeService::shared();
            time.cancel(chunkWait_->deadline);
            std::weak_ptr<Waiter> waiter = chunkWait_;
            chunkWait_->deadline = time.singleShot(quitWait, [waiter] {
                if (auto w = waiter.lock()) resume(w);
            });
        }
        QCoro::Task<bool> joining = stop();
        co_await std::move(joining);
        co_return;
    }
    if ((!segments_.isEmpty() || missingParts_ > 0) && !saveError_.isEmpty()) {
        QCoro::Task<> saving = retrySave();
        co_await std::move(saving);
    }
}

// ---------------------------------------------------------------------------
// Chunks

void MeetingModeController::checkChunkTrigger() {
    if (!recorder_ || !lastChunkTime_) return;
    const double now = monotonicNow();
    const double interval = now - *lastChunkTime_;
    const ChunkThresholds limits = thresholds(runMode_);
    if (interval < limits.minimum) return;

    if (recorder_->currentRMS() < silenceThreshold) {
        if (!silenceStartTime_) silenceStartTime_ = now;
    } else {
        silenceStartTime_.reset();
    }
    const bool silenceCut = silenceStartTime_ && now - *silenceStartTime_ >= limits.quiet;
    QString reason;
    if (silenceCut) {
        reason = QStringLiteral("silence");
    } else if (interval >= limits.maximum) {
        reason = QStringLiteral("max interval");
    } else {
        return;
    }
    log(kTag + QStringLiteral("Meeting chunk triggered (") + reason + QStringLiteral(", ") +
        QString::number(interval, 'f', 1) + QStringLiteral("s)"));
    silenceStartTime_.reset();
    lastChunkTime_ = now;
    processChunk(false);
}

void MeetingModeController::processChunk(bool isFinal) {
    if (!recorder_) return;
    const double rate = recorder_->hwSampleRate();
    std::vector<float> room;
    room.reserve(size_t((thresholds(runMode_).maximum + kChunkRoomMargin) * rate));
    std::vector<float> microphone = recorder_->takeCurrentChunkData(std::move(room));
    // The capture is drained at every cut, also when the microphone gave
    // nothing: its audio belongs to this stretch of the meeting.
    std::vector<float> system =
        systemCapture_ ? systemCapture_->takeBuffer() : std::vector<float>{};
    if (microphone.empty() && system.empty()) {
        if (isFinal) log(kTag + QStringLiteral("Final chunk was empty, skipping"));
        return;
    }

    PendingCut cut;
    cut.run = run_;
    cut.timestamp = secondsSinceStart();
    cut.mode = runMode_;
    cut.index = segmentIndex_++;  // used up whatever becomes of the chunk
    cut.audio.microphone = std::move(microphone);
    cut.audio.microphoneRate = rate;
    cut.audio.system = std::move(system);
    cut.audio.describeVoice = runMode_ == MeetingMode::meeting;
    cut.audio.path = chunkFolder() + QLatin1Char('/') +
                     QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() +
                     QStringLiteral(".wav");
    cuts_.push_back(std::move(cut));
    if (!cutting_) runCuts();
}

QCoro::Task<> MeetingModeController::runCuts() {
    cutting_ = true;
    QPointer<MeetingModeController> self(this);
    while (!cuts_.empty()) {
        PendingCut cut = std::move(cuts_.front());
        cuts_.pop_front();
        const QString path = cut.audio.path;
        // One chunk at a time, in cutting order: the speakers are told apart
        // in that order.
        QFuture<PreparedChunk> preparing = QtConcurrent::run(prepareChunk, std::move(cut.audio));
        const PreparedChunk prepared = co_await preparing;
        if (!self || cut.run != self->run_) {
            // The controller or its meeting is gone: nobody takes this chunk.
            if (prepared.written) QFile::remove(path);
            if (!self) co_return;
            continue;
        }
        const Speaker speaker = cut.mode == MeetingMode::meeting
                                    ? speakerIdentifier_->identify(prepared.voice)
                                    : Speaker::numbered(0);
        if (!prepared.written) {
            log(kTag + QStringLiteral("Meeting chunk %1 WAV export failed").arg(cut.index));
            addFailedChunks(1);
            continue;
        }
        PartState state;
        state.part.index = cut.index;
        state.part.timestamp = cut.timestamp;
        state.part.speaker = speaker;
        state.part.audioPath = path;
        parts_[cut.index] = state;
        sendPart(cut.run, cut.index);
    }
    cutting_ = false;
    chunkSettled();
}

QCoro::Task<bool> MeetingModeController::sendPart(quint64 run, int index) {
    const auto it = parts_.find(index);
    if (run != run_ || it == parts_.end() || it->second.inFlight) co_return false;
    it->second.inFlight = true;
    ++transcribing_;
    const QString sent = it->second.part.audioPath;
    QPointer<MeetingModeController> self(this);
    const auto transcribe = services_.transcribe;
    QCoro::Task<TranscriptionResult> request = transcribe(sent);
    const TranscriptionResult result = co_await std::move(request);
    if (!self) co_return false;
    --transcribing_;
    const bool answered = finishPart(run, index, sent, result);
    chunkSettled();
    co_return answered;
}

bool MeetingModeController::holdsMeeting(quint64 run) const {
    return run == run_ && !meetingCleared_;
}

bool MeetingModeController::finishPart(quint64 run, int index, const QString& sent,
                                       const TranscriptionResult& result) {
    const bool current = holdsMeeting(run);
    const auto it = current ? parts_.find(index) : parts_.end();
    const bool known = it != parts_.end();
    if (known) it->second.inFlight = false;
    // The audio in the chunk folder is not needed any more once the part
    // has its text, or once a copy of it is kept beside the meeting's file.
    const bool keptElsewhere = !known || it->second.part.audioPath != sent;
    if (!result.text) {
        log(kError + QStringLiteral("Meeting chunk %1 transcription failed: ").arg(index) +
            result.error);
        if (known && !it->second.failed) {
            // Kept, and beside the meeting's file as soon as it is written.
            it->second.failed = true;
            updateMissingParts();
            if (archive_) requestSave(isActive_ ? SaveKind::checkpoint : SaveKind::parts);
        } else if (keptElsewhere && isTemporaryAudio(sent)) {
            QFile::remove(sent);
        }
        return false;
    }
    if (isTemporaryAudio(sent)) QFile::remove(sent);
    speechServiceAnswered();
    std::optional<MeetingPart> part;
    bool wasMissing = false;
    if (known) {
        part = it->second.part;
        wasMissing = it->second.failed;
        parts_.erase(it);
        if (wasMissing) updateMissingParts();
    }
    const QString text = cleanFillers(text::trimmed(*result.text, text::isSpace));
    if (text.isEmpty() || isMeetingHallucination(text)) {
        log(kTag +
            QStringLiteral("Meeting chunk %1 was silent/hallucination, skipping").arg(index));
        // Its kept audio goes with the next write of the file.
        if (wasMissing && archive_ && !isActive_ && !stopping_) requestSave(SaveKind::parts);
        return true;
    }
    if (!part) {
        log(kTag + QStringLiteral("Meeting chunk %1 answered after its meeting was finished, "
                                  "dropped")
                       .arg(index));
        return true;
    }
    TranscriptSegment segment;
    segment.id = QUuid::createUuid();
    segment.index = index;
    segment.timestamp = part->timestamp;
    segment.text = text;
    segment.speaker = part->speaker;
    // Appended; every presentation and the file sort by index, so a part that
    // comes late takes its place by its time.
    segments_.append(segment);
    emit segmentsChanged();
    log(kTag + QStringLiteral("Meeting segment %1 [").arg(index) + part->speaker.label +
        QStringLiteral("]: '") + text::firstGraphemes(text, kLoggedTextLength) +
        QStringLiteral("'"));
    scheduleCheckpoint();
    if (!isActive_ && !stopping_ && runMode_ == MeetingMode::meeting && !enhancedNotes_ &&
        notesRun_ != run_) {
        // A meeting with no words at its stop had no notes made: now it has.
        generateEnhancedNotes();
    }
    // The service answers again: what it missed before is sent again.
    if (missingParts_ > 0 && !retrying_) runRetries();
    return true;
}

QCoro::Task<> MeetingModeController::runRetries() {
    if (retrying_) co_return;
    setRetrying(true);
    QPointer<MeetingModeController> self(this);
    const quint64 run = run_;
    while (holdsMeeting(run)) {
        const auto next = std::find_if(parts_.begin(), parts_.end(), [](const auto& entry) {
            return entry.second.failed && !entry.second.inFlight;
        });
        if (next == parts_.end()) break;
        QCoro::Task<bool> sending = sendPart(run, next->first);
        const bool answered = co_await std::move(sending);
        if (!self) co_return;
        // Still failing: the rest waits for the next sign of life.
        if (!answered) break;
    }
    setRetrying(false);
    chunkSettled();
}

QCoro::Task<> MeetingModeController::retryMissingParts() {
    if (retrying_ || missingParts_ == 0) co_return;
    QPointer<MeetingModeController> self(this);
    QCoro::Task<> retrying = runRetries();
    co_await std::move(retrying);
    if (!self) co_return;
    // The file, with what came, is written before this finishes.
    co_await savesDone();
}

QCoro::Task<> MeetingModeController::retryKeptParts(QString fileName) {
    if (!meetingFile_.isEmpty() && fileName == meetingFile_ && !meetingCleared_) {
        QCoro::Task<> retrying = retryMissingParts();
        co_await std::move(retrying);
        co_return;
    }
    if (!archive_ || keptPartsRetries_.contains(fileName)) co_return;
    QPointer<MeetingModeController> self(this);
    QCoro::Task<KeptPartsSent> sending = sendKeptParts(fileName);
    const KeptPartsSent sent = co_await std::move(sending);
    if (self && sent.taken > 0 && !sent.serviceFailed) self->speechServiceAnswered();
}

QCoro::Task<MeetingModeController::KeptPartsSent> MeetingModeController::sendKeptParts(
    QString fileName) {
    KeptPartsSent sent;
    QPointer<MeetingModeController> self(this);
    keptPartsRetries_.insert(fileName);
    emit keptPartsRetryChanged(fileName);
    QCoro::Task<QList<MeetingPart>> listing = archive_->keptParts(fileName);
    const QList<MeetingPart> parts = co_await std::move(listing);
    if (!self) co_return sent;
    const auto transcribe = services_.transcribe;
    for (const MeetingPart& part : parts) {
        QCoro::Task<TranscriptionResult> request = transcribe(part.audioPath);
        const TranscriptionResult result = co_await std::move(request);
        if (!self) co_return sent;
        if (!result.text) {
            log(kError +
                QStringLiteral("Meeting chunk %1 of %2 transcription failed: ")
                    .arg(part.index)
                    .arg(logExcerpt(fileName)) +
                result.error);
            sent.serviceFailed = true;
            break;
        }
        const QString text = cleanFillers(text::trimmed(*result.text, text::isSpace));
        const bool words = !text.isEmpty() && !isMeetingHallucination(text);
        QCoro::Task<bool> placing = archive_->placePart(
            fileName, part, words ? std::optional<QString>(text) : std::nullopt);
        const bool done = co_await std::move(placing);
        if (!self) co_return sent;
        if (!done) {
            log(kError + QStringLiteral("Meeting chunk %1 could not be put into %2")
                             .arg(part.index)
                             .arg(logExcerpt(fileName)));
            break;
        }
        ++sent.taken;
        if (words) {
            log(kTag + QStringLiteral("Meeting segment %1 [").arg(part.index) + part.speaker.label +
                QStringLiteral("] put into ") + logExcerpt(fileName) + QStringLiteral(": '") +
                text::firstGraphemes(text, kLoggedTextLength) + QStringLiteral("'"));
        }
    }
    QCoro::Task<> reloading = loadPastMeetings();
    co_await std::move(reloading);
    if (!self) co_return sent;
    keptPartsRetries_.remove(fileName);
    emit keptPartsRetryChanged(fileName);
    co_return sent;
}

QCoro::Task<> MeetingModeController::retryAllKeptParts() {
    if (!archive_ || keptRound_) co_return;
    keptRound_ = true;
    keptPartsWaiting_ = false;
    QPointer<MeetingModeController> self(this);
    QCoro::Task<> loading = loadPastMeetings();
    co_await std::move(loading);
    if (!self) co_return;
    // The current meeting's own parts are sent with it; a meeting whose Try
    // Again runs now is left to it.
    const auto saved = [this](const PastMeeting& meeting) {
        return meeting.missingParts > 0 && (meeting.id != meetingFile_ || meetingCleared_);
    };
    QStringList names;
    for (const PastMeeting& meeting : std::as_const(pastMeetings_)) {
        if (saved(meeting) && !keptPartsRetries_.contains(meeting.id)) names << meeting.id;
    }
    if (!names.isEmpty()) {
        log(kTag + QStringLiteral("Sending again the kept parts of %1 saved meeting(s)")
                       .arg(names.size()));
    }
    int taken = 0;
    for (const QString& name : names) {
        QCoro::Task<KeptPartsSent> sending = sendKeptParts(name);
        const KeptPartsSent sent = co_await std::move(sending);
        if (!self) co_return;
        taken += sent.taken;
        if (sent.serviceFailed) {
            keptPartsWaiting_ = true;
            break;
        }
    }
    if (!names.isEmpty()) {
        int left = 0;
        for (const PastMeeting& meeting : std::as_const(pastMeetings_))
            left += saved(meeting) ? meeting.missingParts : 0;
        log(kTag + QStringLiteral("Kept parts of saved meetings sent again: %1 put in place, %2 "
                                  "still kept%3")
                       .arg(taken)
                       .arg(left)
                       .arg(keptPartsWaiting_
                                ? QStringLiteral(", sent again once the speech service answers")
                                : QString()));
    }
    keptRound_ = false;
}

void MeetingModeController::speechServiceAnswered() {
    if (keptPartsWaiting_ && !keptRound_) retryAllKeptParts();
}

bool MeetingModeController::isRetryingKeptParts(const QString& fileName) const {
    if (!meetingFile_.isEmpty() && fileName == meetingFile_ && !meetingCleared_) return retrying_;
    return keptPartsRetries_.contains(fileName);
}

QList<MeetingPart> MeetingModeController::missingPartList() const {
    QList<MeetingPart> missing;
    for (const auto& [index, state] : parts_) {
        if (state.failed) missing << state.part;
    }
    return missing;
}

void MeetingModeController::updateMissingParts() {
    int missing = 0;
    for (const auto& [index, state] : parts_) missing += state.failed ? 1 : 0;
    if (missingParts_ == missing) return;
    missingParts_ = missing;
    emit missingPartsChanged();
}

void MeetingModeController::setRetrying(bool retrying) {
    if (retrying_ == retrying) return;
    retrying_ = retrying;
    emit isRetryingPartsChanged();
    if (!meetingFile_.isEmpty()) emit keptPartsRetryChanged(meetingFile_);
}

QString MeetingModeController::chunkFolder() const {
    if (!chunkFolder_.isEmpty()) return chunkFolder_;
    // A meeting's pieces are sent and gone within seconds (a piece that
    // fails is kept beside the meeting's file), and a full data disk must not
    // stop the meeting: they stay in the runtime folder.
    const QString runtime = Paths::runtimeAudioDir();
    return runtime.isEmpty() ? Paths::tempAudioDir() : runtime;
}

bool MeetingModeController::isTemporaryAudio(const QString& path) const {
    return !path.isEmpty() &&
           QFileInfo(path).absolutePath() == QFileInfo(chunkFolder()).absoluteFilePath();
}

MeetingModeController::WaitAwaiter MeetingModeController::chunksSettled(
    std::chrono::milliseconds limit) {
    if (pendingChunks() == 0) return {};
    auto waiter = std::make_shared<Waiter>();
    waiter->deadline = TimeService::shared().singleShot(limit, [waiter] { resume(waiter); });
    chunkWait_ = waiter;
    return {waiter};
}

void MeetingModeController::chunkSettled() {
    if (!chunkWait_ || pendingChunks() > 0) return;
    const std::shared_ptr<Waiter> waiter = std::move(chunkWait_);
    TimeService& time = TimeService::shared();
    time.cancel(waiter->deadline);
    // On the next turn, not inside the chunk that has just finished.
    time.singleShot(std::chrono::milliseconds(0), [waiter] { resume(waiter); });
}

void MeetingModeController::resume(const std::shared_ptr<Waiter>& waiter) {
    if (waiter->resumed || !waiter->handle) return;
    waiter->resumed = true;
    waiter->handle.resume();
}

bool MeetingModeController::hasRecorder() const {
    return recorder_ != nullptr;
}

// ---------------------------------------------------------------------------
// Presentation

QString MeetingModeController::speakerName(const Speaker& speaker) const {
    const auto it = speakerNames_.constFind(speaker.id);
    return it != speakerNames_.constEnd() ? *it : speaker.label;
}

QString MeetingModeController::plainTranscript() const {
    QStringList entries;
    if (!subject_.isEmpty()) entries << QStringLiteral("Subject: ") + subject_ << QString();
    QList<TranscriptSegment> sorted = segments_;
    sortSegmentsByIndex(sorted);
    for (const TranscriptSegment& segment : sorted) {
        entries << QStringLiteral("[") + minutesAndSeconds(segment.timestamp) +
                       QStringLiteral("] ") + speakerName(segment.speaker) + QStringLiteral(": ") +
                       segment.text;
    }
    return entries.join(QStringLiteral("\n\n"));
}

QString MeetingModeController::formattedElapsedTime() const {
    return minutesAndSeconds(elapsedTime_);
}

QCoro::Task<> MeetingModeController::loadPastMeetings() {
    if (!archive_) co_return;
    QPointer<MeetingModeController> self(this);
    const quint64 generation = ++loadGeneration_;
    QCoro::Task<QList<PastMeeting>> loading = archive_->loadPastMeetings();
    const QList<PastMeeting> meetings = co_await std::move(loading);
    // An older scan that finishes late would bring back a deleted meeting.
    if (self && self->loadGeneration_ == generation)
        self->setPastMeetings(self->withoutRunningMeeting(meetings));
}

QList<PastMeeting> MeetingModeController::withoutRunningMeeting(QList<PastMeeting> meetings) const {
    // The file of a meeting still under way is only a checkpoint: it is listed
    // once the meeting has stopped.
    if ((isActive_ || stopping_) && !meetingFile_.isEmpty()) {
        meetings.removeIf([this](const PastMeeting& m) { return m.id == meetingFile_; });
    }
    return meetings;
}

// ---------------------------------------------------------------------------
// Properties

namespace {
// Stores a new value and reports whether it differs.
template <typename T>
bool assign(T& field, const T& value) {
    if (field == value) return false;
    field = value;
    return true;
}
}  // namespace

void MeetingModeController::setIsActive(bool active) {
    if (assign(isActive_, active)) emit isActiveChanged();
}
void MeetingModeController::setSegments(const QList<TranscriptSegment>& segments) {
    // Segments have no equality beyond their ids; every write is a change.
    segments_ = segments;
    emit segmentsChanged();
}
void MeetingModeController::setElapsedTime(double seconds) {
    if (assign(elapsedTime_, seconds)) emit elapsedTimeChanged();
}
void MeetingModeController::setAudioLevel(float level) {
    if (assign(audioLevel_, level)) emit audioLevelChanged();
}
void MeetingModeController::setSubject(const QString& subject) {
    if (assign(subject_, subject)) emit subjectChanged();
}
void MeetingModeController::setPastMeetings(const QList<PastMeeting>& meetings) {
    QList<PastMeeting> old = std::exchange(pastMeetings_, meetings);
    emit pastMeetingsChanged();
    emit filteredPastMeetingsChanged();
    // The previous list may hold hundreds of thousands of strings: freed on a
    // worker, not between two frames of the main thread.
    if (!old.isEmpty()) {
        QThreadPool::globalInstance()->start([old = std::move(old)]() mutable { old = {}; });
    }
}
void MeetingModeController::setSendingEmail(bool sending) {
    if (assign(sendingEmail_, sending)) emit isSendingEmailChanged();
}
void MeetingModeController::setStopping(bool stopping) {
    if (assign(stopping_, stopping)) emit isStoppingChanged();
}
void MeetingModeController::setSaveError(const QString& error, int number) {
    const bool changed = error != saveError_ || number != saveErrorNumber_;
    saveError_ = error;
    saveErrorNumber_ = number;
    if (changed) emit saveErrorChanged();
}
void MeetingModeController::addFailedChunks(int count) {
    if (count <= 0) return;
    failedChunks_ += count;
    emit failedChunksChanged();
}
void MeetingModeController::setUserNotes(const QString& notes) {
    if (assign(userNotes_, notes)) emit userNotesChanged();
}
void MeetingModeController::setMeetingMode(MeetingMode mode) {
    if (assign(meetingMode_, mode)) emit meetingModeChanged();
}
void MeetingModeController::setMeetingTemplate(MeetingTemplate meetingTemplate) {
    if (assign(meetingTemplate_, meetingTemplate)) emit meetingTemplateChanged();
}
void MeetingModeController::setSpeakerNames(const SpeakerNames& names) {
    if (assign(speakerNames_, names)) emit speakerNamesChanged();
}
void MeetingModeController::setBookmarks(const Bookmarks& bookmarks) {
    if (assign(bookmarks_, bookmarks)) emit bookmarksChanged();
}
void MeetingModeController::setEnhancedNotes(const OptionalNotes& notes) {
    if (assign(enhancedNotes_, notes)) emit enhancedNotesChanged();
}
void MeetingModeController::setIsEnhancing(bool enhancing) {
    if (assign(isEnhancing_, enhancing)) emit isEnhancingChanged();
}
void MeetingModeController::setAutoSendCountdown(int seconds) {
    if (assign(autoSendCountdown_, seconds)) emit autoSendCountdownChanged();
}
void MeetingModeController::setAutoSendCancelled(bool cancelled) {
    if (assign(autoSendCancelled_, cancelled)) emit autoSendCancelledChanged();
}
void MeetingModeController::setAutoSendCompleted(bool completed) {
    if (assign(autoSendCompleted_, completed)) emit autoSendCompletedChanged();
}
void MeetingModeController::setAdditionalRecipients(const QStringList& recipients) {
    if (assign(additionalRecipients_, recipients)) emit additionalRecipientsChanged();
}
void MeetingModeController::setCaptureSystemAudio(bool capture) {
    if (assign(captureSystemAudio_, capture)) emit captureSystemAudioChanged();
}
void MeetingModeController::setSearchQuery(const QString& query) {
    if (!assign(searchQuery_, query)) return;
    emit searchQueryChanged();
    emit filteredPastMeetingsChanged();
}

}  // namespace pralo
