/*
 * Shows one saved meeting: a header with back and delete, the title with its metadata, a row for
 * parts kept beside the file, then a scrolling column holding either the notes with their email
 * card, a generating card, or the summarize card and its focus prompt, followed by the user's
 * notes and the transcript, with copy and export below. The view's state sits in plain fields
 * (notes shown, generating, prompt open, focus text, email status, recipients open, recipient
 * list, address being typed), and render() pushes all of them into the widgets at once. Each
 * handler changes fields first and then calls render(). Summaries and emails run as coroutines
 * that hold a QPointer to the view, so a result that arrives after the view is gone does not touch
 * it.
 */
#include "ui/meeting_tab/past_meeting_detail_view.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QShowEvent>
#include <QVBoxLayout>

#include <QCoro/QCoroTask>

#include "core/config.h"
#include "core/counted_text.h"
#include "core/text_units.h"
#include "core/time_service.h"
#include "meeting/meeting_mode_controller.h"
#include "meeting/meeting_notes.h"
#include "surfaces/accessible_role.h"
#include "ui/home/home_controls.h"
#include "ui/home/home_style.h"
#include "ui/meeting_tab/meeting_notes_sections.h"
#include "ui/meeting_tab/meeting_recipients.h"
#include "ui/meeting_tab/meeting_review_controls.h"
#include "ui/meeting_tab/meeting_tab_style.h"
#include "ui/meeting_tab/missing_parts_row.h"
#include "ui/meeting_tab/past_meeting_transcript.h"
#include "ui/meeting_tab/recipient_list.h"
#include "ui/meeting_tab/review_support.h"

