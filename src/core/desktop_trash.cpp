/*
 * Moves files or folders into the home trash in the freedesktop.org layout, all or none of them.
 * homeFolder resolves the trash from XDG_DATA_HOME. moveToTrash checks the trash and its files and
 * info folders, then handles each path in turn: it reserves a free name by creating that name's
 * .trashinfo exclusively, writes the info text from infoText, and renames the item into files. Any
 * failure moves the items already trashed back, newest first.
 */
#include "core/desktop_trash.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include "core/atomic_file.h"
#include "core/data_folder.h"
#include "core/time_service.h"

namespace pralo {

namespace {

// Names tried for one item before the trash counts as unable to take it.
constexpr int kMaxNameTries = 1000;

QString systemError(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

// A folder of the trash, made (0700) when missing. Empty when it can be used;
// else why not.
QString usableFolder(const QString& path) {
    const Paths::OwnEntry folder = Paths::ownFolderMadeIfMissing(path);
    // Empty means usable; otherwise the path, a space and the reason, e.g.
    // "/home/u/.local/share/Trash/info " followed by why it is not the user's own folder.
    if (folder.own()) return {};
    return path + QLatin1Char(' ') + Paths::whyNotOwn(folder, Paths::EntryKind::Folder);
}

// The n-th name an item called `name` may take in the trash: the name itself,
// then "stem.2.suffix", "stem.3.suffix", ...
QString candidateName(const QString& name, int n) {
    // Only the last suffix counts: "a.tar.gz" at n=3 gives "a.tar.3.gz", "README" at n=2 gives
    // "README.2", and "notes.txt" at n=1 stays "notes.txt".
    if (n == 1) return name;
    const QFileInfo info(name);
    const QString suffix = info.suffix();
    const QString stem = suffix.isEmpty() ? name : info.completeBaseName();
    return stem + u'.' + QString::number(n) + (suffix.isEmpty() ? QString() : u'.' + suffix);
}

// One item moved so far: its old path, its path under files and its info file, all that putBack
// needs to undo it.
struct Moved {
    QString from;
    QString to;
    QString info;
};

}  // namespace

QString DesktopTrash::homeFolder() {
    // An unset or relative XDG_DATA_HOME is ignored, as the XDG base directory rules require.
    QString data = qEnvironmentVariable("XDG_DATA_HOME");
    if (data.isEmpty() || !QDir::isAbsolutePath(data))
        data = QDir::homePath() + QStringLiteral("/.local/share");
    return QDir::cleanPath(data) + QStringLiteral("/Trash");
}

DesktopTrash::DesktopTrash(QString folder) : folder_(std::move(folder)) {}

QByteArray DesktopTrash::infoText(const QString& path, const QDateTime& when) {
    // The path escaped as in a URI, its slashes kept; the date in local time.
    return QByteArrayLiteral("[Trash Info]\nPath=") + QUrl::toPercentEncoding(path, "/") +
           QByteArrayLiteral("\nDeletionDate=") +
           when.toLocalTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")).toLatin1() +
           QByteArrayLiteral("\n");
}

bool DesktopTrash::moveToTrash(const QStringList& paths, QString* why) const {
    auto fail = [why](const QString& reason) {
        if (why) *why = reason;
        return false;
    };
    // Makes the parents of the trash, e.g. ~/.local/share, so the folders below can be made; its
    // result is not checked here, because usableFolder reports a folder that is still missing.
    QDir().mkpath(QFileInfo(folder_).absolutePath());
    const QString files = folder_ + QStringLiteral("/files");
    const QString infos = folder_ + QStringLiteral("/info");
    // The trash itself comes first, so that files and info are made inside a folder already
    // checked.
    for (const QString& folder : {folder_, files, infos}) {
        if (const QString reason = usableFolder(folder); !reason.isEmpty()) return fail(reason);
    }

    std::vector<Moved> moved;
    auto putBack = [&moved] {
        for (auto it = moved.rbegin(); it != moved.rend(); ++it) {
            ::rename(QFile::encodeName(it->to).constData(),
                     QFile::encodeName(it->from).constData());
            ::unlink(QFile::encodeName(it->info).constData());
        }
    };
    // Read once, so every item of one call gets the same deletion date.
    const QDateTime now = TimeService::shared().now();
    for (const QString& path : paths) {
        const QString name = QFileInfo(path).fileName();
        bool done = false;
        for (int n = 1; n <= kMaxNameTries && !done; ++n) {
            const QString candidate = candidateName(name, n);
            const QString info = infos + u'/' + candidate + QStringLiteral(".trashinfo");
            const QString target = files + u'/' + candidate;
            // The info file is made first, and only where none was: it
            // reserves the name against every other program trashing now.
            const QByteArray infoName = QFile::encodeName(info);
            const int fd = ::open(infoName.constData(),
                                  O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
            if (fd < 0) {
                // Another item already holds this name, so the next numbered name is tried.
                if (errno == EEXIST) continue;
                const int error = errno;
                putBack();
                return fail(info + QStringLiteral(" cannot be made: ") + systemError(error));
            }
            const QByteArray text = infoText(QFileInfo(path).absoluteFilePath(), now);
            bool written = writeFully(fd, text.constData(), size_t(text.size()));
            // Sync and close still run after a failed write; a failure at any of the three steps
            // leaves written false.
            written = ::fsync(fd) == 0 && written;
            written = ::close(fd) == 0 && written;
            struct stat st {};
            // A target that already exists under files but has no info file also takes the name.
            // Its new info file goes again, and the next name is tried.
            if (!written || ::lstat(QFile::encodeName(target).constData(), &st) == 0) {
                ::unlink(infoName.constData());
                if (written) continue;  // an item of that name without its info
                putBack();
                return fail(info + QStringLiteral(" cannot be written"));
            }
            // rename only moves within one file system. An item on another drive fails with EXDEV
            // instead of being copied.
            if (::rename(QFile::encodeName(path).constData(),
                         QFile::encodeName(target).constData()) != 0) {
                const int error = errno;
                ::unlink(infoName.constData());
                putBack();
                return fail(error == EXDEV
                                ? path + QStringLiteral(" is on another drive than ") + folder_
                                : path + QStringLiteral(" cannot be moved to ") + folder_ +
                                      QStringLiteral(": ") + systemError(error));
            }
            moved.push_back({path, target, info});
            done = true;
        }
        // All kMaxNameTries names were taken, so this item cannot be trashed and every earlier one
        // is put back.
        if (!done) {
            putBack();
            return fail(QStringLiteral("no free name for ") + name + QStringLiteral(" in ") +
                        folder_);
        }
    }
    return true;
}

}  // namespace pralo
