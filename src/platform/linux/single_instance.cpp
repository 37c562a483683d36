#include "platform/linux/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <set>
#include <utility>

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>

#include "core/log.h"
#include "core/paths.h"
#include "core/time_service.h"

namespace pralo {

namespace {

using std::chrono::milliseconds;

// A request is one short line; anything longer is not one of ours.
constexpr qint64 kMaxRequest = 64;
// An answer is one line with a short text.
constexpr qsizetype kMaxAnswer = 1024;
// How often a launch looks again for a door that is not there (yet).
constexpr milliseconds kLaunchRetryPause{20};
// The lock file holds one line: where the door is.
constexpr size_t kMaxRecord = 4096;
// Cleaners of the runtime and temporary folders leave files with the sticky
// bit alone, as the XDG base directory rules ask of files that must stay.
constexpr mode_t kDoorMode = S_ISVTX | S_IRUSR | S_IWUSR;
// What becomes of the door: its removal drops its link count (an attribute
// change), a move or a replacement of it is seen the same way. Of its folder
// only what happens to the folder itself: the folder's other files never
// wake the program.
constexpr uint32_t kDoorEvents = IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_DONT_FOLLOW;
constexpr uint32_t kFolderEvents = IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW;
// The lock file the same way, and a change of its line (made by this copy,
// or by someone pointing launches elsewhere). Launches only read it. Its
// folder as the door's, reached through a link where the state folder is one.
constexpr uint32_t kLockEvents = kDoorEvents | IN_MODIFY;
constexpr uint32_t kStateFolderEvents = IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

// Each request and the line that asks for it: a request is one row here.
struct RequestLine {
    SingleInstanceLock::Request request;
    const char* line;
};
constexpr RequestLine kRequestLines[] = {
    {SingleInstanceLock::Request::Show, SingleInstanceLock::kShowRequest},
    {SingleInstanceLock::Request::ToggleDictation, SingleInstanceLock::kToggleDictationRequest},
    {SingleInstanceLock::Request::ToggleCommand, SingleInstanceLock::kToggleCommandRequest},
};

// What the state folder holds, as a refusal names it.
const QString kStateKept = QStringLiteral("its log and the lock that lets only one copy run");

// Runs the event loop until `done` or the time is up.
bool waitUntil(const std::function<bool()>& done, milliseconds limit) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        const qint64 left = limit.count() - clock.elapsed();
        if (left <= 0) return false;
        QEventLoop loop;
        QTimer::singleShot(std::min<qint64>(left, 20), &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

QString errorText(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

// Which file a path or a descriptor is, so that a file put in place of ours
// is told from ours.
struct FileId {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FileId&) const = default;
};

// A file being removed can still be found at its path for a moment after its
// removal was announced; its link count already says that it is gone.
std::optional<FileId> pathId(const QByteArray& path, bool followLink = false) {
    struct stat status {};
    const int found =
        followLink ? ::stat(path.constData(), &status) : ::lstat(path.constData(), &status);
    if (found != 0 || status.st_nlink == 0) return std::nullopt;
    return FileId{status.st_dev, status.st_ino};
}

std::optional<FileId> openId(int fd) {
    struct stat status {};
    if (fd < 0 || ::fstat(fd, &status) != 0) return std::nullopt;
    return FileId{status.st_dev, status.st_ino};
}

// The account a connected local socket's peer runs as.
std::optional<uid_t> peerAccount(int fd) {
    ucred peer{};
    socklen_t size = sizeof(peer);
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || size != sizeof(peer)) {
        return std::nullopt;
    }
    return peer.uid;
}

// Connects to a local socket without waiting; -1 (errno set) when that fails.
int connectTo(const QByteArray& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.isEmpty() || path.size() >= qsizetype(sizeof(address.sun_path))) {
        errno = ENAMETOOLONG;
        return -1;
    }
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

std::optional<CommandAnswer> parseAnswer(const QByteArray& line) {
    if (!line.endsWith('\n')) return std::nullopt;
    const QByteArray text = line.chopped(1);
    if (text == "done") return CommandAnswer{};
    for (const bool done : {true, false}) {
        const QByteArray word = done ? "done: " : "ignored: ";
        if (text.startsWith(word))
            return CommandAnswer{done, QString::fromUtf8(text.mid(word.size()))};
    }
    return std::nullopt;
}

// A folder of this user's that nobody else can enter, list or change, and
// that the user can use.
bool isPrivateFolder(const struct stat& status) {
    return S_ISDIR(status.st_mode) && status.st_uid == ::geteuid() && (status.st_mode & 077) == 0 &&
           (status.st_mode & 0700) == 0700;
}

// A folder that may hold the door: a private folder of the user's, looked at
// without following a link (the door's folder is always a resolved path).
bool mayHoldDoor(const QByteArray& folder) {
    struct stat status {};
    return ::lstat(folder.constData(), &status) == 0 && isPrivateFolder(status);
}

// The user's own regular file at `path`, opened without following a link and
// without waiting; -1 otherwise, with `missing` telling whether there was
// nothing there and `reason` what else was wrong.
int openOwnFile(const QByteArray& path, int flags, bool* missing, QString* reason) {
    *missing = false;
    const int fd = ::open(path.constData(), flags | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (fd < 0) {
        const int error = errno;
        *missing = error == ENOENT;
        *reason = error == ELOOP    ? QStringLiteral("it is a symbolic link")
                  : error == EISDIR ? QStringLiteral("it is not a regular file")
                                    : errorText(error);
        return -1;
    }
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        *reason = QStringLiteral("it is not a regular file");
    } else if (status.st_uid != ::geteuid()) {
        *reason = QStringLiteral("it belongs to another account");
    } else {
        if ((status.st_mode & 07777) != 0600) ::fchmod(fd, 0600);
        return fd;
    }
    ::close(fd);
    return -1;
}

}  // namespace

// Keeps the hand-over working for as long as this process runs: listens on
// the door and makes it again when the watch sees it or its folder go. Its
// own accept loop (rather than QLocalServer, which gives up listening and
// removes its socket file when an accept fails) lets a connection wait in the
// queue while the process has no descriptor to spare.
class SingleInstanceLock::Server {
public:
    Server(SingleInstanceLock& lock, std::function<void(Request, const Reply&)> onRequest)
        : lock_(lock),
          name_(QFile::encodeName(doorName(lock.path_))),
          onRequest_(std::move(onRequest)) {}

