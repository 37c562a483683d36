#include "core/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include <QDateTime>
#include <QFile>
#include <QFileInfo>

namespace pralo {

bool writeFileAtomically(const QString& path, const QByteArray& data, int mode) {
    const QFileInfo info(path);
    QByteArray templ = QFile::encodeName(info.absolutePath() + QStringLiteral("/.") +
                                         info.fileName() + QStringLiteral(".tmp-XXXXXX"));
    int fd = ::mkstemp(templ.data());
    if (fd < 0) return false;
    bool ok = ::fchmod(fd, static_cast<mode_t>(mode)) == 0;
    const char* p = data.constData();
    size_t left = static_cast<size_t>(data.size());
    while (ok && left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            ok = false;
            break;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    ok = ok && ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    if (ok) ok = ::rename(templ.constData(), QFile::encodeName(path).constData()) == 0;
    if (!ok) ::unlink(templ.constData());
    return ok;
}

std::optional<QByteArray> readFileLimited(const QString& path, qint64 maxBytes) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    if (file.size() > maxBytes) return std::nullopt;
    QByteArray data = file.read(maxBytes + 1);
    if (data.size() > maxBytes) return std::nullopt;
    return data;
}

QString moveAside(const QString& path) {
    if (!QFileInfo::exists(path)) return QString();
    const QString base = path + QStringLiteral(".bad-") +
                         QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString target = base;
    for (int i = 1; QFileInfo::exists(target); ++i) target = base + QLatin1Char('-') + QString::number(i);
    if (::rename(QFile::encodeName(path).constData(), QFile::encodeName(target).constData()) != 0) {
        return QString();
    }
    return target;
}

}  // namespace pralo
