#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include <QByteArray>
#include <QString>

#include "core/data_folder.h"

namespace pralo {

// One running copy per user: an exclusive lock on one file in the user's own
// state folder ("$XDG_STATE_HOME/Tandril/tandril.lock"), a private folder
// that no cleaner of old files and no other account can touch, and that
// every launch finds at the same place. The lock lives as long as this object
// (and so ends with the process, however it ends); nothing else decides which
// copy runs.
//
// A later launch hands a request over to the running copy through a local
// socket, its door, in a private runtime folder. The running copy writes
// where its door is into the lock file, so every launch finds the door there,
// whichever runtime folder it would choose itself.
class SingleInstanceLock {
public:
    // What a later launch asks of the running copy.
    enum class Request {
        Show,             // bring its window forward
        ToggleDictation,  // start or stop a dictation, as a tap of the trigger key does
        ToggleCommand,    // start or end an AI command on the selection
    };

    // `path`: the lock file, normally defaultLockPath().
    explicit SingleInstanceLock(QString path = defaultLockPath());
    ~SingleInstanceLock();
    SingleInstanceLock(const SingleInstanceLock&) = delete;
    SingleInstanceLock& operator=(const SingleInstanceLock&) = delete;

    enum class Take {
        Taken,          // this process holds the lock (or held it already)
        HeldElsewhere,  // a running copy holds it
        Refused,        // the lock file cannot be opened or is not the user's own: see failure()
    };
    Take acquire();
    bool isHeld() const { return fd_ >= 0; }
    // Why the lock could not be opened, naming the file.
    QString failure() const { return failure_; }
    // What to tell the person when the lock was refused.
    DataFolderRefusal refusal() const;

    enum class Launch {
        Run,         // this process holds the lock: it is the one that runs
        HandedOver,  // the running copy answered the request
        Unanswered,  // the lock is held but its holder could not be reached in time
        Refused,     // the lock file cannot be opened: this launch does not run
    };
    // For a launch: takes the lock, or hands `request` over to its holder.
    // A holder that ends meanwhile leaves the lock to this process. While the
    // holder's door is missing (a cleaner removed it, the holder is stopped
    // or still starting) the launch waits for it to come back, running a
    // local event loop, for at most `patience`.
    Launch acquireOrHandOver(Request request = Request::Show,
                             std::chrono::milliseconds patience = kPatience);

    enum class Delivery {
        Delivered,   // the running copy answered
        NotRunning,  // no copy holds the lock
        Unanswered,  // the running copy could not be reached in time
        Refused,     // the lock file cannot be opened
    };
    // For a launch that only passes a request on and never runs itself (the
    // lock is never taken).
    Delivery send(Request request, std::chrono::milliseconds patience = kPatience);

    // While this process holds the lock: takes the requests of later
    // launches, running `onRequest` on this thread's event loop for each,
    // and keeps the door where the lock file says it is. A watch on the door
    // and on its folder (nothing else in that folder wakes it) notices at once
    // when either is removed, moved or replaced; the door is then made again,
    // never through a link, in the same folder while that is still a private
    // folder of the user's, else in the next private runtime folder, and the
    // lock file says where.
    //
    // Whatever clients do, it keeps listening: a connection that has not sent
    // a whole request within kRequestTime is closed, and at most
    // kMaxConnections are held at once (more are hung up on). When the door
    // cannot be made or listening fails (no descriptor left), it says so in
    // the log and tries again every kRetryPause until it works; while all is
    // well no timer runs. Each kind of trouble is logged once, however often
    // it comes back. False when not held, or when the first try failed (the
    // retries go on).
    bool listen(std::function<void(Request)> onRequest);
    bool isListening() const;

    QString lockPath() const { return path_; }
    // Where this copy's door is while it listens; empty otherwise.
    QString doorPath() const;
    // Where the lock file says the holder's door is; empty when it says
    // nothing (the holder is still starting).
    QString recordedDoor() const;

    // "$XDG_STATE_HOME/Tandril/tandril.lock".
    static QString defaultLockPath();
    // The door's file name for a lock file: each lock has its own, so copies
    // of different state folders that share a runtime folder never take each
    // other's door.
    static QString doorName(const QString& lockPath);

    // The request lines a launch sends, and the answer it waits for.
    static constexpr char kShowRequest[] = "show\n";
    static constexpr char kToggleDictationRequest[] = "toggle-dictation\n";
    static constexpr char kToggleCommandRequest[] = "toggle-command\n";
    static constexpr char kDoneAnswer[] = "done\n";
    static QByteArray requestLine(Request request);

    static constexpr std::chrono::milliseconds kRequestTime{1000};
    static constexpr int kMaxConnections = 16;
    static constexpr std::chrono::milliseconds kRetryPause{3000};
    static constexpr std::chrono::milliseconds kPatience{5000};

private:
    class Server;

    enum class Attempt {
        Answered,
        NotThere,  // no door, or hung up on before the request was taken: try again
        Silent,    // connected but no answer in time: the holder may still act on it
    };
    // One try at handing `request` to the holder's door within `limit`.
    Attempt deliver(Request request, std::chrono::milliseconds limit) const;
    enum class HandOver { Answered, Unanswered, HolderGone };
    // Hands `request` over, trying again while the holder's door is not
    // there, for at most `patience`; `holderStays` is asked before each try
    // and ends the tries when it says no.
    HandOver handOver(Request request, std::chrono::milliseconds patience,
                      const std::function<bool()>& holderStays) const;
    // Whether some process holds the lock, without taking it for longer than
    // a moment; none when the lock file cannot be opened.
    enum class Holder { Nobody, Somebody, Unknown };
    Holder holder();
    // The lock file, opened (made when `create`) after its folder was found
    // to be a private folder of the user's; -1 with failure_ set otherwise.
    int openLockFile(bool create);
    // Writes where the door is into the lock file.
    void recordDoor(const QString& door);
    void release();

    QString path_;
    int fd_ = -1;
    QString failure_;
    std::unique_ptr<Server> server_;
};

}  // namespace pralo
