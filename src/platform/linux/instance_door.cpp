#include "platform/linux/instance_door.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <set>
#include <utility>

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

namespace instance {

std::optional<FileId> pathId(const QByteArray& path, bool followLink) {
    struct stat status {};
    const int found =
        followLink ? ::stat(path.constData(), &status) : ::lstat(path.constData(), &status);
    // A file being removed can still be found at its path for a moment after
    // its removal was announced; its link count already says that it is gone.
    if (found != 0 || status.st_nlink == 0) return std::nullopt;
    return FileId{status.st_dev, status.st_ino};
}

std::optional<FileId> openId(int fd) {
    struct stat status {};
    if (fd < 0 || ::fstat(fd, &status) != 0) return std::nullopt;
    return FileId{status.st_dev, status.st_ino};
}

std::optional<uid_t> peerAccount(int fd) {
    ucred peer{};
    socklen_t size = sizeof(peer);
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || size != sizeof(peer)) {
        return std::nullopt;
    }
    return peer.uid;
}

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

QString errorText(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

}  // namespace instance

using namespace instance;

namespace {

// Cleaners of the runtime and temporary folders leave files with the sticky
// bit alone, as the XDG base directory rules ask of files that must stay.
constexpr mode_t kDoorMode = S_ISVTX | S_IRUSR | S_IWUSR;
// A request is a few short lines; anything longer is not one of ours.
constexpr qint64 kMaxRequest = SingleInstanceLock::kMaxRequest;
// What becomes of the door: its removal drops its link count (an attribute
// change), a move or a replacement of it is seen the same way. Of its folder
// only what happens to the folder itself: the folder's other files never
// wake the program.
constexpr uint32_t kDoorEvents = IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_DONT_FOLLOW;
constexpr uint32_t kFolderEvents = IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW;
// The lock file the same way (its mode included), and a change of its line
// (made by this copy, or by someone pointing launches elsewhere). Launches
// only read it. Its folder as the door's, reached through a link where the
// state folder is one; and, while something else stands in the lock's
// place, what comes and goes in it.
constexpr uint32_t kLockEvents = kDoorEvents | IN_MODIFY;
constexpr uint32_t kStateFolderEvents = IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
constexpr uint32_t kStateEntryEvents =
    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB;

// Trouble whose line says that it is tried again.
const QString kTryingAgain =
    QStringLiteral("; trying again every %1 s").arg(SingleInstanceLock::kRetryPause.count() / 1000);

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

// Whether a launch gave up waiting on this connection (it said so by closing
// its end for writing).
bool launchGaveUp(QLocalSocket* socket) {
    pollfd peer{int(socket->socketDescriptor()), POLLRDHUP, 0};
    return ::poll(&peer, 1, 0) > 0 && (peer.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

void closeNow(QLocalSocket* socket) {
    socket->abort();
    socket->deleteLater();
}

}  // namespace

InstanceDoor::InstanceDoor(SingleInstanceLock& lock, SingleInstanceLock::OnRequest onRequest,
                           std::function<void()> onStoodDown)
    : lock_(lock),
      name_(QFile::encodeName(SingleInstanceLock::doorName(lock.path_))),
      onRequest_(std::move(onRequest)),
      onStoodDown_(std::move(onStoodDown)) {}

InstanceDoor::~InstanceDoor() {
    cancelRetry();
    qDeleteAll(connections_.children());  // before the count they keep
    if (doorIsOurs()) ::unlink(door_.constData());
    stopListening();
    watchNotifier_.reset();
    if (watchFd_ >= 0) ::close(watchFd_);
    if (!stoodDown_) lock_.recordDoor(QString());
}

bool InstanceDoor::start() {
    repair();
    return isListening();
}

QString InstanceDoor::door() const {
    return isListening() ? QFile::decodeName(door_) : QString();
}

void InstanceDoor::note(Note kind, const QString& line) {
    const std::chrono::nanoseconds now = TimeService::shared().monotonic();
    const auto found = noted_.find(kind);
    if (found != noted_.end() && (ongoing_.contains(kind) || now - found->second < kRelogAfter)) {
        return;
    }
    noted_[kind] = now;
    log(line);
}

void InstanceDoor::outage(Note kind, const QString& line) {
    timed_ = true;
    troubles_.insert(kind);
    note(kind, line + kTryingAgain);
}

void InstanceDoor::awaitChange(Note kind, const QString& line) {
    troubles_.insert(kind);
    note(kind, line);
}

// Puts back whatever is missing. Runs when a watch sees the door, the lock
// or their folders change and, only while trouble that no event ends lasts,
// after every kRetryPause.
void InstanceDoor::repair() {
    if (stoodDown_) return;
    // Trouble that lasts from one repair to the next is the same trouble.
    ongoing_ = std::exchange(troubles_, {});
    const std::set<Note>& had = ongoing_;
    timed_ = false;
    const Held held = keepLock();
    if (held == Held::Elsewhere) {
        standDown();
        return;
    }
    // Until it is clear whose the lock is, the door stays as it is: none is
    // made where the other copy may be making its own.
    const bool doorKept = held != Held::Contended && keepDoor();
    if (doorKept && acceptPaused_) {
        acceptPaused_ = false;
        notifier_->setEnabled(true);
        acceptPending();
    }
    if (held == Held::Yes) keepRecord();
    if (!had.empty() && troubles_.empty() && isListening()) {
        if (had.contains(Note::CannotRecord)) {
            note(Note::RecordedAgain,
                 QStringLiteral("[Pralo] The instance lock says again where later launches find "
                                "this copy"));
        }
        for (const Note kind :
             {Note::NoFolder, Note::CannotListen, Note::CannotAccept, Note::CannotWatch}) {
            if (!had.contains(kind)) continue;
            note(Note::ListeningAgain,
                 QStringLiteral("[Pralo] Listening for later launches again"));
            break;
        }
    }
    if (timed_) {
        scheduleRetry();
    } else {
        cancelRetry();
    }
}

// Holds the lock at its place: a lock file or state folder that was removed
// or replaced (a sync or restore tool) is taken again where launches look
// for it, and watched.
InstanceDoor::Held InstanceDoor::keepLock() {
    const QString lock = lock_.path_;
    const SingleInstanceLock::Keep kept = lock_.holdInPlace();
    if (kept != SingleInstanceLock::Keep::Busy) contendedSince_.reset();
    lockBlocked_ = false;
    switch (kept) {
        case SingleInstanceLock::Keep::InPlace:
            break;
        case SingleInstanceLock::Keep::Retaken:
            note(Note::LockPutBack,
                 QStringLiteral("[Pralo] The instance lock %1 was removed or replaced; this copy "
                                "holds it at its place again")
                     .arg(lock));
            break;
        case SingleInstanceLock::Keep::Busy: {
            // Another copy, once its door answers or it keeps the lock: a
            // launch that only looks at the lock holds it for a moment.
            const std::chrono::nanoseconds now = TimeService::shared().monotonic();
            if (!contendedSince_) contendedSince_ = now;
            if (!lock_.liveDoor(doorIsOurs() ? door() : QString()).isEmpty() ||
                now - *contendedSince_ >= SingleInstanceLock::kRetryPause) {
                return Held::Elsewhere;
            }
            outage(Note::LockTakenMeanwhile,
                   QStringLiteral("[Pralo] ERROR: The instance lock %1 was replaced and another "
                                  "process holds the new one")
                       .arg(lock));
            return Held::Contended;
        }
        case SingleInstanceLock::Keep::Failed: {
            const QString line = QStringLiteral(
                                     "[Pralo] ERROR: The instance lock was removed or replaced "
                                     "and cannot be held at its place again: ") +
                                 lock_.failure_;
            if (lock_.folderInPlace()) {
                // What stands there now (a link, a pipe, a file this copy
                // cannot open) goes or changes in the state folder: that is
                // watched, and launches find this copy at its door meanwhile.
                lockBlocked_ = true;
                awaitChange(Note::CannotLock, line);
                watchLock();
            } else {
                outage(Note::CannotLock, line);
            }
            return Held::Unheld;
        }
    }
    keepMode();
    watchLock();
    return Held::Yes;
}

// The lock file stays the user's alone, readable and writable, so that
// launches can read where the door is.
void InstanceDoor::keepMode() {
    int error = 0;
    switch (lock_.keepMode(&error)) {
        case SingleInstanceLock::Mode::Private:
            break;
        case SingleInstanceLock::Mode::MadePrivate:
            note(Note::LockModeRestored,
                 QStringLiteral("[Pralo] The instance lock %1 had its permissions changed; this "
                                "copy made it readable and writable by you alone again")
                     .arg(lock_.path_));
            break;
        case SingleInstanceLock::Mode::Stuck:
            // A change of its mode or its replacement wakes the watch.
            awaitChange(Note::LockModeStuck,
                        QStringLiteral("[Pralo] ERROR: The instance lock %1 had its permissions "
                                       "changed and cannot be made private again: %2")
                            .arg(lock_.path_, errorText(error)));
            break;
    }
}

// The lock file says where the door is, once there is room to say it.
void InstanceDoor::keepRecord() {
    recordOut_ = false;
    if (!isListening()) return;
    const QString door = QFile::decodeName(door_);
    if (lock_.recordedDoor() == door) return;
    if (lock_.recordDoor(door)) return;
    recordOut_ = true;
    outage(Note::CannotRecord,
           QStringLiteral(
               "[Pralo] ERROR: Cannot write where later launches find this copy into %1: %2")
               .arg(lock_.path_, lock_.failure_));
}

// True once the door is in place and watched.
bool InstanceDoor::keepDoor() {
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
bool InstanceDoor::rebuild() {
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
        char* resolved =
            chosen.isEmpty() ? nullptr : ::realpath(QFile::encodeName(chosen).constData(), nullptr);
        folder = resolved ? QByteArray(resolved) : QByteArray();
        std::free(resolved);
        if (folder.isEmpty()) {
            outage(Note::NoFolder,
                   QStringLiteral("[Pralo] ERROR: Cannot listen for later launches: no private "
                                  "runtime folder"));
            return false;
        }
    }
    if (!listenAt(folder)) return false;
    if (hadDoor && folder != folder_) {
        note(Note::DoorMoved,
             QStringLiteral("[Pralo] The runtime folder %1 can no longer be used; later launches "
                            "now find this copy at %2")
                 .arg(QFile::decodeName(folder_), QFile::decodeName(door_)));
    } else if (hadDoor) {
        note(Note::DoorRemoved,
             QStringLiteral(
                 "[Pralo] The socket for later launches was removed; it is back in place"));
    }
    folder_ = folder;
    return true;
}

bool InstanceDoor::listenAt(const QByteArray& folder) {
    const QByteArray path = folder + '/' + name_;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= qsizetype(sizeof(address.sun_path))) {
        return failed(QStringLiteral("the socket path is too long: ") + QFile::decodeName(path));
    }
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    struct stat status {};
    if (::lstat(path.constData(), &status) == 0) {
        // A folder there is nobody's door and stays; so does a socket that
        // some process listens on (or that this copy may not try), whoever
        // made it. Only what nobody listens on (left by a copy that has
        // ended, or not a socket at all) makes way.
        if (S_ISDIR(status.st_mode)) {
            return failed(QStringLiteral("a folder is in the way at ") + QFile::decodeName(path));
        }
        if (S_ISSOCK(status.st_mode)) {
            const int probe = connectTo(path);
            const int error = probe >= 0 ? 0 : errno;
            if (probe >= 0) ::close(probe);
            // Taken, or queued (a full queue): somebody listens. Refused: a
            // socket left behind; gone meanwhile: nothing there.
            if (probe >= 0 || error == EAGAIN) {
                return failed(QStringLiteral("another process listens at ") +
                              QFile::decodeName(path));
            }
            if (error == EACCES || error == EPERM) {
                return failed(QStringLiteral("a socket this copy may not try is in the way at ") +
                              QFile::decodeName(path));
            }
        }
        // Only what was looked at goes, not what took its place meanwhile.
        if (pathId(path) == FileId{status.st_dev, status.st_ino}) ::unlink(path.constData());
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return failed(errorText(errno));
    // The socket file takes these bits, so only this user can connect.
    ::fchmod(fd, kDoorMode);
    // Binding never replaces a file: one made meanwhile stays, and the door
    // is tried again later.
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

bool InstanceDoor::failed(const QString& reason) {
    outage(Note::CannotListen,
           QStringLiteral("[Pralo] ERROR: Cannot listen for later launches: ") + reason);
    return false;
}

void InstanceDoor::stopListening() {
    notifier_.reset();
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    acceptPaused_ = false;
}

bool InstanceDoor::doorIsOurs() const {
    return isListening() && doorId_ && pathId(door_) == doorId_;
}

// Another copy holds the lock: this one gives way to it entirely.
void InstanceDoor::standDown() {
    stoodDown_ = true;
    log(QStringLiteral("[Pralo] Another copy of Tandril holds the instance lock %1 now; this copy "
                       "stops listening for later launches, saves what it holds and quits")
            .arg(lock_.path_));
    cancelRetry();
    // Its own socket only: whatever is at the door's path now is the other
    // copy's.
    if (doorIsOurs()) ::unlink(door_.constData());
    stopListening();
    watchNotifier_.reset();
    if (watchFd_ >= 0) ::close(std::exchange(watchFd_, -1));
    doorWatch_ = folderWatch_ = lockWatch_ = stateWatch_ = -1;
    if (onStoodDown_) onStoodDown_();
}

// Watches the door and its folder; false (logged) when a watch cannot be
// had.
bool InstanceDoor::watch() {
    if (!ensureWatchFd()) return false;
    // The old watches go first: a new one on the same file would share their
    // number.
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

// Watches the lock file and its folder, as held now (and the folder's
// entries while the lock's place is blocked).
bool InstanceDoor::watchLock() {
    if (!ensureWatchFd()) return false;
    const std::optional<FileId> file = openId(lock_.fd_);
    const std::optional<FileId> folder = openId(lock_.folderFd_);
    const bool lockWatched = lockBlocked_ || (lockWatch_ >= 0 && file == watchedLock_);
    if (lockWatched && stateWatch_ >= 0 && folder == watchedState_ &&
        watchingEntries_ == lockBlocked_) {
        return true;
    }
    if (lockWatch_ >= 0) ::inotify_rm_watch(watchFd_, std::exchange(lockWatch_, -1));
    if (stateWatch_ >= 0) ::inotify_rm_watch(watchFd_, std::exchange(stateWatch_, -1));
    const QByteArray path = QFile::encodeName(lock_.path_);
    const QByteArray folderPath = QFile::encodeName(QFileInfo(lock_.path_).absolutePath());
    stateWatch_ = ::inotify_add_watch(watchFd_, folderPath.constData(),
                                      kStateFolderEvents | (lockBlocked_ ? kStateEntryEvents : 0));
    if (stateWatch_ < 0 && errno != ENOENT && errno != ENOTDIR) return cannotWatch(errno);
    watchingEntries_ = lockBlocked_ && stateWatch_ >= 0;
    // The file held: the one at the path only while it is that one.
    if (!lockBlocked_) {
        lockWatch_ = ::inotify_add_watch(watchFd_, path.constData(), kLockEvents);
        if (lockWatch_ < 0 && errno != ENOENT) return cannotWatch(errno);
    }
    watchedLock_ = file;
    watchedState_ = folder;
    // Replaced again before the watches were on it: once more.
    if (!lockBlocked_ && (pathId(path) != file || (folder && pathId(folderPath, true) != folder))) {
        QTimer::singleShot(0, watchNotifier_.get(), [this] { repair(); });
    }
    return true;
}

bool InstanceDoor::ensureWatchFd() {
    if (watchFd_ >= 0) return true;
    watchFd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (watchFd_ < 0) return cannotWatch(errno);
    watchNotifier_ = std::make_unique<QSocketNotifier>(watchFd_, QSocketNotifier::Read);
    QObject::connect(watchNotifier_.get(), &QSocketNotifier::activated, watchNotifier_.get(),
                     [this] { readWatch(); });
    return true;
}

bool InstanceDoor::cannotWatch(int error) {
    outage(Note::CannotWatch,
           QStringLiteral("[Pralo] ERROR: Cannot watch the socket for later launches: ") +
               errorText(error));
    return false;
}

void InstanceDoor::readWatch() {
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
            // While the line cannot be written, a try changes the file too:
            // the retries wait for their pause instead of following each
            // other.
            if (ours && recordOut_ && event->wd == lockWatch_ && event->mask == IN_MODIFY) {
                ours = false;
            }
            if (ours) concernsUs = true;
        }
    }
    if (concernsUs) repair();
}

void InstanceDoor::acceptPending() {
    if (!isListening() || acceptPaused_) return;
    // Bounded, so a flood of connections cannot keep the event loop here.
    for (int round = 0; round < kAcceptsPerWakeUp; ++round) {
        const int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd >= 0) {
            // Only a launch of this account is heard (the door's mode keeps
            // others out already, save the superuser).
            if (held_ >= SingleInstanceLock::kMaxConnections || peerAccount(fd) != ::geteuid()) {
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

void InstanceDoor::take(int fd) {
    auto* socket = new QLocalSocket(&connections_);
    if (!socket->setSocketDescriptor(fd)) {
        delete socket;
        ::close(fd);
        return;
    }
    ++held_;
    const QPointer<QLocalSocket> guarded(socket);
    const TimeService::TimerId deadline =
        TimeService::shared().singleShot(SingleInstanceLock::kRequestTime, [guarded] {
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
        // A launch writes its request at once: it is here whole once what
        // came ends a line.
        const QByteArray lines = socket->peek(kMaxRequest + 1);
        if (lines.size() > kMaxRequest) {
            closeNow(socket);
            return;
        }
        if (!lines.endsWith('\n')) return;
        socket->skip(lines.size());
        std::optional<SingleInstanceLock::Knock> request = SingleInstanceLock::requestOf(lines);
        // A launch that stopped waiting has said that nothing was done (this
        // copy was stopped, or busy): its request is dropped. So is every
        // request once this copy has stood down.
        if (request && (stoodDown_ || launchGaveUp(socket))) request.reset();
        if (request) {
            auto replied = std::make_shared<bool>(false);
            const QPointer<QLocalSocket> asker(socket);
            const Reply reply = [asker, replied](const CommandAnswer& answer) {
                if (*replied || !asker) return;
                *replied = true;
                asker->write(SingleInstanceLock::answerLine(answer));
                asker->flush();
            };
            if (onRequest_) onRequest_(request->request, request->token, reply);
            reply(CommandAnswer{});
        }
        socket->disconnectFromServer();
    };
    QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    QObject::connect(socket, &QLocalSocket::readyRead, socket, answer);
    // A request that came in with the connection is answered as well.
    if (socket->bytesAvailable() > 0) QTimer::singleShot(0, socket, answer);
}

void InstanceDoor::scheduleRetry() {
    if (retry_ != 0) return;
    retry_ = TimeService::shared().singleShot(SingleInstanceLock::kRetryPause, [this] {
        retry_ = 0;
        repair();
    });
}

void InstanceDoor::cancelRetry() {
    if (retry_ != 0) TimeService::shared().cancel(std::exchange(retry_, 0));
}

}  // namespace pralo
