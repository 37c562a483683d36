#pragma once

#include <functional>

#include "meeting/meeting_types.h"

class QWidget;

namespace pralo {

class MeetingModeController;
class MeetingTabState;

// The two screens of the Meeting tab that are separate widgets, built by the
// tab each time one comes on screen and deleted when another screen replaces
// it. The tab owns the view switch; these only draw their screen.
struct MeetingTabScreens {
    // The review body after a run in meeting mode (the review frame shows it
    // while no run is active and the controller still has segments). It reads
    // and writes the tab's state (e-mail status, recipients editor, refine
    // text, transcript expansion) and the controller; it ends by emptying the
    // controller's segments, which the view switch follows.
    using MeetingReviewFactory = std::function<QWidget*(MeetingModeController& controller,
                                                        MeetingTabState& state, QWidget* parent)>;
    // The detail of a saved meeting: `meeting` is the copy taken when its row
    // was tapped; `onBack` returns to the history, `onDelete` deletes the
    // meeting through the controller and returns to the start panel.
    using PastMeetingDetailFactory =
        std::function<QWidget*(const PastMeeting& meeting, std::function<void()> onBack,
                               std::function<void()> onDelete, QWidget* parent)>;

    MeetingReviewFactory meetingReview;
    PastMeetingDetailFactory pastMeetingDetail;

    // The application's screens. A missing factory shows an empty screen.
    static MeetingTabScreens standard();
};

}  // namespace pralo
