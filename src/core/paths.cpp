#include "core/paths.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QStringList>
#include <QUuid>

#include "core/data_folder.h"
#include "core/log.h"
#include "core/recording_files.h"

namespace pralo {

namespace {
QString envOr(const char* name, const QString& fallback) {
    const QByteArray value = qgetenv(name);
    return value.isEmpty() ? fallback : QFile::decodeName(value);
}

QString home() {
    return envOr("HOME", QDir::homePath());
}

// An older version's run folders: "tandril-audio-XXXXXX" in the runtime or
// the system temporary folder.
constexpr char kAudioFolderPrefix[] = "tandril-audio-";
constexpr int kAudioFolderSuffix = 6;  // what mkdtemp puts in place of XXXXXX
// This version's: "run-XXXXXX" in the data folder's audio folder, or in the
// runtime folder's "tandril-audio" where the disk cannot take it.
constexpr char kRunFolderPrefix[] = "run-";
constexpr char kRuntimeAudio[] = "/tandril-audio";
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

// Where an older version made its runs' audio folders: the session's
// runtime folder, else the system temporary folder.
QStringList olderAudioFolderParents() {
    QStringList parents;
    const QString runtime = sessionRuntimeDir();
    if (!runtime.isEmpty()) parents << runtime;
    // Qt answers an empty path when $TMPDIR names no folder.
    const QString temp = QDir::tempPath();
    if (!temp.isEmpty() && !parents.contains(temp)) parents << temp;
    return parents;
}

// A run folder's name: `prefix` and what mkdtemp put after it.
bool isAudioFolderName(const QString& name, const char* folderPrefix = kAudioFolderPrefix) {
    const QLatin1String prefix(folderPrefix);
    if (name.size() != prefix.size() + kAudioFolderSuffix || !name.startsWith(prefix)) return false;
    for (qsizetype i = prefix.size(); i < name.size(); ++i) {
        const char16_t c = name[i].unicode();
        const bool alnum =
            (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
        if (!alnum) return false;
    }
    return true;
}

// Where this run's audio goes in the runtime folder: a private folder of
// ours there (made when missing), or empty.
QString runtimeAudioParent() {
    const QString runtime = Paths::runtimeDir();
    return runtime.isEmpty() ? QString() : privateFolder(runtime + QLatin1String(kRuntimeAudio));
}

// Every runtime folder's audio folder that runs of this version may have
// used, as runtimeDir() chooses them, when it is a private folder of ours.
QStringList runtimeAudioParents() {
    QStringList parents;
    for (const QString& runtime :
         {sessionRuntimeDir(),
          QDir::tempPath() + QStringLiteral("/tandril-") + QString::number(::getuid()),
          Paths::logDir() + QStringLiteral("/runtime")}) {
        if (runtime.isEmpty()) continue;
        const QString folder = runtime + QLatin1String(kRuntimeAudio);
        if (!parents.contains(folder) && isOwnFolder(QFile::encodeName(folder), false, true))
            parents << folder;
    }
    return parents;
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

// Whether a folder's group is the user's own private group (a group named as
// the user, the user's primary group, with nobody else in it), as many
// systems give each account.
bool isPrivateGroupOf(gid_t group, unsigned owner) {
    struct passwd account {};
    struct passwd* user = nullptr;
    std::vector<char> buffer(16384);
    if (::getpwuid_r(owner, &account, buffer.data(), buffer.size(), &user) != 0 || !user ||
        user->pw_gid != group) {
        return false;
    }
    struct group entry {};
    struct group* found = nullptr;
    std::vector<char> groupBuffer(16384);
    if (::getgrgid_r(group, &entry, groupBuffer.data(), groupBuffer.size(), &found) != 0 ||
        !found || std::strcmp(found->gr_name, user->pw_name) != 0) {
        return false;
    }
    for (char** member = found->gr_mem; member && *member; ++member) {
        if (std::strcmp(*member, user->pw_name) != 0) return false;
    }
    return true;
}

// Whether another account than `owner` (or the superuser) can rename, remove
// or replace what is in this folder.
bool othersCanChange(const struct stat& folder, unsigned owner) {
    if (folder.st_uid != owner && folder.st_uid != 0) return true;
    // The sticky bit leaves an entry to its owner, whoever may write there.
    if (folder.st_mode & S_ISVTX) return false;
    if (folder.st_mode & S_IWOTH) return true;
    return (folder.st_mode & S_IWGRP) && !isPrivateGroupOf(folder.st_gid, owner);
}

struct OpenFolder {
    QByteArray path;
    unsigned owner = 0;
};

// The first folder on the way to `path` (an absolute path) that another
// account can change, or a link on the way that another account owns. Links
// are followed as the system follows them, so the folders they lie in and
// those they lead through count too. Where the way cannot be followed (a name
// missing, no permission, a loop), it ends: what is missing is made only in a
// folder already looked at, and the rest is the folder check's to report.
std::optional<OpenFolder> firstOpenFolderOnTheWay(const QByteArray& path, unsigned owner) {
    // The names still to look up, the next one last.
    QByteArrayList names = path.split('/');
    std::reverse(names.begin(), names.end());
    QByteArray folder = "/";
    struct stat folderStatus {};
    if (::lstat("/", &folderStatus) != 0) return std::nullopt;
    int links = 0;
    while (!names.isEmpty()) {
        const QByteArray name = names.takeLast();
        if (name.isEmpty() || name == ".") continue;
        if (name == "..") {
            // The folder holding a folder of the way was looked at already.
            folder = folder.left(std::max<qsizetype>(folder.lastIndexOf('/'), 1));
            if (::lstat(folder.constData(), &folderStatus) != 0) return std::nullopt;
            continue;
        }
        if (othersCanChange(folderStatus, owner)) return OpenFolder{folder, folderStatus.st_uid};
        const QByteArray entry = (folder == "/" ? folder : folder + '/') + name;
        struct stat status {};
        if (::lstat(entry.constData(), &status) != 0) return std::nullopt;
        if (S_ISLNK(status.st_mode)) {
            if (status.st_uid != owner && status.st_uid != 0)
                return OpenFolder{entry, status.st_uid};
            char target[4096];
            const ssize_t size = ::readlink(entry.constData(), target, sizeof(target));
            if (++links > 40 || size <= 0 || size_t(size) >= sizeof(target)) return std::nullopt;
            const QByteArray leadsTo(target, size);
            if (leadsTo.startsWith('/')) {
                folder = "/";
                if (::lstat("/", &folderStatus) != 0) return std::nullopt;
            }
            QByteArrayList more = leadsTo.split('/');
            std::reverse(more.begin(), more.end());
            names += more;
            continue;
        }
        if (!S_ISDIR(status.st_mode)) return std::nullopt;
        folder = entry;
        folderStatus = status;
    }
    return std::nullopt;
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
    if (!path_.isEmpty()) {
        // A dictation whose text is not in History yet keeps its audio.
        bool recordings = false;
        QDir folder(path_);
        for (const QString& name : folder.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
            if (RecordingFiles::parse(name)) {
                recordings = true;
            } else if (name != QLatin1String(kInUseMarker + 1)) {
                folder.remove(name);
            }
        }
        if (!recordings) folder.removeRecursively();
    }
    release();
}

QString RunAudioFolder::path() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!path_.isEmpty() && QFileInfo(path_).isDir()) return path_;
    release();
    QString why;
    if (place_ == Place::Disk) {
        const QString disk = readyDataSubfolder(Paths::audioDir());
        if (!disk.isEmpty() && makeUnder(disk)) return path_;
        why = disk.isEmpty() ? QStringLiteral("the folder cannot be used")
                             : QString::fromLocal8Bit(std::strerror(errno));
    }
    const QString runtime = runtimeAudioParent();
    if (runtime.isEmpty() || !makeUnder(runtime)) return path_;
    if (place_ == Place::Disk && !toldRuntime_) {
        toldRuntime_ = true;
        log(QStringLiteral("[Pralo] ERROR: The disk does not take this run's recordings in %1 "
                           "(%2); they are written to %3, which a restart of the computer empties")
                .arg(Paths::audioDir(), why, path_));
    }
    return path_;
}

bool RunAudioFolder::makeUnder(const QString& parent) {
    QByteArray folder =
        QFile::encodeName(parent + QLatin1Char('/') + QLatin1String(kRunFolderPrefix)) + "XXXXXX";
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
    const int why = errno;
    if (fd >= 0) {
        ::close(fd);
        ::unlink(pending.constData());
    }
    ::rmdir(folder.constData());
    errno = why;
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

QString audioDir() {
    return dataDir() + QStringLiteral("/audio");
}

QString tempAudioDir() {
    static RunAudioFolder folder;
    return folder.path();
}

QString tempAudioFile(const QString& fileName) {
    const QString folder = tempAudioDir();
    return folder.isEmpty() ? QString() : folder + QLatin1Char('/') + fileName;
}

QString runtimeAudioDir() {
    static RunAudioFolder folder(RunAudioFolder::Place::Runtime);
    return folder.path();
}

QString newAudioFileName() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + QStringLiteral(".wav");
}

QStringList endedAudioFolders() {
    QStringList ended;
    const auto look = [&ended](const QString& parent, const char* prefix) {
        const QStringList names =
            QDir(parent).entryList({QLatin1String(prefix) + QLatin1Char('*')},
                                   QDir::Dirs | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        for (const QString& name : names) {
            if (!isAudioFolderName(name, prefix)) continue;
            const QString folder = parent + QLatin1Char('/') + name;
            const QByteArray encoded = QFile::encodeName(folder);
            if (isOwnFolder(encoded, false) && runHasEnded(encoded)) ended << folder;
        }
    };
    // Only a folder of our own is listed: a link or another account's
    // folder at the audio folder's place is never followed.
    if (ownEntry(audioDir(), EntryKind::Folder).own()) look(audioDir(), kRunFolderPrefix);
    for (const QString& parent : runtimeAudioParents()) look(parent, kRunFolderPrefix);
    for (const QString& parent : olderAudioFolderParents()) look(parent, kAudioFolderPrefix);
    return ended;
}

bool isOlderAudioFolder(const QString& folder) {
    return isAudioFolderName(QFileInfo(folder).fileName());
}

bool ensureDataDir() {
    return makePrivateDir(dataDir());
}
bool ensureLogDir() {
    const int folder = openOwnFolder(logDir());
    if (folder < 0) return false;
    ::close(folder);
    return true;
}

FolderCheck checkFolder(const QString& folder, unsigned owner) {
    const QByteArray path = QFile::encodeName(QFileInfo(folder).absoluteFilePath());
    FolderCheck check;
    struct stat st {};
    bool found = true;
    if (::lstat(path.constData(), &st) != 0) {
        if (errno != ENOENT) {
            check.state = FolderState::CannotExamine;
            check.error = errno;
            return check;
        }
        found = false;
    } else if (S_ISLNK(st.st_mode)) {
        // A link to a folder of the user's own (a synced folder, say) is
        // followed: what it leads to decides, and so does the way there.
        char* resolved = ::realpath(path.constData(), nullptr);
        check.linkTarget = resolved ? QFile::decodeName(resolved)
                                    : QFileInfo(QFile::decodeName(path)).symLinkTarget();
        std::free(resolved);
        if (::stat(path.constData(), &st) != 0) {
            const int error = errno;
            // A link to nothing, or through a file, leads to no folder at all.
            check.state = error == ENOENT    ? FolderState::LinkToNothing
                          : error == ENOTDIR ? FolderState::NotAFolder
                                             : FolderState::CannotExamine;
            check.error = check.state == FolderState::CannotExamine ? error : 0;
            return check;
        }
    }
    if (found) {
        if (!S_ISDIR(st.st_mode)) {
            check.state = FolderState::NotAFolder;
            return check;
        }
        check.previousMode = int(st.st_mode & 07777);
        check.folderOwner = st.st_uid;
        if (st.st_uid != owner) {
            check.state = FolderState::OtherOwner;
            return check;
        }
    }
    // Whoever can change a folder on the way can move this one away and put
    // another in its place: nothing is made or changed there.
    if (const auto open = firstOpenFolderOnTheWay(path, owner)) {
        check.state = FolderState::InOpenFolder;
        check.openFolder = QFile::decodeName(open->path);
        check.openFolderOwner = open->owner;
        return check;
    }
    if (!found) return check;
    if (check.previousMode == 0700) {
        check.state = FolderState::Private;
    } else if (::chmod(path.constData(), 0700) != 0) {
        check.state = FolderState::StillOpen;
    } else {
        check.state = FolderState::Tightened;
    }
    return check;
}

FolderCheck checkDataDir(unsigned owner) {
    return checkFolder(dataDir(), owner);
}

FolderCheck makeOwnFolder(const QString& folder, unsigned owner) {
    const FolderCheck found = checkFolder(folder, owner);
    if (found.state != FolderState::Missing) return found;
    // The way to it is closed to others: what is made there stays the user's.
    const QByteArray path = QFile::encodeName(QFileInfo(folder).absoluteFilePath());
    for (qsizetype end = path.indexOf('/', 1);; end = path.indexOf('/', end + 1)) {
        const QByteArray part = end < 0 ? path : path.left(end);
        struct stat st {};
        if (::lstat(part.constData(), &st) != 0 && errno == ENOENT &&
            ::mkdir(part.constData(), 0700) != 0 && errno != EEXIST) {
            break;
        }
        if (end < 0) break;
    }
    return checkFolder(folder, owner);
}

int openOwnFolder(const QString& folder, FolderCheck* check) {
    const unsigned owner = ::geteuid();
    const FolderCheck found = makeOwnFolder(folder, owner);
    if (check) *check = found;
    if (found.state != FolderState::Private && found.state != FolderState::Tightened) return -1;
    const int fd = ::open(QFile::encodeName(folder).constData(),
                          O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return -1;
    // What was opened is what was checked, whatever changed in between.
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_uid != owner || (st.st_mode & 077) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

OwnEntry ownEntry(const QString& path, EntryKind kind) {
    OwnEntry entry;
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0) {
        entry.error = errno;
        entry.state = errno == ENOENT ? OwnEntry::State::Missing : OwnEntry::State::Unexaminable;
        return entry;
    }
    entry.owner = st.st_uid;
    entry.mode = st.st_mode;
    entry.modified = st.st_mtime;
    const bool ofKind = kind == EntryKind::Folder ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode);
    if (S_ISLNK(st.st_mode)) {
        entry.state = OwnEntry::State::Link;
    } else if (!ofKind) {
        entry.state = OwnEntry::State::OtherKind;
    } else if (st.st_uid != ::geteuid()) {
        entry.state = OwnEntry::State::OtherAccount;
    } else {
        entry.state = OwnEntry::State::Own;
    }
    return entry;
}

OwnEntry ownFolderMadeIfMissing(const QString& path) {
    OwnEntry entry = ownEntry(path, EntryKind::Folder);
    if (entry.state != OwnEntry::State::Missing) return entry;
    if (::mkdir(QFile::encodeName(path).constData(), 0700) != 0 && errno != EEXIST) {
        entry.error = errno;
        entry.state = OwnEntry::State::NotMade;
        return entry;
    }
    return ownEntry(path, EntryKind::Folder);
}

QString whyNotOwn(const OwnEntry& entry, EntryKind kind) {
    const QString error = QString::fromLocal8Bit(std::strerror(entry.error));
    switch (entry.state) {
        case OwnEntry::State::Own:
            return {};
        case OwnEntry::State::Missing:
            return QStringLiteral("is missing");
        case OwnEntry::State::Link:
            return QStringLiteral("is a link");
        case OwnEntry::State::OtherKind:
            return kind == EntryKind::Folder ? QStringLiteral("is not a folder")
                                             : QStringLiteral("is not a file Tandril wrote");
        case OwnEntry::State::OtherAccount:
            return QStringLiteral("belongs to another account (") + accountName(entry.owner) +
                   QLatin1Char(')');
        case OwnEntry::State::Unexaminable:
            return QStringLiteral("cannot be examined: ") + error;
        case OwnEntry::State::NotMade:
            return QStringLiteral("cannot be made: ") + error;
    }
    return {};
}

QString privateRuntimeFolder(const QString& name, QString* why) {
    // A runtime folder that is not ours is told once, by the start.
    QString told;
    const QString runtime = runtimeDir(&told);
    QString problem;
    if (runtime.isEmpty()) {
        problem = QStringLiteral("there is no private runtime folder");
    } else {
        const QString folder = runtime + QLatin1Char('/') + name;
        // The folder itself, never what a link in its place leads to; then
        // closed to others.
        const OwnEntry entry = ownFolderMadeIfMissing(folder);
        const FolderState state =
            entry.own() ? checkFolder(folder, ::getuid()).state : FolderState::CannotExamine;
        if (!entry.own()) {
            problem = folder + QLatin1Char(' ') + whyNotOwn(entry, EntryKind::Folder);
        } else if (state != FolderState::Private && state != FolderState::Tightened) {
            problem = folder + QStringLiteral(" is not a private folder of this user");
        } else {
            return folder;
        }
    }
    if (why) *why = problem;
    return {};
}

QString runtimeKey(const QString& path) {
    return QString::fromLatin1(
        QCryptographicHash::hash(QFile::encodeName(path), QCryptographicHash::Sha256)
            .toHex()
            .left(16));
}

}  // namespace Paths
}  // namespace pralo
