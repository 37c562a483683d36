#pragma once

#include <chrono>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QStringList>

#include "core/app_parts.h"
#include "core/time_service.h"
#include "meeting/meeting_archive.h"
#include "meeting/meeting_file.h"
#include "meeting/meeting_notes.h"
#include "meeting/meeting_types.h"
#include "rewrite/smart_rewrite.h"

namespace pralo {

class AudioRecorder;
class SpeakerIdentifier;
class SystemAudioCapture;

// Runs a meeting or a long transcription: records the microphone (and, when
// asked, the computer's own audio), cuts the recording into chunks at pauses
// on a 1/30 s tick, labels each chunk's speaker, transcribes the chunks and
// collects their text as segments. Holds everything the meeting tab shows as
// published properties with change signals.
//
// Lives on the main thread. The tick runs only while a meeting runs. Resampling,
// mixing, voice features and WAV writing run on a worker thread, one chunk
// after the other; transcriptions run as coroutines, several at a time.
class MeetingModeController : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isActive READ isActive NOTIFY isActiveChanged)
    Q_PROPERTY(
        QList<TranscriptSegment> segments READ segments WRITE setSegments NOTIFY segmentsChanged)
    Q_PROPERTY(double elapsedTime READ elapsedTime NOTIFY elapsedTimeChanged)
    Q_PROPERTY(float audioLevel READ audioLevel NOTIFY audioLevelChanged)
    Q_PROPERTY(QString subject READ subject WRITE setSubject NOTIFY subjectChanged)
    Q_PROPERTY(QList<PastMeeting> pastMeetings READ pastMeetings NOTIFY pastMeetingsChanged)
    Q_PROPERTY(QString userNotes READ userNotes WRITE setUserNotes NOTIFY userNotesChanged)
    Q_PROPERTY(
        MeetingMode meetingMode READ meetingMode WRITE setMeetingMode NOTIFY meetingModeChanged)
    Q_PROPERTY(MeetingTemplate meetingTemplate READ meetingTemplate WRITE setMeetingTemplate NOTIFY
                   meetingTemplateChanged)
    Q_PROPERTY(SpeakerNames speakerNames READ speakerNames WRITE setSpeakerNames NOTIFY
                   speakerNamesChanged)
    Q_PROPERTY(Bookmarks bookmarks READ bookmarks WRITE setBookmarks NOTIFY bookmarksChanged)
    Q_PROPERTY(OptionalNotes enhancedNotes READ enhancedNotes WRITE setEnhancedNotes NOTIFY
                   enhancedNotesChanged)
    Q_PROPERTY(bool isEnhancing READ isEnhancing WRITE setIsEnhancing NOTIFY isEnhancingChanged)
    Q_PROPERTY(int autoSendCountdown READ autoSendCountdown WRITE setAutoSendCountdown NOTIFY
                   autoSendCountdownChanged)
    Q_PROPERTY(bool autoSendCancelled READ autoSendCancelled WRITE setAutoSendCancelled NOTIFY
                   autoSendCancelledChanged)
    Q_PROPERTY(bool autoSendCompleted READ autoSendCompleted WRITE setAutoSendCompleted NOTIFY
                   autoSendCompletedChanged)
    Q_PROPERTY(QStringList additionalRecipients READ additionalRecipients WRITE
                   setAdditionalRecipients NOTIFY additionalRecipientsChanged)
    Q_PROPERTY(bool captureSystemAudio READ captureSystemAudio WRITE setCaptureSystemAudio NOTIFY
                   captureSystemAudioChanged)
    Q_PROPERTY(QString searchQuery READ searchQuery WRITE setSearchQuery NOTIFY searchQueryChanged)
    // pastMeetings narrowed by searchQuery; changes with either.
    Q_PROPERTY(QList<PastMeeting> filteredPastMeetings READ filteredPastMeetings NOTIFY
                   filteredPastMeetingsChanged)
    // An e-mail is on its way; another send waits until it is done.
    Q_PROPERTY(bool isSendingEmail READ isSendingEmail NOTIFY isSendingEmailChanged)
    // A stop is finishing: the meeting is no longer recorded, but the chunks
    // still being transcribed may add to it and its file is not final yet.
    Q_PROPERTY(bool isStopping READ isStopping NOTIFY isStoppingChanged)
    // Why the current (or last) meeting's file could not be written; empty
    // while it is saved (or has nothing to save). Every later save tries again.
    Q_PROPERTY(QString saveError READ saveError NOTIFY saveErrorChanged)
    // Parts of the current (or last) meeting that are lost: chunks whose
    // audio could not be written.
    Q_PROPERTY(int failedChunks READ failedChunks NOTIFY failedChunksChanged)
    // Parts of the current (or last) meeting whose text has not come: their
    // transcription failed, or was still under way when the stop stopped
    // waiting. Their audio is kept beside the meeting's file; they are sent
    // again when a later part succeeds, at the stop and on retryMissingParts,
    // and each one's segment takes its place by its time when it comes.
    Q_PROPERTY(int missingParts READ missingParts NOTIFY missingPartsChanged)
    // The missing parts are being sent again.
    Q_PROPERTY(bool isRetryingParts READ isRetryingParts NOTIFY isRetryingPartsChanged)

