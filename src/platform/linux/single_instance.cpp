#include "platform/linux/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>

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
constexpr milliseconds kConnectWait{500};
constexpr milliseconds kLaunchRetryPause{100};
// Cleaners of the runtime and temporary folders leave files with the sticky
// bit alone, as the XDG base directory rules ask of files that must stay.
constexpr mode_t kRuntimeFileMode = S_ISVTX | S_IRUSR | S_IWUSR;
// What becomes of the files in the runtime folder and of the folder itself;
// creating a file by one of our names needs one of these first.
constexpr uint32_t kWatchedEvents =
    IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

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

std::optional<FileId> pathId(const QByteArray& path, bool followLink = false) {
    struct stat status {};
    const int result =
        followLink ? ::stat(path.constData(), &status) : ::lstat(path.constData(), &status);
    if (result != 0) return std::nullopt;
    return FileId{status.st_dev, status.st_ino};
}

std::optional<FileId> descriptorId(int fd) {
    struct stat status {};
    if (::fstat(fd, &status) != 0) return std::nullopt;
    return FileId{status.st_dev, status.st_ino};
}

enum class Take { Taken, HeldElsewhere, NotOurs, OpenFailed, LockFailed };

// Opens (or makes) the lock file at `path` and takes its lock; `fd` is the
// locked file, `error` the errno of a failure.
Take takeLock(const QByteArray& path, int* fd, int* error) {
    // Never follow a link, wherever the folder is.
    const int file = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (file < 0) {
        *error = errno;
        return Take::OpenFailed;
    }
    struct stat status {};
    if (::fstat(file, &status) != 0 || status.st_uid != ::geteuid()) {
        ::close(file);
        return Take::NotOurs;
    }
    if (::flock(file, LOCK_EX | LOCK_NB) != 0) {
        *error = errno;
        ::close(file);
        return *error == EWOULDBLOCK ? Take::HeldElsewhere : Take::LockFailed;
    }
    ::fchmod(file, kRuntimeFileMode);
    *fd = file;
    return Take::Taken;
}

// The runtime folder, made again when it went with our files. Only a private
// folder of this user's holds them (a link is followed, as the session's
// runtime folder may be one).
bool makeFolder(const QByteArray& folder, QString* reason) {
    struct stat status {};
    if (::stat(folder.constData(), &status) != 0) {
        if (errno != ENOENT || ::mkdir(folder.constData(), 0700) != 0 ||
            ::lstat(folder.constData(), &status) != 0) {
            *reason = errorText(errno);
            return false;
        }
    }
    if (!S_ISDIR(status.st_mode) || status.st_uid != ::geteuid() || (status.st_mode & 077) != 0) {
        *reason =
            QFile::decodeName(folder) + QStringLiteral(" is not a private folder of this user");
        return false;
    }
    return true;
}

}  // namespace

// Keeps the hand-over working for as long as this process runs: listens on
// the socket beside the lock file, and puts the lock file and the socket back
// when a watch on their folder sees either go. Its own accept loop (rather
// than QLocalServer, which gives up listening and removes its socket file
// when an accept fails) lets a connection wait in the queue while the process
// has no descriptor to spare.
class SingleInstanceLock::Server {
public:
    Server(SingleInstanceLock& lock, std::function<void()> onActivate)
        : lock_(lock),
          path_(lock.socketPath()),
          folder_(QFileInfo(lock.path_).absolutePath()),
          lockName_(QFile::encodeName(QFileInfo(lock.path_).fileName())),
          socketName_(QFile::encodeName(QFileInfo(path_).fileName())),
          onActivate_(std::move(onActivate)) {}

    ~Server() {
        cancelRetry();
        connections_.reset();  // before the count they keep
        if (socketIsOurs()) ::unlink(QFile::encodeName(path_).constData());
        stopListening();
        watchNotifier_.reset();
        if (watchFd_ >= 0) ::close(watchFd_);
    }

    // Watches the folder and listens, putting back what is missing already.
    bool start() {
        repair();
        return isListening();
    }

    bool isListening() const { return fd_ >= 0; }

private:
    // One line in the log when an outage starts and one when it ends, not
    // one per try.
    struct Outage {
        bool on = false;
    };
    static void begin(Outage& outage, const QString& line) {
        if (std::exchange(outage.on, true)) return;
        log(line + QStringLiteral("; trying again every %1 s").arg(kRetryPause.count() / 1000));
    }
    static void end(Outage& outage, const QString& line) {
        if (std::exchange(outage.on, false)) log(line);
    }

