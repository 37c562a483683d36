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
std::optional<FileId> pathId(const QByteArray& path) {
    struct stat status {};
    if (::lstat(path.constData(), &status) != 0 || status.st_nlink == 0) return std::nullopt;
    return FileId{status.st_dev, status.st_ino};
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
    Server(SingleInstanceLock& lock, std::function<void(Request)> onRequest)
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
        if (keepDoor() && acceptPaused_) {
            acceptPaused_ = false;
            notifier_->setEnabled(true);
            acceptPending();
        }
        if (wasOut && !outage_ && isListening()) {
            note(Note::ListeningAgain,
                 QStringLiteral("[Pralo] Listening for later launches again"));
        }
        if (outage_) {
            scheduleRetry();
        } else {
            cancelRetry();
        }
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
        lock_.recordDoor(QFile::decodeName(door_));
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
        if (watchFd_ < 0) {
            watchFd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
            if (watchFd_ < 0) return cannotWatch(errno);
            watchNotifier_ = std::make_unique<QSocketNotifier>(watchFd_, QSocketNotifier::Read);
            QObject::connect(watchNotifier_.get(), &QSocketNotifier::activated,
                             watchNotifier_.get(), [this] { readWatch(); });
        }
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
                if (event->wd != doorWatch_ && event->wd != folderWatch_) continue;
                if (event->mask & IN_IGNORED) {
                    // The file or folder went, and its watch with it.
                    if (event->wd == doorWatch_) doorWatch_ = -1;
                    if (event->wd == folderWatch_) folderWatch_ = -1;
                }
                concernsUs = true;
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
                if (held_ >= kMaxConnections) {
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
            if (line == kShowRequest) request = Request::Show;
            if (line == kToggleDictationRequest) request = Request::ToggleDictation;
            if (line == kToggleCommandRequest) request = Request::ToggleCommand;
            // A launch that stopped waiting has said that nothing was done
            // (this copy was stopped, or busy): its request is dropped.
            if (request && launchGaveUp(socket)) request.reset();
            if (request) {
                if (onRequest_) onRequest_(*request);
                socket->write(kDoneAnswer);
                socket->flush();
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
    std::function<void(Request)> onRequest_;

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
    switch (request) {
        case Request::ToggleDictation:
            return QByteArray(kToggleDictationRequest);
        case Request::ToggleCommand:
            return QByteArray(kToggleCommandRequest);
        case Request::Show:
            break;
    }
    return QByteArray(kShowRequest);
}

QString SingleInstanceLock::doorPath() const {
    return server_ ? server_->door() : QString();
}

int SingleInstanceLock::openLockFile(bool create) {
    failure_.clear();
    const QString folder = QFileInfo(path_).absolutePath();
    const QByteArray encodedFolder = QFile::encodeName(folder);
    const QString cannot =
        QStringLiteral("Cannot open the instance lock ") + path_ + QStringLiteral(": ");
    if (create) makePrivateDir(folder);
    // The folder may be reached through a link (a state folder kept
    // elsewhere); what it is decides.
    struct stat status {};
    if (::stat(encodedFolder.constData(), &status) != 0) {
        if (!create && errno == ENOENT) return -1;  // nothing there: nobody runs
        failure_ = cannot + folder + QStringLiteral(": ") + errorText(errno);
        return -1;
    }
    if (!S_ISDIR(status.st_mode)) {
        failure_ = cannot + folder + QStringLiteral(" is not a folder");
        return -1;
    }
    if (status.st_uid != ::geteuid()) {
        failure_ = cannot + folder + QStringLiteral(" belongs to another account");
        return -1;
    }
    // Only a folder nobody else can change keeps the lock file where it is.
    if ((status.st_mode & 077) != 0 && ::chmod(encodedFolder.constData(), 0700) != 0) {
        failure_ = cannot + folder +
                   QStringLiteral(" is open to others and cannot be made private: ") +
                   errorText(errno);
        return -1;
    }
    bool missing = false;
    QString reason;
    const int fd =
        openOwnFile(QFile::encodeName(path_), O_RDWR | (create ? O_CREAT : 0), &missing, &reason);
    if (fd < 0 && !(missing && !create)) failure_ = cannot + reason;
    return fd;
}

SingleInstanceLock::Take SingleInstanceLock::acquire() {
    if (fd_ >= 0) return Take::Taken;
    const int fd = openLockFile(true);
    if (fd < 0) return Take::Refused;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(fd);
        if (error == EWOULDBLOCK) return Take::HeldElsewhere;
        failure_ = QStringLiteral("Cannot lock the instance lock ") + path_ + QStringLiteral(": ") +
                   errorText(error);
        return Take::Refused;
    }
    // Where a copy that has ended had its door is no longer true.
    if (::ftruncate(fd, 0) != 0) {
        // Nothing depends on it: a launch finds no door there and waits.
    }
    fd_ = fd;
    return Take::Taken;
}

DataFolderRefusal SingleInstanceLock::refusal() const {
    const QString folder = QFileInfo(path_).absolutePath();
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
    const int fd = openLockFile(false);
    if (fd < 0) return failure_.isEmpty() ? Holder::Nobody : Holder::Unknown;
    // A shared lock is had only while nobody holds the lock itself; closing
    // gives it up at once.
    const bool free = ::flock(fd, LOCK_SH | LOCK_NB) == 0;
    const int error = errno;
    ::close(fd);
    if (free) return Holder::Nobody;
    if (error == EWOULDBLOCK) return Holder::Somebody;
    failure_ = QStringLiteral("Cannot lock the instance lock ") + path_ + QStringLiteral(": ") +
               errorText(error);
    return Holder::Unknown;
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
    // Only a whole line counts: the holder may be writing it right now.
    const QByteArray record(buffer, size);
    const qsizetype end = record.indexOf('\n');
    if (end <= 0 || !record.startsWith('/')) return {};
    return QFile::decodeName(record.left(end));
}

void SingleInstanceLock::recordDoor(const QString& door) {
    if (fd_ < 0) return;
    const QByteArray line = door.isEmpty() ? QByteArray() : QFile::encodeName(door) + '\n';
    // Written over the old line in one go and then cut to length: a launch
    // reading meanwhile takes the first line, which is whole either way.
    if (!line.isEmpty() && ::pwrite(fd_, line.constData(), size_t(line.size()), 0) != line.size()) {
        return;
    }
    if (::ftruncate(fd_, line.size()) != 0) {
        // The line is in place; what follows it is never read.
    }
}

void SingleInstanceLock::release() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

bool SingleInstanceLock::listen(std::function<void(Request)> onRequest) {
    if (server_) return server_->isListening();
    if (fd_ < 0) return false;
    server_ = std::make_unique<Server>(*this, std::move(onRequest));
    return server_->start();
}

bool SingleInstanceLock::isListening() const {
    return server_ && server_->isListening();
}

SingleInstanceLock::Attempt SingleInstanceLock::deliver(Request request, milliseconds limit) const {
    const QByteArray door = QFile::encodeName(recordedDoor());
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (door.isEmpty() || door.size() >= qsizetype(sizeof(address.sun_path))) {
        return Attempt::NotThere;
    }
    std::memcpy(address.sun_path, door.constData(), size_t(door.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return Attempt::NotThere;
    // Missing, nobody listening there, or a full queue: the door is not
    // there for this launch yet.
    const QByteArray line = requestLine(request);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
        ::send(fd, line.constData(), size_t(line.size()), MSG_NOSIGNAL) != line.size()) {
        ::close(fd);
        return Attempt::NotThere;
    }
    // The holder may be busy; an answer, or the holder hanging up, ends the
    // wait.
    QByteArray answer;
    bool hungUp = false;
    waitUntil(
        [&] {
            char buffer[64];
            for (;;) {
                const ssize_t n = ::recv(fd, buffer, sizeof(buffer), MSG_DONTWAIT);
                if (n > 0) {
                    answer.append(buffer, n);
                    if (answer.size() > kMaxRequest) return true;
                    continue;
                }
                if (n < 0 && errno == EINTR) continue;
                hungUp = n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
                return hungUp || answer.contains('\n');
            }
        },
        limit);
    ::close(fd);
    if (answer == kDoneAnswer) return Attempt::Answered;
    // Hung up on without an answer: the request was never taken (the queue
    // of a door being made anew, a crowd of connections), so asking again
    // cannot do it twice. Silence is a holder that may still act on it.
    return hungUp && answer.isEmpty() ? Attempt::NotThere : Attempt::Silent;
}

SingleInstanceLock::HandOver SingleInstanceLock::handOver(
    Request request, milliseconds patience, const std::function<bool()>& holderStays) const {
    QElapsedTimer clock;
    clock.start();
    const auto left = [&] { return patience - milliseconds(clock.elapsed()); };
    for (;;) {
        if (!holderStays()) return HandOver::HolderGone;
        switch (deliver(request, std::max(left(), milliseconds(1)))) {
            case Attempt::Answered:
                return HandOver::Answered;
            case Attempt::Silent:
                return HandOver::Unanswered;
            case Attempt::NotThere:
                break;
        }
        if (left() <= milliseconds::zero()) return HandOver::Unanswered;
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
        case HandOver::HolderGone:
            break;
    }
    return found == Holder::Nobody ? Delivery::NotRunning : Delivery::Refused;
}

}  // namespace pralo