    ~Server() {
        cancelRetry();
        connections_.reset();  // before the count they keep
        if (doorIsOurs()) ::unlink(door_.constData());
        stopListening();
        watchNotifier_.reset();
        if (watchFd_ >= 0) ::close(watchFd_);
        lock_.recordDoor(QString());
    }

    // Makes the door and watches it.
    bool start() {
        repair();
        return isListening();
    }

    bool isListening() const { return fd_ >= 0; }
    QString door() const { return isListening() ? QFile::decodeName(door_) : QString(); }

private:
    // Each kind of trouble is logged the first time only: a cleaner that
    // removes the door every moment must not fill the log.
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
    };
    void note(Note kind, const QString& line) {
        if (noted_.insert(kind).second) log(line);
    }
    // Trouble that no event will end: tried again after kRetryPause.
    void outage(Note kind, const QString& line) {
        outage_ = true;
        note(kind,
             line + QStringLiteral("; trying again every %1 s").arg(kRetryPause.count() / 1000));
    }

    // Puts back whatever is missing. Runs when the watch sees the door or its
    // folder change and, only while something is wrong, after every
    // kRetryPause.
    void repair() {
        const bool wasOut = outage_;
        outage_ = false;
        const bool locked = keepLock();
        if (keepDoor() && acceptPaused_) {
            acceptPaused_ = false;
            notifier_->setEnabled(true);
            acceptPending();
        }
        const bool wasRecordOut = recordOut_;
        if (locked) keepRecord();
        if (wasOut && !outage_ && isListening()) {
            if (wasRecordOut) {
                note(Note::RecordedAgain,
                     QStringLiteral("[Pralo] The instance lock says again where later launches "
                                    "find this copy"));
            } else {
                note(Note::ListeningAgain,
                     QStringLiteral("[Pralo] Listening for later launches again"));
            }
        }
        if (outage_) {
            scheduleRetry();
        } else {
            cancelRetry();
        }
    }

    // Holds the lock at its place: a lock file or state folder that was
    // removed or replaced (a sync or restore tool) is taken again where
    // launches look for it, and watched. True once it is held there.
    bool keepLock() {
        const QString lock = lock_.path_;
        switch (lock_.holdInPlace()) {
            case Keep::InPlace:
                break;
            case Keep::Retaken:
                note(Note::LockPutBack,
                     QStringLiteral("[Pralo] The instance lock %1 was removed or replaced; this "
                                    "copy holds it at its place again")
                         .arg(lock));
                break;
            case Keep::Busy:
                outage(Note::LockTakenMeanwhile,
                       QStringLiteral("[Pralo] ERROR: The instance lock %1 was replaced and "
                                      "another process holds the new one")
                           .arg(lock));
                return false;
            case Keep::Failed:
                outage(Note::CannotLock,
                       QStringLiteral("[Pralo] ERROR: The instance lock was removed or replaced "
                                      "and cannot be held at its place again: ") +
                           lock_.failure_);
                return false;
        }
        watchLock();
        return true;
    }

    // The lock file says where the door is, once there is room to say it.
    void keepRecord() {
        recordOut_ = false;
        if (!isListening()) return;
        const QString door = QFile::decodeName(door_);
        if (lock_.recordedDoor() == door) return;
        if (lock_.recordDoor(door)) return;
        recordOut_ = true;
        outage(Note::CannotRecord,
               QStringLiteral("[Pralo] ERROR: Cannot write where later launches find this copy "
                              "into %1: %2")
                   .arg(lock_.path_, lock_.failure_));
    }

