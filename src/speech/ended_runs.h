#pragma once

#include <QString>
#include <QStringList>

namespace pralo {

// What a run that ended before its normal exit (a crash, a kill, the session
// gone, power lost) left in its audio folders: the dictations whose text had
// not reached History yet (RecordingFiles, and the chunk files older versions
// named "<UUID>.wav", each kept on its own). At the next start each is kept
// as a recording not transcribed, "Tandril stopped before it was
// transcribed", with Try Again and Delete in History (KeptRecordings), shown
// at the time it was recorded and kept for the age limit from the start that
// found it; a recording still being recorded is cut into chunks as the
// recorder cuts them, and one whose files lie in several folders (a chunk the
// disk did not take is in the runtime folder) is kept as one. One whose text
// is in History already, or that is kept already, is not kept twice. A file
// that holds no audio, or audio out of the reader's bounds, is set aside with
// a line that says why; a recording that cannot be gone through stays, with
// a line, for the next start. A folder goes once nothing of a dictation is
// left in it. Other temporary files of the run (a meeting's parts, copies
// made for sending) go with it. File work: off the main thread.
namespace EndedRuns {

struct Outcome {
    int kept = 0;       // recordings kept for another try
    int inHistory = 0;  // recordings whose text was in History (or kept) already
    int setAside = 0;   // files that held no usable audio
    int folders = 0;    // folders gone
    int others = 0;     // other temporary files gone
};

// Every ended run's folder (Paths::endedAudioFolders).
Outcome keepAll();
// The folders given, each of a run that has ended.
Outcome keepFolders(const QStringList& folders);

}  // namespace EndedRuns
}  // namespace pralo
