#pragma once

#include <optional>

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QList>
#include <QString>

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
    // Returns the date that named the saved file; none when nothing was saved
    // (a meeting without segments).
    virtual QCoro::Task<std::optional<QDateTime>> saveMeeting(
        const MeetingModeController& meeting) = 0;

    // The saved meetings, newest first.
    virtual QCoro::Task<QList<PastMeeting>> loadPastMeetings() = 0;

    // Rewrites the file saved under `date` from the controller's present
    // state (notes, names, bookmarks and notes typed since). Never creates a
    // file: false when that file is gone or cannot be written.
    virtual QCoro::Task<bool> resaveMeeting(const MeetingModeController& meeting,
                                            QDateTime date) = 0;

    // Replaces the notes sections of the saved meeting `fileName` (a
    // `PastMeeting` id) with `notes`; the rest of the file stays as it was.
    // False when the file cannot be read or written, or the name is refused.
    virtual QCoro::Task<bool> saveSummary(QString fileName, EnhancedMeetingNotes notes) = 0;

    // Removes the saved meeting `fileName`; a failure or a refused name
    // changes nothing.
    virtual QCoro::Task<> deleteMeeting(QString fileName) = 0;
};

}  // namespace pralo