namespace pralo {

using namespace HomePalette;

namespace {

// The summary of a saved meeting; the result is saved to its file even when
// the view has gone in the meantime.
QCoro::Task<> runSummary(QPointer<PastMeetingDetailView> view, PastMeeting meeting, QString focus,
                         std::function<void(OptionalNotes)> apply) {
    // The engine is a shared instance, not owned by the view, so it can be used after the view is
    // destroyed; meeting and focus are taken by value and stay valid across each co_await.
    MeetingModeController& engine = MeetingModeController::shared();
    OptionalNotes result;
    // An empty focus asks for a plain summary built from the meeting's content, template and
    // subject; a focus instead refines a seed that holds only the title, with the meeting's
    // content passed as the source text.
    if (focus.isEmpty()) {
        auto request = engine.summarizePastMeeting(meeting.content(), meeting.meetingTemplate,
                                                   meeting.subject);
        result = co_await request;
    } else {
        EnhancedMeetingNotes seed;
        seed.title = meeting.subject;
        auto request =
            engine.refineEnhancedNotes(focus, seed, std::optional<QString>(meeting.content()));
        result = co_await request;
    }
    // The result reaches the view only while it exists, and the apply callback checks its own
    // pointer as well; the view clears its generating state in that callback even on failure.
    if (view) apply(result);
    // Saving does not depend on the view, so a summary that finishes after the user has left the
    // detail still reaches the meeting's file; an empty result saves nothing.
    if (result) {
        auto save = engine.saveSummaryToPastMeeting(meeting.id, *result);
        co_await save;
    }
}

// Notes, meeting and recipients are taken by value, so edits made in the view while the mail is
// under way do not change what is sent; only the outcome goes back to the view, and only while it
// exists.
QCoro::Task<> runSend(QPointer<PastMeetingDetailView> view, EnhancedMeetingNotes notes,
                      PastMeeting meeting, QStringList recipients) {
    auto request = MeetingModeController::shared().sendEnhancedNotesEmail(
        notes, meeting.subject, meeting.displayDate, meeting.duration, meeting.userNotes,
        recipients);
    const bool ok = co_await request;
    if (view) view->handleEmailResult(ok);
}

}  // namespace

// The notes are not loaded here: showEvent fills them in, so until the first show the view renders
// as if the meeting had no notes.
PastMeetingDetailView::PastMeetingDetailView(PastMeeting meeting, std::function<void()> onBack,
                                             std::function<void()> onDelete, QWidget* parent)
    : QWidget(parent),
      meeting_(std::move(meeting)),
      onBack_(std::move(onBack)),
      onDelete_(std::move(onDelete)),
      // Only single addresses, also when the settings file holds something
      // else: the same filter as a new meeting's recipients.
      extraRecipients_(filterRecipients(Config::shared().meetingEmailRecipients, QString())) {
    setObjectName(QStringLiteral("pastMeetingDetail"));
    // The frame must be built before render(), because render() dereferences the widgets that
    // buildFrame() creates and stores in fields.
    buildFrame();
    render();
}

PastMeetingDetailView::~PastMeetingDetailView() = default;

// A screen reader hears a counted phrase built by countedNoun from speakerCount instead of the
// bare number, and the duration gets a spoken label: a clock item "45 min" is read as "Duration 45
// min". Any other item is read as it is shown.
QString PastMeetingDetailView::spokenMetadata(const QString& symbol, const QString& text) const {
    if (symbol == QLatin1String("person.2"))
        return countedNoun(meeting_.speakerCount, QLatin1StringView("speaker"),
                           QLatin1StringView("speakers"));
    if (symbol == QLatin1String("clock")) return QStringLiteral("Duration ") + text;
    return text;
}

// Pairs of symbol name and shown text. The date always comes first; the duration appears only when
// non-empty, the speakers only when at least one, and the template only when set. spokenMetadata
// matches on these symbol names, so renaming one here means renaming it there too.
QList<std::pair<QString, QString>> PastMeetingDetailView::metadataItems() const {
    QList<std::pair<QString, QString>> items;
    items.append({QStringLiteral("calendar"), meeting_.displayDate});
    if (!meeting_.duration.isEmpty()) items.append({QStringLiteral("clock"), meeting_.duration});
    if (meeting_.speakerCount >= 1)
        items.append({QStringLiteral("person.2"), QString::number(meeting_.speakerCount)});
    if (meeting_.meetingTemplate)
        items.append({icon(*meeting_.meetingTemplate), displayName(*meeting_.meetingTemplate)});
    return items;
}

void PastMeetingDetailView::buildFrame() {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    // Header: back and delete.
    auto* header = new QHBoxLayout();
    header->setContentsMargins(20, 12, 20, 4);
    auto* back = makeButton({.symbol = QStringLiteral("chevron.left"),
                             .symbolSize = 11,
                             .text = QStringLiteral("Back"),
                             .weight = FontWeight::Medium,
                             .textSize = 12,
                             .color = accent(),
                             .radius = 0,
                             .spacing = 4},
                            this);
    back->setObjectName(QStringLiteral("backButton"));
    // With no back callback set, the click does nothing.
    connect(back, &QAbstractButton::clicked, this, [this] {
        if (onBack_) onBack_();
    });
    auto* trash = makeButton({.symbol = QStringLiteral("trash"),
                              .symbolSize = 11,
                              .weight = FontWeight::Medium,
                              .textSize = 12,
                              .color = withAlpha(MeetingLook::red(), 0.5)},
                             this);
    trash->setObjectName(QStringLiteral("deleteButton"));
    trash->setAccessibleName(QStringLiteral("Delete"));
    // The delete itself, and any confirmation, is left to the callback; with none set the click
    // does nothing.
    connect(trash, &QAbstractButton::clicked, this, [this] {
        if (onDelete_) onDelete_();
    });
    header->addWidget(back);
    header->addStretch();
    header->addWidget(trash);
    outer->addLayout(header);

    // Title and metadata.
    auto* titleBlock = new QVBoxLayout();
    titleBlock->setContentsMargins(20, 0, 20, 12);
    titleBlock->setSpacing(6);
    auto* title =
        MeetingLook::label(meeting_.displayTitle(), FontWeight::Bold, 18, textPrimary(), this);
    title->setObjectName(QStringLiteral("detailTitle"));
    markHeading(title);
    title->setWordWrap(true);
    titleBlock->addWidget(title);
    auto* meta = new QHBoxLayout();
    meta->setSpacing(6);
    bool first = true;
    // A middle dot goes between items, never before the first: date, duration and speakers give
    // "date · duration · speakers".
    for (const auto& [symbol, text] : metadataItems()) {
        if (!first)
            meta->addWidget(MeetingLook::label(QStringLiteral("\u00B7"), FontWeight::Regular, 11,
                                               textTertiary(), this));
        first = false;
        auto* item = new QWidget(this);
        item->setObjectName(QStringLiteral("metadataItem"));
        // One text to a screen reader, saying what the figure counts.
        setAccessibleRole(item, QAccessible::StaticText);
        item->setAccessibleName(spokenMetadata(symbol, text));
        auto* row = new QHBoxLayout(item);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(4);
        row->addWidget(reviewSymbol(symbol, textSecondary(), 11, item));
        row->addWidget(MeetingLook::label(text, FontWeight::Regular, 11, textSecondary(), item));
        meta->addWidget(item);
    }
    meta->addStretch();
    titleBlock->addLayout(meta);
    outer->addLayout(titleBlock);
    // Parts whose audio is kept beside the file: sent again on request, and
    // each text put into the file in its place.
    missingParts_ = new MissingPartsRow(this);
    missingParts_->setCount(meeting_.missingParts);
    // The row always receives the count, but retry state and the retry signals are wired only when
    // parts are missing.
    if (meeting_.missingParts > 0) {
        MeetingModeController& engine = MeetingModeController::shared();
        missingParts_->setRetrying(engine.isRetryingKeptParts(meeting_.id));
        // The engine reports a change for any meeting's file, so only a name equal to this
        // meeting's id updates the row. The row is the connection's context, so the connection
        // ends when the row is destroyed; the engine is captured by reference, which holds because
        // it is the shared instance.
        connect(&engine, &MeetingModeController::keptPartsRetryChanged, missingParts_,
                [this, &engine](const QString& fileName) {
                    if (fileName == meeting_.id)
                        missingParts_->setRetrying(engine.isRetryingKeptParts(fileName));
                });
        connect(missingParts_, &MissingPartsRow::retryRequested, this,
                [this, &engine] { engine.retryKeptParts(meeting_.id); });
    }
    outer->addWidget(missingParts_);
    outer->addWidget(new HomeDivider(Qt::Horizontal, 0, 0.3, this));

    // Scrolling content.
    QVBoxLayout* column = nullptr;
    // makeContentScroll also hands back the content column through the pointer; every block below
    // goes into that column, parented to the scroll's content widget.
    QScrollArea* scroll = makeContentScroll(this, &column);
    scroll->setObjectName(QStringLiteral("detailScroll"));
    QWidget* content = scroll->widget();

    // The notes sections and the email card share one block, so the two are shown or hidden
    // together: only once notes exist.
    notesBlock_ = new QWidget(content);
    auto* notesColumn = new QVBoxLayout(notesBlock_);
    notesColumn->setContentsMargins(0, 0, 0, 0);
    notesColumn->setSpacing(14);
    notesSections_ = new NotesSectionsView(true, notesBlock_);
    notesColumn->addWidget(notesSections_);
    // buildEmailCard parents its card to notesBlock_, so it may only be called after notesBlock_
    // has been created.
    notesColumn->addWidget(buildEmailCard());
    column->addWidget(notesBlock_);
    // Visible only while a summary is being generated and no notes are shown yet; render() decides
    // this.
    generatingCard_ = buildGeneratingCard();
    column->addWidget(generatingCard_);
    // The summarize card and its focus prompt take turns in one place: one
    // closes as the other opens.
    summarizeArea_ = new QWidget(content);
    auto* area = new QVBoxLayout(summarizeArea_);
    area->setContentsMargins(0, 0, 0, 0);
    area->setSpacing(0);
    promptCard_ = buildPromptCard();
    // Both cards sit in reveal boxes with the same duration, so an animated swap closes one while
    // the other opens for the same length of time.
    promptBox_ = new RevealBox(promptCard_, kPromptRevealMs, summarizeArea_);
    area->addWidget(promptBox_);
    summarizeCard_ = buildSummarizeCard();
    summarizeBox_ = new RevealBox(summarizeCard_, kPromptRevealMs, summarizeArea_);
    area->addWidget(summarizeBox_);
    column->addWidget(summarizeArea_);

    if (!meeting_.userNotes.isEmpty())
        column->addWidget(myNotesBlock(meeting_.userNotes, 4, content));

    // The section gets the segment count and a factory that builds the transcript list from
    // meeting_, rather than a finished list.
    transcript_ = new TranscriptSection(
        meeting_.segments().size(), [this] { return new PastTranscriptList(meeting_); }, content);
    // showTranscript_ only mirrors the section's expanded state; nothing in this file reads it.
    connect(transcript_, &DisclosureGroup::expandedChanged, this,
            [this](bool expanded) { showTranscript_ = expanded; });
    column->addWidget(transcript_);
    column->addStretch();
    // Stretch factor 1 gives the scroll area all the height left between the header parts above
    // and the action row below.
    outer->addWidget(scroll, 1);

    outer->addWidget(new HomeDivider(Qt::Horizontal, 0, 0.3, this));
    auto* actions = new QHBoxLayout();
    actions->setContentsMargins(20, 10, 20, 10);
    actions->setSpacing(12);
    actions->addStretch();
    auto* copyButton = makeButton({.symbolSize = 10,
                                   .text = QStringLiteral("Copy"),
                                   .weight = FontWeight::Medium,
                                   .textSize = 12,
                                   .color = accent()},
                                  this);
    copyButton->setObjectName(QStringLiteral("copyButton"));
    // Copy and Export both take the meeting's full content, not the generated notes.
    connect(copyButton, &QAbstractButton::clicked, this, &PastMeetingDetailView::copy);
    auto* exportButton = makeButton({.symbolSize = 10,
                                     .text = QStringLiteral("Export .md"),
                                     .weight = FontWeight::Medium,
                                     .textSize = 12,
                                     .color = accent()},
                                    this);
    exportButton->setObjectName(QStringLiteral("exportButton"));
    connect(exportButton, &QAbstractButton::clicked, this, &PastMeetingDetailView::exportMarkdown);
    actions->addWidget(copyButton);
    actions->addWidget(exportButton);
    outer->addLayout(actions);
}

// The large button here does not summarize; it only swaps this card for the focus prompt.
QWidget* PastMeetingDetailView::buildSummarizeCard() {
    auto* card = new QWidget(this);
    card->setObjectName(QStringLiteral("summarizeCard"));
    card->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(0, 20, 0, 20);
    column->setSpacing(12);
    auto* button = makeButton({.symbol = QStringLiteral("sparkles"),
                               .symbolSize = 13,
                               .text = QStringLiteral("Summarize Meeting"),
                               .weight = FontWeight::DemiBold,
                               .textSize = 13,
                               .color = Qt::white,
                               .fill = accent(),
                               .radius = 8,
                               .padding = QMargins(20, 10, 20, 10),
                               .spacing = 6},
                              card);
    button->setObjectName(QStringLiteral("summarizeMeetingButton"));
    connect(button, &QAbstractButton::clicked, this, [this] { setShowSummarizePrompt(true); });
    column->addWidget(button, 0, Qt::AlignHCenter);
    auto* hint =
        MeetingLook::label(QStringLiteral("AI will generate key decisions, action items, and more"),
                           FontWeight::Regular, 11, textTertiary(), card);
    column->addWidget(hint, 0, Qt::AlignHCenter);
    return card;
}

QWidget* PastMeetingDetailView::buildPromptCard() {
    auto* card = new RoundedPanel(10, withAlpha(accent(), 0.03), withAlpha(accent(), 0.10), this);
    card->setObjectName(QStringLiteral("summarizePrompt"));
    card->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(14, 14, 14, 14);
    column->setSpacing(10);
    column->addWidget(MeetingLook::label(QStringLiteral("Anything specific to focus on?"),
                                         FontWeight::DemiBold, 13, textPrimary(), card));
    auto* fieldRow = new RoundedPanel(8, Qt::white, withAlpha(accent(), 0.2), card);
    auto* fieldLayout = new QHBoxLayout(fieldRow);
    fieldLayout->setContentsMargins(10, 10, 10, 10);
    fieldLayout->setSpacing(8);
    fieldLayout->addWidget(
        reviewSymbol(QStringLiteral("text.bubble"), withAlpha(accent(), 0.5), 11, fieldRow));
    focusField_ = makeBorderlessField(
        QStringLiteral("e.g. \"action items only\", \"client feedback\""), 12, fieldRow);
    focusField_->setObjectName(QStringLiteral("focusField"));
    // Every keystroke stores the focus text and re-renders, which switches the button label
    // between "Summarize" and "Summarize with focus".
    connect(focusField_, &QLineEdit::textChanged, this, [this](const QString& text) {
        focusInstruction_ = text;
        render();
    });
    // Return in the field and the Summarize button lead to the same call, so both obey its guards.
    connect(focusField_, &QLineEdit::returnPressed, this, &PastMeetingDetailView::summarize);
    fieldLayout->addWidget(focusField_, 1);
    column->addWidget(fieldRow);

    auto* buttons = new QHBoxLayout();
    buttons->setSpacing(10);
    summarizeButton_ = makeButton({.symbol = QStringLiteral("sparkles"),
                                   .symbolSize = 10,
                                   .text = QStringLiteral("Summarize"),
                                   .weight = FontWeight::DemiBold,
                                   .textSize = 11,
                                   .color = Qt::white,
                                   .fill = accent(),
                                   .radius = 6,
                                   .padding = QMargins(14, 7, 14, 7),
                                   .spacing = 4},
                                  card);
    summarizeButton_->setObjectName(QStringLiteral("summarizeButton"));
    connect(summarizeButton_, &QAbstractButton::clicked, this, &PastMeetingDetailView::summarize);
    auto* cancel = makeButton({.symbolSize = 10,
                               .text = QStringLiteral("Cancel"),
                               .weight = FontWeight::Medium,
                               .textSize = 11,
                               .color = textSecondary()},
                              card);
    cancel->setObjectName(QStringLiteral("cancelSummarizeButton"));
    // Cancel closes the prompt but keeps the typed focus text.
    connect(cancel, &QAbstractButton::clicked, this, [this] { setShowSummarizePrompt(false); });
    buttons->addWidget(summarizeButton_);
    buttons->addWidget(cancel);
    buttons->addStretch();
    column->addLayout(buttons);
    return card;
}

QWidget* PastMeetingDetailView::buildGeneratingCard() {
    QWidget* card = makeGeneratingCard(QStringLiteral("Generating summary..."), 3, false, this);
    card->setObjectName(QStringLiteral("generatingCard"));
    return card;
}

// The email card holds the Send Email button and, below it, a revealable panel with the recipient
// list, the add-address field, "Save as defaults" and Send.
QWidget* PastMeetingDetailView::buildEmailCard() {
    auto* card = new QWidget(notesBlock_);
    card->setObjectName(QStringLiteral("emailCard"));
    card->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    emailButton_ = makeButton({.symbol = QStringLiteral("envelope.fill"),
                               .symbolSize = 12,
                               .text = QStringLiteral("Send Email"),
                               .weight = FontWeight::DemiBold,
                               .textSize = 13,
                               .color = accent(),
                               .radius = 0,
                               .spacing = 6},
                              card);
    emailButton_->setObjectName(QStringLiteral("emailButton"));
    connect(emailButton_, &QAbstractButton::clicked, this, &PastMeetingDetailView::onEmailButton);
    column->addWidget(emailButton_, 0, Qt::AlignLeft);

    recipientsPanel_ =
        new RoundedPanel(10, withAlpha(Qt::white, 0.6), withAlpha(accent(), 0.10), card);
    recipientsPanel_->setObjectName(QStringLiteral("recipientsPanel"));
    auto* panel = new QVBoxLayout(recipientsPanel_);
    panel->setContentsMargins(12, 12, 12, 12);
    panel->setSpacing(6);
    recipientRows_ = new RecipientList(RecipientListLook::savedMeeting(), recipientsPanel_);
    recipientRows_->setRecipients(extraRecipients_);
    connect(recipientRows_, &RecipientList::removeRequested, this,
            &PastMeetingDetailView::removeRecipient);
    panel->addWidget(recipientRows_);

    auto* addRow = new QHBoxLayout();
    addRow->setSpacing(6);
    addRow->addWidget(
        reviewSymbol(QStringLiteral("plus"), withAlpha(accent(), 0.4), 9, recipientsPanel_));
    recipientField_ =
        makeBorderlessField(QStringLiteral("Add email address..."), 11, recipientsPanel_);
    recipientField_->setObjectName(QStringLiteral("recipientField"));
    // The Add button is shown only while canOfferAdd accepts the typed text; render() repeats the
    // same check, so the two cannot disagree. addButton_ is created below, before any typing can
    // happen.
    connect(recipientField_, &QLineEdit::textChanged, this, [this](const QString& text) {
        newRecipient_ = text;
        addButton_->setVisible(canOfferAdd(text));
    });
    connect(recipientField_, &QLineEdit::returnPressed, this, &PastMeetingDetailView::addRecipient);
    addRow->addWidget(recipientField_, 1);
    addButton_ = makeButton({.symbolSize = 10,
                             .text = QStringLiteral("Add"),
                             .weight = FontWeight::DemiBold,
                             .textSize = 10,
                             .color = accent()},
                            recipientsPanel_);
    addButton_->setObjectName(QStringLiteral("addRecipientButton"));
    addButton_->setVisible(false);
    connect(addButton_, &QAbstractButton::clicked, this, &PastMeetingDetailView::addRecipient);
    addRow->addWidget(addButton_);
    panel->addLayout(addRow);

    auto* actionRow = new QHBoxLayout();
    actionRow->setSpacing(12);
    auto* save = makeButton({.symbolSize = 10,
                             .text = QStringLiteral("Save as defaults"),
                             .weight = FontWeight::Regular,
                             .textSize = 10,
                             .color = withAlpha(accent(), 0.5)},
                            recipientsPanel_);
    save->setObjectName(QStringLiteral("saveDefaultsButton"));
    // Writes the current list into the config and saves it; the list in this view is left as it
    // is.
    connect(save, &QAbstractButton::clicked, this, &PastMeetingDetailView::saveDefaultRecipients);
    auto* send = makeButton({.symbol = QStringLiteral("paperplane.fill"),
                             .symbolSize = 10,
                             .text = QStringLiteral("Send"),
                             .weight = FontWeight::DemiBold,
                             .textSize = 11,
                             .color = Qt::white,
                             .fill = accent(),
                             .radius = 6,
                             .padding = QMargins(14, 6, 14, 6),
                             .spacing = 4},
                            recipientsPanel_);
    send->setObjectName(QStringLiteral("sendButton"));
    connect(send, &QAbstractButton::clicked, this, &PastMeetingDetailView::sendEmail);
    actionRow->addWidget(save);
    actionRow->addStretch();
    actionRow->addWidget(send);
    panel->addLayout(actionRow);
    recipientsBox_ = new RevealBox(recipientsPanel_, kRecipientsRevealMs, card);
    column->addWidget(recipientsBox_);
    return card;
}

// Exactly one of three areas shows: notes when they exist, otherwise the generating card while
// generating, otherwise the summarize area. Reveal boxes are set here without animation; handlers
// that animate call setShown(..., true) first, and this pass then holds the same value.
void PastMeetingDetailView::render() {
    const bool notesShown = effectiveNotes_.has_value();
    notesBlock_->setVisible(notesShown);
    generatingCard_->setVisible(!notesShown && isGenerating_);
    summarizeArea_->setVisible(!notesShown && !isGenerating_);
    promptBox_->setShown(showSummarizePrompt_, false);
    summarizeBox_->setShown(!showSummarizePrompt_, false);

    // Written back only when it differs, so text the user just typed, already stored by
    // textChanged, is not set over itself.
    if (focusField_->text() != focusInstruction_) focusField_->setText(focusInstruction_);
    summarizeButton_->setText(focusInstruction_.isEmpty() ? QStringLiteral("Summarize")
                                                          : QStringLiteral("Summarize with focus"));
    // The label's width changes with the focus text, so the layout is asked to size the button
    // again.
    summarizeButton_->updateGeometry();

    const bool sent = emailStatus_ == EmailStatus::sent;
    emailButton_->setSymbol(
        sent ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("envelope.fill"), 12);
    // Sending shows "Sending...", sent shows "Sent!", and idle and failed both show "Send Email".
    emailButton_->setText(emailStatus_ == EmailStatus::sending ? QStringLiteral("Sending...")
                          : sent                               ? QStringLiteral("Sent!")
                                                               : QStringLiteral("Send Email"));
    emailButton_->setColor(sent ? success() : accent());
    // It opens and closes the recipients below it, except once sent (a
    // click then only makes it Send Email again).
    emailButton_->setDisclosure(!sent);
    emailButton_->setExpanded(showRecipients_);
    emailButton_->updateGeometry();
    // Disabled while sending, which blocks a second send until the first one answers.
    emailButton_->setEnabled(emailStatus_ != EmailStatus::sending);

    recipientsBox_->setShown(showRecipients_, false);
    if (recipientField_->text() != newRecipient_) recipientField_->setText(newRecipient_);
    addButton_->setVisible(canOfferAdd(newRecipient_));
}

void PastMeetingDetailView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Shows that come from the window system are skipped; on each other show the notes are reset
    // from the meeting's stored notes and the view re-renders.
    if (event->spontaneous()) return;
    effectiveNotes_ = meeting_.enhancedNotes;
    if (effectiveNotes_) notesSections_->setNotes(*effectiveNotes_);
    render();
}

