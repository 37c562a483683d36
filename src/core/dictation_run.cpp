#include "core/dictation_run.h"

#include <utility>

#include <QCoro/QCoroFuture>
#include <QFile>
#include <QPointer>
#include <QRegularExpression>
#include <QtConcurrent/QtConcurrentRun>

#include "core/config.h"
#include "core/log.h"
#include "core/paste.h"
#include "core/snippets.h"
#include "core/stats_store.h"
#include "core/text_cleanup.h"
#include "core/text_units.h"
#include "core/time_service.h"
#include "core/voice_correction.h"
#include "platform/clipboard.h"
#include "platform/key_injector.h"

namespace pralo {

namespace {

// Empty once spaces and tabs (not line breaks) are gone from both ends.
bool isBlank(const QString& text) {
    return text::trimmedHorizontal(text).isEmpty();
}

// A transcript of white space at most, line breaks included, heard nothing
// (a spoken "new line" becomes a line break only in the clean-up).
bool heardNothing(const QString& transcript) {
    return text::trimmed(transcript, text::isSpace).isEmpty();
}

void removeFiles(const QStringList& files) {
    for (const QString& file : files) QFile::remove(file);
}

// How often the field is read again while it does not tell the paste that
// landed there yet.
constexpr std::chrono::milliseconds kLandedReadStep{25};

// Puts a dictation's text into History; one for a password field only counts
// in the totals (see countPrivateDictation). Whether the file holds it.
bool keepInHistory(const QString& text, double duration, const QDateTime& at,
                   const QString& entryId, bool passwordField) {
    return passwordField ? countPrivateDictation(text, duration, at)
                         : recordDictation(text, duration, at, entryId);
}

// A kept recording tried again that held no words at all.
const QString kNothingHeard = QStringLiteral("Nothing was heard in that recording");

// Keeps `recording` (a new one: its chunk files move into the kept
// recordings), or brings the record of one kept before up to date (`again`);
// its id, empty when it could not be kept. File work: off the main thread,
// except at an end without the event loop.
QString keepOrUpdate(KeptRecording recording, bool again, const QDateTime& now) {
    if (again) {
        // Its first record keeps its time; the new one says what happened now.
        if (const auto before = KeptRecordings::find(recording.id)) {
            recording.created = before->created;
            recording.recorded = before->recorded;
            return KeptRecordings::update(recording) ? recording.id : QString();
        }
        return QString();
    }
    recording.created = now;
    QString why;
    const auto kept = KeptRecordings::keep(recording, &why);
    if (!kept) {
        log(QStringLiteral("[Pralo] ERROR: The recording could not be kept for another try (%1); "
                           "its audio stays for the next start")
                .arg(why));
        return QString();
    }
    return kept->id;
}

// The paste's last look before its keys: the user holds no trigger and the
// run still goes on.
QCoro::Task<bool> stillPasting(QPointer<DictationRun> run) {
    if (!run) co_return false;
    QCoro::Task<bool> waiting = run->waitForRelease();
    co_return co_await std::move(waiting);
}

// A correction's paste, noted as keys of the program's own.
QCoro::Task<bool> pasteNoted(QString text, std::shared_ptr<InsertionMemory> memory) {
    const bool pasted = co_await pralo::pasteText(std::move(text));
    memory->otherKeysWent(TimeService::shared().monotonic());
    co_return pasted;
}

}  // namespace

DictationRun::DictationRun(DictationInput input, DictationRunHooks hooks,
                           std::shared_ptr<InsertionMemory> memory, QObject* parent)
    : QObject(parent),
      input_(std::move(input)),
      hooks_(std::move(hooks)),
      memory_(std::move(memory)),
      turns_(hooks_.turns),
      place_(turns_ ? turns_->take() : 0),
      entryId_(input_.entryId.isEmpty() ? newHistoryEntryId() : input_.entryId) {}

DictationRun::~DictationRun() {
    // A run that goes before its end (the application quits) takes its
    // requests with it.
    if (running_) requests_->cancel();
    leaveTurn();
}

void DictationRun::leaveTurn() {
    if (turns_ && place_ != 0) turns_->leave(place_);
    place_ = 0;
}

QCoro::Task<> DictationRun::waitForTurn() {
    QPointer<DictationRun> self(this);
    const std::shared_ptr<DeliveryTurns> turns = turns_;
    const std::shared_ptr<bool> stopped = cancelled_;
    const quint64 place = place_;
    while (turns && place != 0 && !*stopped && !turns->isFirst(place)) {
        co_await TimeService::shared().sleep(DeliveryTurns::kStep);
        if (!self) co_return;
    }
}

void DictationRun::deliverToClipboardInstead() {
    log(
        QStringLiteral("[Pralo] Another application is in front now: the text goes to History "
                       "and the clipboard"));
    input_.delivery = DictationInput::Delivery::Clipboard;
}

void DictationRun::followWhereItWasDictated() {
    if (toClipboard() || !input_.context || input_.context->appBundleId.isEmpty() || !landed_) {
        return;
    }
    // Only an application known to be another one takes the paste away.
    const QString now = landed_->appBundleId;
    if (!now.isEmpty() && now != input_.context->appBundleId) deliverToClipboardInstead();
}

QCoro::Task<> DictationRun::readWhereItLands() {
    QPointer<DictationRun> self(this);
    const std::shared_ptr<InsertionMemory> memory = memory_;
    co_await lastPasteLanded();
    if (!self) co_return;
    TimeService& time = TimeService::shared();
    const auto until = time.monotonic() + ContextReader::kReadDeadline;
    while (true) {
        const std::shared_ptr<ContextCapture> capture = ContextCapture::create();
        capture->start();
        co_await capture->read();
        if (!self) co_return;
        landed_ = capture->context();
        const bool sameField = memory->pastedInto && landed_->field().sameAs(*memory->pastedInto);
        if (!sameField || !landed_->atCursor || showsPaste(landed_->atCursor, memory->pasted)) {
            co_return;
        }
        if (time.monotonic() >= until) break;
        co_await time.sleep(kLandedReadStep);
        if (!self) co_return;
    }
    // What it tells is the field as it was before the paste.
    landed_->atCursor.reset();
}

QCoro::Task<bool> DictationRun::waitForRelease() {
    QPointer<DictationRun> self(this);
    const std::shared_ptr<DeliveryTurns> turns = turns_;
    const std::shared_ptr<bool> stopped = cancelled_;
    while (turns && !*stopped && turns->triggerHeld()) {
        co_await TimeService::shared().sleep(DeliveryTurns::kStep);
        if (!self) co_return false;
    }
    co_return !*stopped;
}

void DictationRun::start() {
    if (running_) return;
    running_ = true;
    QCoro::Task<> task = run();
    Q_UNUSED(task);  // runs on by itself until it ends
}

void DictationRun::stop(Stop why) {
    if (*cancelled_) return;
    *cancelled_ = true;
    stoppedBy_ = why;
    stoppedBeforeStart_ = !running_ && !settled_;
    requests_->cancel();
}

KeptRecording::Cause DictationRun::stopCause() const {
    return *cancelled_ && stoppedBy_ == Stop::ByUser ? KeptRecording::Cause::Stopped
                                                     : KeptRecording::Cause::Quit;
}

void DictationRun::keepAtOnce() {
    if (settled_) return;
    settled_ = true;
    // The requests are left as they are: aborting one now would run its
    // continuation here.
    if (!*cancelled_) stoppedBy_ = Stop::Quit;
    *cancelled_ = true;
    if (keeping_.isValid()) {
        // Its keeping is under way: it only has to end.
        const QString id = keeping_.result();
        if (!id.isEmpty()) logKept(id, keepingCause_);
        return;
    }
    if (saving_.isValid()) {
        saving_.waitForFinished();
        return;
    }
    const QDateTime now = TimeService::shared().now();
    if (!transcript_) {
        // Still the audio: kept as not transcribed (a kept recording tried
        // again is kept already).
        if (!input_.keptId.isEmpty()) return;
        const QString id = keepOrUpdate(
            recordingToKeep(texts_, TranscriptionFailure::NoAnswer, stopCause()), false, now);
        // Audio that could not be kept stays where it is, for the next start.
        if (!id.isEmpty()) logKept(id, stopCause());
        return;
    }
    if (isBlank(*transcript_)) return;
    // Only in memory (a full disk): the audio stays until the next start
    // finds the entry in History's file.
    if (keepInHistory(*transcript_, input_.duration, now, entryId_, intoPasswordField())) {
        takeAfterHistory().settle();
    }
    log(
        QStringLiteral("[Pralo] Stopped after the transcription; the text is in History, not "
                       "pasted"));
}

QCoro::Task<> DictationRun::run() {
    QPointer<DictationRun> self(this);
    co_await processRecording();
    if (!self) co_return;
    withheld_.reset();
    settled_ = true;
    leaveTurn();
    // Whichever way it went, nothing of this dictation changes any more.
    log(QStringLiteral("[Pralo] Dictation ended"));
    running_ = false;
    emit finished();
}

bool DictationRun::ownsSurfaces() const {
    return !*cancelled_ && (!hooks_.ownsSurfaces || hooks_.ownsSurfaces(this));
}

DictationPill* DictationRun::pill() const {
    return hooks_.pill ? hooks_.pill() : nullptr;
}

void DictationRun::hidePill() {
    if (DictationPill* p = pill()) p->hide();
}

void DictationRun::syncStats() {
    if (hooks_.syncStats) hooks_.syncStats();
}

void DictationRun::playEndCue() {
    if (hooks_.playEndCue) hooks_.playEndCue();
}

void DictationRun::rebuildMenu() {
    if (hooks_.rebuildMenu) hooks_.rebuildMenu();
}

// ---------------------------------------------------------------------------
// Transcription

QCoro::Task<> DictationRun::processRecording() {
    QPointer<DictationRun> self(this);
    // The context read beside the recording (and the copied selection of
    // command mode) ends by its deadline; a short tap may come before it.
    // A run stopped before it began (a quit during the recording) keeps what
    // the read has given so far.
    if (input_.capture && !*cancelled_) {
        co_await input_.capture->complete();
        if (!self) co_return;
    }
    // Words for a password field are quoted nowhere in the log, from the
    // speech service's answer to the paste.
    if (intoPasswordField()) withheld_.emplace();
    const bool kept = !input_.keptId.isEmpty();
    if (kept && !toClipboard()) {
        // The text is pasted only where it was dictated.
        const QString now = input_.capture ? input_.capture->context()->appBundleId : QString();
        const QString then = input_.context ? input_.context->appBundleId : QString();
        if (now.isEmpty() || now != then) deliverToClipboardInstead();
    }
    const QStringList chunks = input_.chunks;
    const qsizetype n = chunks.size();
    const std::optional<QString> bundleId =
        input_.context ? std::optional(input_.context->appBundleId) : std::nullopt;
    DictationServices* services = hooks_.services;
    const auto cancelled = [this] { return *cancelled_; };
    // A request that waits to be sent again says so on the pill.
    requests_->onRetryWait = [self] {
        if (!self || !self->ownsSurfaces() || !Config::shared().showOverlay) return;
        if (DictationPill* shown = self->pill()) shown->showRetrying();
    };

    texts_ = input_.knownTexts;
    texts_.resize(n);
    QList<std::optional<QString>>& texts = texts_;
    std::optional<QString> previousChunkText;

    for (qsizetype k = 0; k < n; ++k) {
        if (cancelled() && !texts[k]) {
            // Stopped while waiting for the speech service: the words stay.
            QCoro::Task<> keeping = keepStopped(texts);
            co_await std::move(keeping);
            co_return;
        }
        if (texts[k]) {
            // Transcribed before the recording was kept.
            if (!heardNothing(*texts[k])) previousChunkText = *texts[k];
            continue;
        }
        DictationPill* shown = pill();
        if (n >= 2 && Config::shared().showOverlay && shown && ownsSurfaces()) {
            shown->showTranscriptionProgress(static_cast<int>(k + 1), static_cast<int>(n));
        }
        const QString chunk = chunks[k];
        QString audio = chunk;
        if (services) audio = co_await services->isolateVoice(chunk);
        if (!self) co_return;
        if (cancelled()) {
            if (audio != chunk) QFile::remove(audio);
            QCoro::Task<> keeping = keepStopped(texts);
            co_await std::move(keeping);
            co_return;
        }
        const bool isolated = audio != chunk;
        log(QStringLiteral("[Pralo] Transcribing chunk %1/%2 (%3s total)%4...")
                .arg(k + 1)
                .arg(n)
                .arg(QString::number(input_.duration, 'f', 1))
                .arg(isolated ? QStringLiteral(" (voice-isolated)") : QString()));
        TranscriptionResult result;
        if (services) {
            result = co_await services->transcribe(audio, input_.speechRatio, bundleId,
                                                   previousChunkText, input_.duration, requests_);
        } else {
            result.error = QStringLiteral("no transcriber");
        }
        if (!self) co_return;
        if (isolated) QFile::remove(audio);
        if (!result.text && cancelled()) {
            // Its request was aborted: no error, and the words stay.
            QCoro::Task<> keeping = keepStopped(texts);
            co_await std::move(keeping);
            co_return;
        }
        if (!result.text) {
            log(QStringLiteral("[Pralo] ERROR: Transcription error: ") + result.error);
            // Every chunk stays, with the texts that did come.
            QCoro::Task<> keeping = keepFailed(texts, result.failure);
            co_await std::move(keeping);
            co_return;
        }
        texts[k] = *result.text;
        if (!heardNothing(*result.text)) previousChunkText = *result.text;
    }
    // The audio stays until the text is in History: a run that ends before
    // leaves it for the next start to keep.
    QStringList chunkTexts;
    for (const std::optional<QString>& text : texts) {
        if (text && !heardNothing(*text)) chunkTexts.append(*text);
    }
    const QString joined = chunkTexts.join(QLatin1Char(' '));
    transcript_ = joined;
    if (intoPasswordField()) {
        log(QStringLiteral("[Pralo] Result: %1 characters for a password field (not logged)")
                .arg(text::graphemeCount(joined)));
    } else {
        log(QStringLiteral("[Pralo] Result: '%1'").arg(logExcerpt(joined)));
    }
    QCoro::Task<> branches = runBranches(joined);
    co_await std::move(branches);
}

DictationRun::AfterHistory DictationRun::takeAfterHistory() {
    AfterHistory after;
    after.keptId = input_.keptId;
    after.held = std::exchange(held_, QFuture<QString>());
    // A kept recording's files stay its own; a new one's go with the run.
    if (input_.keptId.isEmpty()) after.audio = std::exchange(input_.chunks, QStringList());
    return after;
}

void DictationRun::AfterHistory::settle() const {
    if (!keptId.isEmpty()) KeptRecordings::remove(keptId);
    if (held.isValid() && !held.result().isEmpty()) KeptRecordings::remove(held.result());
    removeFiles(audio);
}

void DictationRun::holdUntilHistory(const QString& text) {
    // A password field's words are never written down: a crash meanwhile
    // loses them rather than leave them in History.
    if (!input_.keptId.isEmpty() || held_.isValid() || intoPasswordField()) return;
    const double duration = input_.duration;
    const QDateTime at = TimeService::shared().now();
    // Written beside the request, not before it: the file's flush must not
    // hold the rewrite.
    held_ = QtConcurrent::run([text, duration, at, entryId = entryId_] {
        return KeptRecordings::holdTranscript(text, duration, at, entryId);
    });
}

QCoro::Task<> DictationRun::keepFailed(QList<std::optional<QString>> texts,
                                       TranscriptionFailure failure) {
    QCoro::Task<> keeping = keepRecording(std::move(texts), failure, KeptRecording::Cause::Failed);
    co_await std::move(keeping);
}

QCoro::Task<> DictationRun::keepStopped(QList<std::optional<QString>> texts) {
    QCoro::Task<> keeping =
        keepRecording(std::move(texts), TranscriptionFailure::NoAnswer, stopCause());
    co_await std::move(keeping);
}

void DictationRun::logKept(const QString& id, KeptRecording::Cause cause) const {
    log(QStringLiteral("[Pralo] The recording is kept for another try (%1)").arg(id));
    switch (cause) {
        case KeptRecording::Cause::Failed:
        case KeptRecording::Cause::Ended:  // kept by the next start, not by a run
            break;
        case KeptRecording::Cause::Stopped:
            log(
                QStringLiteral("[Pralo] Stopped while waiting for the speech service; the "
                               "recording is kept"));
            break;
        case KeptRecording::Cause::Quit:
            log(stoppedBeforeStart_
                    ? QStringLiteral("[Pralo] Tandril quits during a recording; it is kept for "
                                     "another try")
                    : QStringLiteral("[Pralo] Tandril quits before the transcription; the "
                                     "recording is kept"));
            break;
    }
}

QCoro::Task<> DictationRun::keepTranscript(QString text) {
    QPointer<DictationRun> self(this);
    log(
        QStringLiteral("[Pralo] Stopped after the transcription; the text is in History, not "
                       "pasted"));
    leaveTurn();
    const double duration = input_.duration;
    const QDateTime at = TimeService::shared().now();
    QFuture<bool> saved = QtConcurrent::run([text, duration, at, entryId = entryId_,
                                             password = intoPasswordField(),
                                             after = takeAfterHistory()] {
            // Only in memory: what holds it on disk stays (see deliver).
            if (!keepInHistory(text, duration, at, entryId, password)) return false;
            after.settle();
            return true;
        });
    saving_ = QFuture<void>(saved);
    const bool inHistory = co_await saved;
    if (!self) co_return;
    // History could not take it: the clipboard keeps it, as History's notice says.
    if (!inHistory) keepOnClipboard(text);
    syncStats();
    rebuildMenu();
}

KeptRecording DictationRun::recordingToKeep(const QList<std::optional<QString>>& texts,
                                            TranscriptionFailure failure,
                                            KeptRecording::Cause cause) const {
    KeptRecording recording;
    recording.id = input_.keptId;
    recording.duration = input_.duration;
    recording.speechRatio = input_.speechRatio;
    recording.commandMode = input_.commandMode;
    if (input_.context) recording.context = *input_.context;
    recording.failure = failure;
    recording.cause = cause;
    recording.entryId = entryId_;
    for (qsizetype i = 0; i < input_.chunks.size(); ++i) {
        recording.chunks.append({input_.chunks[i], i < texts.size() ? texts[i] : std::nullopt});
    }
    return recording;
}

QCoro::Task<> DictationRun::keepRecording(QList<std::optional<QString>> texts,
                                          TranscriptionFailure failure,
                                          KeptRecording::Cause cause) {
    QPointer<DictationRun> self(this);
    leaveTurn();
    const bool again = !input_.keptId.isEmpty();
    const KeptRecording recording = recordingToKeep(texts, failure, cause);
    const QDateTime now = TimeService::shared().now();
    // Copying the audio into the data folder is file work: off the main thread.
    QFuture<QString> keeping =
        QtConcurrent::run([recording, again, now] { return keepOrUpdate(recording, again, now); });
    keeping_ = keeping;
    keepingCause_ = cause;
    const QString id = co_await keeping;
    if (!self) co_return;
    // Logged once the record is written, never before. A recording that
    // could not be kept (a full disk) leaves its audio where it is: the next
    // start keeps it.
    if (!id.isEmpty()) logKept(id, cause);
    if (cause == KeptRecording::Cause::Stopped) {
        // The user stopped the wait: the pill says where the recording is.
        if (!id.isEmpty() && hooks_.tellKept) {
            hooks_.tellKept([run = hooks_.tryAgain, id] {
                if (run) run(id);
            });
        }
        co_return;
    }
    // The program's end: nobody to tell.
    if (cause != KeptRecording::Cause::Failed) co_return;
    std::function<void()> tryAgain;
    if (!id.isEmpty() && hooks_.tryAgain) {
        tryAgain = [run = hooks_.tryAgain, id] { run(id); };
    }
    const QString said = again ? TranscriptionFailureText::pillAgain(failure)
                               : TranscriptionFailureText::pill(failure);
    if (ownsSurfaces()) {
        DictationPill* shown = pill();
        if (shown && Config::shared().showOverlay) {
            shown->showTranscriptionFailed(said, std::move(tryAgain));
        } else {
            hidePill();
        }
    } else if (hooks_.tellWhenFree && !*cancelled_ && Config::shared().showOverlay) {
        // A newer dictation has the pill: this one's failure comes after it.
        hooks_.tellWhenFree(said, std::move(tryAgain));
    }
    if (Config::shared().playSounds && hooks_.beep) hooks_.beep();
}

QCoro::Task<> DictationRun::runBranches(QString joined) {
    QPointer<DictationRun> self(this);
    const auto cancelled = [this] { return *cancelled_; };
    Config& config = Config::shared();
    DictationServices* services = hooks_.services;

    if (heardNothing(joined)) {
        leaveTurn();
        // Nothing heard: no History entry, and the audio goes.
        if (input_.keptId.isEmpty()) removeFiles(takeAfterHistory().audio);
        if (!input_.keptId.isEmpty()) {
            // Nothing to try again for: the kept recording goes.
            QFuture<bool> removing =
                QtConcurrent::run([id = input_.keptId] { return KeptRecordings::remove(id); });
            co_await removing;
            if (!self) co_return;
            log(QStringLiteral("[Pralo] The kept recording held no words; it is removed (%1)")
                    .arg(input_.keptId));
            if (ownsSurfaces()) {
                DictationPill* shown = pill();
                if (shown && Config::shared().showOverlay) {
                    shown->showNotice(kNothingHeard);
                } else {
                    hidePill();
                }
            }
            rebuildMenu();
            co_return;
        }
        if (ownsSurfaces()) hidePill();
        co_return;
    }

    // Texts land in the order they were spoken: an earlier dictation still
    // on its way goes first, and this one's text is held meanwhile.
    if (turns_ && place_ != 0 && !turns_->isFirst(place_)) {
        holdUntilHistory(joined);
        // The pill says what the text waits for; a stop now ends that wait.
        const bool told = ownsSurfaces() && Config::shared().showOverlay && pill();
        if (told) pill()->showWaitingForEarlier();
        waitingForTurn_ = true;
        QCoro::Task<> waiting = waitForTurn();
        co_await std::move(waiting);
        if (!self) co_return;
        waitingForTurn_ = false;
        if (!cancelled()) {
            if (told && ownsSurfaces() && pill()) pill()->showProcessing();
            QCoro::Task<> reading = readWhereItLands();
            co_await std::move(reading);
            if (!self) co_return;
            followWhereItWasDictated();
        }
    }
    if (cancelled()) {
        QCoro::Task<> keeping = keepTranscript(joined);
        co_await std::move(keeping);
        co_return;
    }

    // A spoken correction of the previous insertion (a kept recording is
    // older than whatever was inserted since).
    const auto correction =
        input_.keptId.isEmpty() && !intoPasswordField()
            ? detectVoiceCorrection(joined, LastInsertion{memory_->text, memory_->pasteTime})
            : std::nullopt;
    if (correction) {
        // The correction puts its own words where they go.
        settled_ = true;
        applyVoiceCorrection(*correction);
        co_return;
    }

    // An AI command on the captured selection.
    if (input_.commandMode && input_.context) {
        log(QStringLiteral("[Pralo] AI Command: '%1'").arg(logExcerpt(joined)));
        const ContextReader::Context context = *input_.context;
        // The transcript is what goes in when the command fails.
        holdUntilHistory(joined);
        std::optional<QString> answer;
        if (services) answer = co_await services->runCommand(joined, context, requests_);
        if (!self) co_return;
        if (cancelled()) {
            QCoro::Task<> keeping = keepTranscript(joined);
            co_await std::move(keeping);
            co_return;
        }
        if (answer) {
            co_await insertAICommandResult(*answer, context);
        } else {
            log(QStringLiteral("[Pralo] ERROR: AI Command failed, inserting raw text"));
            co_await insertAsIs(joined);
        }
        co_return;
    }

    // A text snippet.
    if (const auto expansion = matchSnippet(joined)) {
        log(QStringLiteral("[Pralo] Snippet match: '%1'")
                .arg(logExcerpt(text::firstGraphemes(*expansion, 50))));
        co_await insertAsIs(*expansion);
        co_return;
    }

    // A normal dictation.
    const bool translating = config.outputMode == QLatin1String("translate") ||
                             config.outputMode == QLatin1String("transliterate");
    QString working = joined;
    QStringList commands;
    if (config.voiceCommands && !translating) {
        const QString app = input_.context ? input_.context->appBundleId : QString();
        const CleanupOptions options{
            config.autoCapitalize,
            services ? services->voiceShortcuts(config.profession) : QList<VoiceShortcut>()};
        const CleanupResult cleaned = cleanUpTranscript(joined, app, options);
        working = cleaned.text;
        commands = cleaned.commands;
    }

    bool rewriteFellBack = false;
    const bool rewriteWanted = config.smartRewrite || translating;
    // What a stop during the rewrite puts into History.
    const QString unpolished = working;
    transcript_ = unpolished;
    static const QRegularExpression asciiLetter(QStringLiteral("[a-zA-Z]"));
    // A password goes to no language model, and is pasted as it was said.
    if (rewriteWanted && working.contains(asciiLetter) && input_.context && services &&
        !intoPasswordField()) {
        const QString language = config.outputMode == QLatin1String("transliterate")
                                     ? QStringLiteral("en")
                                     : config.language;
        const QString before = working;
        // The text as it goes in when the rewrite fails.
        holdUntilHistory(working);
        const RewriteResult rewritten =
            co_await services->rewrite(working, *input_.context, language, requests_);
        if (!self) co_return;
        working = rewritten.text;
        rewriteFellBack = !rewritten.rewritten;
        if (rewritten.rewritten) learnVocabularyFromRewrite(before, rewritten.text);
    }
    if (cancelled()) {
        QCoro::Task<> keeping = keepTranscript(unpolished);
        co_await std::move(keeping);
        co_return;
    }

    co_await insertDictation(working, commands, rewriteFellBack, rewriteWanted);
}

// ---------------------------------------------------------------------------
// Insertion

DictationInput DictationInput::fromKept(const KeptRecording& kept, Delivery delivery) {
    DictationInput input;
    for (const KeptRecording::Chunk& chunk : kept.chunks) {
        input.chunks << chunk.file;
        input.knownTexts << chunk.text;
    }
    input.duration = kept.duration;
    input.speechRatio = kept.speechRatio;
    input.context = std::make_shared<ContextReader::Context>(kept.context);
    input.commandMode = kept.commandMode;
    input.keptId = kept.id;
    input.entryId = kept.entryId;
    input.delivery = delivery;
    return input;
}

QCoro::Task<Spacing> DictationRun::spacingWhereItLands(QString text) {
    QPointer<DictationRun> self(this);
    spacedIn_.reset();
    // A stopped run pastes nothing: nothing to wait for.
    if (text.isEmpty() || *cancelled_) co_return Spacing{};
    // The read for this paste: a kept recording tried again has one of its own.
    std::shared_ptr<ContextReader::Context> context =
        input_.capture ? input_.capture->context() : input_.context;
    // Nothing is ever added to a password.
    if (toClipboard() || !context || context->isPassword || intoPasswordField()) {
        co_return Spacing{};
    }
    if (memory_->keysAt && *memory_->keysAt >= context->readAt) {
        // The program's own keys went there after that read.
        if (!landed_ || *memory_->keysAt >= landed_->readAt) {
            // After keys that were no paste (a command, a correction),
            // nothing is known of what they changed.
            if (!memory_->pastedInto) co_return Spacing{};
            QCoro::Task<> reading = readWhereItLands();
            co_await std::move(reading);
            if (!self || !landed_) co_return Spacing{};
        }
        context = landed_;
        if (context->isPassword) co_return Spacing{};
    }
    spacedIn_ = context->field();
    const QString pasted = memory_->pastedInto && memory_->pastedInto->sameAs(*spacedIn_)
                               ? memory_->pasted
                               : QString();
    co_return spacingAt(textWhereItLands(context->atCursor, pasted), text, context->appBundleId);
}

void DictationRun::endFailedPaste() {
    if (!ownsSurfaces()) return;
    // Where the text waits on the clipboard, the pill says so and how to
    // paste it; nothing claims it was pasted.
    const Clipboard* clipboard = Clipboard::shared();
    DictationPill* shown = pill();
    if (shown && Config::shared().showOverlay && clipboard && clipboard->ownsContent()) {
        tellFailedPaste(*shown);
    } else {
        hidePill();
    }
}

void DictationRun::endDelivered() {
    if (!ownsSurfaces()) return;
    DictationPill* shown = pill();
    if (toClipboard() && shown && Config::shared().showOverlay) {
        shown->showNotice(TranscriptionFailureText::kInHistory);
    } else {
        hidePill();
    }
}

QCoro::Task<bool> DictationRun::deliver(QString text, std::optional<QString> historyText) {
    QPointer<DictationRun> self(this);
    // Written before the paste keys go, on a worker (the file is flushed to
    // disk, which must not hold the paste): a crash from here on leaves the
    // text in History, and a kept recording goes only once it is there.
    // What held the text goes once History has it: a crash in between
    // leaves both, and the next start sees the entry and keeps no second.
    QFuture<void> saved;
    // Whether History's file took the text; where it did not (a full disk),
    // the clipboard keeps it, as History's notice says.
    auto inHistory = std::make_shared<std::atomic<bool>>(true);
    if (historyText || !input_.keptId.isEmpty() || held_.isValid() || !input_.chunks.isEmpty()) {
        const double duration = input_.duration;
        const QDateTime at = TimeService::shared().now();
        saved = QtConcurrent::run(
            [historyText, duration, at, entryId = entryId_, password = intoPasswordField(),
             after = takeAfterHistory(), inHistory] {
                if (historyText &&
                    !keepInHistory(*historyText, duration, at, entryId, password)) {
                    // Only in memory: what holds it on disk stays until the
                    // next start finds it in History.
                    inHistory->store(false);
                    return;
                }
                after.settle();
            });
        saving_ = saved;
    }
    bool arrived = true;
    if (toClipboard()) {
        if (saved.isValid()) co_await saved;
        if (!self) co_return false;
        leaveTurn();
        // A stopped run's text is in History, nowhere else.
        if (*cancelled_) {
            if (!*inHistory) keepOnClipboard(text);
            co_return false;
        }
        if (!text.isEmpty()) copyToClipboard(text);
        co_return true;
    }
    if (!text.isEmpty()) {
        // No paste key while the user holds a trigger: a newer recording's
        // press would mix with the paste's keys, and its text comes later.
        QCoro::Task<bool> released = waitForRelease();
        arrived = co_await std::move(released);
        if (!self) co_return false;
        if (arrived) {
            const std::function<QCoro::Task<bool>()> beforeKeys = [self] {
                return stillPasting(self);
            };
            QCoro::Task<bool> pasting = pasteText(text, saved, beforeKeys);
            arrived = co_await std::move(pasting);
            if (!self) co_return false;
            memory_->otherKeysWent(TimeService::shared().monotonic());
            if (arrived && spacedIn_) {
                memory_->pastedInto = spacedIn_;
                memory_->pasted = text;
            }
        }
        if (*cancelled_) {
            log(
                QStringLiteral("[Pralo] Stopped before the paste; the text is in History, not "
                               "pasted"));
        }
    }
    if (saved.isValid()) co_await saved;
    if (!self) co_return false;
    if (!*inHistory) keepOnClipboard(text);
    leaveTurn();
    co_return arrived;
}

QCoro::Task<> DictationRun::insertDictation(QString text, QStringList commands,
                                            bool rewriteFellBack, bool rewriteWanted) {
    QPointer<DictationRun> self(this);
    KeyInjector* injector = KeyInjector::shared();
    // Keys go only to the application the text was dictated in.
    for (const QString& command : commands) {
        if (command == QLatin1String("undo")) {
            if (injector && !toClipboard()) injector->sendChord(KeyChord::Cut);
        } else if (command == QLatin1String("select_all")) {
            if (injector && !toClipboard()) injector->sendChord(KeyChord::SelectAll);
        } else if (command == QLatin1String("copy_last")) {
            if (!memory_->text.isEmpty()) copyToClipboard(memory_->text);
        }
    }
    if (!commands.isEmpty() && !toClipboard()) {
        memory_->otherKeysWent(TimeService::shared().monotonic());
    }

    // Kept whatever becomes of the paste: History is where the user finds a
    // dictation that did not arrive once the clipboard has moved on.
    const QString historyText = text.isEmpty() ? QStringLiteral("(command)") : text;
    const QString pastedText = isBlank(text) ? QString() : text;
    QCoro::Task<Spacing> finding = spacingWhereItLands(pastedText);
    const Spacing spacing = co_await std::move(finding);
    if (!self) co_return;
    // Named: g++ 12 mishandles temporaries inside a co_await.
    QCoro::Task<bool> delivering = deliver(spacing.around(pastedText), historyText);
    const bool pasted = co_await std::move(delivering);
    if (!self) co_return;
    // Only a paste the application took is one a correction can follow;
    // nothing follows a password, nor copies it again.
    if (pasted && !isBlank(text) && !toClipboard()) {
        if (intoPasswordField()) {
            memory_->text.clear();
            memory_->spacing = {};
            memory_->pasteTime.reset();
        } else {
            memory_->text = text;
            memory_->spacing = spacing;
            memory_->pasteTime = TimeService::shared().monotonic();
        }
    }

    if (rewriteFellBack && rewriteWanted && !*cancelled_) {
        log(QStringLiteral(
            "[Pralo] AI command fell back to raw transcription — user notified via sound"));
        if (Config::shared().playSounds && hooks_.beep) hooks_.beep();
    }
    syncStats();
    if (!pasted) {
        endFailedPaste();
    } else {
        endDelivered();
        if (!rewriteFellBack) playEndCue();
    }
    rebuildMenu();
}

QCoro::Task<> DictationRun::insertAICommandResult(QString answer, ContextReader::Context context) {
    QPointer<DictationRun> self(this);
    const QString delivered = context.hasTextField || toClipboard() ? answer : QString();
    const QString historyText = QStringLiteral("AI: ") + answer;
    // The answer takes the selection's place as a dictation would.
    QCoro::Task<Spacing> finding = spacingWhereItLands(delivered);
    const Spacing spacing = co_await std::move(finding);
    if (!self) co_return;
    QCoro::Task<bool> delivering = deliver(spacing.around(delivered), historyText);
    const bool pasted = co_await std::move(delivering);
    if (!self) co_return;
    if (pasted && !toClipboard() && !intoPasswordField()) {
        memory_->text = answer;
        memory_->spacing = spacing;
    }
    syncStats();
    if (!pasted) {
        endFailedPaste();
    } else {
        if (context.hasTextField || toClipboard()) {
            endDelivered();
        } else if (DictationPill* shown = pill(); shown && ownsSurfaces()) {
            shown->showAIResult(answer);
        }
        if (!*cancelled_) playEndCue();
    }
    rebuildMenu();
}

// A text that goes as it is, kept in History as it went: a snippet's
// expansion, the raw words of a failed AI command.
QCoro::Task<> DictationRun::insertAsIs(QString text) {
    QPointer<DictationRun> self(this);
    QCoro::Task<Spacing> finding = spacingWhereItLands(text);
    const Spacing spacing = co_await std::move(finding);
    if (!self) co_return;
    QCoro::Task<bool> delivering = deliver(spacing.around(text), text);
    const bool pasted = co_await std::move(delivering);
    if (!self) co_return;
    syncStats();
    if (pasted) {
        endDelivered();
        playEndCue();
    } else {
        endFailedPaste();
    }
    rebuildMenu();
}

void DictationRun::applyVoiceCorrection(const QString& correction) {
    QPointer<DictationRun> self(this);
    std::shared_ptr<InsertionMemory> memory = memory_;
    VoiceCorrectionHooks hooks;
    // The delayed paste belongs to the application, not to this run's object.
    hooks.owner = parent();
    hooks.pasteText = [memory](QString text) { return pasteNoted(std::move(text), memory); };
    hooks.setLastInsertion = [memory](const QString& text, std::chrono::nanoseconds at) {
        memory->text = text;
        memory->pasteTime = at;
    };
    // The correction is this dictation's entry: what held its text and its
    // audio go once it is in History, as a delivered dictation's do.
    hooks.recordDictation = [entryId = entryId_, after = takeAfterHistory()](const QString& text,
                                                                             double seconds) {
        if (!recordDictation(text, seconds, TimeService::shared().now(), entryId)) return false;
        const QFuture<void> settling = QtConcurrent::run([after] { after.settle(); });
        Q_UNUSED(settling);
        return true;
    };
    hooks.keepOnClipboard = [](const QString& text) { keepOnClipboard(text); };
    hooks.syncStats = hooks_.syncStats;
    hooks.hideOverlay = [self] {
        if (self && self->ownsSurfaces()) self->hidePill();
    };
    hooks.playEndCue = hooks_.playEndCue;
    hooks.rebuildMenu = hooks_.rebuildMenu;
    hooks.isCancelled = [flag = cancelled_] { return *flag; };
    // The selection's keys go at once.
    memory_->otherKeysWent(TimeService::shared().monotonic());
    pralo::applyVoiceCorrection(correction, input_.duration, memory_->text, hooks,
                                memory_->spacing);
}

}  // namespace pralo