    // Puts back whatever is missing. Runs when the watch sees one of our
    // files go and, only while something is wrong, after every kRetryPause.
    void repair() {
        keepTheLock();
        keepWatching();
        keepListening();
        if (lockOutage_.on || watchOutage_.on || listenOutage_.on || !isListening()) {
            scheduleRetry();
        } else {
            cancelRetry();
        }
    }

    void keepTheLock() {
        if (lock_.holdsThePath()) return;
        QString reason;
        switch (lock_.restoreLock(&reason)) {
            case Restore::Held:
                if (lockOutage_.on) {
                    end(lockOutage_, QStringLiteral("[Pralo] Holding the instance lock again"));
                } else {
                    log(QStringLiteral(
                        "[Pralo] The instance lock file was removed; it is back in place"));
                }
                break;
            case Restore::HeldElsewhere:
                // A copy that started while the file was away: it keeps it,
                // and this one takes the file again once that copy has ended.
                begin(lockOutage_,
                      QStringLiteral(
                          "[Pralo] ERROR: Another copy of Tandril holds the instance lock"));
                break;
            case Restore::Failed:
                begin(lockOutage_,
                      QStringLiteral("[Pralo] ERROR: Cannot put back the instance lock file: ") +
                          reason);
                break;
        }
    }

    void keepWatching() {
        QString reason;
        if (watchFolder(&reason)) {
            end(watchOutage_, QStringLiteral("[Pralo] Watching the runtime folder again"));
        } else {
            begin(watchOutage_,
                  QStringLiteral("[Pralo] ERROR: Cannot watch the runtime folder: ") + reason);
        }
    }