    // True once the door is in place and watched.
    bool keepDoor() {
        for (int round = 0; round < kRebuildsPerWakeUp; ++round) {
            const bool inPlace = doorIsOurs();
            if (inPlace && doorWatch_ >= 0 && folderWatch_ >= 0) return true;
            if (!inPlace && !rebuild()) return false;
            if (!watch()) return false;
            // Removed again before the watch was on it: once more.
        }
        // Removed as fast as it is made: go on once other events had their turn.
        if (!continuing_) {
            continuing_ = true;
            QTimer::singleShot(0, watchNotifier_.get(), [this] {
                continuing_ = false;
                repair();
            });
        }
        return false;
    }

    // Listens on a new door: in the same folder while it may still hold the
    // door, else in the runtime folder chosen anew.
    bool rebuild() {
        const bool hadDoor = isListening();
        if (hadDoor) {
            // Launches waiting in the old door's queue are answered first.
            acceptPending();
            stopListening();
        }
        QByteArray folder = folder_;
        if (folder.isEmpty() || !mayHoldDoor(folder)) {
            QString problem;
            const QString chosen = Paths::runtimeDir(&problem);
            if (!problem.isEmpty()) note(Note::FolderFallback, problem);
            char* resolved = chosen.isEmpty()
                                 ? nullptr
                                 : ::realpath(QFile::encodeName(chosen).constData(), nullptr);
            folder = resolved ? QByteArray(resolved) : QByteArray();
            std::free(resolved);
            if (folder.isEmpty()) {
                outage(Note::NoFolder,
                       QStringLiteral(
                           "[Pralo] ERROR: Cannot listen for later launches: no private runtime "
                           "folder"));
                return false;
            }
        }
        if (!listenAt(folder)) return false;
        if (hadDoor && folder != folder_) {
            note(Note::DoorMoved,
                 QStringLiteral("[Pralo] The runtime folder %1 can no longer be used; later "
                                "launches now find this copy at %2")
                     .arg(QFile::decodeName(folder_), QFile::decodeName(door_)));
        } else if (hadDoor) {
            note(Note::DoorRemoved,
                 QStringLiteral(
                     "[Pralo] The socket for later launches was removed; it is back in place"));
        }
        folder_ = folder;
        return true;
    }

