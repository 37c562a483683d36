#pragma once

#include <functional>

#include <QPointer>
#include <QWidget>

#include "meeting/meeting_types.h"

class QLabel;
class QLineEdit;
class QVBoxLayout;

namespace pralo {

class RevealBox;
class TranscriptSection;
class MeetingModeController;
class MeetingTabState;
class NotesSectionsView;
class FlatButton;
class RecipientList;

// The review after a meeting-mode run: header, the AI notes with the refine
// field, the user's notes and the full transcript, then the recipients, the
// automatic send and the action bar. A thin view over the controller: it
// redraws on every change of the values it shows, except the recipient rows,
// which change only with the recipients.
class MeetingReviewView : public QWidget {
    Q_OBJECT
public:
    MeetingReviewView(MeetingModeController& controller, MeetingTabState& state,
                      QWidget* parent = nullptr);
    ~MeetingReviewView() override;

    // Actions.
    void submitRefine();
    void addRecipient();
    void removeRecipient(const QString& address);
    void saveRecipientsAsDefaults();
    void cancelAutoSend();
    void resetMeetingReview();
    void sendReviewNotesEmail();
    void exportMeetingMarkdown();
    void copyFormatted();
    void toggleRecipients();

    // How long the recipients list takes to open or close.
    static constexpr int kRecipientsRevealMs = 150;

    // Redraws from the controller and the state.
    void render();

private:
    void buildFrame();
    QWidget* buildRecipientsEditor();
    QWidget* buildTranscriptRows();
    void renderNotes();

    MeetingModeController& controller_;
    MeetingTabState& state_;

    QLabel* title_ = nullptr;
    QLabel* status_ = nullptr;
    QWidget* generatingCard_ = nullptr;
    NotesSectionsView* notesSections_ = nullptr;
    QWidget* refineCard_ = nullptr;
    QLineEdit* refineField_ = nullptr;
    QWidget* myNotesHolder_ = nullptr;
    QVBoxLayout* myNotesLayout_ = nullptr;
    QString shownMyNotes_;
    TranscriptSection* transcript_ = nullptr;
    QWidget* recipientsEditor_ = nullptr;
    FlatButton* recipientsSummary_ = nullptr;
    QWidget* recipientsList_ = nullptr;
    RevealBox* recipientsBox_ = nullptr;
    RecipientList* recipientRows_ = nullptr;
    QLineEdit* recipientField_ = nullptr;
    FlatButton* addButton_ = nullptr;
    QWidget* autoSendRow_ = nullptr;
    QLabel* autoSendLabel_ = nullptr;
    QWidget* sentRow_ = nullptr;
    FlatButton* emailButton_ = nullptr;
    std::optional<EnhancedMeetingNotes> drawnNotes_;
    bool stateGone_ = false;
};

}  // namespace pralo
