#include "support/strangers_socket.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include <QFile>

namespace pralo::test {

namespace {

void report(int fd, const char* bytes, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, bytes, size);
        if (n <= 0) return;
        bytes += n;
        size -= size_t(n);
    }
}

// The child's whole life: only calls that are safe after a fork.
[[noreturn]] void serve(int reports, const char* path, const char* folder, uid_t account) {
    if (folder[0] != '\0' &&
        (::mkdir(folder, 0700) != 0 || ::chown(folder, account, account) != 0)) {
        ::_exit(3);
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path, sizeof(address.sun_path) - 1);
    // Bound where the folders on the way may be closed to that account; it
    // listens, and so answers to connections, as that account alone.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
        ::chown(path, account, account) != 0) {
        ::_exit(4);
    }
    if (::setgroups(0, nullptr) != 0 || ::setgid(account) != 0 || ::setuid(account) != 0 ||
        ::listen(fd, 16) != 0) {
        ::_exit(5);
    }
    report(reports, "L", 1);
    for (;;) {
        const int connection = ::accept(fd, nullptr, nullptr);
        if (connection < 0) continue;
        report(reports, "C", 1);
        char bytes[200];
        const ssize_t size = ::read(connection, bytes, sizeof(bytes));
        if (size > 0) {
            const char header[2] = {'D', char(size)};
            report(reports, header, 2);
            report(reports, bytes, size_t(size));
            report(connection, "done\n", 5);
        }
        ::close(connection);
    }
}

}  // namespace

StrangersSocket::StrangersSocket(const QString& path, uid_t account, const QString& folder) {
    const QByteArray socketPath = QFile::encodeName(path);
    const QByteArray folderPath = QFile::encodeName(folder);
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
        ::close(fds[0]);
        serve(fds[1], socketPath.constData(), folderPath.constData(), account);
    }
    ::close(fds[1]);
    reports_ = fds[0];
    if (pid_ < 0) return;
    pollfd ready{reports_, POLLIN, 0};
    char first = 0;
    listening_ = ::poll(&ready, 1, 10000) > 0 && ::read(reports_, &first, 1) == 1 && first == 'L';
    ::fcntl(reports_, F_SETFL, O_NONBLOCK);
}

StrangersSocket::~StrangersSocket() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    if (reports_ >= 0) ::close(reports_);
}

void StrangersSocket::readReports() {
    char bytes[512];
    for (ssize_t n; reports_ >= 0 && (n = ::read(reports_, bytes, sizeof(bytes))) > 0;) {
        pending_.append(bytes, n);
    }
    for (;;) {
        if (pending_.startsWith('C')) {
            ++connections_;
            pending_.remove(0, 1);
        } else if (pending_.startsWith('D') && pending_.size() >= 2 &&
                   pending_.size() >= 2 + quint8(pending_[1])) {
            const int size = quint8(pending_[1]);
            received_ += pending_.mid(2, size);
            pending_.remove(0, 2 + size);
        } else {
            return;
        }
    }
}

int StrangersSocket::connections() {
    readReports();
    return connections_;
}

QByteArray StrangersSocket::received() {
    readReports();
    return received_;
}

}  // namespace pralo::test
