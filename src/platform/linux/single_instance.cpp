#include "platform/linux/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include <QFile>

#include "core/log.h"
#include "core/paths.h"

namespace pralo {

SingleInstanceLock::SingleInstanceLock(QString path) : path_(std::move(path)) {}

SingleInstanceLock::~SingleInstanceLock() {
    if (fd_ >= 0) ::close(fd_);  // closing releases the lock
}

QString SingleInstanceLock::lockPath() {
    return Paths::runtimeDir() + QStringLiteral("/tandril.lock");
}

bool SingleInstanceLock::acquire() {
    if (fd_ >= 0) return true;
    const QByteArray path = QFile::encodeName(path_);
    // Never follow a link someone else put in a shared temporary folder.
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        log(QStringLiteral("[Pralo] ERROR: Cannot open the instance lock file (errno %1)")
                .arg(errno));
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

}  // namespace pralo
