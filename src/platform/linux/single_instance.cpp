#include "platform/linux/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QTimer>

#include "core/log.h"
#include "core/paths.h"

namespace pralo {

namespace {

using std::chrono::milliseconds;

// A request is one short line; anything longer is not one of ours.
constexpr qint64 kMaxRequest = 64;
constexpr milliseconds kConnectWait{500};
constexpr milliseconds kRetryPause{100};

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

SingleInstanceLock::SingleInstanceLock(QString path) : path_(std::move(path)) {}

SingleInstanceLock::~SingleInstanceLock() {
    if (server_) {
        server_->close();
        server_.reset();
    }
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
    if (server_) return true;
    auto server = std::make_unique<QLocalServer>();
    server->setSocketOptions(QLocalServer::UserAccessOption);
    // Holding the lock, whatever socket is there was left by a copy that has
    // ended.
    const QString path = socketPath();
    QLocalServer::removeServer(path);
    if (!server->listen(path)) {
        log(QStringLiteral("[Pralo] ERROR: Cannot listen for later launches: ") +
            server->errorString());
        return false;
    }
    QLocalServer* raw = server.get();
    QObject::connect(raw, &QLocalServer::newConnection, raw, [raw, onActivate] {
        while (QLocalSocket* socket = raw->nextPendingConnection()) {
            const auto answer = [socket, onActivate] {
                if (!socket->canReadLine()) {
                    if (socket->bytesAvailable() > kMaxRequest) socket->abort();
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
    });
    server_ = std::move(server);
    return true;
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
        waitUntil([] { return false; }, std::min(kRetryPause, left));
    }
}

}  // namespace pralo