    bool listenAt(const QByteArray& folder) {
        const QByteArray path = folder + '/' + name_;
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (path.size() >= qsizetype(sizeof(address.sun_path))) {
            return failed(QStringLiteral("the socket path is too long: ") +
                          QFile::decodeName(path));
        }
        std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
        // Holding the lock, whatever is at the door's path (a door of this
        // lock's) was left by a copy that has ended; a folder there is nobody's
        // door and stays.
        struct stat status {};
        if (::lstat(path.constData(), &status) == 0 && S_ISDIR(status.st_mode)) {
            return failed(QStringLiteral("a folder is in the way at ") + QFile::decodeName(path));
        }
        ::unlink(path.constData());
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0) return failed(errorText(errno));
        // The socket file takes these bits, so only this user can connect.
        ::fchmod(fd, kDoorMode);
        if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
            ::listen(fd, kBacklog) != 0) {
            const int error = errno;
            ::close(fd);
            return failed(errorText(error));
        }
        fd_ = fd;
        door_ = path;
        doorId_ = pathId(path);
        notifier_ = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
        QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(),
                         [this] { acceptPending(); });
        return true;
    }

    bool failed(const QString& reason) {
        outage(Note::CannotListen,
               QStringLiteral("[Pralo] ERROR: Cannot listen for later launches: ") + reason);
        return false;
    }

    void stopListening() {
        notifier_.reset();
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
        acceptPaused_ = false;
    }

    bool doorIsOurs() const { return isListening() && doorId_ && pathId(door_) == doorId_; }

    // Watches the door and its folder; false (logged) when a watch cannot
    // be had.
    bool watch() {
        if (!ensureWatchFd()) return false;
        // The old watches go first: a new one on the same file would share
        // their number.
        if (doorWatch_ >= 0) ::inotify_rm_watch(watchFd_, std::exchange(doorWatch_, -1));
        if (folderWatch_ >= 0 && watchedFolder_ != folder_) {
            ::inotify_rm_watch(watchFd_, std::exchange(folderWatch_, -1));
        }
        if (folderWatch_ < 0) {
            folderWatch_ = ::inotify_add_watch(watchFd_, folder_.constData(), kFolderEvents);
            if (folderWatch_ < 0) return errno == ENOENT || errno == ENOTDIR || cannotWatch(errno);
            watchedFolder_ = folder_;
        }
        doorWatch_ = ::inotify_add_watch(watchFd_, door_.constData(), kDoorEvents);
        if (doorWatch_ < 0 && errno != ENOENT) return cannotWatch(errno);
        return true;
    }

    // Watches the lock file and its folder, as held now.
    bool watchLock() {
        if (!ensureWatchFd()) return false;
        const std::optional<FileId> file = openId(lock_.fd_);
        const std::optional<FileId> folder = openId(lock_.folderFd_);
        if (lockWatch_ >= 0 && file == watchedLock_ && stateWatch_ >= 0 &&
            folder == watchedState_) {
            return true;
        }
        if (lockWatch_ >= 0) ::inotify_rm_watch(watchFd_, std::exchange(lockWatch_, -1));
        if (stateWatch_ >= 0) ::inotify_rm_watch(watchFd_, std::exchange(stateWatch_, -1));
        const QByteArray path = QFile::encodeName(lock_.path_);
        const QByteArray folderPath = QFile::encodeName(QFileInfo(lock_.path_).absolutePath());
        stateWatch_ = ::inotify_add_watch(watchFd_, folderPath.constData(), kStateFolderEvents);
        if (stateWatch_ < 0 && errno != ENOENT && errno != ENOTDIR) return cannotWatch(errno);
        lockWatch_ = ::inotify_add_watch(watchFd_, path.constData(), kLockEvents);
        if (lockWatch_ < 0 && errno != ENOENT) return cannotWatch(errno);
        watchedLock_ = file;
        watchedState_ = folder;
        // Replaced again before the watches were on it: once more.
        if (pathId(path) != file || (folder && pathId(folderPath, true) != folder)) {
            QTimer::singleShot(0, watchNotifier_.get(), [this] { repair(); });
        }
        return true;
    }

    bool ensureWatchFd() {
        if (watchFd_ >= 0) return true;
        watchFd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (watchFd_ < 0) return cannotWatch(errno);
        watchNotifier_ = std::make_unique<QSocketNotifier>(watchFd_, QSocketNotifier::Read);
        QObject::connect(watchNotifier_.get(), &QSocketNotifier::activated, watchNotifier_.get(),
                         [this] { readWatch(); });
        return true;
    }

    bool cannotWatch(int error) {
        outage(Note::CannotWatch,
               QStringLiteral("[Pralo] ERROR: Cannot watch the socket for later launches: ") +
                   errorText(error));
        return false;
    }

    void readWatch() {
        alignas(inotify_event) char buffer[4096];
        bool concernsUs = false;
        for (;;) {
            const ssize_t size = ::read(watchFd_, buffer, sizeof(buffer));
            if (size <= 0) break;
            for (ssize_t at = 0; at < size;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                at += ssize_t(sizeof(inotify_event) + event->len);
                // A lost event (an overflowing queue) may have been ours.
                if (event->wd < 0) concernsUs = true;
                int* const watches[] = {&doorWatch_, &folderWatch_, &lockWatch_, &stateWatch_};
                bool ours = false;
                for (int* watch : watches) {
                    if (event->wd != *watch) continue;
                    ours = true;
                    // The file or folder went, and its watch with it.
                    if (event->mask & IN_IGNORED) *watch = -1;
                }
                // While the line cannot be written, a try changes the file
                // too: the retries wait for their pause instead of following
                // each other.
                if (ours && recordOut_ && event->wd == lockWatch_ && event->mask == IN_MODIFY) {
                    ours = false;
                }
                if (ours) concernsUs = true;
            }
        }
        if (concernsUs) repair();
    }

    void acceptPending() {
        if (!isListening() || acceptPaused_) return;
        // Bounded, so a flood of connections cannot keep the event loop here.
        for (int round = 0; round < kAcceptsPerWakeUp; ++round) {
            const int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd >= 0) {
                // Only a launch of this account is heard (the door's mode
                // keeps others out already, save the superuser).
                if (held_ >= kMaxConnections || peerAccount(fd) != ::geteuid()) {
                    ::close(fd);
                } else {
                    take(fd);
                }
                continue;
            }
            const int error = errno;
            if (error == EINTR || error == ECONNABORTED || error == EPROTO) continue;
            if (error == EAGAIN || error == EWOULDBLOCK) return;
            // No descriptor (or memory) to spare: the connection waits in the
            // queue, and the next try takes it.
            notifier_->setEnabled(false);
            acceptPaused_ = true;
            outage(Note::CannotAccept,
                   QStringLiteral("[Pralo] ERROR: Cannot take the requests of later launches: ") +
                       errorText(error));
            scheduleRetry();
            return;
        }
    }

    void take(int fd) {
        auto* socket = new QLocalSocket(&connections_.owner);
        if (!socket->setSocketDescriptor(fd)) {
            delete socket;
            ::close(fd);
            return;
        }
        ++held_;
        const QPointer<QLocalSocket> guarded(socket);
        const TimeService::TimerId deadline =
            TimeService::shared().singleShot(kRequestTime, [guarded] {
                // No whole request in time: not one of ours, or one that hangs.
                if (guarded) closeNow(guarded);
            });
        QObject::connect(socket, &QObject::destroyed, [this, deadline] {
            TimeService::shared().cancel(deadline);
            --held_;
        });
        const auto answer = [this, socket] {
            // Closed meanwhile (its time was up, or the launch hung up).
            if (!socket->isOpen()) return;
            if (!socket->canReadLine()) {
                if (socket->bytesAvailable() > kMaxRequest) closeNow(socket);
                return;
            }
            const QByteArray line = socket->readLine(kMaxRequest);
            std::optional<Request> request;
            for (const RequestLine& known : kRequestLines) {
                if (line == known.line) request = known.request;
            }
            // A launch that stopped waiting has said that nothing was done
            // (this copy was stopped, or busy): its request is dropped.
            if (request && launchGaveUp(socket)) request.reset();
            if (request) {
                auto replied = std::make_shared<bool>(false);
                const QPointer<QLocalSocket> asker(socket);
                const Reply reply = [asker, replied](const CommandAnswer& answer) {
                    if (*replied || !asker) return;
                    *replied = true;
                    asker->write(answerLine(answer));
                    asker->flush();
                };
                if (onRequest_) onRequest_(*request, reply);
                reply(CommandAnswer{});
            }
            socket->disconnectFromServer();
        };
        QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        QObject::connect(socket, &QLocalSocket::readyRead, socket, answer);
        // A request that came in with the connection is answered as well.
        if (socket->bytesAvailable() > 0) QTimer::singleShot(0, socket, answer);
    }

    static bool launchGaveUp(QLocalSocket* socket) {
        pollfd peer{int(socket->socketDescriptor()), POLLRDHUP, 0};
        return ::poll(&peer, 1, 0) > 0 && (peer.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
    }

    static void closeNow(QLocalSocket* socket) {
        socket->abort();
        socket->deleteLater();
    }

    void scheduleRetry() {
        if (retry_ != 0) return;
        retry_ = TimeService::shared().singleShot(kRetryPause, [this] {
            retry_ = 0;
            repair();
        });
    }
    void cancelRetry() {
        if (retry_ != 0) TimeService::shared().cancel(std::exchange(retry_, 0));
    }

    static constexpr int kBacklog = 32;
    static constexpr int kAcceptsPerWakeUp = 64;
    static constexpr int kRebuildsPerWakeUp = 16;

    SingleInstanceLock& lock_;
    const QByteArray name_;
    std::function<void(Request, const Reply&)> onRequest_;

    int fd_ = -1;
    QByteArray folder_;  // resolved: no link on the way
    QByteArray door_;
    std::optional<FileId> doorId_;
    std::unique_ptr<QSocketNotifier> notifier_;
    bool acceptPaused_ = false;
    int held_ = 0;

    int watchFd_ = -1;
    int doorWatch_ = -1;
    int folderWatch_ = -1;
    int lockWatch_ = -1;
    int stateWatch_ = -1;
    std::optional<FileId> watchedLock_;
    std::optional<FileId> watchedState_;
    bool recordOut_ = false;
    QByteArray watchedFolder_;
    std::unique_ptr<QSocketNotifier> watchNotifier_;
    bool continuing_ = false;

    std::set<Note> noted_;
    bool outage_ = false;
    TimeService::TimerId retry_ = 0;

    // The open connections; they go first when the server goes.
    struct Connections {
        QObject owner;
        void reset() {
            const QObjectList open = owner.children();
            qDeleteAll(open);
        }
    } connections_;
};

