// The meeting controller's language-model requests (AI notes, refinement,
// summaries) and its e-mails with the auto-send countdown.
#include <QCoro/QCoroSignal>
#include <QPointer>

#include "backend/backend_client.h"
#include "backend/google_auth_manager.h"
#include "core/config.h"
#include "core/log.h"
#include "core/text_units.h"
#include "meeting/meeting_mode_controller.h"

namespace pralo {

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// The notes' output limit (the rewrite's requests allow more).
constexpr int kNotesMaxTokens = 2048;

// Trims both ends by text::isSpace, the same whitespace test the notes module's own trimSpace
// uses.
QString trimSpace(const QString& text) {
    return text::trimmed(text, text::isSpace);
}

// What a model gets of a text that may be a whole meeting file.
QString modelText(const QString& text) {
    // Text without the marker passes through unchanged, so plain transcripts skip the block scan.
    return text.contains(u"<!-- PRALO_META"_s) ? withoutMetadataBlock(text) : text;
}

}  // namespace

// A run number counts only while it is still run_, isActive_ is false and segments exist. Answers
// from an earlier run, or arriving after a new meeting began, fail this test and are dropped by
// the callers.
bool MeetingModeController::isCurrentMeeting(quint64 run) const {
    return run == run_ && !isActive_ && !segments_.isEmpty();
}

// ---------------------------------------------------------------------------
// The models

QCoro::Task<std::optional<QString>> MeetingModeController::geminiAPIKey() {
    // The key is looked up through the shared SmartRewrite resolver; nullopt means no key came
    // back.
    QCoro::Task<std::optional<QString>> resolving = SmartRewrite::shared().resolveGeminiKey();
    co_return co_await std::move(resolving);
}

QCoro::Task<std::optional<QString>> MeetingModeController::groqAPIKey() {
    QCoro::Task<std::optional<QString>> resolving = SmartRewrite::shared().resolveGroqKey();
    co_return co_await std::move(resolving);
}

QCoro::Task<Completion> MeetingModeController::callGemini(QString systemPrompt, QString userMessage,
                                                          QString key) {
    // Same model call the rewrite path uses, but passing this controller's modelRequests_ and
    // capping output at kNotesMaxTokens.
    QCoro::Task<Completion> call =
        SmartRewrite::shared().callGemini(systemPrompt, userMessage, key, modelRequests_,
                                            kNotesMaxTokens);
    co_return co_await std::move(call);
}

QCoro::Task<Completion> MeetingModeController::callGroq(QString systemPrompt, QString userMessage,
                                                        QString key) {
    // The Groq counterpart of callGemini, with the same request record and token cap.
    QCoro::Task<Completion> call =
        SmartRewrite::shared().callGroq(systemPrompt, userMessage, key, modelRequests_,
                                            kNotesMaxTokens);
    co_return co_await std::move(call);
}

QCoro::Task<std::optional<QString>> MeetingModeController::askNotesModels(QString systemPrompt,
                                                                          QString userMessage) {
    // The guard is checked after every co_await: the controller can be destroyed while a key
    // lookup or request is suspended, and touching members afterwards would use a freed object.
    QPointer<MeetingModeController> self(this);
    QCoro::Task<std::optional<QString>> findingGemini = geminiAPIKey();
    const std::optional<QString> geminiKey = co_await std::move(findingGemini);
    if (!self) co_return std::nullopt;
    // Gemini is tried first; with no Gemini key, a failed call or an empty answer, control falls
    // through to Groq.
    if (geminiKey) {
        QCoro::Task<Completion> asking = callGemini(systemPrompt, userMessage, *geminiKey);
        const Completion gemini = co_await std::move(asking);
        if (!self) co_return std::nullopt;
        // An empty answer holds no notes: Groq may still give some.
        if (gemini.ok() && !gemini.text->isEmpty()) co_return gemini.text;
    }
    QCoro::Task<std::optional<QString>> findingGroq = groqAPIKey();
    const std::optional<QString> groqKey = co_await std::move(findingGroq);
    // Nullopt here covers both no Groq key and a failed Groq call, which callers log as one
    // failure. A successful Groq answer is returned even if empty, and the callers' parsing judges
    // it.
    if (!self || !groqKey) co_return std::nullopt;
    QCoro::Task<Completion> asking = callGroq(systemPrompt, userMessage, *groqKey);
    const Completion groq = co_await std::move(asking);
    if (!self || !groq.ok()) co_return std::nullopt;
    co_return groq.text;
}

