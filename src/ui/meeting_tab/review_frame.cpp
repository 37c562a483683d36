#include "ui/meeting_tab/review_frame.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextEdit>
#include <QVBoxLayout>

#include "meeting/meeting_mode_controller.h"
#include "ui/home/home_controls.h"
#include "ui/meeting_tab/meeting_tab_state.h"
#include "ui/meeting_tab/meeting_tab_style.h"
#include "ui/meeting_tab/review_support.h"

namespace pralo {

namespace {

// Sends the transcription to the signed-in user and the run's extra
// recipients, then hands the result to the tab state (which outlives this
// review only as long as the tab does).
QCoro::Task<> sendTranscription(QPointer<MeetingModeController> controller,
                                QPointer<MeetingTabState> state) {
    const QStringList recipients = controller->additionalRecipients();
    QCoro::Task<bool> sending = controller->sendTranscriptionEmail(recipients);
    const bool sent = co_await std::move(sending);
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

    auto* header = new QVBoxLayout();
    header->setContentsMargins(20, 12, 20, 12);
    header->setSpacing(2);
    if (!controller_.subject().isEmpty()) {
        subject_ = MeetingLook::label(controller_.subject(), FontWeight::Bold, 16,
                                      HomePalette::textPrimary(), this);
        header->addWidget(subject_);
    }
    status_ = MeetingLook::label(
        reviewStatusLine(QStringLiteral("Transcription complete \u2014 "), controller_),
        FontWeight::Regular, 11, HomePalette::textSecondary(), this);
    header->addWidget(status_);
    column->addLayout(header);
    column->addWidget(MeetingLook::divider(0.3, this));

    text_ = new QTextEdit(this);
    text_->setObjectName(QStringLiteral("reviewTranscriptText"));
    text_->setAccessibleName(QStringLiteral("Transcript"));
    text_->setReadOnly(true);
    text_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    text_->setFrameShape(QFrame::NoFrame);
    text_->setFont(MeetingLook::font(FontWeight::Regular, 13));
    text_->setStyleSheet(QStringLiteral("QTextEdit { background: transparent; color: %1; }")
                             .arg(HomePalette::textPrimary().name()));
    text_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    useOverlayScrollBar(text_);
    QList<TranscriptSegment> ordered = controller_.segments();
    sortSegmentsByIndex(ordered);
    text_->setPlainText(transcriptSegmentTexts(ordered).join(QLatin1Char(' ')));
    MeetingLook::setTranscriptLook(text_);
    column->addWidget(text_, 1);
    column->addWidget(MeetingLook::divider(0.3, this));

    auto* actions = new QHBoxLayout();
    actions->setContentsMargins(20, 10, 20, 10);
    actions->setSpacing(12);
    clear_ = new FlatButton(QStringLiteral("Clear"), this);
    clear_->setFont(FontWeight::Medium, 12);
    clear_->setColor(withAlpha(MeetingLook::red(), 0.7));
    actions->addWidget(clear_);
    actions->addStretch(1);
    email_ = makeEmailButton(QStringLiteral("Email"), state_, this);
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

    MeetingModeController* owner = &controller_;
    connect(clear_, &QAbstractButton::clicked, this, [owner] { clearTranscriptionResult(*owner); });
    connect(newSession_, &QAbstractButton::clicked, this,
            [owner] { clearTranscriptionResult(*owner); });
    connect(copyAll_, &QAbstractButton::clicked, this,
            [this] { copyToPasteboard(controller_.plainTranscript()); });
    connect(export_, &QAbstractButton::clicked, this, [this] {
        QPointer<MeetingModeController> source(&controller_);
        exportMarkdown(this, exportFileName(controller_),
                       [source] { return source ? source->formattedMarkdown() : QString(); });
    });
    connect(email_, &QAbstractButton::clicked, this, &TranscriptionReview::sendEmail);
}

void TranscriptionReview::clearTranscriptionResult(MeetingModeController& controller) {
    controller.setSegments({});
    controller.setSubject(QString());
    controller.setEnhancedNotes(std::nullopt);
    controller.setUserNotes(QString());
}

QString TranscriptionReview::exportFileName(const MeetingModeController& controller) {
    return suggestedExportName(controller.subject(), QStringLiteral("transcription"));
}

void TranscriptionReview::sendEmail() {
    if (state_.reviewEmailStatus() == ReviewEmailStatus::sending) return;
    state_.setReviewEmailStatus(ReviewEmailStatus::sending);
    sendTranscription(QPointer<MeetingModeController>(&controller_),
                      QPointer<MeetingTabState>(&state_));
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
    if (controller.meetingMode() == MeetingMode::transcription) {
        body_ = new TranscriptionReview(controller, state, this);
    } else {
        body_ = meetingReview ? meetingReview(controller, state, this) : nullptr;
        if (!body_) body_ = new QWidget(this);
    }
    column->addWidget(body_, 1);
}

}  // namespace pralo
