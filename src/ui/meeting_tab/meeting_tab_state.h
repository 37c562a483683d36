#pragma once

#include <optional>

#include <QObject>
#include <QString>
#include <QStringList>

#include "core/time_service.h"
#include "meeting/meeting_types.h"

namespace pralo {

// The five screens of the Meeting tab.
enum class MeetingScreen { live, review, detail, history, startPanel };

// The screen on show: a running meeting wins, then a finished one's segments,
// then an open saved meeting, then the history; else the start panel.
MeetingScreen chooseMeetingScreen(bool isActive, bool hasSegments, bool hasSelectedMeeting,
                                  bool showMeetingHistory);

// The texts of the segments, in the order given.
QStringList transcriptSegmentTexts(const QList<TranscriptSegment>& segments);

// What the review's buttons may do, given whether the run is still finishing
// (recording, or its stop saving and awaiting late parts) and whether its
// file could not be written.
struct ReviewActions {
    // Clear, New Meeting, New Session and the save-error line's Discard.
    bool clearEnabled = false;
    // Emptying the run loses it for good: the user is asked first.
    bool askBeforeClearing = false;
    // Copy All, Export .md and Email of the transcription review, and Copy
    // Formatted, Export .md and Email Now of the meeting review: both reviews
    // wait for the stop, since these would miss the parts still on their way.
    bool shareEnabled = false;
    bool operator==(const ReviewActions&) const = default;
};
ReviewActions reviewActions(bool finishing, bool unsaved);

// State of the review's e-mail buttons.
enum class ReviewEmailStatus { idle, sending, sent, failed };

// The Meeting tab's own view state. It lives exactly as long as the tab's
// page (a switch to another tab and back starts it afresh); the meeting data
// itself lives in the meeting controller. Every screen of the tab, including
// the meeting review and the saved-meeting detail, reads and writes it here.
class MeetingTabState : public QObject {
    Q_OBJECT
public:
    // How long "Sent!" or a failure shows before the e-mail button is idle again.
    static constexpr TimeService::Duration kEmailResultShowFor{3000};

    explicit MeetingTabState(QObject* parent = nullptr);
    ~MeetingTabState() override;

    const std::optional<PastMeeting>& selectedPastMeeting() const { return selectedPastMeeting_; }
    void setSelectedPastMeeting(std::optional<PastMeeting> meeting);

    ReviewEmailStatus reviewEmailStatus() const { return reviewEmailStatus_; }
    void setReviewEmailStatus(ReviewEmailStatus status);
    // A send has returned: sent or failed now, idle again after
    // kEmailResultShowFor unless a new send is running by then.
    void handleEmailResult(bool sent);

    bool showMeetingHistory() const { return showMeetingHistory_; }
    void setShowMeetingHistory(bool show);

    bool showRecipients() const { return showRecipients_; }
    void setShowRecipients(bool show);

    const QString& newRecipient() const { return newRecipient_; }
    void setNewRecipient(const QString& text);

    const QString& refinePrompt() const { return refinePrompt_; }
    void setRefinePrompt(const QString& text);

    // The speaker whose name is being edited in the live view, and the field's text.
    const std::optional<int>& editingSpeakerId() const { return editingSpeakerId_; }
    void setEditingSpeakerId(std::optional<int> id);
    const QString& editingSpeakerName() const { return editingSpeakerName_; }
    void setEditingSpeakerName(const QString& name);

    bool showTranscript() const { return showTranscript_; }
    void setShowTranscript(bool show);

signals:
    void selectedPastMeetingChanged();
    void reviewEmailStatusChanged();
    void showMeetingHistoryChanged();
    void showRecipientsChanged();
    void newRecipientChanged();
    void refinePromptChanged();
    void editingSpeakerIdChanged();
    void editingSpeakerNameChanged();
    void showTranscriptChanged();

private:
    std::optional<PastMeeting> selectedPastMeeting_;
    ReviewEmailStatus reviewEmailStatus_ = ReviewEmailStatus::idle;
    bool showMeetingHistory_ = false;
    bool showRecipients_ = false;
    QString newRecipient_;
    QString refinePrompt_;
    std::optional<int> editingSpeakerId_;
    QString editingSpeakerName_;
    bool showTranscript_ = false;
    // Pending returns to idle; cancelled when the state goes.
    QList<TimeService::TimerId> emailTimers_;
};

}  // namespace pralo
