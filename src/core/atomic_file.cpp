#include "core/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace pralo {

namespace {
// A save of "name" first writes ".name.tmp-" plus what mkstemp puts in place of XXXXXX.
constexpr char kTempMarker[] = ".tmp-";
constexpr char kTempSuffixTemplate[] = "XXXXXX";
constexpr qsizetype kTempSuffix = sizeof(kTempSuffixTemplate) - 1;

bool isUnfinishedWriteName(const QString& name) {
    const qsizetype marker = name.size() - kTempSuffix - qsizetype(sizeof(kTempMarker) - 1);
    // A leading dot, a name of at least one character, the marker, the suffix.
    if (marker < 2 || !name.startsWith(QLatin1Char('.')) ||
        QStringView(name).mid(marker, sizeof(kTempMarker) - 1) != QLatin1String(kTempMarker)) {
        return false;
    }
    for (qsizetype i = name.size() - kTempSuffix; i < name.size(); ++i) {
        const char16_t c = name[i].unicode();
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z')))
            return false;
    }
    return true;
}
}  // namespace

int removeUnfinishedWrites(const QString& folder) {
    int removed = 0;
    const QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QString& name : names) {
        if (!isUnfinishedWriteName(name)) continue;
        const QByteArray path = QFile::encodeName(folder + QLatin1Char('/') + name);
        struct stat st {};
        if (::lstat(path.constData(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::getuid())
            continue;
        if (::unlink(path.constData()) == 0) ++removed;
    }
    return removed;
}

bool writeFileAtomically(const QString& path, const QByteArray& data, int mode) {
    const QFileInfo info(path);
    QByteArray templ =
        QFile::encodeName(info.absolutePath() + QStringLiteral("/.") + info.fileName() +
                          QLatin1String(kTempMarker) + QLatin1String(kTempSuffixTemplate));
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
