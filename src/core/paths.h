#pragma once

#include <mutex>

#include <QFile>
#include <QString>
#include <QStringList>

namespace pralo {

// Where Tandril keeps its files. Every path follows the current $HOME and XDG
// variables, so a test that points HOME elsewhere gets its own data folder.
namespace Paths {

// ~/.pralo and the files in it.
QString dataDir();
QString configFile();
QString statsFile();
QString snippetsFile();
QString voiceProfileFile();
QString onboardedMarker();
QString meetingsDir();
QString modelsDir();

// $XDG_STATE_HOME/Tandril/Tandril.log (default ~/.local/state/Tandril/Tandril.log).
QString logDir();
QString logFile();

// The runtime folder for the socket later launches reach the running copy
// through, private to this user: $XDG_RUNTIME_DIR when it is a folder of the
// user's own closed to others; else "tandril-<uid>" in the system temporary
// folder (made 0700, and used only while it is such a folder); else, whenever
// it is not such a folder, "runtime" in the log folder. Empty when none can
// be had. What was wrong on the way is logged, or handed to `problem` when
// one is given.
QString runtimeDir(QString* problem = nullptr);

// The data folder's folder for the runs' audio ("audio" in ~/.pralo): each
// run's recordings are written into a folder of its own there, on the disk
// itself, so that a restart of the computer does not take them.
QString audioDir();

// A private folder (mode 0700) for this run's audio (the recording as it
// records, its chunks, the copies made for sending), made on first use in
// audioDir(); where the disk cannot take it, in the runtime folder (said
// once in the log). Removed when the process exits normally, unless a
// dictation's recording still waits there. Empty when no folder could be
// made, so that nothing is ever written to a shared folder instead.
QString tempAudioDir();
// `fileName` inside tempAudioDir(); empty when there is no such folder.
QString tempAudioFile(const QString& fileName);
// This run's private folder in the runtime folder, for audio the disk did
// not take. Empty when there is none.
QString runtimeAudioDir();
// A new temporary audio file name: a fresh UUID in upper case, then ".wav".
QString newAudioFileName();

// The audio folders that runs no longer alive left: this version's in
// audioDir() and in the runtime folder, and those an older version left in
// the runtime and system temporary folders, while they are still there (a
// run killed before its normal exit, or one that quit before a dictation's
// text was in History, leaves its recordings there). Only folders of our own
// kind and owner, no link, whose run has ended are listed.
QStringList endedAudioFolders();
// Whether an audio folder was made by an older version, which named a
// dictation's chunk files "<UUID>.wav" (newAudioFileName).
bool isOlderAudioFolder(const QString& folder);

// Creates ~/.pralo (0700) when missing; returns false when it cannot be made.
bool ensureDataDir();
// Makes the log folder when missing, as makeOwnFolder does; true when it is
// a private folder of the user's that passes the rule of checkFolder.
bool ensureLogDir();

// What is found at a folder the program keeps its own files in (~/.pralo,
// the state folder). A symbolic link counts as what it leads to.
enum class FolderState {
    Missing,        // nothing there yet: it is made when first needed
    Private,        // a folder of this account's with mode 0700
    Tightened,      // a folder of this account's that others could open: now 0700
    StillOpen,      // such a folder whose mode could not be changed
    OtherOwner,     // a folder of another account's: left as it is
    NotAFolder,     // a file, or a link to a file: left as it is
    LinkToNothing,  // a link that leads nowhere: left as it is
    CannotExamine,  // what it is cannot be learned (no permission, a loop of links)
    InOpenFolder,   // another account can change a folder on the way to it: left as it is
};
struct FolderCheck {
    FolderState state = FolderState::Missing;
    int previousMode = 0;      // the permission bits it had (a folder only)
    unsigned folderOwner = 0;  // whose folder it is (a folder only)
    QString linkTarget;        // where the path leads when it is a symbolic link
    int error = 0;             // why it could not be examined (an errno value)
    QString openFolder;        // the folder (or link) on the way another account can change
    unsigned openFolderOwner = 0;
};
// Looks at a folder of the program's own before anything reads or writes in
// it, and narrows one that belongs to `owner` (the user id) to 0700. The
// folder is the user's only when no other account can move it away or put
// something else in its place: every folder on the way to it, the folders of
// links on the way included, belongs to the user or the superuser and is open
// to others' writing only with the sticky bit (which keeps others from moving
// what is not theirs), and every link on the way is the user's or the
// superuser's. Nothing else is changed: whatever fails the rule is left
// exactly as it is.
FolderCheck checkFolder(const QString& path, unsigned owner);
// The same rule for ~/.pralo.
FolderCheck checkDataDir(unsigned owner);
// checkFolder, after making the folder (0700, and the missing folders on the
// way to it) when nothing is there and the way to it is closed to others.
FolderCheck makeOwnFolder(const QString& path, unsigned owner);
// The folder made or found by makeOwnFolder for this process's user, opened
// (O_DIRECTORY) once it passes the rule and is a private folder of the user's;
// -1 otherwise. `check` tells what was found.
int openOwnFolder(const QString& path, FolderCheck* check = nullptr);

// Whether an entry inside one of the program's folders is its to use: a
// regular file or a folder (`EntryKind`) of this account's own. The entry
// itself is examined, never what a link leads to.
enum class EntryKind { File, Folder };
struct OwnEntry {
    enum class State {
        Own,           // of the kind asked for, this account's, no link
        Missing,       // nothing there
        Link,          // a symbolic link, wherever it leads
        OtherKind,     // a folder where a file was asked for, a pipe, ...
        OtherAccount,  // another account's
        Unexaminable,  // it could not be looked at (error says why)
        NotMade,       // a missing folder that could not be made (error says why)
    };
    State state = State::Missing;
    unsigned owner = 0;   // the entry's account, where one stands
    unsigned mode = 0;    // its type and permission bits (st_mode), where one stands
    qint64 modified = 0;  // its modification time in seconds since the epoch
    int error = 0;        // errno for Unexaminable and NotMade
    bool own() const { return state == State::Own; }
    // Something stands there.
    bool present() const {
        return state != State::Missing && state != State::Unexaminable && state != State::NotMade;
    }
};
OwnEntry ownEntry(const QString& path, EntryKind kind);
// ownEntry of a folder, made (0700) first where nothing stands.
OwnEntry ownFolderMadeIfMissing(const QString& path);
// Why an entry that is not the program's to use is not, as a log line says
// it after the path ("is a link", "belongs to another account (name)");
// empty for one that is.
QString whyNotOwn(const OwnEntry& entry, EntryKind kind);

// A private folder of the program's own named `name` in runtimeDir(), for
// what must outlive the run but need not outlive the session: made (0700)
// when missing, never reached through a link, used only while closed to
// others. Empty, with `why` when given, where none can be had.
QString privateRuntimeFolder(const QString& name, QString* why = nullptr);
// A name for what stands in for `path` (a file on the disk) in the runtime
// folder, which every data and state folder of the account shares: 16 hex
// digits of its hash.
QString runtimeKey(const QString& path);

}  // namespace Paths

// One run's private folder for its audio. The folder is always one this
// object made itself with mkdtemp, in audioDir() on the disk or, where the
// disk cannot take it (and always for `Place::Runtime`), in a private folder
// of the runtime folder; never a shared folder as such. While the object
// lives it holds a lock inside the folder, which tells other runs that the
// folder is in use. Destroying the object removes the folder it made, and
// only that; a folder that still holds a dictation's recording (its text not
// yet in History) stays, with its lock released, for the next start to keep.
class RunAudioFolder {
public:
    enum class Place { Disk, Runtime };
    explicit RunAudioFolder(Place place = Place::Disk) : place_(place) {}
    ~RunAudioFolder();
    RunAudioFolder(const RunAudioFolder&) = delete;
    RunAudioFolder& operator=(const RunAudioFolder&) = delete;

    // Made on first use (and again if it was removed meanwhile); empty when no
    // folder could be made.
    QString path();

private:
    bool makeUnder(const QString& parent);
    void release();

    const Place place_;
    std::mutex mutex_;
    QString path_;
    int lockFd_ = -1;
    bool toldRuntime_ = false;
};

// Creates `path` and its parents; the last folder gets `mode`. An existing
// folder keeps its mode. Returns whether the folder exists afterwards.
bool makePrivateDir(const QString& path, int mode = 0700);

}  // namespace pralo