SingleInstanceLock::SingleInstanceLock(QString path) : path_(std::move(path)) {}

SingleInstanceLock::~SingleInstanceLock() {
    server_.reset();
    release();  // closing releases the lock
}

QString SingleInstanceLock::defaultLockPath() {
    return Paths::logDir() + QStringLiteral("/tandril.lock");
}

QString SingleInstanceLock::doorName(const QString& lockPath) {
    const QByteArray digest = QCryptographicHash::hash(
        QFile::encodeName(QFileInfo(lockPath).absoluteFilePath()), QCryptographicHash::Sha256);
    return QStringLiteral("tandril-") + QString::fromLatin1(digest.left(6).toHex()) +
           QStringLiteral(".sock");
}

QByteArray SingleInstanceLock::requestLine(Request request) {
    for (const RequestLine& known : kRequestLines) {
        if (known.request == request) return known.line;
    }
    return {};
}

QByteArray SingleInstanceLock::answerLine(const CommandAnswer& answer) {
    QByteArray line = answer.done ? "done" : "ignored";
    if (!answer.text.isEmpty()) {
        // One line, whatever the text holds.
        QString text = answer.text;
        for (QChar& c : text) {
            if (c == u'\n' || c == u'\r') c = u' ';
        }
        line += ": " + text.toUtf8().left(kMaxAnswer - 16);
    }
    return line + '\n';
}

QString SingleInstanceLock::doorPath() const {
    return server_ ? server_->door() : QString();
}

