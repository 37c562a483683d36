#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include <QByteArray>
#include <QString>

#include "platform/command_answer.h"
#include "platform/folder_refusal.h"
#include "platform/launch_token.h"

namespace pralo {

class InstanceDoor;

// One running copy per user: an exclusive lock on the user's own state folder
// ("$XDG_STATE_HOME/Tandril") and on one file in it ("tandril.lock"), a
// private folder that no cleaner of old files and no other account can touch
// (the way to it is checked as Paths::checkFolder says), and that every
// launch finds at the same place. The lock lives as long as this object (and
// so ends with the process, however it ends); nothing else decides which copy
// runs. The folder's lock is what a file put in place of the lock file (a
// sync or restore tool) leaves where it was; the file's lock is what copies of
// earlier versions look at. Where the file system cannot lock a folder (a
// network home), the file's lock alone decides.
//
// A later launch hands a request over to the running copy through a local
// socket, its door (InstanceDoor), in a private runtime folder, and only to a
// copy of the same account (the listening peer's credentials are checked).
// The running copy writes where its door is into the lock file, so every
// launch finds the door there, whichever runtime folder it would choose
// itself; where the lock file cannot be opened at all, a launch still finds a
// copy that answers at the door of its own runtime folder.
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
        HeldElsewhere,  // a running copy holds it, or listens while it takes it back
        Refused,        // the lock file cannot be opened or is not the user's own, and no
                        // copy answers at the door: see failure()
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
        Stranger,    // another account listens at the door: nothing was sent (see failure())
    };
    // For a launch: takes the lock, or hands `request` over to its holder.
    // A holder that ends meanwhile leaves the lock to this process. While the
    // holder's door is missing (a cleaner removed it, the holder is stopped
    // or still starting), or another account listens there, the launch waits
    // for the door to come back, running a local event loop, for at most
    // `patience`; a request already sent is waited for until then, and a
    // little longer (kAnswerGrace) once the holder was told that the launch
    // stops waiting, so that what the launch says is what the holder did.
    // `token` (what the desktop gave this launch) goes with the request, so
    // that the holder's window may take the keyboard with it.
    Launch acquireOrHandOver(Request request = Request::Show,
                             std::chrono::milliseconds patience = kPatience,
                             const LaunchToken& token = {});

    enum class Delivery {
        Delivered,   // the running copy answered: see answer()
        NotRunning,  // no copy holds the lock
        Unanswered,  // the running copy could not be reached in time; it did nothing
        Refused,     // the lock file cannot be opened, and no copy answers at the door
        Stranger,    // another account listens at the door: nothing was sent (see failure())
    };
    // For a launch that only passes a request on and never runs itself (the
    // lock is never taken).
    Delivery send(Request request, std::chrono::milliseconds patience = kPatience);
    // What the running copy did with the request it answered.
    CommandAnswer answer() const { return answer_; }

    // Tells the launch what was done with its request; the first call counts.
    // Called as soon as that is decided, before the slow part of doing it,
    // so that the launch hears it within its patience.
    using Reply = std::function<void(const CommandAnswer&)>;

    // While this process holds the lock: takes the requests of later
    // launches at the door, running `onRequest` on this thread's event loop
    // for each (a request it returns from without a reply is answered as
    // done), and keeps the door and the lock at their places (InstanceDoor
    // says how). When another copy has taken the lock meanwhile (its folder
    // was moved away while this copy could not see it), this copy stands
    // down: it stops listening, leaves that copy's door alone, and runs
    // `onStoodDown`, which saves what the copy holds and quits. False when
    // not held, or when the first try to listen failed (the retries go on).
    // `token` is what the desktop gave the launch (empty for none).
    using OnRequest = std::function<void(Request, const LaunchToken& token, const Reply&)>;
    bool listen(OnRequest onRequest, std::function<void()> onStoodDown = {});
    bool listen(std::function<void(Request, const Reply&)> onRequest,
                std::function<void()> onStoodDown = {});
    bool isListening() const;

    QString lockPath() const { return path_; }
    // Where this copy's door is while it listens; empty otherwise.
    QString doorPath() const;
    // Where the lock file says the holder's door is; empty when it says
    // nothing (the holder is still starting). The holder reads its own file.
    QString recordedDoor() const;

    // "$XDG_STATE_HOME/Tandril/tandril.lock".
    static QString defaultLockPath();
    // The door's file name for a lock file: each lock has its own, so copies
    // of different state folders that share a runtime folder never take each
    // other's door.
    static QString doorName(const QString& lockPath);

    // The request lines a launch sends. The answer is one line too: "done",
    // or "done: " or "ignored: " and a text for the person (the plain "done"
    // of earlier versions is understood as well).
    static constexpr char kShowRequest[] = "show\n";
    static constexpr char kToggleDictationRequest[] = "toggle-dictation\n";
    static constexpr char kToggleCommandRequest[] = "toggle-command\n";
    static constexpr char kDoneAnswer[] = "done\n";
    static QByteArray requestLine(Request request);
    // A request as a launch sends it, in one write: its line, then one line
    // for each part of the launch's token ("startup-id ID",
    // "activation-token TOKEN"). A copy of an earlier version reads the
    // first line alone and answers it.
    static QByteArray requestBytes(Request request, const LaunchToken& token = {});
    struct Knock {
        Request request;
        LaunchToken token;
        bool operator==(const Knock&) const = default;
    };
    // What the whole lines of a request ask for; none for anything else (a
    // line not of ours, a token part that is not well formed or comes twice).
    static std::optional<Knock> requestOf(const QByteArray& lines);
    static QByteArray answerLine(const CommandAnswer& answer);

    // The longest request: its line and both parts of a token.
    static constexpr qsizetype kMaxRequest = 64 + 2 * (32 + LaunchToken::kMaxLength);
    static constexpr std::chrono::milliseconds kRequestTime{1000};
    static constexpr int kMaxConnections = 16;
    static constexpr std::chrono::milliseconds kRetryPause{3000};
    static constexpr std::chrono::milliseconds kPatience{5000};
    static constexpr std::chrono::milliseconds kAnswerGrace{1000};

