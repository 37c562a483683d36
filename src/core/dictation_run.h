#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <set>

#include <QCoro/QCoroTask>
#include <QFuture>
#include <QObject>
#include <QString>
#include <QStringList>

#include "core/app_parts.h"
#include "core/context_reader.h"
#include "core/dictation_spacing.h"
#include "core/http_client.h"
#include "core/kept_recordings.h"
#include "core/log.h"

namespace pralo {

// What one dictation works on, taken when its recording stops.
struct DictationInput {
    QStringList chunks;
    double duration = 0;
    float speechRatio = 0;
    // The recording's context, complete once `capture` is (none for a run
    // that has no capture of its own).
    std::shared_ptr<ContextReader::Context> context;
    std::shared_ptr<ContextCapture> capture;
    bool commandMode = false;

    // A recording kept after a failed transcription, run again: its id, and
    // the texts its chunks already gave (by chunk; none where still missing).
    // Its chunk files belong to the kept recording, never to the run.
    QString keptId;
    QList<std::optional<QString>> knownTexts;
    // The History entry the kept recording's text becomes.
    QString entryId;
    // Where the text goes: pasted at the cursor, or (a kept recording tried
    // again from History, or away from where it was dictated) into History
    // and onto the clipboard. A run that pastes a kept recording checks that
    // its capture still finds the recording's application in front.
    enum class Delivery { Paste, Clipboard };
    Delivery delivery = Delivery::Paste;

    // The input that runs a kept recording again.
    static DictationInput fromKept(const KeptRecording& kept, Delivery delivery);
};

// The last text a dictation put at the cursor, which a spoken correction
// follows. One for the whole application, shared by its runs.
struct InsertionMemory {
    QString text;  // the dictation's own text
    // The spaces pasted around `text`: a correction selects them too.
    Spacing spacing;
    // On the shared time service's monotonic clock; none before the first paste.
    std::optional<std::chrono::nanoseconds> pasteTime;
    // When keys of the program's own last went to the focused application (a
    // paste, a spoken command, a correction), on the same clock: a context
    // read before then may not show what they changed.
    std::optional<std::chrono::nanoseconds> keysAt;
    // Where those keys were a paste that its application took: the field it
    // went into and what it put there, spaces included. Where that field
    // does not tell its text, this is the text before its cursor.
    std::optional<FieldIdentity> pastedInto;
    QString pasted;
    // Keys of the program's own that were not such a paste went.
    void otherKeysWent(std::chrono::nanoseconds at) {
        keysAt = at;
        pastedInto.reset();
    }
};

// The order in which runs deliver their texts: the order of their
// recordings, so that texts dictated back to back land as they were spoken.
// And no paste key goes while the user holds the trigger for a newer
// recording: an earlier text waits for the release. One for the whole
// application, shared by its runs. Main thread.
class DeliveryTurns {
public:
    // How often a run that waits looks again.
    static constexpr std::chrono::milliseconds kStep{10};

