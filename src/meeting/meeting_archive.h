#pragma once

#include <functional>
#include <optional>

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QList>
#include <QString>

#include "meeting/meeting_file.h"
#include "meeting/meeting_types.h"

namespace pralo {

// How one write of a meeting's file went.
struct MeetingSave {
    // The file's name in the archive: chosen by the first save of a meeting,
    // kept by every later one (also when the write failed).
    QString fileName;
    // Where the file is, for log lines.
    QString location;
    // Why the file could not be written; none when it was written.
    std::optional<QString> error;
    // The error number (errno) of that failure, which tells its cause; 0 when
    // the failure was no system call's (a refused kind of file).
    int errorNumber = 0;
    // Nothing was written: the file is gone and was not to be created again.
    bool skipped = false;
    // The new content was written but not put in place, because the save's
    // `keep` said no: the folder is as it was before this save.
    bool dropped = false;
};

// Where finished meetings are kept and where the list of saved meetings comes
// from (the meeting files). The controller runs without one: then nothing is
// saved and its list of past meetings stays empty.
class MeetingArchive {
public:
    virtual ~MeetingArchive() = default;

    // What a save does when the meeting's file is not there (any more).
    enum class WhenMissing {
        create,  // write it anew
        skip,    // leave it gone (the user deleted it)
    };

    // Whether a save's new content may still take the file's place; asked on
    // the main thread once that content is written in full, right before it
    // replaces the file (with nothing else running between the answer and the
    // replacement).
    using KeepCheck = std::function<bool()>;

    // Writes `record` (a copy of the meeting as it is now) as the meeting's
    // file. `fileName` is the name an earlier save of the same meeting chose;
    // empty for the first save, which takes the name of `record.date` (or the
    // next free second after it). Runs the writing off the main thread; saves
    // of one meeting must not overlap (the controller writes one at a time).
    // When `keep` (if given) says no, the content is thrown away and the file
    // stays as it was, or absent when it was.
    virtual QCoro::Task<MeetingSave> saveMeeting(MeetingRecord record, QString fileName,
                                                 WhenMissing whenMissing, KeepCheck keep) = 0;

    // The saved meetings, newest first.
    virtual QCoro::Task<QList<PastMeeting>> loadPastMeetings() = 0;

    // Replaces the notes sections of the saved meeting `fileName` (a
    // `PastMeeting` id) with `notes`; the rest of the file stays as it was.
    // False when the file cannot be read or written, or the name is refused.
    virtual QCoro::Task<bool> saveSummary(QString fileName, EnhancedMeetingNotes notes) = 0;

    // Removes the saved meeting `fileName`; a failure or a refused name
    // changes nothing.
    virtual QCoro::Task<> deleteMeeting(QString fileName) = 0;
};

}  // namespace pralo