    // The watch is on the folder, where the files come and go; a folder made
    // anew (or one moved in its place) is watched in its turn.
    bool watchFolder(QString* reason) {
        if (watchFd_ < 0) {
            watchFd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
            if (watchFd_ < 0) {
                *reason = errorText(errno);
                return false;
            }
            watchNotifier_ = std::make_unique<QSocketNotifier>(watchFd_, QSocketNotifier::Read);
            QObject::connect(watchNotifier_.get(), &QSocketNotifier::activated,
                             watchNotifier_.get(), [this] { readWatch(); });
        }
        const QByteArray folder = QFile::encodeName(folder_);
        const std::optional<FileId> current = pathId(folder, true);
        if (watch_ >= 0 && current == watched_) return true;
        if (watch_ >= 0) ::inotify_rm_watch(watchFd_, watch_);
        watch_ = ::inotify_add_watch(watchFd_, folder.constData(), kWatchedEvents);
        if (watch_ < 0) {
            *reason = errorText(errno);
            return false;
        }
        watched_ = current;
        return true;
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
                if ((event->mask & IN_IGNORED) && event->wd == watch_) watch_ = -1;
                // Nameless events are the folder's own, or lost ones (an
                // overflowing queue).
                const QByteArray name = event->len > 0 ? QByteArray(event->name) : QByteArray();
                if (name.isEmpty() || name == lockName_ || name == socketName_) concernsUs = true;
            }
        }
        if (concernsUs) repair();
    }

    void keepListening() {
        const bool gone = isListening() && !socketIsOurs();
        if (gone) stopListening();
        if (!isListening()) {
            // The socket path belongs to whoever holds the lock: a copy that
            // does not leaves it alone, so two copies never take it in turns.
            if (!lock_.holdsThePath()) {
                if (gone) {
                    begin(listenOutage_,
                          QStringLiteral("[Pralo] ERROR: The socket for later launches is gone"));
                }
                return;
            }
            const bool failing = listenOutage_.on;
            if (listenNow() && gone && !failing) {
                log(QStringLiteral(
                    "[Pralo] The socket for later launches was removed; it is back in place"));
            }
        } else if (acceptPaused_) {
            acceptPaused_ = false;
            notifier_->setEnabled(true);
            acceptPending();
            if (!acceptPaused_) end(listenOutage_, kListeningAgain);
        }
    }

    bool listenNow() {
        const QByteArray path = QFile::encodeName(path_);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (path.size() >= qsizetype(sizeof(address.sun_path))) {
            return failed(QStringLiteral("the socket path is too long"));
        }
        std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
        // Holding the lock, whatever is at the socket path was left by a copy
        // that has ended (or no longer holds the lock); a folder there is
        // nobody's socket and stays.
        struct stat status {};
        if (::lstat(path.constData(), &status) == 0 && S_ISDIR(status.st_mode)) {
            return failed(QStringLiteral("a folder is in the way at ") + path_);
        }
        ::unlink(path.constData());
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0) return failed(errorText(errno));
        // The socket file takes these bits, so only this user can connect.
        ::fchmod(fd, kRuntimeFileMode);
        if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
            ::listen(fd, kBacklog) != 0 || ::lstat(path.constData(), &status) != 0) {
            const int error = errno;
            ::close(fd);
            return failed(errorText(error));
        }
        fd_ = fd;
        socket_ = FileId{status.st_dev, status.st_ino};
        notifier_ = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
        QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(),
                         [this] { acceptPending(); });
        end(listenOutage_, kListeningAgain);
        return true;
    }

    void stopListening() {
        notifier_.reset();
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
        acceptPaused_ = false;
    }

    bool socketIsOurs() const {
        return isListening() && pathId(QFile::encodeName(path_)) == socket_;
    }

    void acceptPending() {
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
            begin(listenOutage_,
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
            if (!socket->canReadLine()) {
                if (socket->bytesAvailable() > kMaxRequest) closeNow(socket);
                return;
            }
            const QByteArray line = socket->readLine(kMaxRequest);
            if (line == kShowRequest) {
                if (onActivate_) onActivate_();
                socket->write(kShownAnswer);
                socket->flush();
                // A launch that took the lock file while it was being put
                // back has left it before asking: it is ours again at once.
                if (retry_ != 0) repair();
            }
            socket->disconnectFromServer();
        };
        QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        QObject::connect(socket, &QLocalSocket::readyRead, socket, answer);
        // A request that came in with the connection is answered as well.
        if (socket->bytesAvailable() > 0) QTimer::singleShot(0, socket, answer);
    }

    static void closeNow(QLocalSocket* socket) {
        socket->abort();
        socket->deleteLater();
    }

    bool failed(const QString& reason) {
        begin(listenOutage_,
              QStringLiteral("[Pralo] ERROR: Cannot listen for later launches: ") + reason);
        return false;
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
    static inline const QString kListeningAgain =
        QStringLiteral("[Pralo] Listening for later launches again");

    SingleInstanceLock& lock_;
    const QString path_;
    const QString folder_;
    const QByteArray lockName_;
    const QByteArray socketName_;
    std::function<void()> onActivate_;

    int fd_ = -1;
    std::optional<FileId> socket_;
    std::unique_ptr<QSocketNotifier> notifier_;
    bool acceptPaused_ = false;
    int held_ = 0;

    int watchFd_ = -1;
    int watch_ = -1;
    std::optional<FileId> watched_;
    std::unique_ptr<QSocketNotifier> watchNotifier_;

    Outage lockOutage_;
    Outage watchOutage_;
    Outage listenOutage_;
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

QString SingleInstanceLock::lockPath() {
    const QString folder = Paths::runtimeDir();
    return folder.isEmpty() ? QString() : folder + QStringLiteral("/tandril.lock");
}

QString SingleInstanceLock::socketPath() const {
    if (path_.isEmpty()) return {};
    const QFileInfo lock(path_);
    return lock.absolutePath() + QLatin1Char('/') + lock.completeBaseName() +
           QStringLiteral(".sock");
}

bool SingleInstanceLock::acquire() {
    if (fd_ >= 0) return true;
    // Without a private folder there is no lock to share (already logged).
    if (path_.isEmpty()) return true;
    int error = 0;
    switch (takeLock(QFile::encodeName(path_), &fd_, &error)) {
        case Take::Taken:
            return true;
        case Take::HeldElsewhere:
            return false;
        case Take::NotOurs:
            // Someone else's file where ours belongs: it says nothing about a
            // copy of ours.
            log(QStringLiteral("[Pralo] ERROR: The instance lock file belongs to another user"));
            return true;
        case Take::OpenFailed:
            log(QStringLiteral("[Pralo] ERROR: Cannot open the instance lock file (errno %1)")
                    .arg(error));
            return true;
        case Take::LockFailed:
            log(QStringLiteral("[Pralo] ERROR: Cannot lock the instance lock file (errno %1)")
                    .arg(error));
            return true;
    }
    return true;
}

void SingleInstanceLock::release() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

bool SingleInstanceLock::holdsThePath() const {
    if (fd_ < 0) return false;
    const std::optional<FileId> held = descriptorId(fd_);
    return held && held == pathId(QFile::encodeName(path_));
}

SingleInstanceLock::Restore SingleInstanceLock::restoreLock(QString* reason) {
    if (holdsThePath()) return Restore::Held;
    const QByteArray path = QFile::encodeName(path_);
    if (!makeFolder(QFile::encodeName(QFileInfo(path_).absolutePath()), reason)) {
        return Restore::Failed;
    }
    // Made and locked under a name of its own, then linked into place: a
    // launch that opens the file there finds it locked already.
    QByteArray pending = path + ".XXXXXX";
    int fd = ::mkostemp(pending.data(), O_CLOEXEC);
    if (fd < 0) {
        *reason = errorText(errno);
        return Restore::Failed;
    }
    ::fchmod(fd, kRuntimeFileMode);
    const bool linked =
        ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::link(pending.constData(), path.constData()) == 0;
    ::unlink(pending.constData());
    if (!linked) {
        ::close(fd);
        fd = -1;
        // A file made there meanwhile (by a launch), or a file system without
        // links: the file at the path is ours to hold unless a copy holds it.
        int error = 0;
        switch (takeLock(path, &fd, &error)) {
            case Take::Taken:
                break;
            case Take::HeldElsewhere:
                release();
                return Restore::HeldElsewhere;
            case Take::NotOurs:
                *reason = QStringLiteral("another user's file is in its place");
                return Restore::Failed;
            case Take::OpenFailed:
            case Take::LockFailed:
                *reason = errorText(error);
                return Restore::Failed;
        }
    }
    release();  // the lock of a file nobody finds any more
    fd_ = fd;
    return Restore::Held;
}

bool SingleInstanceLock::listen(std::function<void()> onActivate) {
    if (server_) return server_->isListening();
    if (fd_ < 0) return false;
    server_ = std::make_unique<Server>(*this, std::move(onActivate));
    return server_->start();
}

bool SingleInstanceLock::isListening() const {
    return server_ && server_->isListening();
}

bool SingleInstanceLock::askToShow(milliseconds patience) const {
    QLocalSocket socket;
    socket.connectToServer(socketPath());
    if (!waitUntil([&] { return socket.state() != QLocalSocket::ConnectingState; }, kConnectWait) ||
        socket.state() != QLocalSocket::ConnectedState) {
        return false;
    }
    socket.write(kShowRequest);
    socket.flush();
    // The holder may be busy starting; an answer, or the holder going away
    // (its end closes the connection), ends the wait.
    QByteArray answer;
    waitUntil(
        [&] {
            answer += socket.readAll();
            return answer.contains('\n') || socket.state() == QLocalSocket::UnconnectedState;
        },
        patience);
    answer += socket.readAll();
    return answer == kShownAnswer;
}

SingleInstanceLock::Launch SingleInstanceLock::acquireOrHandOver(milliseconds patience) {
    QElapsedTimer clock;
    clock.start();
    const auto left = [&] { return patience - milliseconds(clock.elapsed()); };
    for (;;) {
        if (acquire()) {
            // Taking the lock is not enough when a socket is in place: a
            // running copy whose lock file was removed a moment ago answers
            // there, and it is the one that runs. The lock is left to it
            // before asking, so it holds it again at once.
            struct stat status {};
            if (server_ || path_.isEmpty() ||
                ::lstat(QFile::encodeName(socketPath()).constData(), &status) != 0 ||
                !S_ISSOCK(status.st_mode)) {
                return Launch::Run;
            }
            const bool held = isHeld();
            release();
            if (askToShow(std::max(left(), kConnectWait))) return Launch::HandedOver;
            // Nobody answered there: a copy that has ended left it.
            if (!held || acquire()) return Launch::Run;
        }
        if (left() <= milliseconds::zero()) return Launch::Unanswered;
        if (askToShow(left())) return Launch::HandedOver;
        // Nobody answered: the holder is starting (not listening yet) or has
        // just ended; both settle within moments.
        waitUntil([] { return false; }, std::min(kLaunchRetryPause, left()));
    }
}

}  // namespace pralo
