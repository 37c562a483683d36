/*
 * MeetingReviewView is the screen shown after a meeting ends. It has a header, a scrolling area
 * with notes, a refine field, the user's own notes and the transcript, a recipients editor, the
 * auto-send row and an action bar. buildFrame makes every widget once; render then re-reads the
 * controller and the MeetingTabState and sets every widget from them. render is connected to the
 * change signals of both, so each change redraws the whole screen. Text fields write to the state,
 * recipient edits write to the controller, and both lead back to render. Refine and send run as
 * coroutine tasks that report through the controller or a guarded state pointer.
 */
#include "ui/meeting_tab/meeting_review_view.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QResizeEvent>
#include <QScrollArea>
#include <QVBoxLayout>

#include <QCoro/QCoroTask>

#include "core/config.h"
#include "meeting/meeting_mode_controller.h"
#include "surfaces/accessible_role.h"
#include "ui/home/home_controls.h"
#include "ui/home/home_style.h"
#include "ui/meeting_tab/live_view.h"
#include "ui/meeting_tab/meeting_notes_sections.h"
#include "ui/meeting_tab/meeting_recipients.h"
#include "ui/meeting_tab/meeting_review_controls.h"
#include "ui/meeting_tab/meeting_review_logic.h"
#include "ui/meeting_tab/meeting_tab_state.h"
#include "ui/meeting_tab/meeting_tab_style.h"
#include "ui/meeting_tab/painted_list_view.h"
#include "ui/meeting_tab/recipient_list.h"
#include "ui/meeting_tab/review_support.h"