public:
    // When a chunk is cut, by mode (seconds since the last cut, or of quiet).
    struct ChunkThresholds {
        double minimum;  // no cut before this
        double quiet;    // this much quiet after the minimum: a cut at the pause
        double maximum;  // a cut at the latest here
    };
    static constexpr ChunkThresholds meetingThresholds{2.0, 0.8, 10.0};
    static constexpr ChunkThresholds transcriptionThresholds{0.5, 0.2, 2.0};
    static ChunkThresholds thresholds(MeetingMode mode);
    // The level below which the input counts as quiet.
    static constexpr float silenceThreshold = 0.005f;
    static constexpr std::chrono::milliseconds tickInterval{33};

    // What the controller calls outside itself; each defaults to the shared
    // service.
    struct Services {
        // One chunk's text, or the failure's description (the shared transcriber).
        std::function<QCoro::Task<TranscriptionResult>(QString audioFile)> transcribe;
        // Sends the statistics after a meeting (the backend client).
        std::function<QCoro::Task<>()> syncStats;
    };

    // The longest a stop waits, after saving, for chunks still being
    // transcribed; what arrives meanwhile is saved too.
    static constexpr std::chrono::milliseconds stopWait{30000};
    // The same wait when the application quits: it must be gone within seconds.
    static constexpr std::chrono::milliseconds quitWait{1500};
    // While a meeting runs its file is written at the first segment, then at
    // most this often as segments arrive.
    static constexpr std::chrono::milliseconds checkpointInterval{10000};

    // The application's one controller, created on first use.
    static MeetingModeController& shared();

    explicit MeetingModeController(QObject* parent = nullptr);
    ~MeetingModeController() override;

    // Replaces the services (a missing one keeps the default).
    void setServices(Services services);
    // Where meetings are saved and listed from; the list is loaded at once.
    // The caller keeps ownership.
    void setArchive(MeetingArchive* archive);
    // Where chunk files go (the private temporary audio folder by default).
    void setChunkFolder(const QString& folder) { chunkFolder_ = folder; }

    // Starts a meeting in the mode in force now, recording with `recorder` (the
    // application's one recorder). Does nothing while a meeting runs. Returns
    // whether a meeting runs afterwards: false while the previous one is still
    // stopping.
    bool start(AudioRecorder& recorder);
    // Stops the running meeting: cuts the last chunk, stops the recording and
    // the system audio and saves the meeting at once with everything
    // transcribed so far; then waits (at most `wait`, without blocking) for the
    // chunks still being transcribed, saving again for each one that arrives,
    // abandons the rest, records the meeting in the statistics and reloads the
    // saved meetings. Finishes when all that is done. True for the call that
    // stopped the meeting; false when nothing ran, or for a stop that joined
    // one under way (it finishes with that one).
    QCoro::Task<bool> stop(std::chrono::milliseconds wait = stopWait);
    // What the application's quit does: a running meeting is stopped with the
    // short quit wait, a stop under way is hurried to it, and a meeting whose
    // file could not be written is written once more. Finishes within seconds
    // whatever the speech service does.
    QCoro::Task<> finishForQuit();
    // Whether a stop is under way (isActive is already false).
    bool isStopping() const { return stopping_; }
    // Writes the meeting's file again after a failed write (the review's
    // "Try Again"); the outcome shows in saveError.
    QCoro::Task<> retrySave();
    // Whether the review may empty the finished meeting: not while its stop is
    // finishing, nor while its file could not be written.
    bool canClearMeeting() const;
    // Empties the finished meeting for a new one (segments, subject, AI notes,
    // the user's notes, failed parts) and stops the auto-send countdown. Does
    // nothing and returns false while canClearMeeting() is false.
    bool clearMeeting();
    // The stopped meeting's file could not be written (saveError says why).
    bool hasUnsavedMeeting() const { return !isActive_ && !stopping_ && !saveError_.isEmpty(); }
    // Lets the finished meeting go as clearMeeting does, also when its file
    // could not be written: what was not saved is lost, and a write of it
    // still under way changes nothing any more (it leaves no file, and a file
    // an earlier write made keeps what that write put in it). Does nothing and
    // returns false while a meeting runs or its stop is finishing.
    bool discardMeeting();
    // When the current (or last) meeting's file was last written
    // successfully: the file holds the meeting as it was then. None before
    // that, after a start and after a discard. While the meeting is not saved
    // (saveError), the part up to then is what its file keeps.
    const std::optional<QDateTime>& savedPartTime() const { return savedPartTime_; }

    // The custom name given to a speaker, else its label.
    QString speakerName(const Speaker& speaker) const;
    // "[m:ss] Name: text" per segment in chunk order, after an optional
    // "Subject: ..." entry; entries separated by a blank line.
    QString plainTranscript() const;
    // elapsedTime as "m:ss".
    QString formattedElapsedTime() const;

    // ---- Meeting files -----------------------------------------------------
    // The meeting as its file is written from: the present state, dated with
    // the meeting's start (kept after the stop), else now.
    MeetingRecord meetingRecord() const;
    // The document part of the meeting file (copy and export).
    QString formattedMarkdown() const;
    // Writes the meeting's file from the present state now (the stop's save)
    // and remembers the date that named it. The first save of a meeting picks
    // the file's name; every later one writes that file, creating it when a
    // failed write left it missing.
    QCoro::Task<> saveMeeting();
    // Rewrites that file with the present state (the notes, names, bookmarks
    // and user notes as they are now) and reloads the list. Does nothing while
    // a meeting runs or stops, without segments, before any save, or when a
    // file that was written is gone (the user deleted it).
    QCoro::Task<> resaveWithEnhancedNotes();
    // Puts `notes` into the saved meeting `fileName` (a PastMeeting id) in
    // place of its notes sections and reloads the list.
    QCoro::Task<> saveSummaryToPastMeeting(QString fileName, EnhancedMeetingNotes notes);
    // The date that named the file of the current meeting's last successful
    // save; none before it (every start forgets the previous meeting's).
    const std::optional<QDateTime>& lastSavedMeetingDate() const { return lastSavedMeetingDate_; }
    // The name of the current (or last) meeting's file; empty before its
    // first save.
    const QString& meetingFileName() const { return meetingFile_; }

    // ---- Missing parts -----------------------------------------------------
    // Sends the current meeting's missing parts again, one at a time in
    // order, until one fails again (the review's "Try Again"). Finishes when
    // that is done; does nothing while they are being sent.
    QCoro::Task<> retryMissingParts();
    // The same for a saved meeting `fileName` (a PastMeeting id): its kept
    // parts are sent again and each text is put into its file in its place,
    // then the list is reloaded. The current meeting's own file goes through
    // retryMissingParts. Does nothing while that meeting's parts are sent.
    QCoro::Task<> retryKeptParts(QString fileName);
    // Whether the kept parts of the saved meeting `fileName` are being sent.
    bool isRetryingKeptParts(const QString& fileName) const;
    // Sends the kept parts of every saved meeting again (what an earlier run,
    // also one that was killed, left beside their files), one meeting after
    // the other as retryKeptParts does, then reloads the list. A part the
    // speech service does not take ends the round; the rest is sent once the
    // service answers again (a part of a meeting, a saved meeting's Try Again,
    // a dictation). Does nothing while a round runs.
    QCoro::Task<> retryAllKeptParts();
    // Kept parts of saved meetings wait for the speech service to answer.
    bool keptPartsWaitForService() const { return keptPartsWaiting_; }
    // The current meeting's missing parts, in index order.
    QList<MeetingPart> missingPartList() const;

    // ---- Past meetings -----------------------------------------------------
    // Reloads pastMeetings from the archive (the files are read off the main
    // thread); when loads overlap, the last one asked for decides.
    QCoro::Task<> loadPastMeetings();
    // Moves the meeting's file (with its kept audio) to the desktop's trash
    // and reloads the list. noTrash when no trash can take it: then nothing
    // is removed, and deleteMeetingForGood removes it once the user agrees.
    QCoro::Task<MeetingRemoval> deleteMeeting(PastMeeting meeting);
    // Removes the meeting's file and its kept audio for good and reloads the
    // list.
    QCoro::Task<MeetingRemoval> deleteMeetingForGood(PastMeeting meeting);
    QList<PastMeeting> filteredPastMeetings() const;
    // The line of the meeting that shows why it matches searchQuery; none
    // without a query or a matching line.
    std::optional<QString> searchSnippet(const PastMeeting& meeting) const;

    // ---- AI notes ----------------------------------------------------------
    // Asks the language models for notes of the stopped meeting; on success
    // stores them in enhancedNotes, re-saves the file and starts the auto-send
    // countdown. Notes of a meeting that is no longer the current one, and
    // answers without a title, summary or item, change nothing.
    QCoro::Task<> generateEnhancedNotes();
    // Applies `instruction` to `notes`, with `transcript` (the current
    // meeting's plain transcript when absent) as the source of facts. None
    // when no model answered usefully, or the current meeting changed meanwhile.
    QCoro::Task<OptionalNotes> refineEnhancedNotes(QString instruction, EnhancedMeetingNotes notes,
                                                   std::optional<QString> transcript = {});
    // Notes for a saved meeting from its file text and template; a title the
    // model does not give is the meeting's `subject`.
    QCoro::Task<OptionalNotes> summarizePastMeeting(QString meetingText,
                                                    std::optional<MeetingTemplate> meetingTemplate,
                                                    QString subject = {});
    // The short summary of the plain meeting e-mail.
    QCoro::Task<std::optional<LegacySummary>> generateLegacySummary(QString meetingText);
    // A notes answer read with the controller's subject as the fallback title.
    EnhancedMeetingNotes parseEnhancedNotes(const QString& answer) const;

    // The keys, looked up anew on every call (environment, the backend's
    // configuration, the keychain).
    QCoro::Task<std::optional<QString>> geminiAPIKey();
    QCoro::Task<std::optional<QString>> groqAPIKey();
    // One request each, with the notes' output limit.
    QCoro::Task<Completion> callGemini(QString systemPrompt, QString userMessage, QString key);
    QCoro::Task<Completion> callGroq(QString systemPrompt, QString userMessage, QString key);
    // Gemini, then Groq when Gemini has no key, fails or answers nothing; the
    // answer, or none.
    QCoro::Task<std::optional<QString>> askNotesModels(QString systemPrompt, QString userMessage);

    // ---- E-mail ------------------------------------------------------------
    // The meeting's date as the files and e-mails show it: its start, kept
    // after the stop, else now.
    QString meetingDateText() const;
    // The meeting's length in seconds: up to now while it runs, else elapsedTime.
    double meetingSeconds() const;
    // Each returns whether the backend took the e-mail; false at once while
    // another send is in flight or without a signed-in e-mail address.
    QCoro::Task<bool> sendEnhancedNotesEmail(EnhancedMeetingNotes notes, QString subject,
                                             QString meetingDate, QString duration,
                                             QString userNotes, QStringList recipients);
    // The plain meeting e-mail: a short summary of `meetingText` and the text
    // itself. A saved meeting passes its own date and duration texts; the
    // current meeting's are used otherwise.
    QCoro::Task<bool> sendMeetingEmail(QString meetingText, QString subject,
                                       std::optional<QString> meetingDate = {},
                                       std::optional<QString> duration = {});
    QCoro::Task<bool> sendTranscriptionEmail(QStringList recipients);

    // The 60 s countdown before the notes go out by themselves.
    static constexpr int autoSendSeconds = 60;
    void startAutoSend();
    void fireAutoSend();
    // The meeting tab's cancel: the countdown stops and nothing is sent.
    Q_INVOKABLE void cancelAutoSend();
    bool isAutoSendRunning() const { return autoSendTimer_.has_value(); }
    // The countdown waits (keeps its number) while at least one hold is on,
    // for as long as a question about the meeting is open, and goes on from
    // there once the last hold is released. A countdown started meanwhile
    // waits too. Every hold is released exactly once.
    void holdAutoSend();
    void releaseAutoSend();
    bool isAutoSendHeld() const { return autoSendHolds_ > 0; }

    // The tick's chunk decision and the cut itself (main thread).
    void checkChunkTrigger();
    void processChunk(bool isFinal);

    // Published properties.
    bool isActive() const { return isActive_; }
    const QList<TranscriptSegment>& segments() const { return segments_; }
    void setSegments(const QList<TranscriptSegment>& segments);
    double elapsedTime() const { return elapsedTime_; }
    float audioLevel() const { return audioLevel_; }
    const QString& subject() const { return subject_; }
    void setSubject(const QString& subject);
    const QList<PastMeeting>& pastMeetings() const { return pastMeetings_; }
    const QString& userNotes() const { return userNotes_; }
    void setUserNotes(const QString& notes);
    MeetingMode meetingMode() const { return meetingMode_; }
    void setMeetingMode(MeetingMode mode);
    MeetingTemplate meetingTemplate() const { return meetingTemplate_; }
    void setMeetingTemplate(MeetingTemplate meetingTemplate);
    const SpeakerNames& speakerNames() const { return speakerNames_; }
    void setSpeakerNames(const SpeakerNames& names);
    const Bookmarks& bookmarks() const { return bookmarks_; }
    void setBookmarks(const Bookmarks& bookmarks);
    const OptionalNotes& enhancedNotes() const { return enhancedNotes_; }
    void setEnhancedNotes(const OptionalNotes& notes);
    bool isEnhancing() const { return isEnhancing_; }
    void setIsEnhancing(bool enhancing);
    int autoSendCountdown() const { return autoSendCountdown_; }
    void setAutoSendCountdown(int seconds);
    bool autoSendCancelled() const { return autoSendCancelled_; }
    void setAutoSendCancelled(bool cancelled);
    bool autoSendCompleted() const { return autoSendCompleted_; }
    void setAutoSendCompleted(bool completed);
    const QStringList& additionalRecipients() const { return additionalRecipients_; }
    void setAdditionalRecipients(const QStringList& recipients);
    bool captureSystemAudio() const { return captureSystemAudio_; }
    void setCaptureSystemAudio(bool capture);
    const QString& searchQuery() const { return searchQuery_; }
    void setSearchQuery(const QString& query);
    bool isSendingEmail() const { return sendingEmail_; }
    const QString& saveError() const { return saveError_; }
    // The error number (errno) behind `saveError`, which tells its cause; 0
    // when there is no error or the failure was no system call's.
    int saveErrorNumber() const { return saveErrorNumber_; }
    // The folder of the file that could not be written (for what the review
    // says); empty while nothing failed.
    QString saveFolder() const;
    int failedChunks() const { return failedChunks_; }
    int missingParts() const { return missingParts_; }
    bool isRetryingParts() const { return retrying_; }

    // Plain state of the running (or last) meeting.
    // The wall-clock start; none outside a meeting (cleared at the end of stop).
    const std::optional<QDateTime>& meetingStartTime() const { return meetingStartTime_; }
    // The index the next cut chunk gets.
    int segmentIndex() const { return segmentIndex_; }
    const SpeakerIdentifier& speakerIdentifier() const { return *speakerIdentifier_; }
    bool hasRecorder() const;
    bool hasSystemCapture() const { return systemCapture_ != nullptr; }
    bool isTicking() const { return elapsedTimer_.has_value(); }
    // The number of the current (or last) meeting; every start (and every
    // discard) counts up.
    quint64 runNumber() const { return run_; }
    // Chunks cut but not yet transcribed (being prepared or with the speech
    // service), and missing parts being sent again.
    int pendingChunks() const {
        return int(cuts_.size()) + (cutting_ ? 1 : 0) + transcribing_ + (retrying_ ? 1 : 0);
    }

