#include "core/paths.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include <QDir>
#include <QFileInfo>
#include <QStringList>
#include <QUuid>

#include "core/log.h"

namespace pralo {

namespace {
QString envOr(const char* name, const QString& fallback) {
    const QByteArray value = qgetenv(name);
    return value.isEmpty() ? fallback : QFile::decodeName(value);
}

QString home() {
    return envOr("HOME", QDir::homePath());
}

constexpr char kAudioFolderPrefix[] = "tandril-audio-";
constexpr int kAudioFolderSuffix = 6;  // what mkdtemp puts in place of XXXXXX
constexpr char kInUseMarker[] = "/.lock";

// A folder of ours: a real folder (no link), owned by this user; with
// `closed`, also one nobody else may enter, list or write, and the user may.
bool isOwnFolder(const QByteArray& path, bool followLink, bool closed = false) {
    struct stat st {};
    const int result = followLink ? ::stat(path.constData(), &st) : ::lstat(path.constData(), &st);
    return result == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() &&
           (!closed || ((st.st_mode & 077) == 0 && (st.st_mode & 0700) == 0700));
}

// $XDG_RUNTIME_DIR when it is set and private to this user, as the session
// makes it; empty otherwise.
QString sessionRuntimeDir() {
    const QString runtime = envOr("XDG_RUNTIME_DIR", QString());
    if (runtime.isEmpty() || !isOwnFolder(QFile::encodeName(runtime), true, true)) return {};
    return runtime;
}

// `path` as a private folder of ours: made (0700) when missing, else used
// only when it already is one. Empty when neither.
QString privateFolder(const QString& path) {
    const QByteArray encoded = QFile::encodeName(path);
    if (::mkdir(encoded.constData(), 0700) == 0) {
        ::chmod(encoded.constData(), 0700);  // whatever the umask left
    } else if (errno != EEXIST) {
        return {};
    }
    return isOwnFolder(encoded, false, true) ? path : QString();
}

// Where a run's audio folder may be made, in order of preference: the
// session's runtime folder, then the system temporary folder.
QStringList audioFolderParents() {
    QStringList parents;
    const QString runtime = sessionRuntimeDir();
    if (!runtime.isEmpty()) parents << runtime;
    // Qt answers an empty path when $TMPDIR names no folder.
    const QString temp = QDir::tempPath();
    if (!temp.isEmpty() && !parents.contains(temp)) parents << temp;
    return parents;
}

bool isAudioFolderName(const QString& name) {
    const QLatin1String prefix(kAudioFolderPrefix);
    if (name.size() != prefix.size() + kAudioFolderSuffix || !name.startsWith(prefix)) return false;
    for (qsizetype i = prefix.size(); i < name.size(); ++i) {
        const char16_t c = name[i].unicode();
        const bool alnum =
            (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
        if (!alnum) return false;
    }
    return true;
}

// Whether the run that made `folder` has ended: its lock file is there and
// nobody holds the lock. A folder without the file is being made right now (or
// is not ours to judge) and counts as in use.
bool runHasEnded(const QByteArray& folder) {
    const QByteArray marker = folder + kInUseMarker;
    const int fd = ::open(marker.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ended = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return ended;
}
}  // namespace

bool makePrivateDir(const QString& path, int mode) {
    QFileInfo info(path);
    if (info.isDir()) return true;
    const QString parent = info.absolutePath();
    if (!QFileInfo(parent).isDir() && !QDir().mkpath(parent)) return false;
    if (::mkdir(QFile::encodeName(path).constData(), static_cast<mode_t>(mode)) != 0 &&
        errno != EEXIST) {
        return false;
    }
    return QFileInfo(path).isDir();
}

RunAudioFolder::~RunAudioFolder() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!path_.isEmpty()) QDir(path_).removeRecursively();
    release();
}

QString RunAudioFolder::path() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!path_.isEmpty() && QFileInfo(path_).isDir()) return path_;
    release();
    for (const QString& parent : audioFolderParents()) {
        if (makeUnder(parent)) break;
    }
    return path_;
}

bool RunAudioFolder::makeUnder(const QString& parent) {
    QByteArray folder =
        QFile::encodeName(parent + QLatin1Char('/') + QLatin1String(kAudioFolderPrefix)) + "XXXXXX";
    if (::mkdtemp(folder.data()) == nullptr) return false;  // made with mode 0700
    // The lock is taken under a temporary name and then moved into place, so a
    // run cleaning up never finds the marker without its lock held.
    QByteArray pending = folder + "/.lock-XXXXXX";
    const QByteArray marker = folder + kInUseMarker;
    const int fd = ::mkostemp(pending.data(), O_CLOEXEC);
    if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
        ::rename(pending.constData(), marker.constData()) == 0) {
        path_ = QFile::decodeName(folder);
        lockFd_ = fd;
        return true;
    }
    if (fd >= 0) {
        ::close(fd);
        ::unlink(pending.constData());
    }
    ::rmdir(folder.constData());
    return false;
}

void RunAudioFolder::release() {
    if (lockFd_ >= 0) ::close(lockFd_);
    lockFd_ = -1;
    path_.clear();
}

