#pragma once

#include <functional>
#include <optional>

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QList>
#include <QMap>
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
    // Where the audio of the record's missing parts is kept now (by part
    // index), for each part whose audio this save moved beside the file.
    QMap<int, QString> partPaths;
    // Nothing was written: the file is gone and was not to be created again.
    bool skipped = false;
    // The new content was written but not put in place, because the save's
    // `keep` said no: the folder is as it was before this save.
    bool dropped = false;
};

// What became of a saved meeting that was to be deleted.
enum class MeetingRemoval {
    trashed,  // it is in the desktop's trash, from where it can be put back
    noTrash,  // no trash can take it: it is still there
    removed,  // it is gone for good
    refused,  // the name or the file is not one to touch, or it was gone already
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
    //
    // The audio of the record's missing parts is kept beside the file (moved
    // there when it is elsewhere; MeetingSave::partPaths says where to), and
    // once the file is written, kept audio of parts that are no longer missing
    // (their text is in the file now, or they held none) is removed.
    virtual QCoro::Task<MeetingSave> saveMeeting(MeetingRecord record, QString fileName,
                                                 WhenMissing whenMissing, KeepCheck keep) = 0;

    // The saved meetings, newest first.
    virtual QCoro::Task<QList<PastMeeting>> loadPastMeetings() = 0;

    // Replaces the notes sections of the saved meeting `fileName` (a
    // `PastMeeting` id) with `notes`; the rest of the file stays as it was.
    // False when the file cannot be read or written, or the name is refused.
    virtual QCoro::Task<bool> saveSummary(QString fileName, EnhancedMeetingNotes notes) = 0;

    // The parts of the saved meeting `fileName` whose audio is kept beside it,
    // in index order; none when it has none or the name is refused.
    virtual QCoro::Task<QList<MeetingPart>> keptParts(QString fileName) = 0;

    // Puts the text of the kept part `part` into the saved meeting
    // `fileName` in its place by time, then removes the part's audio; with no
    // text (the part held no words) only removes the audio. False, with the
    // audio kept, when the file could not be read, changed or written.
    virtual QCoro::Task<bool> placePart(QString fileName, MeetingPart part,
                                        std::optional<QString> text) = 0;

    // Moves the saved meeting `fileName` and its kept audio to the desktop's
    // trash: trashed, or noTrash when no trash can take them (nothing moved),
    // or refused.
    virtual QCoro::Task<MeetingRemoval> trashMeeting(QString fileName) = 0;

    // Removes the saved meeting `fileName` and its kept audio for good:
    // removed, or refused (a failure or a refused name changes nothing).
    virtual QCoro::Task<MeetingRemoval> deleteMeeting(QString fileName) = 0;
};

}  // namespace pralo
