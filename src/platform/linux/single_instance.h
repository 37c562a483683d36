#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include <QString>

namespace pralo {

// One running copy per user session: an exclusive lock on a file in the
// runtime folder. The lock lives as long as this object (and so ends with the
// process, however it ends), so a lock file left by a process that is gone
// keeps nobody out.
//
// A later launch hands over to the running copy through a local socket beside
// the lock file: the running copy brings its window forward, as re-opening a
// running application does elsewhere.
class SingleInstanceLock {
public:
    // `path`: the lock file, normally lockPath().
    explicit SingleInstanceLock(QString path = lockPath());
    ~SingleInstanceLock();
    SingleInstanceLock(const SingleInstanceLock&) = delete;
    SingleInstanceLock& operator=(const SingleInstanceLock&) = delete;

    // True when this process now holds the lock (or held it already); false
    // when another process holds it. A lock file that cannot be opened at all,
    // or that belongs to another user, does not keep the application from
    // running.
    bool acquire();
    bool isHeld() const { return fd_ >= 0; }

    // While this process holds the lock: takes the requests of later
    // launches, running `onActivate` on this thread's event loop for each,
    // and keeps the lock file and the socket where later launches look for
    // them. A watch on the runtime folder notices at once when either is
    // removed or replaced (a cleaner of old files), and puts it back; a lock
    // file another copy holds meanwhile is never taken from it.
    //
    // Whatever clients do, it keeps listening: a connection that has not sent
    // a whole request within kRequestTime is closed, and at most
    // kMaxConnections are held at once (more are hung up on). When something
    // cannot be put back or listening fails (no descriptor left), it says so
    // in the log and tries again every kRetryPause until it works; while all
    // is well no timer runs. False when not held, or when the first try
    // failed (the retries go on).
    bool listen(std::function<void()> onActivate);
    bool isListening() const;

    enum class Launch {
        Run,         // this process holds the lock: it is the one that runs
        HandedOver,  // the running copy answered and shows itself
        Unanswered,  // the lock is held but its holder never answered
    };
    // For a launch: takes the lock, or asks its holder to show itself. A
    // holder that ends meanwhile (or was already gone) leaves the lock to
    // this process; a running copy that still answers on its socket while
    // its lock file is being put back keeps it. Waits at most `patience` for
    // an answer, running a local event loop meanwhile.
    Launch acquireOrHandOver(std::chrono::milliseconds patience = std::chrono::seconds(5));

    // "<runtime folder>/tandril.lock"; empty when there is no private runtime
    // folder.
    static QString lockPath();
    // The socket beside the lock file ("tandril.sock" beside "tandril.lock").
    QString socketPath() const;

    // The request a launch sends and the answer it waits for.
    static constexpr char kShowRequest[] = "show\n";
    static constexpr char kShownAnswer[] = "shown\n";

    static constexpr std::chrono::milliseconds kRequestTime{1000};
    static constexpr int kMaxConnections = 16;
    static constexpr std::chrono::milliseconds kRetryPause{3000};

private:
    class Server;

    // Asks the holder of the socket to show itself; true once it answered.
    bool askToShow(std::chrono::milliseconds patience) const;
    void release();

    // Whether the file at the lock path is the one this process holds.
    bool holdsThePath() const;
    enum class Restore { Held, HeldElsewhere, Failed };
    // Puts a locked file back at the lock path after it was removed or
    // replaced; `reason` says why it could not.
    Restore restoreLock(QString* reason);

    QString path_;
    int fd_ = -1;
    std::unique_ptr<Server> server_;
};

}  // namespace pralo
