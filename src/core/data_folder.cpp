/*
 * Decides at start whether the data folder may be used, and turns each failed folder check into a
 * message and advice for the user. checkDataFolderAtStart acts on the state that
 * Paths::checkDataDir reports. A missing folder passes. A usable one has any mode change logged,
 * then each known entry that is a link or belongs to another account is moved aside unread. Any
 * other state is logged with excerpted names and answered with the full refusal.
 * setAsideUnlessOurs and readyDataSubfolder apply the same ownership rule to single entries and to
 * subfolders, which need the data folder made first.
 */
#include "core/data_folder.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include "core/atomic_file.h"
#include "core/log.h"
#include "core/paths.h"

namespace pralo {

namespace {

// Phrases the errno saved by a failed examination for a person. Access errors, link loops and
// overlong paths get their own wording; any other code falls back to Qt's system error text.
QString whyNotExamined(int error) {
    switch (error) {
        case EACCES:
        case EPERM:
            return QStringLiteral("permission denied");
        case ELOOP:
            return QStringLiteral("its symbolic links form a loop");
        case ENAMETOOLONG:
            return QStringLiteral("the path it leads to is too long");
        default:
            return qt_error_string(error);
    }
}

// Sentence endings shared by the advice texts below; kDataKept fills folderRefusal's `keeps` gap
// for the data folder itself.
const QString kAgain = QStringLiteral("then start Tandril again.");
const QString kDataKept = QStringLiteral("its settings and meetings");

// The names of the data folder's entries that the program reads, lists or
// writes.
QStringList dataEntries() {
    QStringList names;
    for (const QString& path :
         {Paths::configFile(), Paths::statsFile(), Paths::snippetsFile(), Paths::voiceProfileFile(),
          Paths::onboardedMarker(), Paths::meetingsDir(), Paths::modelsDir(), Paths::audioDir()}) {
        // Only the last component of each path is kept, so each is looked up by name as a direct
        // entry of the data folder, relative to its descriptor.
        names << QFileInfo(path).fileName();
    }
    return names;
}

// Why an entry of the data folder is not the program's to use: a link (which
// could lead anywhere) or another account's file or folder. Looked at through
// a descriptor of the entry itself, never through a link. Empty when it is
// the user's own, or missing.
QString whyNotOurs(int folder, const char* name, unsigned owner) {
    // O_PATH with O_NOFOLLOW opens the entry itself even when it is a symbolic link, so the fstat
    // below describes the link and not what it leads to; no read access to the entry is needed.
    const int fd = ::openat(folder, name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
    // Any failed open, a missing entry among them, yields an empty reason, so the entry is left
    // alone.
    if (fd < 0) return {};
    struct stat st {};
    // The descriptor is closed before the result is looked at, so neither path below leaks it.
    const bool known = ::fstat(fd, &st) == 0;
    ::close(fd);
    if (!known) return {};
    if (S_ISLNK(st.st_mode)) {
        char target[4096];
        // readlinkat adds no terminating zero, so the length it returns is used instead; a failure
        // (-1) or an empty target shows as an empty excerpt.
        const ssize_t size = ::readlinkat(folder, name, target, sizeof(target) - 1);
        return QStringLiteral("is a link to ") +
               logExcerpt(size > 0 ? QFile::decodeName(QByteArray(target, size)) : QString()) +
               QStringLiteral(" (Tandril uses only its own files there, not what a link leads to)");
    }
    if (st.st_uid != owner) {
        return QStringLiteral("belongs to another account (") + accountName(st.st_uid) +
               QStringLiteral(")");
    }
    return {};
}

// Moves every entry that is not the user's own out of the way, unread, so
// that nothing of it is read, listed or written. A refusal when one cannot be
// moved.
std::optional<DataFolderRefusal> setAsideEntriesNotOurs(const QString& path, unsigned owner) {
    // O_DIRECTORY makes the open fail for anything that is not a folder. The descriptor anchors
    // every lookup below, so each name is resolved inside this one folder.
    const int folder = ::open(QFile::encodeName(path).constData(),
                              O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
    if (folder < 0) return std::nullopt;  // missing: made when first needed
    std::optional<DataFolderRefusal> refused;
    // Every entry is examined even after a refusal, so each one that can be moved still goes out
    // of the way; each refusal is logged, but only the first is returned.
    for (const QString& name : dataEntries()) {
        const QString why = whyNotOurs(folder, QFile::encodeName(name).constData(), owner);
        if (why.isEmpty()) continue;
        const QString entry = path + QLatin1Char('/') + name;
        // An empty result is treated as a failed move.
        const QString moved = moveAside(entry);
        if (!moved.isEmpty()) {
            log(QStringLiteral("[Pralo] ERROR: ") + entry + u' ' + why +
                QStringLiteral("; moved it to ") + moved + QStringLiteral(" unread"));
            continue;
        }
        const DataFolderRefusal said{
            entry + u' ' + why + QStringLiteral(" and cannot be moved out of the way."),
            QStringLiteral("Tandril uses only files of your own account in its data folder and "
                           "has read and changed nothing of it. Move or remove it, ") +
                kAgain};
        log(QStringLiteral("[Pralo] ERROR: ") + said.message + u' ' + said.advice);
        if (!refused) refused = said;
    }
    ::close(folder);
    return refused;
}

}  // namespace

// getpwuid_r writes the name into this fixed buffer. An entry too large for it, an unknown uid or
// an empty name all fall back to the numeric form, for example "user id 1001".
QString accountName(unsigned uid) {
    struct passwd entry {};
    struct passwd* found = nullptr;
    std::vector<char> buffer(16384);
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
        found->pw_name && *found->pw_name) {
        return QString::fromLocal8Bit(found->pw_name);
    }
    return QStringLiteral("user id %1").arg(uid);
}

// Builds a message naming what was found and advice saying what to change. In every case the
// advice opens with `kept`, which names what the folder holds.
DataFolderRefusal folderRefusal(const QString& path, const Paths::FolderCheck& check,
                                const QString& keeps) {
    const QString kept =
        QStringLiteral("Tandril keeps ") + keeps + QStringLiteral(" in that folder");
    switch (check.state) {
        case Paths::FolderState::OtherOwner: {
            const QString who = accountName(check.folderOwner);
            const QString own = kept + QStringLiteral(
                                           " and uses only a folder of your own account, so it "
                                           "has read and changed nothing in it. ");
            // A non-empty link target means the path is a link to a folder owned by another
            // account, so the advice offers removing the link or pointing it elsewhere.
            if (!check.linkTarget.isEmpty()) {
                return {path + QStringLiteral(" is a link to ") + check.linkTarget +
                            QStringLiteral(", a folder of another account (") + who +
                            QStringLiteral(")."),
                        own +
                            QStringLiteral("Remove the link (the folder it leads to stays as it "
                                           "is) or point it to a folder of your own, ") +
                            kAgain};
            }
            return {
                path + QStringLiteral(" belongs to another account (") + who + QStringLiteral(")."),
                own + QStringLiteral("If the folder is yours, make your account its owner "
                                     "again; otherwise move it out of the way. Then start "
                                     "Tandril again.")};
        }
        case Paths::FolderState::InOpenFolder: {
            const unsigned user = ::geteuid();
            // An open folder that belongs to the user or to root (uid 0) is described by who can
            // change it, not by its owner; any other owner is named, for example "which another
            // account (name) can change".
            const QString who = check.openFolderOwner == user || check.openFolderOwner == 0
                                    ? QStringLiteral("which other accounts can change")
                                    : QStringLiteral("which another account (") +
                                          accountName(check.openFolderOwner) +
                                          QStringLiteral(") can change");
            return {QStringLiteral("The way to ") + path + QStringLiteral(" passes through ") +
                        check.openFolder + QStringLiteral(", ") + who + QStringLiteral("."),
                    kept +
                        QStringLiteral(" only where no other account can move it away or put "
                                       "another in its place, and has made, read and changed "
                                       "nothing there. Choose a place for it that is not inside ") +
                        check.openFolder +
                        QStringLiteral(" (or close that folder to other accounts), ") + kAgain};
        }
        case Paths::FolderState::CannotExamine:
            // check.error carries the errno of the failed examination.
            return {path + QStringLiteral(" cannot be examined: ") + whyNotExamined(check.error) +
                        QStringLiteral("."),
                    kept +
                        QStringLiteral(" and has read and changed nothing there. Make it a "
                                       "folder of your own that your account can open, ") +
                        kAgain};
        case Paths::FolderState::LinkToNothing:
            return {path + QStringLiteral(" is a link to ") + check.linkTarget +
                        QStringLiteral(", which does not exist."),
                    kept +
                        QStringLiteral(". Make the folder it leads to (or connect the drive it "
                                       "is on), or remove the link, ") +
                        kAgain};
        // Any state not named above is worded as something that is not a folder, or as a link to
        // one when linkTarget is set.
        default:
            if (!check.linkTarget.isEmpty()) {
                return {path + QStringLiteral(" is a link to ") + check.linkTarget +
                            QStringLiteral(", which is not a folder."),
                        kept +
                            QStringLiteral(". Remove the link (what it leads to stays as it is) "
                                           "or point it to a folder of your own, ") +
                            kAgain};
            }
            return {path + QStringLiteral(" is not a folder."),
                    kept +
                        QStringLiteral(". Move or remove what is there now (Tandril has left "
                                       "it as it is), ") +
                        kAgain};
    }
}

// Returns nothing when the folder is missing, or when it is usable and every foreign entry could
// be moved aside. Any other state is logged as an error and answered with a refusal.
std::optional<DataFolderRefusal> checkDataFolderAtStart(unsigned owner) {
    const QString path = Paths::dataDir();
    const Paths::FolderCheck check = Paths::checkDataDir(owner);
    // previousMode is printed in octal and padded to four digits: 0755 gives "755", which becomes
    // "0755".
    const QString mode = QString::number(check.previousMode, 8).rightJustified(4, u'0');
    // What is wrong with the mode, as it is: open to others, closed to the
    // user, or only odd bits.
    const auto modeProblem = [&](bool past) {
        // The tests run in this order, so group or other bits win over a missing owner bit: 0755
        // gives "open to others", 0500 gives "closed to your own account", and 01700 gives
        // "special mode bits".
        if ((check.previousMode & 077) != 0)
            return (past ? QStringLiteral("was") : QStringLiteral("is")) +
                   QStringLiteral(" open to others");
        if ((check.previousMode & 0700) != 0700)
            return (past ? QStringLiteral("was") : QStringLiteral("is")) +
                   QStringLiteral(" closed to your own account");
        return (past ? QStringLiteral("had") : QStringLiteral("has")) +
               QStringLiteral(" special mode bits");
    };
    switch (check.state) {
        case Paths::FolderState::Missing:
            return std::nullopt;
        case Paths::FolderState::Private:
            return setAsideEntriesNotOurs(path, owner);
        // The past tense is used because the mode has already been changed.
        case Paths::FolderState::Tightened:
            log(QStringLiteral("[Pralo] Data folder %1 %2 (mode %3); it is now private (0700)")
                    .arg(path, modeProblem(true), mode));
            return setAsideEntriesNotOurs(path, owner);
        // Logged as an error, yet the folder is still used, with its foreign entries set aside as
        // for a private one.
        case Paths::FolderState::StillOpen:
            log(QStringLiteral("[Pralo] ERROR: Data folder %1 %2 (mode %3) and could not be made "
                               "private")
                    .arg(path, modeProblem(false), mode));
            return setAsideEntriesNotOurs(path, owner);
        case Paths::FolderState::NotAFolder:
            // A plain non-folder gets its own short log line and then breaks to the refusal after
            // the switch. One reached through a link falls through, so that the log names the
            // link's target.
            if (check.linkTarget.isEmpty()) {
                log(QStringLiteral("[Pralo] ERROR: %1 is not a folder. Tandril keeps its settings "
                                   "and meetings there; move or remove that file, then start "
                                   "Tandril again.")
                        .arg(path));
                break;
            }
            [[fallthrough]];
        case Paths::FolderState::LinkToNothing:
        case Paths::FolderState::OtherOwner:
        case Paths::FolderState::CannotExamine:
        case Paths::FolderState::InOpenFolder: {
            // Names on the way may have been chosen by someone else: one
            // line of each.
            Paths::FolderCheck shown = check;
            // The logged copy carries excerpts of both path names, while the refusal returned
            // below is built from the unchanged check.
            shown.linkTarget = logExcerpt(check.linkTarget);
            shown.openFolder = logExcerpt(check.openFolder);
            const DataFolderRefusal said = folderRefusal(path, shown, kDataKept);
            log(QStringLiteral("[Pralo] ERROR: ") + said.message + u' ' + said.advice);
            break;
        }
    }
    // Reached only by the states that break out of the switch, so each refused state both logs and
    // returns its refusal.
    return folderRefusal(path, check, kDataKept);
}

void setAsideUnread(const QString& path, const QString& why) {
    // An empty result means the entry could not be moved; the log then says it stayed where it
    // was. Either way nothing of it is read.
    const QString moved = moveAside(path);
    log(QStringLiteral("[Pralo] ERROR: ") + path + QLatin1Char(' ') + why +
        (moved.isEmpty() ? QStringLiteral("; left as it is, unread")
                         : QStringLiteral("; moved it to ") + moved + QStringLiteral(" unread")));
}

void setAsideUnlessOurs(const QString& path, const Paths::OwnEntry& entry, Paths::EntryKind kind) {
    // A missing entry, or the user's own entry of the right kind, is left alone.
    if (!entry.present() || entry.own()) return;
    QString why = Paths::whyNotOwn(entry, kind);
    // For a link, the reason also says that links are not followed.
    if (entry.state == Paths::OwnEntry::State::Link) {
        why += QStringLiteral(" (Tandril uses only its own files there)");
    }
    setAsideUnread(path, why);
}

QString readyDataSubfolder(const QString& path) {
    // The order matters. The data folder must exist first; then whatever stands at path and is not
    // an own folder goes aside, so that makeOwnFolder can make or tighten a folder there.
    if (!Paths::ensureDataDir()) return {};
    setAsideUnlessOurs(path, Paths::ownEntry(path, Paths::EntryKind::Folder),
                       Paths::EntryKind::Folder);
    const Paths::FolderCheck check = Paths::makeOwnFolder(path, ::getuid());
    // Only Private or Tightened yields a usable folder of the account from getuid; any other
    // result, a folder still open among them, yields an empty path.
    if (check.state != Paths::FolderState::Private &&
        check.state != Paths::FolderState::Tightened) {
        return {};
    }
    return path;
}

}  // namespace pralo
