/*
 * Builds the screen shown after a run stops. A ReviewFrame stacks a stopping row, a save-problem
 * row and a missing-parts row over a body, which is a TranscriptionReview in transcription mode
 * and otherwise whatever the meeting-review factory builds. Each row and the review read
 * MeetingModeController and redraw on its change signals, so they follow the run while its stop
 * finishes and late segments arrive. The review's buttons use the shared helpers of review_support
 * for enabling, clearing, export and e-mail. The e-mail result goes back to MeetingTabState, whose
 * status drives the e-mail button.
 */
#include "ui/meeting_tab/review_frame.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextEdit>
#include <QVBoxLayout>

#include "core/write_failure.h"
#include "meeting/meeting_mode_controller.h"
#include "surfaces/accessible_role.h"
#include "ui/home/home_controls.h"
#include "ui/meeting_tab/meeting_tab_state.h"
#include "ui/meeting_tab/meeting_tab_style.h"
#include "ui/meeting_tab/missing_parts_row.h"
#include "ui/meeting_tab/review_support.h"
#include "ui/onboarding/onboarding_look.h"

namespace pralo {

namespace {

// Sends the transcription to the signed-in user and the run's extra
// recipients, then hands the result to the tab state (which outlives this
// review only as long as the tab does).
QCoro::Task<> sendTranscription(QPointer<MeetingModeController> controller,
                                QPointer<MeetingTabState> state) {
    // The recipients are read before the first suspension, so the send uses the list as it stood
    // when Email was pressed.
    const QStringList recipients = controller->additionalRecipients();
    QCoro::Task<bool> sending = controller->sendTranscriptionEmail(recipients);
    const bool sent = co_await std::move(sending);
    // The tab state may be gone by the time the send finishes; the QPointer is null then and the
    // result is dropped.
    if (state) state->handleEmailResult(sent);
}

}  // namespace

TranscriptionReview::TranscriptionReview(MeetingModeController& controller, MeetingTabState& state,
                                         QWidget* parent)
    : QWidget(parent), controller_(controller), state_(state) {
    setObjectName(QStringLiteral("transcriptionReview"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* headerBox = new QWidget(this);
    auto* header = new QVBoxLayout(headerBox);
    header->setContentsMargins(20, 12, 20, 12);
    header->setSpacing(2);
    subject_ =
        MeetingLook::label(QString(), FontWeight::Bold, 16, HomePalette::textPrimary(), headerBox);
    subject_->setObjectName(QStringLiteral("reviewSubject"));
    header->addWidget(subject_);
    status_ = MeetingLook::label(QString(), FontWeight::Regular, 11, HomePalette::textSecondary(),
                                 headerBox);
    status_->setObjectName(QStringLiteral("reviewStatus"));
    header->addWidget(status_);
    // One heading, the subject (where there is one) and how the run ended,
    // said as the review comes.
    markHeading(headerBox);
    column->addWidget(headerBox);
    column->addWidget(MeetingLook::divider(0.3, this));

    text_ = MeetingLook::transcriptText(QStringLiteral("reviewTranscriptText"), this);
    MeetingLook::setTranscriptLook(text_);
    column->addWidget(text_, 1);
    column->addWidget(MeetingLook::divider(0.3, this));

    auto* actions = new QHBoxLayout();
    actions->setContentsMargins(20, 10, 20, 10);
    actions->setSpacing(12);
    // Clear and New Session both run clearTranscriptionResult (connected below), so they act
    // alike.
    clear_ = new FlatButton(QStringLiteral("Clear"), this);
    clear_->setFont(FontWeight::Medium, 12);
    clear_->setColor(withAlpha(MeetingLook::red(), 0.7));
    actions->addWidget(clear_);
    actions->addStretch(1);
    // Given the controller, the e-mail button also stays disabled until the stop has finished,
    // like Copy All and Export.
    email_ = makeEmailButton(QStringLiteral("Email"), state_, this, &controller_);
    actions->addWidget(email_);
    copyAll_ = new FlatButton(QStringLiteral("Copy All"), this);
    copyAll_->setFont(FontWeight::Medium, 12);
    actions->addWidget(copyAll_);
    export_ = new FlatButton(QStringLiteral("Export .md"), this);
    export_->setFont(FontWeight::Medium, 12);
    actions->addWidget(export_);
    newSession_ = new FlatButton(QStringLiteral("New Session"), this);
    newSession_->setFont(FontWeight::DemiBold, 12);
    newSession_->setColor(HomePalette::accentText());
    newSession_->setFill(HomePalette::accent(), 6);
    newSession_->setPadding(QMargins(12, 5, 12, 5));
    actions->addWidget(newSession_);
    column->addLayout(actions);

    // Both emptying buttons also follow the clearing rule below, so neither acts while the run or
    // its stop is still going on.
    connect(clear_, &QAbstractButton::clicked, this,
            &TranscriptionReview::clearTranscriptionResult);
    connect(newSession_, &QAbstractButton::clicked, this,
            &TranscriptionReview::clearTranscriptionResult);
    followClearingRule(clear_, controller_);
    followClearingRule(newSession_, controller_);
    followSharingRule(copyAll_, controller_);
    followSharingRule(export_, controller_);
    // The transcript is read at click time, so the copy holds every segment that has arrived by
    // then.
    connect(copyAll_, &QAbstractButton::clicked, this,
            [this] { copyToPasteboard(controller_.plainTranscript()); });
    connect(export_, &QAbstractButton::clicked, this, [this] {
        // The Markdown is produced only once the user picks a file, which may be after the
        // controller is gone; the QPointer then yields an empty text instead of a call on a
        // destroyed object.
        QPointer<MeetingModeController> source(&controller_);
        exportMarkdown(this, exportFileName(controller_),
                       [source] { return source ? source->formattedMarkdown() : QString(); });
    });
    connect(email_, &QAbstractButton::clicked, this, &TranscriptionReview::sendEmail);

    // Segments that arrive after the review opened (the last chunk nearly
    // always does) join the text and the counts.
    for (auto signal :
         {&MeetingModeController::segmentsChanged, &MeetingModeController::subjectChanged,
          &MeetingModeController::failedChunksChanged}) {
        connect(&controller_, signal, this, &TranscriptionReview::render);
    }
    // Run once here so the view starts from the controller's present state, not only from later
    // signals.
    render();
}

void TranscriptionReview::render() {
    subject_->setText(controller_.subject());
    subject_->setVisible(!controller_.subject().isEmpty());
    status_->setText(
        reviewStatusLine(QStringLiteral("Transcription complete \u2014 "), controller_));
    // Segments are sorted by index before joining, so one that arrived late still lands in its
    // place: indices 2, 0, 1 with texts "c", "a", "b" give "a b c".
    QList<TranscriptSegment> ordered = controller_.segments();
    sortSegmentsByIndex(ordered);
    const QString text = transcriptSegmentTexts(ordered).join(QLatin1Char(' '));
    // A subject or count change redraws only the header; the document is replaced only when the
    // joined text really differs.
    if (text_->toPlainText() != text) {
        // The reader's place in the text stays where it was.
        const int scrolled = text_->verticalScrollBar()->value();
        text_->setPlainText(text);
        // The look is applied again after the text is replaced, as it is in the constructor.
        MeetingLook::setTranscriptLook(text_);
        text_->verticalScrollBar()->setValue(scrolled);
    }
}

void TranscriptionReview::clearTranscriptionResult() {
    // Clear and New Session share this, so the rule of clearOrDiscardMeeting (nothing while
    // finishing, a question when the save failed) holds for both.
    clearOrDiscardMeeting(this, controller_);
}

QString TranscriptionReview::exportFileName(const MeetingModeController& controller) {
    // A subject "Team Sync" gives "team_sync.md"; an empty subject gives "transcription.md".
    return suggestedExportName(controller.subject(), QStringLiteral("transcription"));
}

void TranscriptionReview::sendEmail() {
    // A second press while a send is under way is ignored, so one click sends one e-mail.
    if (state_.reviewEmailStatus() == ReviewEmailStatus::sending) return;
    // Checked here as well as through the disabled button, so a send never starts before the stop
    // has finished.
    if (!reviewActions(controller_).shareEnabled) return;
    // The status is set before the send starts, so the e-mail button shows its spinner and turns
    // disabled at once.
    state_.setReviewEmailStatus(ReviewEmailStatus::sending);
    sendTranscription(QPointer<MeetingModeController>(&controller_),
                      QPointer<MeetingTabState>(&state_));
}

// ---------------------------------------------------------------------------

SaveProblemRow::SaveProblemRow(MeetingModeController& controller, QWidget* parent)
    : QWidget(parent), controller_(controller) {
    setObjectName(QStringLiteral("saveProblemRow"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(20, 8, 20, 8);
    row->setSpacing(12);
    message_ = MeetingLook::label(QString(), FontWeight::Medium, 12, MeetingLook::red(), this);
    message_->setObjectName(QStringLiteral("saveProblemText"));
    message_->setWordWrap(true);
    row->addWidget(message_, 1);
    discard_ = new FlatButton(QStringLiteral("Discard"), this);
    discard_->setObjectName(QStringLiteral("discardMeetingButton"));
    discard_->setFont(FontWeight::Medium, 12);
    discard_->setColor(withAlpha(MeetingLook::red(), 0.7));
    row->addWidget(discard_);
    retry_ = new FlatButton(QStringLiteral("Try Again"), this);
    retry_->setObjectName(QStringLiteral("retrySaveButton"));
    retry_->setFont(FontWeight::DemiBold, 12);
    retry_->setColor(HomePalette::accent());
    row->addWidget(retry_);
    MeetingModeController* owner = &controller_;
    connect(retry_, &QAbstractButton::clicked, this, [owner] { owner->retrySave(); });
    // A disk that stays full must not hold the meeting tab for ever.
    connect(discard_, &QAbstractButton::clicked, this,
            [this] { clearOrDiscardMeeting(this, controller_); });
    // Discard, like Clear, stays disabled while the run or its stop is going on.
    followClearingRule(discard_, controller_);
    connect(&controller_, &MeetingModeController::saveErrorChanged, this, &SaveProblemRow::render);
    render();
}

QString SaveProblemRow::messageFor(const QString& error, int errorNumber, const QString& folder) {
    // With error "Disk full" and empty advice, the middle of the text reads "saved as soon as it
    // can be: try again later". With advice "free some space", it reads "free some space, then try
    // again" instead.
    const QString advice = writeFailureAdvice(errorNumber, folder);
    return QStringLiteral("This meeting could not be saved: ") + error +
           QStringLiteral(". It is kept here and saved as soon as it can be: ") +
           (advice.isEmpty() ? QStringLiteral("try again later")
                             : advice + QStringLiteral(", then try again")) +
           QStringLiteral(" (Tandril also tries when it quits).");
}

void SaveProblemRow::render() {
    const QString& error = controller_.saveError();
    // The row shows only while the controller reports a save error; an empty error hides it and
    // empties the text.
    setVisible(!error.isEmpty());
    message_->setText(error.isEmpty() ? QString()
                                      : messageFor(error, controller_.saveErrorNumber(),
                                                   controller_.saveFolder()));
    // The accessible name follows the message, so a screen reader reads the same text that is
    // shown.
    setAccessibleName(message_->text());
}

// ---------------------------------------------------------------------------

StoppingRow::StoppingRow(MeetingModeController& controller, QWidget* parent)
    : QWidget(parent), controller_(controller) {
    setObjectName(QStringLiteral("stoppingRow"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(20, 8, 20, 8);
    row->setSpacing(8);
    row->addWidget(new BusyIndicator(12, HomePalette::accent(), this));
    message_ = MeetingLook::label(text(), FontWeight::Medium, 12, HomePalette::accent(), this);
    message_->setObjectName(QStringLiteral("stoppingText"));
    row->addWidget(message_, 1);
    // The text never changes, so the label and the accessible name are set once; render only shows
    // or hides the row.
    setAccessibleName(text());
    connect(&controller_, &MeetingModeController::isStoppingChanged, this, &StoppingRow::render);
    render();
}

QString StoppingRow::text() {
    return QStringLiteral("Finishing: the last parts are still being transcribed...");
}

void StoppingRow::render() {
    setVisible(controller_.isStopping());
}

// ---------------------------------------------------------------------------

ReviewFrame::ReviewFrame(MeetingModeController& controller, MeetingTabState& state,
                         const MeetingTabScreens::MeetingReviewFactory& meetingReview,
                         QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("meetingReviewFrame"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // The rows stack in this order above the body, which takes the remaining height (stretch 1).
    stopping_ = new StoppingRow(controller, this);
    column->addWidget(stopping_);
    saveProblem_ = new SaveProblemRow(controller, this);
    column->addWidget(saveProblem_);
    missingParts_ = new MissingPartsRow(this);
    column->addWidget(missingParts_);
    MeetingModeController* owner = &controller;
    const auto followParts = [this, owner] {
        // While the stop finishes, it is sending them itself.
        const bool finished = !owner->isActive() && !owner->isStopping();
        // A count of zero is passed while the run is active or stopping; the retrying flag is
        // passed through either way.
        missingParts_->setCount(finished ? owner->missingParts() : 0);
        missingParts_->setRetrying(owner->isRetryingParts());
    };
    for (auto signal :
         {&MeetingModeController::missingPartsChanged,
          &MeetingModeController::isRetryingPartsChanged, &MeetingModeController::isStoppingChanged,
          &MeetingModeController::isActiveChanged}) {
        // Connected with the row as context, so the connections end with it; the shown count
        // depends on all four signals, so each reruns the same check.
        connect(&controller, signal, missingParts_, followParts);
    }
    // Run once so the row starts in the right state before any signal fires.
    followParts();
    connect(missingParts_, &MissingPartsRow::retryRequested, this,
            [owner] { owner->retryMissingParts(); });
    // The mode is read only here; the chosen body stays for the frame's lifetime.
    if (controller.meetingMode() == MeetingMode::transcription) {
        body_ = new TranscriptionReview(controller, state, this);
    } else {
        body_ = meetingReview ? meetingReview(controller, state, this) : nullptr;
        // Without a factory, or when it returns null, an empty widget is used, so body_ is never
        // null.
        if (!body_) body_ = new QWidget(this);
    }
    column->addWidget(body_, 1);
}

}  // namespace pralo
