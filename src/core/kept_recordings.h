#pragma once

#include <chrono>
#include <optional>

#include <QDateTime>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include "core/context_reader.h"
#include "core/transcription_failure.h"

namespace pralo {

// A dictation whose transcription failed, kept to be tried again: every
// chunk of its recording, the texts of the chunks that were transcribed, and
// what running it again needs (its context, command mode).
struct KeptRecording {
    struct Chunk {
        QString file;                 // the audio's path
        std::optional<QString> text;  // what it said, once transcribed
    };
    QString id;
    // When it was kept (UTC): the kept recordings' age limit counts from here.
    QDateTime created;
    // When it was recorded, where that was long before it was kept (a
    // recording an ended run left, kept at the next start): what its title
    // shows. Invalid: `created`.
    QDateTime recorded;
    double duration = 0;
    float speechRatio = 0;
    bool commandMode = false;
    // The application, its field and the selection as at the recording (no
    // clipboard: it may hold what nobody meant to keep).
    ContextReader::Context context;
    TranscriptionFailure failure = TranscriptionFailure::NoAnswer;
    // Why it was kept: its transcription failed (`failure` says how), or it
    // never got its answer because the user stopped the wait or Tandril quit,
    // or the run ended before it was transcribed (a crash, a kill, the
    // session gone) and the next start found its audio.
    enum class Cause { Failed, Stopped, Quit, Ended };
    Cause cause = Cause::Failed;
    QList<Chunk> chunks;
    // The History entry its text becomes: a start after a crash between the
    // History write and the recording's removal finds the entry there and
    // only removes the recording.
    QString entryId;
    // A held transcript (holdTranscript) instead of audio: the text of a
    // dictation whose rewrite or AI command was under way.
    std::optional<QString> transcript;

    // "Not transcribed — 14:32, 0:05" (a day before today: "7 Mar 14:32").
    QString title() const;
    // Why it is not transcribed, as a row and the pill say it: "the speech
    // service did not answer", "stopped while waiting for the speech service".
    QString reason() const;
};

// The recordings kept in ~/.pralo/untranscribed, each as "<id>.json" with
// its chunks beside it ("<id>.1.wav", ...), all private (0700 folder, 0600
// files) and written atomically: the description comes last, so a recording
// is there whole or not at all. At most kLimit are kept and none longer than
// kLongest; the oldest go first, each with a log line. Entries that are
// links or belong to another account, and descriptions that cannot be read,
// are moved aside unread ("<name>.bad-<time>"); those files count toward the
// same limits and go the same way. The calls read
// and write files: keep and update belong off the main thread; the others
// are small. Every change is announced (Notifications::KeptRecordingsChanged).
namespace KeptRecordings {

inline constexpr int kLimit = 50;
inline constexpr std::chrono::hours kLongest{24 * 7};

QString folder();

// Moves the recording's chunk files (given by their current paths) into the
// folder and writes its description; the kept recording (chunks at their new
// paths), or none when it could not be kept (`error` says why; the chunk
// files are then left where they were).
std::optional<KeptRecording> keep(KeptRecording recording, QString* error = nullptr);
// Writes the recording's description anew (a new failure, more texts).
bool update(const KeptRecording& recording);
// The kept recordings, newest first, after the too many and too old went.
QList<KeptRecording> list();
std::optional<KeptRecording> find(const QString& id);
// Removes a recording and its chunks; true when it was there.
bool remove(const QString& id);
// The History entries that the kept recordings and the held texts become.
QSet<QString> entryIds();
// Takes a file that cannot be kept as a recording (empty, or not audio that
// can be read) into the folder as a set-aside file ("<name>.bad-<time>"),
// unread, and says why in the log; it goes with the set-aside files' limits.
// False when it could not be taken (it is then left where it is).
bool takeAside(const QString& path, const QString& why);
// Removes what is over the limits (and, at start-up, chunks no description
// names: a keep that was cut short). Returns how many recordings went.
int prune(bool orphans = false);

// Holds a dictation's text (already transcribed) while its rewrite or AI
// command is under way, as the History entry `entryId`: its id, empty when
// it could not be written. Removed (remove) once the text is in History or
// the dictation was dropped; list() never shows it. File work: off the main
// thread.
QString holdTranscript(const QString& text, double duration, const QDateTime& created,
                       const QString& entryId);
// At start-up, before anything runs: what the last run left between a
// dictation's transcription and History because it ended (a crash, a kill).
// A held transcript goes into History, dated when it was held; a recording
// whose entry is in History already goes. Exactly one History entry either
// way. Returns how many were settled.
int settleInterrupted();

}  // namespace KeptRecordings

}  // namespace pralo