// The member form fills a missing TITLE from the current subject_.
EnhancedMeetingNotes MeetingModeController::parseEnhancedNotes(const QString& answer) const {
    return pralo::parseEnhancedNotes(answer, subject_);
}

// ---------------------------------------------------------------------------
// AI notes, refinement, summaries

QCoro::Task<> MeetingModeController::generateEnhancedNotes() {
    // One notes request per stopped meeting: a second stop (or a second call)
    // asks for nothing more.
    if (notesRun_ == run_) co_return;
    // Marked before the first await, so a second call arriving while the request is in flight also
    // finds the run taken.
    notesRun_ = run_;
    QPointer<MeetingModeController> self(this);
    // The run is captured now and compared with run_ through isCurrentMeeting after each await, to
    // tell whether a new meeting began meanwhile.
    const quint64 run = run_;
    const QString system =
        notesSystemPrompt(notesPromptHeader(), meetingTemplate_, Config::shared().profession);
    // The prompt uses the transcript and the user's typed notes as they stand at this moment;
    // later edits are not included.
    const QString message = notesUserMessage(plainTranscript(), userNotes_);
    // Each path below clears this again, except when the controller is gone.
    setIsEnhancing(true);

    QCoro::Task<std::optional<QString>> asking = askNotesModels(system, message);
    const std::optional<QString> answer = co_await std::move(asking);
    if (!self) co_return;
    EnhancedMeetingNotes notes;
    // A reply that parses to nothing (no title, summary or any list) fails just like a missing
    // reply.
    if (answer) notes = pralo::parseEnhancedNotes(*answer);
    if (!answer || !hasNotesContent(notes)) {
        log(u"[Pralo] ERROR: Enhanced summarize failed \u2014 "_s +
            (answer ? u"the answer held no notes"_s : u"no API keys or both APIs failed"_s));
        setIsEnhancing(false);
        co_return;
    }
    setIsEnhancing(false);
    // The indicator is cleared before this check, so a dropped result still ends the enhancing
    // state.
    if (!isCurrentMeeting(run)) {
        log(u"[Pralo] Enhanced meeting notes dropped: the meeting is no longer current"_s);
        co_return;
    }
    // The title falls back to subject_ when the model gave no TITLE line.
    if (notes.title.isEmpty()) notes.title = subject_;
    setEnhancedNotes(notes);
    // The resave finishes before any countdown starts, and both the controller and the run are
    // checked again after it.
    QCoro::Task<> resaving = resaveWithEnhancedNotes();
    co_await std::move(resaving);
    if (!self) co_return;
    // A countdown the user cancelled (or a send already made) stays as it is.
    if (isCurrentMeeting(run) && !autoSendCancelled_ && !autoSendCompleted_) startAutoSend();
    log(u"[Pralo] Enhanced meeting notes generated: "_s + logExcerpt(notes.title));
}

QCoro::Task<OptionalNotes> MeetingModeController::refineEnhancedNotes(
    QString instruction, EnhancedMeetingNotes notes, std::optional<QString> transcript) {
    QPointer<MeetingModeController> self(this);
    const quint64 run = run_;
    // A missing transcript means the notes belong to the meeting in this controller. A given
    // transcript means a saved meeting, read through modelText so its metadata block stays out of
    // the prompt.
    const bool ofCurrentMeeting = !transcript.has_value();
    // A saved meeting's notes come with its subject as their title.
    const QString fallbackTitle = ofCurrentMeeting ? subject_ : notes.title;
    const QString source = transcript ? modelText(*transcript) : plainTranscript();
    const QString message = refinementUserMessage(notes, source, instruction);
    setIsEnhancing(true);

    // The refine prompt is fixed; the instruction, the current notes and the source transcript all
    // travel in the user message.
    QCoro::Task<std::optional<QString>> asking = askNotesModels(refinePrompt(), message);
    const std::optional<QString> answer = co_await std::move(asking);
    if (!self) co_return std::nullopt;
    EnhancedMeetingNotes refined;
    if (answer) refined = pralo::parseEnhancedNotes(*answer);
    // Cleared before the result checks, so every finished request, successful or not, ends the
    // enhancing state.
    setIsEnhancing(false);
    if (!answer || !hasNotesContent(refined)) {
        log(u"[Pralo] ERROR: Refine summary failed"_s);
        co_return std::nullopt;
    }
    // Only refinements of the live meeting are dropped when the run changed; a saved meeting's
    // refinement is returned regardless.
    if (ofCurrentMeeting && !isCurrentMeeting(run)) co_return std::nullopt;
    if (refined.title.isEmpty()) refined.title = fallbackTitle;
    log(u"[Pralo] Refined meeting notes: '"_s + logExcerpt(instruction) + u"' \u2192 "_s +
        logExcerpt(refined.title));
    co_return refined;
}

