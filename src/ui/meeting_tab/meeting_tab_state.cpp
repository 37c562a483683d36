/*
 * Holds the Meeting tab's screen rule and button rules, and the setters of its view state. Each
 * setter stores its value and emits its signal only on a real change, so listeners react once per
 * change. An e-mail result also starts a timer that returns the status to idle, and timers still
 * pending are cancelled when the state is destroyed.
 */
#include "ui/meeting_tab/meeting_tab_state.h"

#include <QPointer>

namespace pralo {

// The checks run in priority order. For example, isActive true with hasSegments true still gives
// live, and hasSegments with a selected meeting gives review.
MeetingScreen chooseMeetingScreen(bool isActive, bool hasSegments, bool hasSelectedMeeting,
                                  bool showMeetingHistory) {
    if (isActive) return MeetingScreen::live;
    if (hasSegments) return MeetingScreen::review;
    if (hasSelectedMeeting) return MeetingScreen::detail;
    if (showMeetingHistory) return MeetingScreen::history;
    return MeetingScreen::startPanel;
}

QStringList transcriptSegmentTexts(const QList<TranscriptSegment>& segments) {
    QStringList texts;
    texts.reserve(segments.size());
    for (const TranscriptSegment& segment : segments) texts << segment.text;
    return texts;
}

// While finishing, all three flags are false. Otherwise clear and share are on, and asking follows
// unsaved: (false, true) sets all three true.
ReviewActions reviewActions(bool finishing, bool unsaved) {
    ReviewActions actions;
    actions.clearEnabled = !finishing;
    actions.askBeforeClearing = !finishing && unsaved;
    actions.shareEnabled = !finishing;
    return actions;
}

MeetingTabState::MeetingTabState(QObject* parent) : QObject(parent) {}

MeetingTabState::~MeetingTabState() {
    for (TimeService::TimerId id : emailTimers_) TimeService::shared().cancel(id);
}

void MeetingTabState::setSelectedPastMeeting(std::optional<PastMeeting> meeting) {
    const bool was = selectedPastMeeting_.has_value();
    const QString wasId = was ? selectedPastMeeting_->id : QString();
    selectedPastMeeting_ = std::move(meeting);
    // Only a change between none and some, or to a different id, emits the signal. Storing an
    // updated copy with the same id stays silent, so MeetingTab::followSavedMeeting resets built_
    // itself.
    if (was != selectedPastMeeting_.has_value() || (was && wasId != selectedPastMeeting_->id)) {
        emit selectedPastMeetingChanged();
    }
}

void MeetingTabState::setReviewEmailStatus(ReviewEmailStatus status) {
    if (reviewEmailStatus_ == status) return;
    reviewEmailStatus_ = status;
    emit reviewEmailStatusChanged();
}

void MeetingTabState::handleEmailResult(bool sent) {
    setReviewEmailStatus(sent ? ReviewEmailStatus::sent : ReviewEmailStatus::failed);
    // The id is shared because singleShot returns it only after the callback exists. The callback
    // reads it to remove its own entry from emailTimers_.
    auto id = std::make_shared<TimeService::TimerId>(0);
    QPointer<MeetingTabState> self(this);
    *id = TimeService::shared().singleShot(kEmailResultShowFor, [self, id] {
        if (!self) return;
        self->emailTimers_.removeOne(*id);
        // A send started in the meantime keeps its sending status; only a shown result goes back
        // to idle.
        if (self->reviewEmailStatus_ != ReviewEmailStatus::sending) {
            self->setReviewEmailStatus(ReviewEmailStatus::idle);
        }
    });
    emailTimers_ << *id;
}

void MeetingTabState::setShowMeetingHistory(bool show) {
    if (showMeetingHistory_ == show) return;
    showMeetingHistory_ = show;
    emit showMeetingHistoryChanged();
}

void MeetingTabState::setShowRecipients(bool show) {
    if (showRecipients_ == show) return;
    showRecipients_ = show;
    emit showRecipientsChanged();
}

void MeetingTabState::setNewRecipient(const QString& text) {
    if (newRecipient_ == text) return;
    newRecipient_ = text;
    emit newRecipientChanged();
}

void MeetingTabState::setRefinePrompt(const QString& text) {
    if (refinePrompt_ == text) return;
    refinePrompt_ = text;
    emit refinePromptChanged();
}

void MeetingTabState::setEditingSpeakerId(std::optional<int> id) {
    if (editingSpeakerId_ == id) return;
    editingSpeakerId_ = id;
    emit editingSpeakerIdChanged();
}

void MeetingTabState::setEditingSpeakerName(const QString& name) {
    if (editingSpeakerName_ == name) return;
    editingSpeakerName_ = name;
    emit editingSpeakerNameChanged();
}

void MeetingTabState::setShowTranscript(bool show) {
    if (showTranscript_ == show) return;
    showTranscript_ = show;
    emit showTranscriptChanged();
}

}  // namespace pralo