// Animates the swap between the prompt and the summarize card, then renders; opening the prompt
// puts the keyboard in its field.
void PastMeetingDetailView::setShowSummarizePrompt(bool show) {
    showSummarizePrompt_ = show;
    promptBox_->setShown(show, true);
    summarizeBox_->setShown(!show, true);
    render();
    if (show) focusField_->setFocus();
}

void PastMeetingDetailView::summarize() {
    // No second request while one runs, and none once notes exist, since then the summarize area
    // is hidden anyway.
    if (isGenerating_ || effectiveNotes_) return;
    const QString focus = text::trimmedHorizontal(focusInstruction_);
    // The prompt closes and the focus text is cleared before rendering, so if the summary fails,
    // the summarize card comes back empty rather than with the old prompt.
    showSummarizePrompt_ = false;
    focusInstruction_.clear();
    isGenerating_ = true;
    render();
    QPointer<PastMeetingDetailView> self(this);
    // The callback clears the generating flag whether or not a result came; on failure
    // effectiveNotes_ stays empty, so render() shows the summarize area again.
    runSummary(self, meeting_, focus, [self](OptionalNotes result) {
        if (!self) return;
        self->isGenerating_ = false;
        if (result) {
            self->effectiveNotes_ = result;
            self->notesSections_->setNotes(*result);
        }
        self->render();
    });
}