QCoro::Task<OptionalNotes> MeetingModeController::summarizePastMeeting(
    QString meetingText, std::optional<MeetingTemplate> meetingTemplate, QString subject) {
    QPointer<MeetingModeController> self(this);
    // A past meeting with no template is summarised as general. Its header shows one example
    // bullet fewer in the last two sections than the live-meeting header.
    const QString system = notesSystemPrompt(pastMeetingPromptHeader(),
                                             meetingTemplate.value_or(MeetingTemplate::general),
                                             Config::shared().profession);
    QCoro::Task<std::optional<QString>> asking = askNotesModels(system, modelText(meetingText));
    const std::optional<QString> answer = co_await std::move(asking);
    // No run check follows: the result belongs to the passed-in text, not to the current meeting.
    if (!self) co_return std::nullopt;
    EnhancedMeetingNotes notes;
    if (answer) notes = pralo::parseEnhancedNotes(*answer);
    if (!answer || !hasNotesContent(notes)) {
        log(u"[Pralo] ERROR: Enhanced summarize for past meeting failed"_s);
        co_return std::nullopt;
    }
    // The caller's subject names the meeting when the model gives no title.
    if (notes.title.isEmpty()) notes.title = subject;
    log(u"[Pralo] Enhanced notes for past meeting: "_s + logExcerpt(notes.title));
    co_return notes;
}

QCoro::Task<std::optional<LegacySummary>> MeetingModeController::generateLegacySummary(
    QString meetingText) {
    QCoro::Task<std::optional<QString>> asking =
        askNotesModels(legacySummaryPrompt(), modelText(meetingText));
    const std::optional<QString> answer = co_await std::move(asking);
    // Only a missing reply fails here. parseLegacySummary accepts any text, so a reply in another
    // format gives an empty summary rather than nullopt.
    if (!answer) {
        log(u"[Pralo] ERROR: Meeting summary failed: no API keys or both APIs failed"_s);
        co_return std::nullopt;
    }
    co_return parseLegacySummary(*answer);
}

// ---------------------------------------------------------------------------
// E-mail

QString MeetingModeController::meetingDateText() const {
    // Prefers the recorded start time, then the stored meeting date, and only then the current
    // time, so a date text is always produced.
    return pralo::meetingDateText(
        meetingStartTime_.value_or(meetingDate_.value_or(TimeService::shared().now())));
}

double MeetingModeController::meetingSeconds() const {
    // With a start time the duration is measured live from it; otherwise the stored elapsedTime_
    // is used.
    return meetingStartTime_ ? secondsSinceStart() : elapsedTime_;
}

QCoro::Task<std::optional<QString>> MeetingModeController::emailSender(QString failureLine) {
    // An empty address is treated like a missing one, and the caller's own line is logged so the
    // failure shows which e-mail was attempted.
    std::optional<QString> email = co_await GoogleAuthManager::shared().loadUserEmail();
    if (!email || email->isEmpty()) {
        log(failureLine);
        co_return std::nullopt;
    }
    co_return email;
}

QCoro::Task<std::optional<QString>> MeetingModeController::beginEmailSend() {
    // A request while a send is under way returns nullopt at once, so callers treat it as not
    // sent.
    if (sendingEmail_) co_return std::nullopt;
    QPointer<MeetingModeController> self(this);
    // One send at a time, from the moment it is asked for.
    setSendingEmail(true);
    QCoro::Task<std::optional<QString>> sender =
        emailSender(u"[Pralo] ERROR: Meeting email: no user email"_s);
    const std::optional<QString> email = co_await std::move(sender);
    if (!self) co_return std::nullopt;
    // The flag is released here only on failure. On success the caller owns it and must clear it
    // once its own send finishes.
    if (!email) self->setSendingEmail(false);
    co_return email;
}

