#pragma once

#include <chrono>
#include <functional>

#include <QPointer>
#include <QStringList>
#include <QWidget>

#include "meeting/meeting_types.h"

class QLineEdit;
class QVBoxLayout;

namespace pralo {

class RevealBox;
class NotesSectionsView;
class FlatButton;
class MissingPartsRow;
class RecipientList;
class TranscriptSection;

// One saved meeting inside the meeting tab: title and metadata, the AI notes
// (or the way to have them made), an e-mail card for the notes, the user's
// own notes and the transcript. It holds no controller; every engine call
// goes to the shared one.
class PastMeetingDetailView : public QWidget {
    Q_OBJECT
public:
    enum class EmailStatus { idle, sending, sent, failed };
    // How long "Sent!" (or a failure) stands before the button is idle again.
    static constexpr std::chrono::milliseconds kEmailStatusReset{3000};
    // How long the recipients panel and the summarize prompt take to open or close.
    static constexpr int kRecipientsRevealMs = 200;
    static constexpr int kPromptRevealMs = 200;

    PastMeetingDetailView(PastMeeting meeting, std::function<void()> onBack,
                          std::function<void()> onDelete, QWidget* parent = nullptr);
    ~PastMeetingDetailView() override;

    const PastMeeting& meeting() const { return meeting_; }

    // Operations.
    void summarize();
    void exportMarkdown();
    void copy();
    void addRecipient();
    void removeRecipient(const QString& address);
    void saveDefaultRecipients();
    void sendEmail();
    void handleEmailResult(bool ok);

    // View state.
    EmailStatus emailStatus() const { return emailStatus_; }
    const OptionalNotes& effectiveNotes() const { return effectiveNotes_; }
    bool isGenerating() const { return isGenerating_; }
    bool showSummarizePrompt() const { return showSummarizePrompt_; }
    bool showRecipients() const { return showRecipients_; }
    bool showTranscript() const { return showTranscript_; }
    const QString& focusInstruction() const { return focusInstruction_; }
    const QString& newRecipient() const { return newRecipient_; }
    const QStringList& extraRecipients() const { return extraRecipients_; }

    // The suggested file name of an export: the display title and ".md".
    QString exportFileName() const;
    // The metadata row's items ("calendar" date first), as (symbol, text).
    QList<std::pair<QString, QString>> metadataItems() const;
    // The meeting's parts not transcribed yet, with "Try Again"; hidden when
    // none is missing.
    MissingPartsRow* missingPartsRow() const { return missingParts_; }
    // What a screen reader says for one of them ("2 speakers").
    QString spokenMetadata(const QString& symbol, const QString& text) const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void buildFrame();
    QWidget* buildSummarizeCard();
    QWidget* buildPromptCard();
    QWidget* buildGeneratingCard();
    QWidget* buildEmailCard();
    void render();
    void setShowSummarizePrompt(bool show);
    void toggleRecipients();
    void onEmailButton();

    PastMeeting meeting_;
    std::function<void()> onBack_;
    std::function<void()> onDelete_;

    bool showTranscript_ = false;
    EmailStatus emailStatus_ = EmailStatus::idle;
    bool showRecipients_ = false;
    QString newRecipient_;
    QStringList extraRecipients_;
    OptionalNotes effectiveNotes_;
    bool isGenerating_ = false;
    QString focusInstruction_;
    bool showSummarizePrompt_ = false;

    // Widgets.
    QWidget* summarizeArea_ = nullptr;
    QWidget* summarizeCard_ = nullptr;
    RevealBox* summarizeBox_ = nullptr;
    QWidget* promptCard_ = nullptr;
    RevealBox* promptBox_ = nullptr;
    QLineEdit* focusField_ = nullptr;
    FlatButton* summarizeButton_ = nullptr;
    QWidget* generatingCard_ = nullptr;
    QWidget* notesBlock_ = nullptr;
    NotesSectionsView* notesSections_ = nullptr;
    FlatButton* emailButton_ = nullptr;
    QWidget* recipientsPanel_ = nullptr;
    RevealBox* recipientsBox_ = nullptr;
    RecipientList* recipientRows_ = nullptr;
    QLineEdit* recipientField_ = nullptr;
    FlatButton* addButton_ = nullptr;
    TranscriptSection* transcript_ = nullptr;
    MissingPartsRow* missingParts_ = nullptr;
};

}  // namespace pralo