void PastMeetingDetailView::copy() {
    copyToPasteboard(meeting_.content());
}

QString PastMeetingDetailView::exportFileName() const {
    // The title as it stands, reduced to one plain file name (a title may
    // hold "/" or be "..").
    return plainFileName(meeting_.displayTitle()) + QStringLiteral(".md");
}

// The content is read once and captured by value, so the export writes the meeting as it was when
// the button was clicked.
void PastMeetingDetailView::exportMarkdown() {
    const QString content = meeting_.content();
    pralo::exportMarkdown(this, exportFileName(), [content] { return content; });
}

// Once sent, a click only turns the button back to Send Email and leaves the recipients closed; in
// every other state it opens or closes them.
void PastMeetingDetailView::onEmailButton() {
    if (emailStatus_ == EmailStatus::sent) {
        emailStatus_ = EmailStatus::idle;
        render();
        return;
    }
    toggleRecipients();
}

void PastMeetingDetailView::toggleRecipients() {
    showRecipients_ = !showRecipients_;
    recipientsBox_->setShown(showRecipients_, true);
    render();
}

// recipientsAfterAdd answers with the new list, or with nothing, in which case both the list and
// the typed text stay as they are. The row list's own address is passed in to take part in that
// check.
void PastMeetingDetailView::addRecipient() {
    if (auto added =
            recipientsAfterAdd(extraRecipients_, newRecipient_, recipientRows_->ownAddress())) {
        extraRecipients_ = *added;
        recipientRows_->setRecipients(extraRecipients_);
        newRecipient_.clear();
        render();
    }
}