QCoro::Task<bool> MeetingModeController::sendEnhancedNotesEmail(EnhancedMeetingNotes notes,
                                                                QString subject,
                                                                QString meetingDate,
                                                                QString duration, QString userNotes,
                                                                QStringList recipients) {
    QPointer<MeetingModeController> self(this);
    QCoro::Task<std::optional<QString>> beginning = beginEmailSend();
    const std::optional<QString> email = co_await std::move(beginning);
    if (!self || !email) co_return false;
    // Removes malformed addresses and the user's own, which already goes in as the first argument.
    const QStringList to = filterRecipients(recipients, *email);
    // An empty subject falls back to the notes' title; oneLine keeps the e-mail subject on a
    // single line.
    const QString line = u"Meeting Notes: "_s + oneLine(subject.isEmpty() ? notes.title : subject);
    QCoro::Task<bool> sending = BackendClient::shared().sendMeetingEmail(
        *email, line, enhancedNotesEmailObject(notes), meetingDate, duration, userNotes, {}, to);
    const bool sent = co_await std::move(sending);
    // The flag is cleared only while the controller exists; the result is logged and returned
    // either way.
    if (self) self->setSendingEmail(false);
    // The log lists the user's address first, then the filtered extra recipients.
    const QString list = (QStringList{*email} + to).join(u", "_s);
    log((sent ? u"[Pralo] Enhanced notes email sent to "_s
              : u"[Pralo] Enhanced notes email failed to "_s) +
        list);
    co_return sent;
}

QCoro::Task<bool> MeetingModeController::sendMeetingEmail(QString meetingText, QString subject,
                                                          std::optional<QString> meetingDate,
                                                          std::optional<QString> duration) {
    QPointer<MeetingModeController> self(this);
    QCoro::Task<std::optional<QString>> beginning = beginEmailSend();
    const std::optional<QString> email = co_await std::move(beginning);
    if (!self || !email) co_return false;
    // Taken now: the meeting may change while the summary is made.
    const QString date = meetingDate.value_or(meetingDateText());
    const QString length = duration.value_or(minutesAndSeconds(meetingSeconds()));
    const QString title = subject.isEmpty() ? u"Meeting Transcript"_s : oneLine(subject);
    // Metadata and header lines are stripped once, and the same text feeds the summary request and
    // goes out as the transcript body.
    const QString stripped = stripMetadataLines(meetingText);

    QCoro::Task<std::optional<LegacySummary>> summarizing = generateLegacySummary(stripped);
    // A failed summary still sends the e-mail, and legacyEmailObject then carries only the title.
    const std::optional<LegacySummary> summary = co_await std::move(summarizing);
    if (!self) co_return false;
    QCoro::Task<bool> sending = BackendClient::shared().sendMeetingEmail(
        *email, u"Meeting Notes: "_s + title, legacyEmailObject(title, summary), date, length,
        QString(), stripped, {});
    const bool sent = co_await std::move(sending);
    if (self) self->setSendingEmail(false);
    log((sent ? u"[Pralo] Meeting email sent to "_s : u"[Pralo] Meeting email failed to "_s) +
        *email);
    co_return sent;
}

QCoro::Task<bool> MeetingModeController::sendTranscriptionEmail(QStringList recipients) {
    // Same single-send rule as beginEmailSend; once set, the flag is cleared on every path while
    // the controller lives.
    if (sendingEmail_) co_return false;
    QPointer<MeetingModeController> self(this);
    // One send at a time, from the moment it is asked for.
    setSendingEmail(true);
    QCoro::Task<std::optional<QString>> sender =
        emailSender(u"[Pralo] ERROR: Transcription email: no user email"_s);
    const std::optional<QString> email = co_await std::move(sender);
    if (!self) co_return false;
    if (!email) {
        self->setSendingEmail(false);
        co_return false;
    }
    const QString title = subject_.isEmpty() ? u"Transcription"_s : oneLine(subject_);
    const QString length = minutesAndSeconds(meetingSeconds());
    // No model is asked: the summary field is built locally from segment and speaker counts and
    // the duration.
    const QJsonObject notes{{u"title"_s, title},
                            {u"summary"_s, transcriptionOverview(segments_, length)}};
    // Segments are grouped by speaker, and the space groupedTranscript leaves after the last
    // segment is trimmed off.
    const QString transcript = trimSpace(groupedTranscript(segments_, speakerNames_));
    QCoro::Task<bool> sending = BackendClient::shared().sendMeetingEmail(
        *email, u"Transcription: "_s + title, notes, meetingDateText(), length, QString(),
        transcript, filterRecipients(recipients, *email));
    const bool sent = co_await std::move(sending);
    if (self) self->setSendingEmail(false);
    log((sent ? u"[Pralo] Transcription email sent to "_s
              : u"[Pralo] Transcription email failed to "_s) +
        *email);
    co_return sent;
}