bool SingleInstanceLock::openLockFiles(bool create, int* folder, int* file) {
    *folder = -1;
    *file = -1;
    failure_.clear();
    folderCheck_.reset();
    const QString folderPath = QFileInfo(path_).absolutePath();
    const QString cannot =
        QStringLiteral("Cannot open the instance lock ") + path_ + QStringLiteral(": ");
    // The folder may be reached through a link (a state folder kept
    // elsewhere); what it is decides, and the way to it.
    Paths::FolderCheck check;
    if (create) {
        *folder = Paths::openOwnFolder(folderPath, &check);
    } else {
        check = Paths::checkFolder(folderPath, ::geteuid());
        if (check.state == Paths::FolderState::Missing) return false;  // nobody runs
        if (check.state == Paths::FolderState::Private ||
            check.state == Paths::FolderState::Tightened) {
            *folder = ::open(QFile::encodeName(folderPath).constData(),
                             O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
        }
    }
    if (*folder < 0) {
        switch (check.state) {
            case Paths::FolderState::Private:
            case Paths::FolderState::Tightened:
                failure_ = cannot + folderPath + QStringLiteral(": ") + errorText(errno);
                break;
            case Paths::FolderState::Missing:
                failure_ = cannot + folderPath + QStringLiteral(" cannot be made");
                break;
            case Paths::FolderState::StillOpen:
                failure_ = cannot + folderPath +
                           QStringLiteral(" is open to others and cannot be made private");
                break;
            default:
                failure_ = cannot + folderRefusal(folderPath, check, kStateKept).message.chopped(1);
                folderCheck_ = check;
                break;
        }
        return false;
    }
    bool missing = false;
    QString reason;
    *file =
        openOwnFile(QFile::encodeName(path_), O_RDWR | (create ? O_CREAT : 0), &missing, &reason);
    if (*file < 0 && !(missing && !create)) {
        failure_ = cannot + reason;
        ::close(*folder);
        *folder = -1;
        return false;
    }
    return true;
}

SingleInstanceLock::Take SingleInstanceLock::lockBoth(int* folder, int file) {
    // The folder first: a launch that finds it held goes no further, so a
    // lock file put in place of the held one is never contended for.
    if (*folder >= 0 && ::flock(*folder, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) return Take::HeldElsewhere;
        // A file system that cannot lock a folder (a network home): the
        // file's lock decides alone, for every launch alike.
        ::close(std::exchange(*folder, -1));
    }
    if (::flock(file, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        if (error == EWOULDBLOCK) return Take::HeldElsewhere;
        failure_ = QStringLiteral("Cannot lock the instance lock ") + path_ + QStringLiteral(": ") +
                   errorText(error);
        return Take::Refused;
    }
    return Take::Taken;
}

SingleInstanceLock::Take SingleInstanceLock::acquire() {
    if (fd_ >= 0) return Take::Taken;
    liveDoor_.clear();
    int folder = -1;
    int file = -1;
    if (!openLockFiles(true, &folder, &file)) return Take::Refused;
    const Take taken = lockBoth(&folder, file);
    if (taken == Take::Taken) {
        // Free, and yet a copy listens: one whose state folder was removed or
        // replaced under it. It takes its lock back at once; until then this
        // launch hands over to it as to any holder.
        liveDoor_ = liveDoor();
    }
    if (taken != Take::Taken || !liveDoor_.isEmpty()) {
        if (folder >= 0) ::close(folder);
        ::close(file);
        return taken == Take::Refused ? Take::Refused : Take::HeldElsewhere;
    }
    // Where a copy that has ended had its door is no longer true.
    if (::ftruncate(file, 0) != 0) {
        // Nothing depends on it: a launch finds no door there and waits.
    }
    fd_ = file;
    folderFd_ = folder;
    return Take::Taken;
}

QString SingleInstanceLock::liveDoor() const {
    QString problem;
    const QString runtime = Paths::runtimeDir(&problem);
    QStringList doors{recordedDoor()};
    if (!runtime.isEmpty()) doors << runtime + QLatin1Char('/') + doorName(path_);
    for (const QString& door : doors) {
        const int fd = connectTo(QFile::encodeName(door));
        if (fd < 0) continue;
        const bool ours = peerAccount(fd) == ::geteuid();
        ::close(fd);
        if (ours) return door;
    }
    return {};
}

QString SingleInstanceLock::doorToKnock() const {
    return liveDoor_.isEmpty() ? recordedDoor() : liveDoor_;
}

DataFolderRefusal SingleInstanceLock::refusal() const {
    const QString folder = QFileInfo(path_).absolutePath();
    if (folderCheck_) return folderRefusal(folder, *folderCheck_, kStateKept);
    return {failure_ + QLatin1Char('.'),
            QStringLiteral("Tandril keeps this file in a private folder of your own to make sure "
                           "that only one copy of it runs, and does not start without it. Move "
                           "away what is at that name if it is not a file of yours, and make "
                           "sure that ") +
                folder +
                QStringLiteral(" is a folder of your own that only your account can open and "
                               "change; then start Tandril again.")};
}

SingleInstanceLock::Holder SingleInstanceLock::holder() {
    liveDoor_.clear();
    int folder = -1;
    int file = -1;
    if (!openLockFiles(false, &folder, &file)) {
        if (!failure_.isEmpty()) return Holder::Unknown;
    } else {
        // A shared lock is had only while nobody holds the lock itself;
        // closing gives it up at once.
        bool held = false;
        int error = 0;
        for (const int fd : {folder, file}) {
            if (fd < 0 || held || error != 0) continue;
            if (::flock(fd, LOCK_SH | LOCK_NB) == 0) continue;
            if (errno == EWOULDBLOCK) {
                held = true;
            } else if (fd == file) {
                error = errno;
            }
        }
        if (folder >= 0) ::close(folder);
        if (file >= 0) ::close(file);
        if (held) return Holder::Somebody;
        if (error != 0) {
            failure_ = QStringLiteral("Cannot lock the instance lock ") + path_ +
                       QStringLiteral(": ") + errorText(error);
            return Holder::Unknown;
        }
    }
    liveDoor_ = liveDoor();
    return liveDoor_.isEmpty() ? Holder::Nobody : Holder::Somebody;
}

QString SingleInstanceLock::recordedDoor() const {
    bool missing = false;
    QString reason;
    const int fd = openOwnFile(QFile::encodeName(path_), O_RDONLY, &missing, &reason);
    if (fd < 0) return {};
    char buffer[kMaxRecord];
    const ssize_t size = ::pread(fd, buffer, sizeof(buffer), 0);
    ::close(fd);
    if (size <= 0) return {};
    // Only a whole line counts: the holder may be writing it right now. And
    // only a door of this lock's name: a line changed to lead elsewhere
    // leads nowhere.
    const QByteArray record(buffer, size);
    const qsizetype end = record.indexOf('\n');
    if (end <= 0 || !record.startsWith('/')) return {};
    const QString door = QFile::decodeName(record.left(end));
    if (QFileInfo(door).fileName() != doorName(path_)) return {};
    return door;
}

bool SingleInstanceLock::recordDoor(const QString& door) {
    if (fd_ < 0) return false;
    const QByteArray line = door.isEmpty() ? QByteArray() : QFile::encodeName(door) + '\n';
    // Emptied first, so that no mix of an old line and part of a new one is
    // ever there: a launch reading meanwhile finds no whole line and looks
    // again a moment later.
    if (::ftruncate(fd_, 0) != 0) {
        failure_ = errorText(errno);
        return false;
    }
    for (qsizetype written = 0; written < line.size();) {
        const ssize_t n =
            ::pwrite(fd_, line.constData() + written, size_t(line.size() - written), written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            failure_ = errorText(n < 0 ? errno : ENOSPC);
            // No part of a line stays: a launch finds none and waits for the
            // door instead.
            if (::ftruncate(fd_, 0) != 0) {
                // Cutting a file to nothing needs no room.
            }
            return false;
        }
        written += n;
    }
    return true;
}

SingleInstanceLock::Keep SingleInstanceLock::holdInPlace() {
    const QByteArray folderPath = QFile::encodeName(QFileInfo(path_).absolutePath());
    const bool folderInPlace = folderFd_ < 0 || pathId(folderPath, true) == openId(folderFd_);
    if (folderInPlace && pathId(QFile::encodeName(path_)) == openId(fd_)) return Keep::InPlace;
    int folder = -1;
    int file = -1;
    if (!openLockFiles(true, &folder, &file)) return Keep::Failed;
    // What is still in place stays held as it is.
    if (folder >= 0 && openId(folder) == openId(folderFd_)) {
        ::close(std::exchange(folder, folderFd_));
    } else if (folder >= 0 && ::flock(folder, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) {
            ::close(folder);
            ::close(file);
            return Keep::Busy;
        }
        ::close(std::exchange(folder, -1));
    }
    if (openId(file) == openId(fd_)) {
        ::close(std::exchange(file, fd_));
    } else if (::flock(file, LOCK_EX | LOCK_NB) != 0) {
        if (folder >= 0 && folder != folderFd_) ::close(folder);
        ::close(file);
        return Keep::Busy;
    }
    if (folderFd_ >= 0 && folderFd_ != folder) ::close(folderFd_);
    if (fd_ != file) ::close(fd_);
    folderFd_ = folder;
    fd_ = file;
    return Keep::Retaken;
}

void SingleInstanceLock::release() {
    if (fd_ >= 0) ::close(fd_);
    if (folderFd_ >= 0) ::close(folderFd_);
    fd_ = -1;
    folderFd_ = -1;
}

bool SingleInstanceLock::listen(std::function<void(Request, const Reply&)> onRequest) {
    if (server_) return server_->isListening();
    if (fd_ < 0) return false;
    server_ = std::make_unique<Server>(*this, std::move(onRequest));
    return server_->start();
}

bool SingleInstanceLock::isListening() const {
    return server_ && server_->isListening();
}

SingleInstanceLock::Attempt SingleInstanceLock::deliver(Request request, milliseconds limit) {
    const QString door = doorToKnock();
    // Missing, nobody listening there, or a full queue: the door is not
    // there for this launch yet.
    const int fd = connectTo(QFile::encodeName(door));
    if (fd < 0) return Attempt::NotThere;
    // Only a copy of this account hears the request: whoever else listens at
    // the door (a folder a cleaner removed, made again by another account; a
    // line that leads elsewhere) is told nothing.
    const std::optional<uid_t> peer = peerAccount(fd);
    if (peer != ::geteuid()) {
        ::close(fd);
        failure_ = (peer ? QStringLiteral("Another account (") + accountName(*peer) +
                               QStringLiteral(") listens at ")
                         : QStringLiteral("Something that does not say whose it is listens at ")) +
                   door +
                   QStringLiteral(
                       ", where the running copy of Tandril is to be found; nothing "
                       "was sent to it");
        return Attempt::Stranger;
    }
    const QByteArray line = requestLine(request);
    if (::send(fd, line.constData(), size_t(line.size()), MSG_NOSIGNAL) != line.size()) {
        ::close(fd);
        return Attempt::NotThere;
    }
    // The holder may be busy; an answer, or the holder hanging up, ends the
    // wait.
    QByteArray answer;
    bool hungUp = false;
    const auto answered = [&] {
        char buffer[256];
        for (;;) {
            const ssize_t n = ::recv(fd, buffer, sizeof(buffer), MSG_DONTWAIT);
            if (n > 0) {
                answer.append(buffer, n);
                if (answer.size() > kMaxAnswer) return true;
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            hungUp = n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
            return hungUp || answer.contains('\n');
        }
    };
    bool gaveUp = false;
    if (!waitUntil(answered, limit)) {
        // Out of patience: the holder is told so. A request it has not taken
        // yet it drops; one it has just taken it answers at once, so the
        // launch waits a moment longer to say what was done.
        ::shutdown(fd, SHUT_WR);
        gaveUp = true;
        waitUntil(answered, kAnswerGrace);
    }
    ::close(fd);
    if (const auto said = parseAnswer(answer); said && answer.count('\n') == 1) {
        answer_ = *said;
        return Attempt::Answered;
    }
    // Hung up on without an answer: the request was never taken (the queue
    // of a door being made anew, a crowd of connections), so asking again
    // cannot do it twice. Once the launch has given up, nothing more is
    // asked: the holder dropped the request, or is stopped and will.
    return hungUp && answer.isEmpty() && !gaveUp ? Attempt::NotThere : Attempt::Silent;
}

SingleInstanceLock::HandOver SingleInstanceLock::handOver(
    Request request, milliseconds patience, const std::function<bool()>& holderStays) {
    QElapsedTimer clock;
    clock.start();
    const auto left = [&] { return patience - milliseconds(clock.elapsed()); };
    bool strangerThere = false;
    for (;;) {
        if (!holderStays()) return HandOver::HolderGone;
        switch (deliver(request, std::max(left(), milliseconds(1)))) {
            case Attempt::Answered:
                return HandOver::Answered;
            case Attempt::Silent:
                return HandOver::Unanswered;
            case Attempt::Stranger:
                strangerThere = true;
                break;
            case Attempt::NotThere:
                strangerThere = false;
                break;
        }
        if (left() <= milliseconds::zero()) {
            return strangerThere ? HandOver::Stranger : HandOver::Unanswered;
        }
        // The holder is starting, stopped or making its door again; or it has
        // just ended. All of these settle within moments.
        waitUntil([] { return false; }, std::min(kLaunchRetryPause, left()));
    }
}

SingleInstanceLock::Launch SingleInstanceLock::acquireOrHandOver(Request request,
                                                                 milliseconds patience) {
    Take taken = Take::HeldElsewhere;
    switch (handOver(request, patience, [&] {
        taken = acquire();
        return taken == Take::HeldElsewhere;
    })) {
        case HandOver::Answered:
            return Launch::HandedOver;
        case HandOver::Unanswered:
            return Launch::Unanswered;
        case HandOver::Stranger:
            return Launch::Stranger;
        case HandOver::HolderGone:
            break;
    }
    return taken == Take::Taken ? Launch::Run : Launch::Refused;
}

SingleInstanceLock::Delivery SingleInstanceLock::send(Request request, milliseconds patience) {
    Holder found = Holder::Somebody;
    switch (handOver(request, patience, [&] {
        found = holder();
        return found == Holder::Somebody;
    })) {
        case HandOver::Answered:
            return Delivery::Delivered;
        case HandOver::Unanswered:
            return Delivery::Unanswered;
        case HandOver::Stranger:
            return Delivery::Stranger;
        case HandOver::HolderGone:
            break;
    }
    return found == Holder::Nobody ? Delivery::NotRunning : Delivery::Refused;
}

}  // namespace pralo