private:
    friend class InstanceDoor;

    enum class Attempt {
        Answered,
        NotThere,  // no door, or hung up on before the request was taken: try again
        Stranger,  // another account listens at the door: nothing sent; try again
        Silent,    // no answer: the holder was told, and did nothing with the request
    };
    // One try at handing `request` to the holder's door within `limit`.
    Attempt deliver(Request request, const LaunchToken& token, std::chrono::milliseconds limit);
    enum class HandOver { Answered, Unanswered, HolderGone, Stranger };
    // Hands `request` over, trying again while the holder's door is not
    // there, for at most `patience`; `holderStays` is asked before each try
    // and ends the tries when it says no.
    HandOver handOver(Request request, const LaunchToken& token, std::chrono::milliseconds patience,
                      const std::function<bool()>& holderStays);
    // Whether some process holds the lock, without taking it for longer than
    // a moment; unknown when the lock file cannot be opened and no copy
    // answers at the door.
    enum class Holder { Nobody, Somebody, Unknown };
    Holder holder();
    // The state folder (checked as Paths::checkFolder says; made when
    // `create`) and the lock file in it, opened; false with failure_ set when
    // they cannot be used, and without when nothing is there to open.
    // `folder` may be -1 where the file is not: the lock is then the file's.
    bool openLockFiles(bool create, int* folder, int* file);
    // Takes both locks without waiting.
    Take lockBoth(int* folder, int file);
    // A door where a copy of this account listens, other than the one of
    // this process at `ownDoor`: found through the lock file, else in this
    // launch's runtime folder. A copy whose state folder was removed or
    // replaced under it listens although nobody holds the lock (it holds it
    // at its place again at once); one whose lock file cannot be opened
    // listens with no lock to be found. Empty when none.
    QString liveDoor(const QString& ownDoor = QString()) const;
    // The door to knock at: the one found live, else the lock file's.
    QString doorToKnock() const;

    enum class Keep { InPlace, Retaken, Busy, Failed };
    // Holds the lock at its place again when its file or folder was removed
    // or replaced; Busy when another process holds the new one.
    Keep holdInPlace();
    // Whether the state folder at its path is the one held.
    bool folderInPlace() const;
    enum class Mode { Private, MadePrivate, Stuck };
    // Keeps the held lock file readable and writable by the user alone (a
    // launch reads the door's place in it); Stuck with `error` when its mode
    // cannot be changed back.
    Mode keepMode(int* error);
    // Writes where the door is into the lock file; false (and the file
    // emptied) when that could not be done.
    bool recordDoor(const QString& door);
    void release();

    QString path_;
    int fd_ = -1;
    int folderFd_ = -1;
    QString failure_;
    // What to tell the person, when the state folder was what failed.
    std::optional<DataFolderRefusal> folderRefusal_;
    QString liveDoor_;
    CommandAnswer answer_;
    std::unique_ptr<InstanceDoor> door_;
};

}  // namespace pralo
