#include "platform/linux/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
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

}  // namespace

// The listening end of the hand-over socket. Its own accept loop (rather than
// QLocalServer, which gives up listening and removes its socket file when an
// accept fails) lets a connection wait in the queue while the process has no
// descriptor to spare.
class SingleInstanceLock::Server {
public:
    Server(QString path, std::function<void()> onActivate)
        : path_(std::move(path)), onActivate_(std::move(onActivate)) {}

    ~Server() {
        TimeService::shared().cancel(check_);
        connections_.reset();  // before the count they keep
        if (socketIsOurs()) ::unlink(QFile::encodeName(path_).constData());
        stopListening();
    }

    // Listens now; from then on, checks every kRetryPause that it still does.
    bool start() {
        const bool listening = listenNow();
        check_ = TimeService::shared().repeating(kRetryPause, [this] { check(); });
        return listening;
    }

    bool isListening() const { return fd_ >= 0; }

private:
    bool listenNow() {
        const QByteArray path = QFile::encodeName(path_);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (path.size() >= qsizetype(sizeof(address.sun_path))) {
            return failed(QStringLiteral("the socket path is too long"));
        }
        std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
        // Holding the lock, whatever is at the socket path was left by a copy
        // that has ended; a folder there is nobody's socket and stays.
        struct stat status {};
        if (::lstat(path.constData(), &status) == 0 && S_ISDIR(status.st_mode)) {
            return failed(QStringLiteral("a folder is in the way at ") + path_);
        }
        ::unlink(path.constData());
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0) return failed(errorText(errno));
        // The socket file takes these bits, so only this user can connect.
        ::fchmod(fd, 0600);
        if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
            ::listen(fd, kBacklog) != 0 || ::lstat(path.constData(), &status) != 0) {
            const int error = errno;
            ::close(fd);
            return failed(errorText(error));
        }
        fd_ = fd;
        device_ = status.st_dev;
        inode_ = status.st_ino;
        notifier_ = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
        QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(),
                         [this] { acceptPending(); });
        recovered();
        return true;
    }

    void stopListening() {
        notifier_.reset();
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
        acceptPaused_ = false;
    }

    bool socketIsOurs() const {
        struct stat status {};
        return fd_ >= 0 && ::lstat(QFile::encodeName(path_).constData(), &status) == 0 &&
               status.st_dev == device_ && status.st_ino == inode_;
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
            // queue, and the next check tries again.
            notifier_->setEnabled(false);
            acceptPaused_ = true;
            outage(QStringLiteral("[Pralo] ERROR: Cannot take the requests of later launches: ") +
                   errorText(error));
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
        const auto answer = [socket, onActivate = onActivate_] {
            if (!socket->canReadLine()) {
                if (socket->bytesAvailable() > kMaxRequest) closeNow(socket);
                return;
            }
            const QByteArray line = socket->readLine(kMaxRequest);
            if (line == kShowRequest) {
                if (onActivate) onActivate();
                socket->write(kShownAnswer);
                socket->flush();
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

    void check() {
        if (fd_ >= 0 && !socketIsOurs()) {
            outage(QStringLiteral("[Pralo] ERROR: The socket for later launches is gone"));
            stopListening();
        }
        if (fd_ < 0) {
            listenNow();
        } else if (acceptPaused_) {
            acceptPaused_ = false;
            notifier_->setEnabled(true);
            acceptPending();
            if (!acceptPaused_) recovered();
        }
    }

    bool failed(const QString& reason) {
        outage(QStringLiteral("[Pralo] ERROR: Cannot listen for later launches: ") + reason);
        return false;
    }

    // One line when an outage starts and one when it ends, not one per try.
    void outage(const QString& line) {
        if (std::exchange(failing_, true)) return;
        log(line + QStringLiteral("; trying again every %1 s").arg(kRetryPause.count() / 1000));
    }
    void recovered() {
        if (std::exchange(failing_, false))
            log(QStringLiteral("[Pralo] Listening for later launches again"));
    }

    static QString errorText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

    static constexpr int kBacklog = 32;
    static constexpr int kAcceptsPerWakeUp = 64;

    QString path_;
    std::function<void()> onActivate_;
    int fd_ = -1;
    dev_t device_ = 0;
    ino_t inode_ = 0;
    std::unique_ptr<QSocketNotifier> notifier_;
    bool acceptPaused_ = false;
    bool failing_ = false;
    TimeService::TimerId check_ = 0;
    int held_ = 0;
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
    if (fd_ >= 0) ::close(fd_);  // closing releases the lock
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
    const QByteArray path = QFile::encodeName(path_);
    // Never follow a link, wherever the folder is.
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        log(QStringLiteral("[Pralo] ERROR: Cannot open the instance lock file (errno %1)")
                .arg(errno));
        return true;
    }
    struct stat status {};
    if (::fstat(fd, &status) != 0 || status.st_uid != ::geteuid()) {
        // Someone else's file where ours belongs: it says nothing about a copy
        // of ours.
        ::close(fd);
        log(QStringLiteral("[Pralo] ERROR: The instance lock file belongs to another user"));
        return true;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(fd);
        if (error == EWOULDBLOCK) return false;
        log(QStringLiteral("[Pralo] ERROR: Cannot lock the instance lock file (errno %1)")
                .arg(error));
        return true;
    }
    fd_ = fd;
    return true;
}

bool SingleInstanceLock::listen(std::function<void()> onActivate) {
    if (fd_ < 0) return false;
    if (server_) return server_->isListening();
    server_ = std::make_unique<Server>(socketPath(), std::move(onActivate));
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
    for (;;) {
        if (acquire()) return Launch::Run;
        const milliseconds left = patience - milliseconds(clock.elapsed());
        if (left <= milliseconds::zero()) return Launch::Unanswered;
        if (askToShow(left)) return Launch::HandedOver;
        // Nobody answered: the holder is starting (not listening yet) or has
        // just ended; both settle within moments.
        waitUntil([] { return false; }, std::min(kLaunchRetryPause, left));
    }
}

}  // namespace pralo