signals:
    void isActiveChanged();
    void segmentsChanged();
    void elapsedTimeChanged();
    void audioLevelChanged();
    void subjectChanged();
    void pastMeetingsChanged();
    void userNotesChanged();
    void meetingModeChanged();
    void meetingTemplateChanged();
    void speakerNamesChanged();
    void bookmarksChanged();
    void enhancedNotesChanged();
    void isEnhancingChanged();
    void autoSendCountdownChanged();
    void autoSendCancelledChanged();
    void autoSendCompletedChanged();
    void additionalRecipientsChanged();
    void captureSystemAudioChanged();
    void searchQueryChanged();
    void filteredPastMeetingsChanged();
    void isSendingEmailChanged();
    void isStoppingChanged();
    void saveErrorChanged();
    void failedChunksChanged();
    void missingPartsChanged();
    void isRetryingPartsChanged();
    // The kept parts of a saved meeting began or ended being sent.
    void keptPartsRetryChanged(const QString& fileName);
    // A stop has finished: the meeting is saved and its statistics recorded.
    void stopped();

private:
    // One chunk between its cut and its transcription.
    struct PendingCut;
    // Cancelled when the controller goes: no model request outlives it.
    HttpCancelHandle modelRequests_ = makeHttpCancel();
    // Coroutines suspended until something happens; each resumes once.
    struct Waiter {
        std::coroutine_handle<> handle;
        TimeService::TimerId deadline = 0;
        bool resumed = false;
    };
    struct WaitAwaiter {
        std::shared_ptr<Waiter> waiter;  // none: nothing to wait for
        bool await_ready() const noexcept { return !waiter || waiter->resumed; }
        void await_suspend(std::coroutine_handle<> handle) { waiter->handle = handle; }
        void await_resume() const noexcept {}
    };

    void tick();
    void setIsActive(bool active);
    void setElapsedTime(double seconds);
    void setAudioLevel(float level);
    void setPastMeetings(const QList<PastMeeting>& meetings);
    void setSendingEmail(bool sending);
    // Takes the one e-mail send at a time and reads the user's address for
    // it: nothing (and the send given up again) when another send is under
    // way or there is no address. The controller may be gone when it ends.
    QCoro::Task<std::optional<QString>> beginEmailSend();
    void setStopping(bool stopping);
    void setSaveError(const QString& error, int number = 0);
    // Records the stopped meeting in the statistics once its file is written.
    void recordOnceSaved();
    void addFailedChunks(int count);
    // Segments, subject, notes, the user's notes and failed parts emptied;
    // the countdown stopped.
    void emptyMeeting();
    void autoSendStep();
    // The countdown's one-second steps, from now.
    void startAutoSendTicks();
    // The signed-in user's address, or none (logged with `failureLine`).
    static QCoro::Task<std::optional<QString>> emailSender(QString failureLine);
    // Whether notes asked for in meeting `run` still belong to the current one.
    bool isCurrentMeeting(quint64 run) const;
    double secondsSinceStart() const;

    QCoro::Task<> startSystemCapture(std::shared_ptr<SystemAudioCapture> capture, quint64 run);
    QCoro::Task<> runCuts();
    // Sends the part `index` of meeting `run` to the speech service and takes
    // its answer; true when it answered (with text or without).
    QCoro::Task<bool> sendPart(quint64 run, int index);
    bool finishPart(quint64 run, int index, const QString& sent, const TranscriptionResult& result);
    // Sends the missing parts again, one at a time, until one fails again.
    QCoro::Task<> runRetries();
    // What sending a saved meeting's kept parts came to.
    struct KeptPartsSent {
        int taken = 0;               // parts whose text (or silence) is in the file now
        bool serviceFailed = false;  // the speech service did not take one
    };
    // Sends the kept parts of the saved meeting `fileName` in order, each
    // text put into its file, until one fails; then reloads the list.
    QCoro::Task<KeptPartsSent> sendKeptParts(QString fileName);
    // The speech service has answered: kept parts that waited for it go now.
    void speechServiceAnswered();
    // Whether the meeting of `run` is still the one the controller holds.
    bool holdsMeeting(quint64 run) const;
    void updateMissingParts();
    void setRetrying(bool retrying);
    // Whether `path` is audio in the chunk folder (not kept beside a file).
    bool isTemporaryAudio(const QString& path) const;
    QString chunkFolder() const;
    // Resumes the stop once no chunk is pending any more.
    void chunkSettled();
    // Suspends until no chunk is pending or `limit` has passed.
    WaitAwaiter chunksSettled(std::chrono::milliseconds limit);
    static void resume(const std::shared_ptr<Waiter>& waiter);

    // The meeting's file. Writes go one at a time; a request while one runs
    // is written (with the state then) once that one is done.
    enum class SaveKind { checkpoint, stop, notes, retry, parts };
    void requestSave(SaveKind kind);
    // After a segment has arrived: a checkpoint now, or when the interval is up.
    void scheduleCheckpoint();
    QCoro::Task<> runSaves();
    void applySave(SaveKind kind, const MeetingSave& save, const QDateTime& startedAt);
    // Suspends until no write is running or asked for.
    WaitAwaiter savesDone();
    // Moves the saved meeting to the trash (or, `forGood`, removes it) and
    // reloads the list when anything changed.
    QCoro::Task<MeetingRemoval> removeMeeting(QString fileName, bool forGood);
    // The saved meetings without the file of a meeting that is still running.
    QList<PastMeeting> withoutRunningMeeting(QList<PastMeeting> meetings) const;

    Services services_;
    MeetingArchive* archive_ = nullptr;
    QString chunkFolder_;

    // Published.
    bool isActive_ = false;
    QList<TranscriptSegment> segments_;
    double elapsedTime_ = 0;
    float audioLevel_ = 0;
    QString subject_;
    QList<PastMeeting> pastMeetings_;
    QString userNotes_;
    MeetingMode meetingMode_ = MeetingMode::meeting;
    MeetingTemplate meetingTemplate_ = MeetingTemplate::general;
    SpeakerNames speakerNames_;
    Bookmarks bookmarks_;
    OptionalNotes enhancedNotes_;
    bool isEnhancing_ = false;
    int autoSendCountdown_ = 0;
    bool autoSendCancelled_ = false;
    bool autoSendCompleted_ = false;
    QStringList additionalRecipients_;
    bool captureSystemAudio_ = false;
    QString searchQuery_;
    bool sendingEmail_ = false;

    // Files and notes of the last meeting.
    std::optional<QDateTime> lastSavedMeetingDate_;
    QString meetingFile_;       // its name, once the first save chose it
    bool fileWritten_ = false;  // the last write of it succeeded
    std::optional<QDateTime> savedPartTime_;
    // Set when the meeting is let go; each write carries the one of its
    // meeting and is dropped once it is set.
    std::shared_ptr<bool> letGo_ = std::make_shared<bool>(false);
    QString saveError_;
    int saveErrorNumber_ = 0;
    // The length of a stopped meeting not yet in the statistics (its file
    // was not written yet).
    std::optional<double> unrecordedDuration_;
    QString saveLocation_;  // the path of the last failed write
    int failedChunks_ = 0;
    bool saving_ = false;
    bool saveWanted_ = false;
    // What the writes asked for since the last one started want: log lines
    // and whether a missing file is created.
    bool saveLogged_ = false;
    bool notesSave_ = false;
    bool partsSave_ = false;
    std::optional<TimeService::TimerId> checkpointTimer_;
    std::optional<double> lastCheckpoint_;  // monotonic seconds of the last write's start
    std::vector<std::shared_ptr<Waiter>> saveWaiters_;
    // The run whose notes were asked for: one notes request per stop.
    std::optional<quint64> notesRun_;
    std::optional<QDateTime> meetingDate_;  // the last meeting's start, kept after stop
    quint64 loadGeneration_ = 0;
    std::optional<TimeService::TimerId> autoSendTimer_;
    int autoSendHolds_ = 0;

    // The running meeting.
    std::shared_ptr<SystemAudioCapture> systemCapture_;
    QPointer<AudioRecorder> recorder_;
    std::optional<TimeService::TimerId> elapsedTimer_;
    std::optional<QDateTime> meetingStartTime_;
    double startMonotonic_ = 0;  // seconds, the time service's monotonic clock
    int segmentIndex_ = 0;
    std::unique_ptr<SpeakerIdentifier> speakerIdentifier_;
    std::optional<double> lastChunkTime_;     // monotonic seconds
    std::optional<double> silenceStartTime_;  // monotonic seconds
    MeetingMode runMode_ = MeetingMode::meeting;
    // One number per meeting: results of an older meeting change nothing.
    quint64 run_ = 0;
    bool stopping_ = false;
    bool quitting_ = false;  // the application is quitting: no long waits

    std::list<PendingCut> cuts_;
    bool cutting_ = false;
    int transcribing_ = 0;
    // The running (or last) meeting's parts from their first send until their
    // text has come.
    struct PartState {
        MeetingPart part;
        bool failed = false;    // it failed once (or the stop gave up on it): missing
        bool inFlight = false;  // with the speech service now
    };
    std::map<int, PartState> parts_;
    int missingParts_ = 0;
    bool retrying_ = false;
    // The last meeting was emptied for a new one (Clear, New Meeting): its
    // late answers change nothing.
    bool meetingCleared_ = false;
    QSet<QString> keptPartsRetries_;
    // A round of retryAllKeptParts runs; one ended on a failure of the
    // speech service and waits for it to answer.
    bool keptRound_ = false;
    bool keptPartsWaiting_ = false;
    std::shared_ptr<Waiter> chunkWait_;
    std::vector<std::shared_ptr<Waiter>> stopWaiters_;
};

}  // namespace pralo
