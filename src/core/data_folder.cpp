#include "core/data_folder.h"

#include <pwd.h>

#include <cerrno>
#include <vector>

#include "core/log.h"
#include "core/paths.h"

namespace pralo {

namespace {

// The account's name, else its number.
QString accountOf(unsigned uid) {
    struct passwd entry {};
    struct passwd* found = nullptr;
    std::vector<char> buffer(16384);
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
        found->pw_name && *found->pw_name) {
        return QString::fromLocal8Bit(found->pw_name);
    }
    return QStringLiteral("user id %1").arg(uid);
}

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

const QString kAgain = QStringLiteral("then start Tandril again.");

DataFolderRefusal refusal(const QString& path, const Paths::DataDirCheck& check) {
    const QString keeps = QStringLiteral("Tandril keeps its settings and meetings in that folder");
    switch (check.state) {
        case Paths::DataDirState::OtherOwner: {
            const QString who = accountOf(check.folderOwner);
            const QString own = keeps + QStringLiteral(
                                            " and uses only a folder of your own account, so it "
                                            "has read and changed nothing in it. ");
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
        case Paths::DataDirState::CannotExamine:
            return {path + QStringLiteral(" cannot be examined: ") + whyNotExamined(check.error) +
                        QStringLiteral("."),
                    keeps +
                        QStringLiteral(" and has read and changed nothing there. Make it a "
                                       "folder of your own that your account can open, ") +
                        kAgain};
        default:
            return {path + QStringLiteral(" is not a folder."),
                    keeps +
                        QStringLiteral(". Move or remove what is there now (Tandril has left "
                                       "it as it is), ") +
                        kAgain};
    }
}

}  // namespace

std::optional<DataFolderRefusal> checkDataFolderAtStart(unsigned owner) {
    const QString path = Paths::dataDir();
    const Paths::DataDirCheck check = Paths::checkDataDir(owner);
    const QString mode = QString::number(check.previousMode, 8).rightJustified(4, u'0');
    switch (check.state) {
        case Paths::DataDirState::Missing:
        case Paths::DataDirState::Private:
            return std::nullopt;
        case Paths::DataDirState::Tightened:
            log(QStringLiteral("[Pralo] Data folder %1 was open to others (mode %2); it is now "
                               "private (0700)")
                    .arg(path, mode));
            return std::nullopt;
        case Paths::DataDirState::StillOpen:
            log(QStringLiteral("[Pralo] ERROR: Data folder %1 is open to others (mode %2) and "
                               "could not be made private")
                    .arg(path, mode));
            return std::nullopt;
        case Paths::DataDirState::NotAFolder:
            log(QStringLiteral("[Pralo] ERROR: %1 is not a folder. Tandril keeps its settings "
                               "and meetings there; move or remove that file, then start "
                               "Tandril again.")
                    .arg(path));
            break;
        case Paths::DataDirState::OtherOwner:
        case Paths::DataDirState::CannotExamine: {
            // The link's target is a name someone else may have chosen: one
            // line of it.
            Paths::DataDirCheck shown = check;
            shown.linkTarget = logExcerpt(check.linkTarget);
            const DataFolderRefusal said = refusal(path, shown);
            log(QStringLiteral("[Pralo] ERROR: ") + said.message + u' ' + said.advice);
            break;
        }
    }
    return refusal(path, check);
}

}  // namespace pralo
