/*
 * Builds the application's two screen factories. Each lambda creates a new view from the arguments
 * the tab passes and gives it the tab's parent, so every visit to the review or a saved meeting's
 * detail gets a fresh widget.
 */
#include "ui/meeting_tab/meeting_tab_screens.h"

#include "ui/meeting_tab/meeting_review_view.h"
#include "ui/meeting_tab/past_meeting_detail_view.h"

namespace pralo {

MeetingTabScreens MeetingTabScreens::standard() {
    MeetingTabScreens screens;
    screens.meetingReview = [](MeetingModeController& controller, MeetingTabState& state,
                               QWidget* parent) -> QWidget* {
        return new MeetingReviewView(controller, state, parent);
    };
    // The back and delete callbacks are moved straight into the view's constructor.
    screens.pastMeetingDetail = [](const PastMeeting& meeting, std::function<void()> onBack,
                                   std::function<void()> onDelete, QWidget* parent) -> QWidget* {
        return new PastMeetingDetailView(meeting, std::move(onBack), std::move(onDelete), parent);
    };
    return screens;
}

}  // namespace pralo
