#pragma once

#include <QCoro/QCoroTask>
#include <QList>

#include "meeting/meeting_types.h"

namespace pralo {

class MeetingModeController;

// Where finished meetings are kept and where the list of saved meetings comes
// from (the meeting files). The controller runs without one: then nothing is
// saved and its list of past meetings stays empty.
class MeetingArchive {
public:
    virtual ~MeetingArchive() = default;

    // Saves the meeting that has just stopped. Called once per stop, after the
    // chunks that were still being transcribed have arrived (or the wait for
    // them ran out) and before the statistics are recorded, while the
    // controller still holds the whole meeting: its start time, segments,
    // subject, user notes, speaker names, bookmarks, mode and template.
    virtual QCoro::Task<> saveMeeting(const MeetingModeController& meeting) = 0;

    // The saved meetings, newest first.
    virtual QCoro::Task<QList<PastMeeting>> loadPastMeetings() = 0;
};

}  // namespace pralo