namespace Paths {

QString dataDir() {
    return home() + QStringLiteral("/.pralo");
}
QString configFile() {
    return dataDir() + QStringLiteral("/config.json");
}
QString statsFile() {
    return dataDir() + QStringLiteral("/stats.json");
}
QString snippetsFile() {
    return dataDir() + QStringLiteral("/snippets.json");
}
QString voiceProfileFile() {
    return dataDir() + QStringLiteral("/voice_profile.json");
}
QString onboardedMarker() {
    return dataDir() + QStringLiteral("/.onboarded");
}
QString meetingsDir() {
    return dataDir() + QStringLiteral("/meetings");
}
QString modelsDir() {
    return dataDir() + QStringLiteral("/models");
}

QString logDir() {
    return envOr("XDG_STATE_HOME", home() + QStringLiteral("/.local/state")) +
           QStringLiteral("/Tandril");
}
QString logFile() {
    return logDir() + QStringLiteral("/Tandril.log");
}

QString runtimeDir(QString* problem) {
    const QString session = sessionRuntimeDir();
    if (!session.isEmpty()) return session;
    // Without one, a folder of our own in the shared temporary folder, under
    // a name every launch of this user finds again.
    const QString shared =
        QDir::tempPath() + QStringLiteral("/tandril-") + QString::number(::getuid());
    const QString own = privateFolder(shared);
    if (!own.isEmpty()) return own;
    // Someone else took that name (or left it open to others): a folder in the
    // user's own state folder, which nobody else can take.
    const QString fallback = logDir() + QStringLiteral("/runtime");
    const QString home = ensureLogDir() ? privateFolder(fallback) : QString();
    const QString line =
        home.isEmpty()
            ? QStringLiteral("[Pralo] ERROR: No private runtime folder: %1 and %2 cannot be used")
                  .arg(shared, fallback)
            : QStringLiteral("[Pralo] ERROR: %1 is not a private folder of this user; using %2")
                  .arg(shared, fallback);
    if (problem) {
        *problem = line;
    } else {
        log(line);
    }
    return home;
}

QString tempAudioDir() {
    static RunAudioFolder folder;
    return folder.path();
}

QString tempAudioFile(const QString& fileName) {
    const QString folder = tempAudioDir();
    return folder.isEmpty() ? QString() : folder + QLatin1Char('/') + fileName;
}

QString newAudioFileName() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + QStringLiteral(".wav");
}

int removeAbandonedAudioFolders() {
    int removed = 0;
    for (const QString& parent : audioFolderParents()) {
        const QStringList names =
            QDir(parent).entryList({QLatin1String(kAudioFolderPrefix) + QLatin1Char('*')},
                                   QDir::Dirs | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        for (const QString& name : names) {
            if (!isAudioFolderName(name)) continue;
            const QString folder = parent + QLatin1Char('/') + name;
            const QByteArray encoded = QFile::encodeName(folder);
            if (!isOwnFolder(encoded, false) || !runHasEnded(encoded)) continue;
            if (QDir(folder).removeRecursively()) ++removed;
        }
    }
    return removed;
}

bool ensureDataDir() {
    return makePrivateDir(dataDir());
}
bool ensureLogDir() {
    return makePrivateDir(logDir());
}

DataDirCheck checkDataDir(unsigned owner) {
    const QByteArray path = QFile::encodeName(dataDir());
    DataDirCheck check;
    struct stat st {};
    if (::lstat(path.constData(), &st) != 0) {
        if (errno == ENOENT) return check;
        check.state = DataDirState::CannotExamine;
        check.error = errno;
        return check;
    }
    if (S_ISLNK(st.st_mode)) {
        // A link to a folder of the user's own (a synced folder, say) is
        // followed; the link itself lives in the user's home, where only they
        // can change it. What it leads to decides.
        char* resolved = ::realpath(path.constData(), nullptr);
        check.linkTarget = resolved ? QFile::decodeName(resolved)
                                    : QFileInfo(QFile::decodeName(path)).symLinkTarget();
        std::free(resolved);
        if (::stat(path.constData(), &st) != 0) {
            const int error = errno;
            // A link to nothing, or through a file, leads to no folder at all.
            check.state = error == ENOENT    ? DataDirState::LinkToNothing
                          : error == ENOTDIR ? DataDirState::NotAFolder
                                             : DataDirState::CannotExamine;
            check.error = check.state == DataDirState::CannotExamine ? error : 0;
            return check;
        }
    }
    if (!S_ISDIR(st.st_mode)) {
        check.state = DataDirState::NotAFolder;
        return check;
    }
    check.previousMode = int(st.st_mode & 07777);
    check.folderOwner = st.st_uid;
    if (st.st_uid != owner) {
        check.state = DataDirState::OtherOwner;
    } else if (check.previousMode == 0700) {
        check.state = DataDirState::Private;
    } else if (::chmod(path.constData(), 0700) != 0) {
        check.state = DataDirState::StillOpen;
    } else {
        check.state = DataDirState::Tightened;
    }
    return check;
}

}  // namespace Paths
}  // namespace pralo
