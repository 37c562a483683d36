#include "core/log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>

#include <QByteArray>

#include "core/paths.h"

namespace pralo {

namespace {
std::mutex& logMutex() {
    static std::mutex m;
    return m;
}

// Writes the whole buffer, retrying short writes; returns false on error.
bool writeAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}
}  // namespace

void log(const QString& message) {
    const QByteArray line = message.toUtf8() + '\n';
    const QByteArray path = QFile::encodeName(Paths::logFile());

    // One lock for the whole line: concurrent callers never interleave, in the
    // terminal or in the file.
    std::lock_guard<std::mutex> lock(logMutex());
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stderr);
    std::fflush(stderr);

    Paths::ensureLogDir();
    // O_APPEND makes every write land at the current end, even when another
    // process (a second instance) appends to the same file.
    int fd = ::open(path.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return;
    writeAll(fd, line.constData(), static_cast<size_t>(line.size()));
    ::close(fd);
}

}  // namespace pralo
