/*
 * Saves data files by writing a hidden temporary file beside the target, flushing it to disk and
 * renaming it over the target. Reads them back through DataFileReader, which opens without
 * blocking, uses fstat to check for a regular file (for ThisUser also one owned by the user and
 * not reached through a link) and reads only up to a size limit. removeUnfinishedWrites recognises
 * the same name form that writeBeside builds from kTempMarker and kTempSuffixTemplate. moveAside
 * and copyAside keep a file that could not be understood under a timestamped ".bad-" name before
 * it gets replaced.
 */
#include "core/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "core/log.h"
#include "core/time_service.h"

namespace pralo {

namespace {
// A save of "name" first writes ".name.tmp-" plus what mkstemp puts in place of XXXXXX.
constexpr char kTempMarker[] = ".tmp-";
constexpr char kTempSuffixTemplate[] = "XXXXXX";
// Six, the template's length without its terminating zero.
constexpr qsizetype kTempSuffix = sizeof(kTempSuffixTemplate) - 1;

bool isUnfinishedWriteName(const QString& name) {
    // For ".a.tmp-Ab12Cd" (13 characters) marker is 13 - 6 - 5 = 2, which leaves room for the dot
    // and the one-character name "a"; a marker below 2 leaves no room for both.
    const qsizetype marker = name.size() - kTempSuffix - qsizetype(sizeof(kTempMarker) - 1);
    // A leading dot, a name of at least one character, the marker, the suffix.
    if (marker < 2 || !name.startsWith(QLatin1Char('.')) ||
        QStringView(name).mid(marker, sizeof(kTempMarker) - 1) != QLatin1String(kTempMarker)) {
        return false;
    }
    // Only ASCII letters and digits are accepted in the six-character suffix.
    for (qsizetype i = name.size() - kTempSuffix; i < name.size(); ++i) {
        const char16_t c = name[i].unicode();
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z')))
            return false;
    }
    return true;
}

// "<path>.bad-<yyyyMMdd-HHmmss>", with a counter when that name is taken.
QString asideName(const QString& path) {
    const QString base = path + QStringLiteral(".bad-") +
                         TimeService::shared().now().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString target = base;
    // exists() follows links and is false for a dangling one, so isSymLink also counts such a name
    // as taken; the names tried go base, base-1, base-2 and on.
    for (int i = 1; QFileInfo::exists(target) || QFileInfo(target).isSymLink(); ++i) {
        target = base + QLatin1Char('-') + QString::number(i);
    }
    return target;
}

}  // namespace

int removeUnfinishedWrites(const QString& folder) {
    int removed = 0;
    const QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QString& name : names) {
        if (!isUnfinishedWriteName(name)) continue;
        const QByteArray path = QFile::encodeName(folder + QLatin1Char('/') + name);
        // lstat never follows a link, so a link with the temporary name is skipped rather than its
        // target removed.
        struct stat st {};
        if (::lstat(path.constData(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::getuid())
            continue;
        if (::unlink(path.constData()) == 0) ++removed;
    }
    return removed;
}

bool writeFully(int fd, const char* data, size_t size) {
    while (size > 0) {
        // write may take fewer bytes than asked; the loop moves the pointer on by what was written
        // and asks again.
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

QString writeBeside(const QString& path, const QByteArray& data, int mode, QString* error,
                    int* errorNumber) {
    const QFileInfo info(path);
    QByteArray templ =
        QFile::encodeName(info.absolutePath() + QStringLiteral("/.") + info.fileName() +
                          QLatin1String(kTempMarker) + QLatin1String(kTempSuffixTemplate));
    // The first failure's errno is the one that tells why.
    int failure = 0;
    // Records errno only for the first failing step, so a later close failure cannot hide the real
    // cause.
    auto check = [&failure](bool ok) {
        if (!ok && failure == 0) failure = errno;
        return ok;
    };
    auto report = [&] {
        if (error) *error = QString::fromLocal8Bit(std::strerror(failure));
        if (errorNumber) *errorNumber = failure;
    };
    // mkstemp creates the file exclusively and rewrites the X's inside templ, so templ then holds
    // the real name returned below.
    int fd = ::mkstemp(templ.data());
    if (!check(fd >= 0)) {
        report();
        return QString();
    }
    // The requested mode is set on the descriptor, since the file is created with mkstemp's own
    // mode.
    bool ok = check(::fchmod(fd, static_cast<mode_t>(mode)) == 0);
    ok = ok && check(writeFully(fd, data.constData(), static_cast<size_t>(data.size())));
    ok = ok && check(::fsync(fd) == 0);
    // close runs even after an earlier failure so the descriptor never leaks; it is called before
    // `&& ok` so short-circuiting cannot skip it.
    ok = check(::close(fd) == 0) && ok;
    if (!ok) {
        ::unlink(templ.constData());
        report();
        return QString();
    }
    return QFile::decodeName(templ);
}

bool putInPlace(const QString& temporary, const QString& path, QString* error, int* errorNumber) {
    const QByteArray from = QFile::encodeName(temporary);
    // The temporary is in the target's folder, so rename replaces the target in one step; on
    // failure the temporary is removed and the old file stays.
    if (::rename(from.constData(), QFile::encodeName(path).constData()) == 0) return true;
    const int failure = errno;
    ::unlink(from.constData());
    if (error) *error = QString::fromLocal8Bit(std::strerror(failure));
    if (errorNumber) *errorNumber = failure;
    return false;
}

bool writeFileAtomically(const QString& path, const QByteArray& data, int mode, QString* error,
                         int* errorNumber) {
    const QString temporary = writeBeside(path, data, mode, error, errorNumber);
    return !temporary.isEmpty() && putInPlace(temporary, path, error, errorNumber);
}

namespace {

// Makes a regular file of the user's own that its mode keeps the user from
// reading private and readable again (0600). True when it did.
bool giveBackReadRights(const QString& path) {
    // Looked at through a descriptor of the entry itself: never through a
    // link, and only a regular file of the user's own.
    const int fd = ::open(QFile::encodeName(path).constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    bool repaired = false;
    // Repairs only when the owner's read or write bit is missing; a file already 0600 or wider is
    // left alone.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
        (st.st_mode & 0600) != 0600) {
        // The descriptor's own entry in /proc is the file it was opened on,
        // whatever has been put at `path` since.
        const QByteArray self = "/proc/self/fd/" + QByteArray::number(fd);
        // chmod through the descriptor's /proc entry changes the inode that was checked, not
        // whatever `path` names by now.
        repaired = ::chmod(self.constData(), 0600) == 0;
        if (repaired) {
            log(QStringLiteral("[Pralo] ") + path + QStringLiteral(" could not be read (mode ") +
                QString::number(st.st_mode & 07777, 8).rightJustified(4, u'0') +
                QStringLiteral("); it is your own file, so it is private and readable again "
                               "(0600)"));
        }
    }
    ::close(fd);
    return repaired;
}

}  // namespace

DataFileReader::DataFileReader(const QString& path, Owner owner) {
    // With O_NOFOLLOW a link at the path makes open fail, which ends below as Unusable rather than
    // Missing.
    const int noLink = owner == Owner::ThisUser ? O_NOFOLLOW : 0;
    const QByteArray name = QFile::encodeName(path);
    // O_NONBLOCK keeps open from waiting on a FIFO that has no writer.
    fd_ = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | noLink);
    // A file of the program's own that only lost its rights (a copy or a
    // restore that kept no modes) is read, not set aside as unreadable.
    if (fd_ < 0 && errno == EACCES && owner == Owner::ThisUser && giveBackReadRights(path))
        fd_ = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | noLink);
    if (fd_ < 0) {
        const int err = errno;
        // Present but not openable: permissions, a pipe without a writer...
        status_ = (err == ENOENT || err == ENOTDIR) ? Status::Missing : Status::Unusable;
        return;
    }
    struct stat st {};
    if (::fstat(fd_, &st) != 0) {
        status_ = Status::Unusable;
        return;
    }
    info_ = st;
    // Owner::Anyone skips the owner test; a non-regular object stays Unusable either way.
    const bool ours = owner == Owner::Anyone || st.st_uid == ::geteuid();
    status_ = S_ISREG(st.st_mode) && ours ? Status::Regular : Status::Unusable;
}

DataFileReader::~DataFileReader() {
    if (fd_ >= 0) ::close(fd_);
}

std::optional<QByteArray> DataFileReader::readAll(qint64 maxBytes) {
    // A file already larger than the limit at open time is refused before anything is read.
    if (status_ != Status::Regular || !info_ || info_->st_size > maxBytes) return std::nullopt;
    QByteArray out;
    out.resize(static_cast<qsizetype>(info_->st_size));
    qsizetype done = 0;
    while (true) {
        if (done == out.size()) {
            // The file may have grown since fstat; read on (within the limit).
            if (out.size() >= maxBytes) {
                char probe;
                ssize_t n;
                do {
                    n = ::read(fd_, &probe, 1);
                } while (n < 0 && errno == EINTR);
                if (n == 0) return out;
                return std::nullopt;
            }
            // Grows in 64 KiB steps, never past maxBytes.
            out.resize(static_cast<qsizetype>(std::min<qint64>(out.size() + 65536, maxBytes)));
        }
        const ssize_t n = ::read(fd_, out.data() + done, static_cast<size_t>(out.size() - done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (n == 0) break;
        done += n;
    }
    // Trims the buffer when the file shrank and fewer bytes came than fstat reported.
    out.resize(done);
    return out;
}

// Reads from the descriptor's current offset, so after a read it copies only what remains.
bool DataFileReader::copyTo(int fd) {
    if (status_ != Status::Regular) return false;
    // In pieces: the statistics file can be large.
    char buffer[65536];
    while (true) {
        const ssize_t n = ::read(fd_, buffer, sizeof(buffer));
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) return true;
        if (!writeFully(fd, buffer, static_cast<size_t>(n))) return false;
    }
}

std::optional<QByteArray> readFileLimited(const QString& path, qint64 maxBytes,
                                          DataFileReader::Owner owner) {
    DataFileReader file(path, owner);
    return file.readAll(maxBytes);
}

QString moveAside(const QString& path) {
    const QByteArray source = QFile::encodeName(path);
    struct stat st {};
    // lstat is only an existence test; rename then moves the entry itself, so a link is moved as a
    // link.
    if (::lstat(source.constData(), &st) != 0) return QString();
    const QString target = asideName(path);
    if (::rename(source.constData(), QFile::encodeName(target).constData()) != 0) {
        return QString();
    }
    return target;
}

QString copyAside(const QString& path, const QString& folder) {
    DataFileReader source(path);
    if (source.status() != DataFileReader::Status::Regular) return QString();
    const QString target =
        asideName(folder.isEmpty() ? path : folder + QLatin1Char('/') + QFileInfo(path).fileName());
    const QByteArray targetName = QFile::encodeName(target);
    const int out =
        ::open(targetName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (out < 0) return QString();
    // fchmod sets exactly 0600 whatever the umask did to the creation mode.
    bool ok = ::fchmod(out, 0600) == 0 && source.copyTo(out);
    ok = ok && ::fsync(out) == 0;
    ok = (::close(out) == 0) && ok;
    if (!ok) {
        ::unlink(targetName.constData());
        return QString();
    }
    return target;
}

}  // namespace pralo