    // A place after every place taken before.
    quint64 take() {
        const quint64 place = next_++;
        waiting_.insert(place);
        return place;
    }
    // The run at `place` has delivered, or ended without.
    void leave(quint64 place) { waiting_.erase(place); }
    // Every place taken before `place` has been left.
    bool isFirst(quint64 place) const { return waiting_.empty() || *waiting_.begin() >= place; }
    void setTriggerHeld(bool held) { triggerHeld_ = held; }
    bool triggerHeld() const { return triggerHeld_; }

private:
    quint64 next_ = 1;
    std::set<quint64> waiting_;
    bool triggerHeld_ = false;
};

class DictationRun;

// What a run needs of the application around it.
struct DictationRunHooks {
    DictationServices* services = nullptr;
    // The pill, or null where there is none.
    std::function<DictationPill*()> pill;
    // Whether this run may still change the pill and the icon: nothing newer
    // (a recording, a meeting being recorded, a newer run) has them.
    std::function<bool(const DictationRun* run)> ownsSurfaces;
    std::function<void()> playEndCue;
    std::function<void()> beep;
    std::function<void()> rebuildMenu;
    std::function<void()> syncStats;
    // The pill's Try Again: runs the kept recording of that id again.
    std::function<void(const QString& keptId)> tryAgain;
    // A failure told while something newer has the pill: the pill says it
    // once it is free (the recording is in History in any case).
    std::function<void(const QString& text, std::function<void()> tryAgain)> tellWhenFree;
    // A run stopped while it waited has kept its recording: the pill says
    // so once it is free, offering `tryAgain`.
    std::function<void(std::function<void()> tryAgain)> tellKept;
    // Shared by every run; none: each run delivers at once.
    std::shared_ptr<DeliveryTurns> turns;
};

// One dictation from the recorder's chunks to History and the cursor:
// transcription chunk by chunk, then a spoken correction, an AI command, a
// snippet or a normal dictation (clean-up, rewrite, voice commands) is
// inserted. The run owns its chunk files, its requests and its cancel; the
// delegate starts it and learns when it has ended. Main thread.
class DictationRun : public QObject {
    Q_OBJECT
public:
    DictationRun(DictationInput input, DictationRunHooks hooks,
                 std::shared_ptr<InsertionMemory> memory, QObject* parent = nullptr);
    ~DictationRun() override;

    // Why a run was stopped before its end.
    enum class Stop {
        ByUser,  // the pill's "tap to stop"
        Quit,    // Tandril quits (the tray's Quit, a logout's SIGTERM)
    };

    // Runs the road once; `finished` is emitted at its end, whichever way.
    void start();
    // Ends the run's waiting at once (its requests are aborted) without
    // losing its words: a recording still waiting for the speech service is
    // kept as not transcribed, a transcript that came goes into History. No
    // paste key goes and the run no longer touches the pill; the road ends
    // by itself soon after.
    void stop(Stop why);
    // The program ends now, without its event loop (its display went away):
    // the words are kept as the quit's stop keeps them, at once, the file
    // work under way waited for here. The run changes nothing afterwards.
    void keepAtOnce();
    bool isStopped() const { return *cancelled_; }
    bool isRunning() const { return running_; }
    // Its text is ready and waits for an earlier dictation to deliver first.
    bool isWaitingForTurn() const { return waitingForTurn_; }
    // Waits until the user holds no trigger; false once the run is stopped.
    QCoro::Task<bool> waitForRelease();

signals:
    void finished();

private:
    QCoro::Task<> run();
    QCoro::Task<> processRecording();
    // The four branches after transcription (a stop meanwhile puts the
    // transcript into History).
    QCoro::Task<> runBranches(QString joined);
    // The transcription failed, or the run was stopped before it ended: the
    // recording is kept (or its record brought up to date) and, for a
    // failure, the pill says why, offering Try Again.
    QCoro::Task<> keepFailed(QList<std::optional<QString>> texts, TranscriptionFailure failure);
    QCoro::Task<> keepStopped(QList<std::optional<QString>> texts);
    QCoro::Task<> keepRecording(QList<std::optional<QString>> texts, TranscriptionFailure failure,
                                KeptRecording::Cause cause);
    // What keeping the recording writes (its chunks with `texts`).
    KeptRecording recordingToKeep(const QList<std::optional<QString>>& texts,
                                  TranscriptionFailure failure, KeptRecording::Cause cause) const;
    // Once the recording is kept as `id`: the log says so, and why.
    void logKept(const QString& id, KeptRecording::Cause cause) const;
    // Why a stopped run keeps its words.
    KeptRecording::Cause stopCause() const;
    // Stopped once the transcript came: it goes into History, unpasted.
    QCoro::Task<> keepTranscript(QString text);
    // Waits until every earlier run has delivered (or stopped).
    QCoro::Task<> waitForTurn();
    // After a wait the user may be elsewhere: the text is pasted only where
    // it was dictated, else it goes to History and the clipboard.
    void followWhereItWasDictated();
    // Reads where the text lands (landed_) once the program's last paste has
    // landed: a field that tells that paste a moment after its application
    // read it (a browser's accessibility) is read again until it does,
    // within the read's deadline; one that still does not is taken as not
    // telling its text as it is now.
    QCoro::Task<> readWhereItLands();
    void deliverToClipboardInstead();
    void leaveTurn();
    bool ownsSurfaces() const;
    DictationPill* pill() const;
    void hidePill();
    // A paste could not be sent: the pill tells where the text is, or goes.
    void endFailedPaste();
    // The text has arrived: the pill goes, or says where the text went.
    void endDelivered();
    bool toClipboard() const { return input_.delivery == DictationInput::Delivery::Clipboard; }
    // The text goes into a password field: it is pasted there (and counts in
    // the totals), but its words are logged, written down or synced nowhere,
    // no language model sees them and nothing is added to them.
    bool intoPasswordField() const { return input_.context && input_.context->isPassword; }
    // `text` is held in the data folder while a request that may take long
    // (the rewrite, an AI command) is under way, so that a crash meanwhile
    // still leaves it in History; a kept recording is held by its record.
    void holdUntilHistory(const QString& text);
    // What goes once the run's text is in History: the kept recording it
    // came from, the text held on its way, and its own audio (which waits
    // on disk until then). Taken once; settle() on a worker.
    struct AfterHistory {
        QString keptId;
        QFuture<QString> held;
        QStringList audio;
        void settle() const;
    };
    AfterHistory takeAfterHistory();
    // Puts `text` where the run delivers it (nothing for an empty one),
    // `historyText` (when given) written to History first, off the main
    // thread, before any paste key goes; a kept recording goes with it. True
    // when the text arrived (onto the clipboard counts).
    QCoro::Task<bool> deliver(QString text, std::optional<QString> historyText);
    // The spaces `text` needs where it is pasted, from the text around the
    // cursor as the recording's context found it; where the program's own
    // paste went there after that read, from the field read once that paste
    // has landed (after other keys of its own: none). Where the field does
    // not tell its text, the program's last paste into the same field counts
    // as the text before the cursor. Notes the field in spacedIn_.
    QCoro::Task<Spacing> spacingWhereItLands(QString text);
    QCoro::Task<> insertDictation(QString text, QStringList commands, bool rewriteFellBack,
                                  bool rewriteWanted);
    QCoro::Task<> insertAICommandResult(QString answer, ContextReader::Context context);
    QCoro::Task<> insertAsIs(QString text);
    void applyVoiceCorrection(const QString& correction);
    void syncStats();
    void playEndCue();
    void rebuildMenu();