// ---------------------------------------------------------------------------
// Auto-send

void MeetingModeController::startAutoSend() {
    // Without a user address from GoogleAuthManager there is no sender, so no countdown starts.
    if (!GoogleAuthManager::shared().userEmail()) return;
    setAutoSendCancelled(false);
    setAutoSendCompleted(false);
    // Resetting both flags lets a fresh countdown run even after an earlier cancel or send.
    setAutoSendCountdown(autoSendSeconds);
    startAutoSendTicks();
}

void MeetingModeController::startAutoSendTicks() {
    TimeService& time = TimeService::shared();
    // The old timer is cancelled first, so only one repeating tick drives the countdown.
    if (autoSendTimer_) time.cancel(*autoSendTimer_);
    QPointer<MeetingModeController> self(this);
    // The lambda holds a QPointer, so a tick after the controller is destroyed does nothing.
    autoSendTimer_ = time.repeating(1s, [self] {
        if (self) self->autoSendStep();
    });
}

void MeetingModeController::autoSendStep() {
    // While any hold is active, ticks pass without counting down.
    if (autoSendHolds_ > 0) return;
    // Counting from N, ticks bring the value down to 1 and the next tick fires. With N = 5, four
    // ticks go 5→4→3→2→1 and the fifth sets 0 and sends, about N seconds in all.
    if (autoSendCountdown_ < 2) {
        // The timer stops before firing, so no later tick can start a second send.
        if (autoSendTimer_) TimeService::shared().cancel(*autoSendTimer_);
        autoSendTimer_.reset();
        setAutoSendCountdown(0);
        fireAutoSend();
        return;
    }
    setAutoSendCountdown(autoSendCountdown_ - 1);
}

namespace {

// Takes the notes and meeting details by value, so it sends them as they were when the countdown
// ended, even if the controller changes while it waits.
QCoro::Task<> sendAutomatically(QPointer<MeetingModeController> controller, quint64 run,
                                EnhancedMeetingNotes notes, QString subject, QString date,
                                QString duration, QString userNotes, QStringList recipients) {
    // An e-mail still on its way ("Email Now") goes first; this one follows.
    while (controller && controller->isSendingEmail()) {
        co_await qCoro(controller.data(), &MeetingModeController::isSendingEmailChanged);
    }
    // After the wait, a changed run number means another meeting began, and these notes are not
    // sent.
    if (!controller || controller->runNumber() != run) co_return;
    QCoro::Task<bool> sending = controller->sendEnhancedNotesEmail(
        std::move(notes), std::move(subject), std::move(date), std::move(duration),
        std::move(userNotes), std::move(recipients));
    const bool sent = co_await std::move(sending);
    if (!sent) log(u"[Pralo] ERROR: Automatic send of the meeting notes failed"_s);
    // The outcome, true or false, is recorded only when the run is unchanged.
    if (controller && controller->runNumber() == run) controller->setAutoSendCompleted(sent);
}

}  // namespace

void MeetingModeController::fireAutoSend() {
    // With no notes there is nothing to send, and the countdown simply ends at 0.
    if (!enhancedNotes_) return;
    // Every value is read at fire time and handed over by value.
    sendAutomatically(QPointer<MeetingModeController>(this), run_, *enhancedNotes_, subject_,
                      meetingDateText(), formattedElapsedTime(), userNotes_, additionalRecipients_);
}

void MeetingModeController::holdAutoSend() {
    // Holds nest: each hold needs its own release before the countdown moves again.
    ++autoSendHolds_;
}

void MeetingModeController::releaseAutoSend() {
    // A release without a matching hold is ignored, keeping the counter from going below zero.
    // Ticks restart only when the last hold goes and a countdown is still running, that is, when
    // autoSendTimer_ is set.
    if (autoSendHolds_ == 0) return;
    // The next step comes a whole second after the wait, not at the tick
    // that happens to be due.
    if (--autoSendHolds_ == 0 && autoSendTimer_) startAutoSendTicks();
}

void MeetingModeController::cancelAutoSend() {
    if (autoSendTimer_) TimeService::shared().cancel(*autoSendTimer_);
    autoSendTimer_.reset();
    // autoSendCancelled_ stays true until startAutoSend runs again, and generateEnhancedNotes
    // checks it, so a cancelled countdown is not restarted.
    setAutoSendCancelled(true);
    setAutoSendCountdown(0);
}

}  // namespace pralo