namespace pralo {

using namespace HomePalette;

namespace {

// The instruction and the notes are taken by value, so they stay alive across the awaits.
QCoro::Task<> runRefine(MeetingModeController* controller, QString instruction,
                        EnhancedMeetingNotes notes) {
    auto request = controller->refineEnhancedNotes(instruction, notes, std::nullopt);
    const OptionalNotes refined = co_await request;
    // A failed or empty refine leaves the notes as they were.
    if (!refined) co_return;
    // The refined notes are set first, then the saved meeting is written again with them.
    controller->setEnhancedNotes(refined);
    auto resave = controller->resaveWithEnhancedNotes();
    co_await resave;
}

// The state is held as a QPointer because the tab may be gone before the send finishes.
QCoro::Task<> runSend(MeetingModeController* controller, QPointer<MeetingTabState> state) {
    bool ok = false;
    // With enhanced notes, the notes e-mail is sent with the subject, date, elapsed time, user
    // notes and extra recipients; otherwise the plain transcript is sent.
    if (const OptionalNotes notes = controller->enhancedNotes()) {
        // The e-mail carries the meeting's own date, not its length twice.
        auto request = controller->sendEnhancedNotesEmail(
            *notes, controller->subject(), controller->meetingDateText(),
            controller->formattedElapsedTime(), controller->userNotes(),
            controller->additionalRecipients());
        ok = co_await request;
    } else {
        auto request =
            controller->sendMeetingEmail(controller->plainTranscript(), controller->subject());
        ok = co_await request;
    }
    // The result reaches the state only if it still exists.
    if (state) state->handleEmailResult(ok);
}

}  // namespace

MeetingReviewView::MeetingReviewView(MeetingModeController& controller, MeetingTabState& state,
                                     QWidget* parent)
    : QWidget(parent), controller_(controller), state_(state) {
    setObjectName(QStringLiteral("meetingReview"));
    buildFrame();
    // Each of these controller changes triggers a full render.
    for (auto signal :
         {&MeetingModeController::enhancedNotesChanged, &MeetingModeController::isEnhancingChanged,
          &MeetingModeController::subjectChanged, &MeetingModeController::userNotesChanged,
          &MeetingModeController::segmentsChanged, &MeetingModeController::autoSendCountdownChanged,
          &MeetingModeController::autoSendCancelledChanged,
          &MeetingModeController::autoSendCompletedChanged,
          &MeetingModeController::additionalRecipientsChanged,
          &MeetingModeController::failedChunksChanged}) {
        connect(&controller_, signal, this, &MeetingReviewView::render);
    }
    for (auto signal :
         {&MeetingTabState::refinePromptChanged, &MeetingTabState::showTranscriptChanged,
          &MeetingTabState::showRecipientsChanged, &MeetingTabState::newRecipientChanged}) {
        // State changes also re-render, so the fields and toggles match the state.
        connect(&state_, signal, this, &MeetingReviewView::render);
    }
    // A replaced screen waits for its deletion while the tab (and its state)
    // may already be gone: from then on it follows nothing.
    connect(&state_, &QObject::destroyed, this, [this] {
        stateGone_ = true;
        // Removes every connection from the controller into this view, including the lambdas that
        // use this view as their context.
        disconnect(&controller_, nullptr, this, nullptr);
    });
    // One render here makes the first frame match the current values.
    render();
}

MeetingReviewView::~MeetingReviewView() = default;

void MeetingReviewView::buildFrame() {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    // Header.
    auto* header = new QWidget(this);
    auto* headerColumn = new QVBoxLayout(header);
    headerColumn->setContentsMargins(20, 12, 20, 12);
    headerColumn->setSpacing(2);
    // Created empty; render fills in the title and the status.
    title_ = MeetingLook::label({}, FontWeight::Bold, 16, textPrimary(), header);
    title_->setObjectName(QStringLiteral("reviewTitle"));
    title_->setWordWrap(true);
    status_ = MeetingLook::label({}, FontWeight::Regular, 11, textSecondary(), header);
    status_->setObjectName(QStringLiteral("reviewStatus"));
    headerColumn->addWidget(title_);
    headerColumn->addWidget(status_);
    // One heading, the title (once there is one) and how the meeting ended,
    // said as the review comes.
    markHeading(header);
    outer->addWidget(header);
    outer->addWidget(new HomeDivider(Qt::Horizontal, 0, 0.3, this));

    // Scrolling content.
    QVBoxLayout* column = nullptr;
    // column is an out parameter, set to the scroll content's layout.
    QScrollArea* scroll = makeContentScroll(this, &column);
    scroll->setObjectName(QStringLiteral("reviewScroll"));
    QWidget* content = scroll->widget();

    generatingCard_ =
        makeGeneratingCard(QStringLiteral("Generating meeting notes..."), 4, true, content);
    generatingCard_->setObjectName(QStringLiteral("generatingNotesCard"));
    column->addWidget(generatingCard_);

    notesSections_ = new NotesSectionsView(false, content);
    column->addWidget(notesSections_);

    auto* refine = new RoundedPanel(8, Qt::white, withAlpha(accent(), 0.2), content);
    refine->setObjectName(QStringLiteral("refineCard"));
    auto* refineRow = new QHBoxLayout(refine);
    refineRow->setContentsMargins(10, 10, 10, 10);
    refineRow->setSpacing(8);
    refineRow->addWidget(reviewSymbol(QStringLiteral("wand.and.stars"), accent(), 12, refine));
    refineField_ = makeBorderlessField(
        QStringLiteral("Refine summary \u2014 e.g. \"focus on action items\""), 12, refine);
    refineField_->setObjectName(QStringLiteral("refineField"));
    // Starting from the state's prompt, a rebuilt screen keeps text typed earlier.
    refineField_->setText(state_.refinePrompt());
    // textEdited fires only on user edits, not on setText, so render writing the field does not
    // loop back into the state.
    connect(refineField_, &QLineEdit::textEdited, this,
            [this](const QString& text) { state_.setRefinePrompt(text); });
    connect(refineField_, &QLineEdit::returnPressed, this, &MeetingReviewView::submitRefine);
    refineRow->addWidget(refineField_, 1);
    refine->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    refineCard_ = refine;
    column->addWidget(refineCard_);

    myNotesHolder_ = new QWidget(content);
    myNotesLayout_ = new QVBoxLayout(myNotesHolder_);
    myNotesLayout_->setContentsMargins(0, 0, 0, 0);
    column->addWidget(myNotesHolder_);

    // The section gets buildTranscriptRows as the way to make its rows. Its count starts at 0
    // until render sets it.
    transcript_ = new TranscriptSection(
        0, [this] { return buildTranscriptRows(); }, content);
    // A user toggle is stored in the state. render then calls setExpanded with the same value,
    // which returns early.
    connect(transcript_, &DisclosureGroup::expandedChanged, this,
            [this](bool expanded) { state_.setShowTranscript(expanded); });
    column->addWidget(transcript_);
    // The stretch keeps the blocks at the top when they are shorter than the scroll area.
    column->addStretch();
    outer->addWidget(scroll, 1);
    outer->addWidget(new HomeDivider(Qt::Horizontal, 0, 0.3, this));

    recipientsEditor_ = buildRecipientsEditor();
    outer->addWidget(recipientsEditor_);
    outer->addWidget(new HomeDivider(Qt::Horizontal, 0, 0.3, this));

    // The automatic send's countdown, or its confirmation.
    autoSendRow_ = new QWidget(this);
    autoSendRow_->setObjectName(QStringLiteral("autoSendRow"));
    auto* autoRow = new QHBoxLayout(autoSendRow_);
    autoRow->setContentsMargins(20, 6, 20, 6);
    autoRow->setSpacing(8);
    autoRow->addWidget(reviewSymbol(QStringLiteral("timer"), accent(), 10, autoSendRow_));
    autoSendLabel_ = MeetingLook::label({}, FontWeight::Medium, 11, textSecondary(), autoSendRow_);
    autoSendLabel_->setObjectName(QStringLiteral("autoSendText"));
    autoRow->addWidget(autoSendLabel_);
    autoRow->addStretch();
    auto* cancel = makeButton({.symbolSize = 10,
                               .text = QStringLiteral("Cancel"),
                               .weight = FontWeight::Medium,
                               .textSize = 11,
                               .color = withAlpha(MeetingLook::red(), 0.7)},
                              autoSendRow_);
    cancel->setObjectName(QStringLiteral("cancelAutoSendButton"));
    connect(cancel, &QAbstractButton::clicked, this, &MeetingReviewView::cancelAutoSend);
    autoRow->addWidget(cancel);
    outer->addWidget(autoSendRow_);

    sentRow_ = new QWidget(this);
    sentRow_->setObjectName(QStringLiteral("notesSentRow"));
    auto* sentLayout = new QHBoxLayout(sentRow_);
    sentLayout->setContentsMargins(20, 6, 20, 6);
    sentLayout->setSpacing(4);
    sentLayout->addWidget(
        reviewSymbol(QStringLiteral("checkmark.circle.fill"), success(), 10, sentRow_));
    sentLayout->addWidget(MeetingLook::label(QStringLiteral("Meeting notes sent!"),
                                             FontWeight::Medium, 11, success(), sentRow_));
    sentLayout->addStretch();
    outer->addWidget(sentRow_);

    // Action bar.
    auto* actions = new QHBoxLayout();
    actions->setContentsMargins(20, 10, 20, 10);
    actions->setSpacing(12);
    auto* clear = makeButton({.symbolSize = 10,
                              .text = QStringLiteral("Clear"),
                              .weight = FontWeight::Medium,
                              .textSize = 12,
                              .color = withAlpha(MeetingLook::red(), 0.7)},
                             this);
    clear->setObjectName(QStringLiteral("clearButton"));
    connect(clear, &QAbstractButton::clicked, this, &MeetingReviewView::resetMeetingReview);
    followClearingRule(clear, controller_);
    actions->addWidget(clear);
    actions->addStretch();
    // Copy, export and e-mail wait for the stop, so that none misses the last parts.
    auto* email = makeEmailButton(QStringLiteral("Email Now"), state_, this, &controller_);
    email->setObjectName(QStringLiteral("emailNowButton"));
    // Kept so render can hide it while there are no enhanced notes.
    emailButton_ = email;
    connect(email, &QAbstractButton::clicked, this, &MeetingReviewView::sendReviewNotesEmail);
    actions->addWidget(email);
    auto* copy = makeButton({.symbolSize = 10,
                             .text = QStringLiteral("Copy Formatted"),
                             .weight = FontWeight::Medium,
                             .textSize = 12,
                             .color = accent()},
                            this);
    copy->setObjectName(QStringLiteral("copyFormattedButton"));
    connect(copy, &QAbstractButton::clicked, this, &MeetingReviewView::copyFormatted);
    followSharingRule(copy, controller_);
    actions->addWidget(copy);
    auto* exportButton = makeButton({.symbolSize = 10,
                                     .text = QStringLiteral("Export .md"),
                                     .weight = FontWeight::Medium,
                                     .textSize = 12,
                                     .color = accent()},
                                    this);
    exportButton->setObjectName(QStringLiteral("exportButton"));
    connect(exportButton, &QAbstractButton::clicked, this,
            &MeetingReviewView::exportMeetingMarkdown);
    followSharingRule(exportButton, controller_);
    actions->addWidget(exportButton);
    auto* newMeeting = makeButton({.symbolSize = 10,
                                   .text = QStringLiteral("New Meeting"),
                                   .weight = FontWeight::DemiBold,
                                   .textSize = 12,
                                   .color = accentText(),
                                   .fill = accent(),
                                   .radius = 6,
                                   .padding = QMargins(12, 5, 12, 5)},
                                  this);
    newMeeting->setObjectName(QStringLiteral("newMeetingButton"));
    connect(newMeeting, &QAbstractButton::clicked, this, &MeetingReviewView::resetMeetingReview);
    followClearingRule(newMeeting, controller_);
    actions->addWidget(newMeeting);
    outer->addLayout(actions);
}

QWidget* MeetingReviewView::buildRecipientsEditor() {
    auto* editor = new QWidget(this);
    editor->setObjectName(QStringLiteral("recipientsEditor"));
    auto* column = new QVBoxLayout(editor);
    column->setContentsMargins(20, 6, 20, 6);
    column->setSpacing(6);
    // No text yet; render sets the summary, the chevron and the expanded state.
    recipientsSummary_ = makeButton({.symbol = QStringLiteral("envelope"),
                                     .symbolSize = 10,
                                     .weight = FontWeight::Medium,
                                     .textSize = 11,
                                     .color = textSecondary(),
                                     .radius = 0,
                                     .spacing = 6},
                                    editor);
    recipientsSummary_->setObjectName(QStringLiteral("recipientsSummary"));
    // It opens and closes the recipients below it.
    recipientsSummary_->setDisclosure(true);
    connect(recipientsSummary_, &QAbstractButton::clicked, this,
            &MeetingReviewView::toggleRecipients);
    column->addWidget(recipientsSummary_, 0, Qt::AlignLeft);

    recipientsList_ = new QWidget(editor);
    recipientsList_->setObjectName(QStringLiteral("recipientsList"));
    auto* list = new QVBoxLayout(recipientsList_);
    list->setContentsMargins(16, 0, 0, 0);
    list->setSpacing(4);
    recipientRows_ = new RecipientList(RecipientListLook::review(), recipientsList_);
    // Filled once now, then kept current by the connection below.
    recipientRows_->setRecipients(controller_.additionalRecipients());
    connect(recipientRows_, &RecipientList::removeRequested, this,
            &MeetingReviewView::removeRecipient);
    connect(&controller_, &MeetingModeController::additionalRecipientsChanged, this,
            [this] { recipientRows_->setRecipients(controller_.additionalRecipients()); });
    // A change to the user's own address changes the summary text, so the screen re-renders.
    connect(recipientRows_, &RecipientList::ownAddressChanged, this, &MeetingReviewView::render);
    list->addWidget(recipientRows_);
    auto* addRow = new QHBoxLayout();
    addRow->setSpacing(6);
    recipientField_ = makeBorderlessField(QStringLiteral("Add email..."), 11, recipientsList_);
    recipientField_->setObjectName(QStringLiteral("recipientField"));
    recipientField_->setText(state_.newRecipient());
    // As with the refine field, only user edits write the state.
    connect(recipientField_, &QLineEdit::textEdited, this,
            [this](const QString& text) { state_.setNewRecipient(text); });
    connect(recipientField_, &QLineEdit::returnPressed, this, &MeetingReviewView::addRecipient);
    addRow->addWidget(recipientField_, 1);
    // Its colour and enabled state are set by render from canOfferAdd.
    addButton_ = makeButton({.symbol = QStringLiteral("plus.circle.fill"),
                             .symbolSize = 12,
                             .weight = FontWeight::Medium,
                             .textSize = 11,
                             .color = accent()},
                            recipientsList_);
    addButton_->setObjectName(QStringLiteral("addRecipientButton"));
    addButton_->setAccessibleName(QStringLiteral("Add recipient"));
    connect(addButton_, &QAbstractButton::clicked, this, &MeetingReviewView::addRecipient);
    addRow->addWidget(addButton_);
    list->addLayout(addRow);
    auto* save = makeButton({.symbolSize = 10,
                             .text = QStringLiteral("Save as defaults"),
                             .weight = FontWeight::Regular,
                             .textSize = 10,
                             .color = withAlpha(accent(), 0.7)},
                            recipientsList_);
    save->setObjectName(QStringLiteral("saveDefaultsButton"));
    connect(save, &QAbstractButton::clicked, this, &MeetingReviewView::saveRecipientsAsDefaults);
    list->addWidget(save, 0, Qt::AlignLeft);
    // The list sits in a RevealBox, which starts hidden. render sets it without animation and
    // toggleRecipients with it.
    recipientsBox_ = new RevealBox(recipientsList_, kRecipientsRevealMs, editor);
    recipientsBox_->setObjectName(QStringLiteral("recipientsReveal"));
    column->addWidget(recipientsBox_);
    return editor;
}

namespace {

// A list as tall as its rows: the review's own scroll area does the scrolling.
// The rows' text wraps, so the height follows from the width.
class FittedListView : public PaintedListView {
public:
    using PaintedListView::PaintedListView;
    bool hasHeightForWidth() const override { return true; }
    // Each row is measured at the width minus the spacing on both sides, plus twice the spacing.
    // At spacing 4 and width 300, rows of 50 and 70 at width 292 give 58 + 78 = 136. Without a
    // TranscriptDelegate or a model the height is 0.
    int heightForWidth(int width) const override {
        // As the list lays its rows out: each row inside the spacing around it.
        const auto* rows = qobject_cast<const TranscriptDelegate*>(itemDelegate());
        const QAbstractItemModel* data = model();
        int height = 0;
        for (int row = 0; rows && data && row < data->rowCount(); ++row)
            height += rows->rowHeight(data->index(row, 0), width - 2 * spacing()) + 2 * spacing();
        return height;
    }
    QSize sizeHint() const override {
        // The height follows the list's current width, as the layout set it.
        return {PaintedListView::sizeHint().width(), heightForWidth(width())};
    }

protected:
    void resizeEvent(QResizeEvent* event) override {
        PaintedListView::resizeEvent(event);
        // The rows move at once, not a moment later, so that they fill the
        // height the list was given for this width.
        if (event->size().width() != event->oldSize().width()) {
            doItemsLayout();
            updateGeometry();
        }
    }
};

}  // namespace

QWidget* MeetingReviewView::buildTranscriptRows() {
    // The model is parented to the list below, so both are deleted together.
    auto* model = new TranscriptModel(controller_);
    auto* list = new FittedListView();
    model->setParent(list);
    list->setObjectName(QStringLiteral("reviewTranscriptList"));
    list->setAccessibleName(QStringLiteral("Full Transcript"));
    setUpTranscriptList(list, model,
                        [this, model](int row) { toggleBookmarkAt(controller_, *model, row); });
    // The list never scrolls itself; the review's scroll area takes over because the list is as
    // tall as its rows.
    list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list->setResizeMode(QListView::Adjust);
    list->setSpacing(4);
    // Fixed vertically with height-for-width, so the layout asks FittedListView::heightForWidth
    // for the list's height.
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    policy.setHeightForWidth(true);
    list->setSizePolicy(policy);
    list->setContentsMargins(0, 8, 0, 0);
    // After segments change the model syncs, then updateGeometry makes the layout re-read the
    // height. These connections use the list as their context, so they end with the list.
    connect(&controller_, &MeetingModeController::segmentsChanged, list, [model, list] {
        model->sync();
        list->updateGeometry();
    });
    connect(&controller_, &MeetingModeController::bookmarksChanged, list,
            [model] { model->refreshAll(); });
    connect(&controller_, &MeetingModeController::speakerNamesChanged, list,
            [model] { model->refreshAll(); });
    return list;
}

void MeetingReviewView::renderNotes() {
    const OptionalNotes& notes = controller_.enhancedNotes();
    // The sections are rebuilt only when the notes differ from the ones last drawn. When the notes
    // become none, the old sections stay but are hidden.
    if (notes != drawnNotes_) {
        drawnNotes_ = notes;
        if (notes) notesSections_->setNotes(*notes);
    }
    notesSections_->setVisible(notes.has_value());
    // The refine card is hidden while enhancing, so a new instruction cannot start during a run.
    refineCard_->setVisible(notes.has_value() && !controller_.isEnhancing());
}

void MeetingReviewView::render() {
    // Once the state is destroyed, nothing is read from it.
    if (stateGone_) return;
    const std::optional<QString> title =
        meetingReviewTitle(controller_.enhancedNotes(), controller_.subject());
    title_->setVisible(title.has_value());
    title_->setText(title.value_or(QString()));
    status_->setText(reviewStatusLine(QStringLiteral("Meeting ended \u2014 "), controller_));

    generatingCard_->setVisible(controller_.isEnhancing());
    renderNotes();
    // Set only on a difference, because QLineEdit::setText moves the cursor and clears undo while
    // the user types.
    if (refineField_->text() != state_.refinePrompt()) refineField_->setText(state_.refinePrompt());

    const std::optional<QString> myNotes = shownUserNotes(controller_.userNotes());
    // The block is rebuilt when the trimmed text changes, or when there are notes but no block
    // yet. "hi" followed by " hi " trims to the same text, so nothing is rebuilt.
    if (myNotes.value_or(QString()) != shownMyNotes_ || (myNotes && myNotesLayout_->isEmpty())) {
        clearLayout(myNotesLayout_);
        shownMyNotes_ = myNotes.value_or(QString());
        if (myNotes) myNotesLayout_->addWidget(myNotesBlock(*myNotes, 6, myNotesHolder_));
    }
    myNotesHolder_->setVisible(myNotes.has_value());

    // The count follows the number of segments; the expansion is restored from the state.
    transcript_->setCount(controller_.segments().size());
    transcript_->setExpanded(state_.showTranscript());

    const bool hasNotes = controller_.enhancedNotes().has_value();
    // The recipients editor is shown only once enhanced notes exist.
    recipientsEditor_->setVisible(hasNotes);
    const QString summary =
        recipientsSummary(recipientRows_->ownAddress(), controller_.additionalRecipients().size());
    recipientsSummary_->setText(summary);
    recipientsSummary_->updateGeometry();
    // The chevron follows the text directly, inside the same button.
    recipientsSummary_->setTrailingSymbol(
        state_.showRecipients() ? QStringLiteral("chevron.up") : QStringLiteral("chevron.down"), 8,
        withAlpha(textSecondary(), 0.5));
    recipientsSummary_->setExpanded(state_.showRecipients());
    // Unanimated here. During a toggle the box already has this value, so setShown returns early
    // and the running animation goes on.
    recipientsBox_->setShown(state_.showRecipients(), false);
    if (recipientField_->text() != state_.newRecipient())
        recipientField_->setText(state_.newRecipient());
    // When no address can be added, the button is dimmed to 0.3 alpha and disabled.
    const bool offer = canOfferAdd(state_.newRecipient());
    addButton_->setColor(offer ? accent() : withAlpha(accent(), 0.3));
    addButton_->setEnabled(offer);

    const ReviewFooterRow row =
        reviewFooterRow(controller_.autoSendCountdown(), controller_.autoSendCancelled(),
                        controller_.autoSendCompleted());
    autoSendRow_->setVisible(row == ReviewFooterRow::autoSend);
    // The label is updated even while its row is hidden.
    autoSendLabel_->setText(autoSendText(controller_.autoSendCountdown()));
    sentRow_->setVisible(row == ReviewFooterRow::sent);

    emailButton_->setVisible(hasNotes);
}

void MeetingReviewView::submitRefine() {
    // A blank instruction, or no notes on screen, starts nothing; the refine works on the notes as
    // drawn.
    if (isBlankInstruction(state_.refinePrompt())) return;
    const OptionalNotes notes = drawnNotes_;
    if (!notes) return;
    const QString instruction = state_.refinePrompt();
    // The prompt is cleared and the countdown stopped before the request starts; render shows the
    // empty field at once.
    state_.setRefinePrompt(QString());
    cancelAutoSend();
    render();
    // The returned task is not awaited here; the click handler returns while the refine runs.
    runRefine(&controller_, instruction, *notes);
}

void MeetingReviewView::toggleRecipients() {
    const bool show = !state_.showRecipients();
    // The box starts animating before the state changes, so the render that follows finds the same
    // value and does not cut the animation short.
    recipientsBox_->setShown(show, true);
    state_.setShowRecipients(show);
}

void MeetingReviewView::addRecipient() {
    // When the address is not added, the field keeps its text so it can be corrected.
    if (auto added = recipientsAfterAdd(controller_.additionalRecipients(), state_.newRecipient(),
                                        recipientRows_->ownAddress())) {
        controller_.setAdditionalRecipients(*added);
        state_.setNewRecipient(QString());
    }
}

void MeetingReviewView::removeRecipient(const QString& address) {
    QStringList list = controller_.additionalRecipients();
    // Every copy of the address is removed.
    list.removeAll(address);
    controller_.setAdditionalRecipients(list);
}

void MeetingReviewView::saveRecipientsAsDefaults() {
    // The current extra recipients become the saved default list and are written to the
    // configuration at once.
    Config::shared().meetingEmailRecipients = controller_.additionalRecipients();
    Config::shared().save();
}

void MeetingReviewView::cancelAutoSend() {
    controller_.cancelAutoSend();
}

void MeetingReviewView::resetMeetingReview() {
    // Nothing is emptied (and the countdown goes on) while the stop is still
    // finishing; a meeting that could not be saved goes only once the user
    // has agreed to lose it.
    clearOrDiscardMeeting(this, controller_);
}

void MeetingReviewView::sendReviewNotesEmail() {
    // Repeated clicks are ignored while a send is under way, or when sharing is not enabled.
    if (state_.reviewEmailStatus() == ReviewEmailStatus::sending) return;
    if (!reviewActions(controller_).shareEnabled) return;
    cancelAutoSend();
    // The status is set to sending before the task starts; runSend reports the result through
    // handleEmailResult.
    state_.setReviewEmailStatus(ReviewEmailStatus::sending);
    runSend(&controller_, QPointer<MeetingTabState>(&state_));
}

void MeetingReviewView::copyFormatted() {
    copyToPasteboard(controller_.formattedMarkdown());
}

void MeetingReviewView::exportMeetingMarkdown() {
    // The text is built later by the export, so a controller deleted by then yields an empty
    // string.
    QPointer<MeetingModeController> controller(&controller_);
    exportMarkdown(
        this, suggestedExportName(controller_.subject(), QStringLiteral("meeting_notes")),
        [controller] { return controller ? controller->formattedMarkdown() : QString(); });
}

}  // namespace pralo