void PastMeetingDetailView::removeRecipient(const QString& address) {
    // removeAll drops every copy of the address, not just the first.
    extraRecipients_.removeAll(address);
    recipientRows_->setRecipients(extraRecipients_);
    render();
}

void PastMeetingDetailView::saveDefaultRecipients() {
    Config::shared().meetingEmailRecipients = extraRecipients_;
    Config::shared().save();
}

void PastMeetingDetailView::sendEmail() {
    if (emailStatus_ == EmailStatus::sending || !effectiveNotes_) return;
    // An address still in the field is added first, so it goes out with this mail if
    // recipientsAfterAdd accepts it; the list is sent as it stands after that step.
    addRecipient();
    showRecipients_ = false;
    recipientsBox_->setShown(false, true);
    emailStatus_ = EmailStatus::sending;
    render();
    // The send goes with the notes shown now; later changes to effectiveNotes_ do not affect it.
    runSend(QPointer<PastMeetingDetailView>(this), *effectiveNotes_, meeting_, extraRecipients_);
}

void PastMeetingDetailView::handleEmailResult(bool ok) {
    // A failure renders the same as idle, with the label "Send Email"; only success shows "Sent!".
    emailStatus_ = ok ? EmailStatus::sent : EmailStatus::failed;
    render();
    QPointer<PastMeetingDetailView> self(this);
    TimeService::shared().singleShot(kEmailStatusReset, [self] {
        // A timer left over from an earlier send leaves the status alone while a newer send is in
        // flight, so it cannot clear "Sending..." too early.
        if (self && self->emailStatus_ != EmailStatus::sending) {
            self->emailStatus_ = EmailStatus::idle;
            self->render();
        }
    });
}

}  // namespace pralo