    DictationInput input_;
    DictationRunHooks hooks_;
    std::shared_ptr<InsertionMemory> memory_;
    std::shared_ptr<bool> cancelled_ = std::make_shared<bool>(false);
    // The run's requests, aborted by a cancel so that a slow peer cannot
    // hold the dictation.
    HttpCancelHandle requests_ = makeHttpCancel();
    bool running_ = false;
    bool waitingForTurn_ = false;
    Stop stoppedBy_ = Stop::ByUser;
    // Stopped before it began: a quit during its recording.
    bool stoppedBeforeStart_ = false;
    // Where the words are, for keepAtOnce: the texts of the chunks so far;
    // once the chunks gave theirs, the text a stop puts into History; the
    // file work under way that keeps the recording, or writes the text into
    // History; and whether nothing is left to keep.
    QList<std::optional<QString>> texts_;
    std::optional<QString> transcript_;
    QFuture<QString> keeping_;
    KeptRecording::Cause keepingCause_ = KeptRecording::Cause::Failed;
    QFuture<void> saving_;
    bool settled_ = false;
    std::shared_ptr<DeliveryTurns> turns_;
    quint64 place_ = 0;  // in turns_, until left
    // The field as read once the program's last paste before this text had
    // landed, and the field the text was spaced for.
    std::shared_ptr<ContextReader::Context> landed_;
    std::optional<FieldIdentity> spacedIn_;
    // The History entry of this run's text, and the id of the record that
    // holds the text meanwhile (holdUntilHistory), once written.
    QString entryId_;
    QFuture<QString> held_;
    // Held while the words of a dictation into a password field are under way.
    std::optional<WithheldWords> withheld_;
};

}  // namespace pralo
