#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include <QByteArray>
#include <QObject>
#include <QString>

#include "platform/linux/single_instance.h"

class QSocketNotifier;

namespace pralo {

// What the lock and its door both look at, by path and by descriptor.
namespace instance {

// Which file a path or a descriptor is, so that a file put in place of ours
// is told from ours.
struct FileId {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FileId&) const = default;
};
// The file at `path` (the link itself unless `followLink`); none when
// nothing is there, or when it is being removed.
std::optional<FileId> pathId(const QByteArray& path, bool followLink = false);
std::optional<FileId> openId(int fd);
// The account a connected local socket's peer runs as.
std::optional<uid_t> peerAccount(int fd);
// Connects to a local socket without waiting; -1 (errno set) when that fails.
int connectTo(const QByteArray& path);
QString errorText(int error);

}  // namespace instance

// The running copy's door: the local socket later launches hand their
// requests to, kept for as long as the copy runs.
//
// It listens with an accept loop of its own (rather than QLocalServer, which
// gives up listening and removes its socket file when an accept fails), so a
// connection waits in the queue while the process has no descriptor to
// spare. A connection that has not sent a whole request within kRequestTime
// is closed, and at most kMaxConnections are held at once (more are hung up
// on). A request is all the whole lines a launch wrote at once (see
// SingleInstanceLock::requestBytes); anything else is hung up on unanswered.
//
// A watch on the door and its folder (nothing else in that folder wakes it)
// notices at once when either is removed, moved or replaced; the door is then
// made again, never through a link and never over a socket some process
// listens on, in the same folder while that is still a private folder of the
// user's, else in the next private runtime folder, and the lock file says
// where. A watch on the lock file and its folder notices when they are
// removed, moved or replaced, their mode changed, or the file's line changed:
// the lock is then held at its place again, made the user's alone again, and
// its line written anew; a write of its own wakes it once and changes
// nothing more. Where something that cannot be opened stands in the lock's
// place (a link, a pipe), the copy runs on and waits for a change in the
// state folder; launches find it at the door meanwhile.
//
// When another process holds the lock at its place (the state folder was
// moved away while this copy could not look, and a launch took the new one),
// this copy stands down once it is sure that is another copy (its door
// answers, or it holds the lock for a whole kRetryPause): it stops listening,
// leaves the other copy's door alone, and says so.
//
// Trouble that no event will end (no descriptor left, no room on the disk,
// nothing that can hold the door) is logged and tried again every
// kRetryPause until it is over; while all is well no timer runs. Each kind
// of trouble or repair is logged the first time; once over, it is logged
// again when it comes back, at most once in kRelogAfter (a storm of removals
// is one line; a trouble that comes back later is told again).
class InstanceDoor {
public:
    using Request = SingleInstanceLock::Request;
    using Reply = SingleInstanceLock::Reply;

    InstanceDoor(SingleInstanceLock& lock, SingleInstanceLock::OnRequest onRequest,
                 std::function<void()> onStoodDown);
    ~InstanceDoor();
    InstanceDoor(const InstanceDoor&) = delete;
    InstanceDoor& operator=(const InstanceDoor&) = delete;

    // Makes the door and watches it and the lock; false when the first try
    // failed (the retries go on).
    bool start();
    bool isListening() const { return fd_ >= 0; }
    QString door() const;

    static constexpr std::chrono::minutes kRelogAfter{1};

private:
    enum class Note {
        DoorRemoved,
        DoorMoved,
        FolderFallback,
        NoFolder,
        CannotListen,
        CannotAccept,
        CannotWatch,
        ListeningAgain,
        LockPutBack,
        LockTakenMeanwhile,
        CannotLock,
        CannotRecord,
        RecordedAgain,
        LockModeRestored,
        LockModeStuck,
    };
    void note(Note kind, const QString& line);
    // Trouble that no event will end: tried again after kRetryPause.
    void outage(Note kind, const QString& line);
    // Trouble that a change of the watched files ends.
    void awaitChange(Note kind, const QString& line);

    void repair();
    enum class Held { Yes, Elsewhere, Contended, Unheld };
    Held keepLock();
    void keepMode();
    void keepRecord();
    bool keepDoor();
    bool rebuild();
    bool listenAt(const QByteArray& folder);
    bool failed(const QString& reason);
    void stopListening();
    bool doorIsOurs() const;
    void standDown();

    bool watch();
    bool watchLock();
    bool ensureWatchFd();
    bool cannotWatch(int error);
    void readWatch();

    void acceptPending();
    void take(int fd);
    void scheduleRetry();
    void cancelRetry();

    static constexpr int kBacklog = 32;
    static constexpr int kAcceptsPerWakeUp = 64;
    static constexpr int kRebuildsPerWakeUp = 16;

    SingleInstanceLock& lock_;
    const QByteArray name_;
    SingleInstanceLock::OnRequest onRequest_;
    std::function<void()> onStoodDown_;

    int fd_ = -1;
    QByteArray folder_;  // resolved: no link on the way
    QByteArray door_;
    std::optional<instance::FileId> doorId_;
    std::unique_ptr<QSocketNotifier> notifier_;
    bool acceptPaused_ = false;
    int held_ = 0;

    int watchFd_ = -1;
    int doorWatch_ = -1;
    int folderWatch_ = -1;
    int lockWatch_ = -1;
    int stateWatch_ = -1;
    std::optional<instance::FileId> watchedLock_;
    std::optional<instance::FileId> watchedState_;
    // The state folder's entries are watched too while something that
    // cannot be opened stands in the lock's place.
    bool watchingEntries_ = false;
    bool lockBlocked_ = false;
    bool recordOut_ = false;
    QByteArray watchedFolder_;
    std::unique_ptr<QSocketNotifier> watchNotifier_;
    bool continuing_ = false;

    // When each kind was last logged.
    std::map<Note, std::chrono::nanoseconds> noted_;
    // What is wrong now, and whether only a retry can tell when it ends.
    std::set<Note> troubles_;
    // What was wrong at the repair before: the same trouble still.
    std::set<Note> ongoing_;
    bool timed_ = false;
    quint64 retry_ = 0;
    // Since when another process holds the lock at its place.
    std::optional<std::chrono::nanoseconds> contendedSince_;
    bool stoodDown_ = false;

    // The open connections; they go first when the door goes.
    QObject connections_;
};

}  // namespace pralo
