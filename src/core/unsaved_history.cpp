#include "core/unsaved_history.h"

#include <unistd.h>

#include <memory>

#include <QCryptographicHash>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "core/atomic_file.h"
#include "core/counted_text.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/stats_store.h"
#include "core/time_service.h"
#include "core/write_failure.h"
#include "platform/desktop_notifications.h"

namespace pralo {

namespace {

using namespace Qt::StringLiterals;

// Well above what a run of dictations on a full disk leaves.
constexpr qint64 kMaxFileBytes = 64ll * 1024 * 1024;

QString folder() {
    // A runtime folder that is not ours is told once, by the start.
    QString told;
    const QString runtime = Paths::runtimeDir(&told);
    return runtime.isEmpty() ? QString() : runtime + QStringLiteral("/tandril-history");
}

// What the entries are, as the notice counts them.
struct Counted {
    int dictations = 0;
    int meetings = 0;
};
Counted count(const QJsonArray& records) {
    Counted counted;
    for (const QJsonValue& record : records) {
        const bool meeting = record.toObject().value(QStringLiteral("type")) ==
                             QJsonValue(QStringLiteral("meeting"));
        ++(meeting ? counted.meetings : counted.dictations);
    }
    return counted;
}
// "2 entries", as the log counts them.
QString said(const QJsonArray& records) {
    return countedNoun(records.size(), "entry"_L1, "entries"_L1);
}

// Moves what stands in the way (a link, another account's file) aside unread.
void moveOutOfTheWay(const QString& path, const QString& why) {
    const QString moved = moveAside(path);
    log(QStringLiteral("[Pralo] ERROR: ") + path + QLatin1Char(' ') + why +
        (moved.isEmpty() ? QStringLiteral("; left as it is, unread")
                         : QStringLiteral("; moved it to ") + moved + QStringLiteral(" unread")));
}

}  // namespace

namespace UnsavedHistory {

QString file() {
    const QString dir = folder();
    if (dir.isEmpty()) return {};
    // Data folders of the same account share the runtime folder.
    const QByteArray key =
        QCryptographicHash::hash(QFile::encodeName(statsFilePath()), QCryptographicHash::Sha256)
            .toHex()
            .left(16);
    return dir + QStringLiteral("/stats-") + QString::fromLatin1(key) + QStringLiteral(".json");
}

}  // namespace UnsavedHistory

namespace {

// What setAside() does with `records`.
int setAsideRecords(const QJsonArray& records) {
    const QString path = UnsavedHistory::file();
    if (records.isEmpty()) {
        // History's file holds everything: an earlier run's entries are in it.
        if (!path.isEmpty() && Paths::ownEntry(path, Paths::EntryKind::File).own()) {
            QFile::remove(path);
        }
        return 0;
    }
    QString why;
    int errorNumber = 0;
    bool kept = false;
    if (path.isEmpty()) {
        why = QStringLiteral("there is no private runtime folder");
    } else {
        // The folder itself, never what a link in its place leads to; then
        // closed to others.
        const Paths::OwnEntry entry = Paths::ownFolderMadeIfMissing(folder());
        const Paths::FolderState state = entry.own()
                                             ? Paths::checkFolder(folder(), ::getuid()).state
                                             : Paths::FolderState::CannotExamine;
        if (!entry.own()) {
            why = folder() + QLatin1Char(' ') + Paths::whyNotOwn(entry, Paths::EntryKind::Folder);
        } else if (state != Paths::FolderState::Private && state != Paths::FolderState::Tightened) {
            why = folder() + QStringLiteral(" is not a private folder of this user");
        } else {
            const QJsonObject content{{QStringLiteral("stats_path"), statsFilePath()},
                                      {QStringLiteral("history"), records}};
            // Renamed into place: never written through a link standing there.
            kept = writeFileAtomically(path, QJsonDocument(content).toJson(QJsonDocument::Compact),
                                       0600, &why, &errorNumber);
        }
    }
    if (kept) {
        log(QStringLiteral("[Pralo] History could not save %1; kept in %2 for the next start")
                .arg(said(records), path));
        return 0;
    }
    log(QStringLiteral("[Pralo] ERROR: History could not keep %1: they could not be set aside "
                       "for the next start (%2)")
            .arg(said(records), why));
    return int(records.size());
}

}  // namespace

namespace UnsavedHistory {

int setAside() {
    return setAsideRecords(unsavedHistoryRecords());
}

QCoro::Task<> setAsideAtQuit(std::chrono::milliseconds limit) {
    const QJsonArray lost = unsavedHistoryRecords();
    if (setAsideRecords(lost) == 0) co_return;
    const Counted counted = count(lost);
    const SaveProblem problem =
        SaveProblemText::historyNotKept(counted.dictations, counted.meetings);
    DesktopNotifications* desktop = DesktopNotifications::shared();
    if (!desktop) co_return;
    auto answered = std::make_shared<bool>(false);
    desktop->notify(problem.kind, problem.summary, problem.body, [answered, problem](bool shown) {
        *answered = true;
        log(shown ? QStringLiteral("[Pralo] Told through the desktop's notifications: ") +
                        problem.summary + QStringLiteral(". ") + problem.body
                  : QStringLiteral("[Pralo] No notification service answered: ") + problem.summary);
    });
    // The notification goes before the program ends.
    TimeService& time = TimeService::shared();
    const auto until = time.monotonic() + limit;
    while (!*answered && time.monotonic() < until) {
        co_await time.sleep(std::chrono::milliseconds(10));
    }
}

int restore() {
    const QString path = file();
    if (path.isEmpty()) return 0;
    const Paths::OwnEntry dir = Paths::ownEntry(folder(), Paths::EntryKind::Folder);
    if (dir.state == Paths::OwnEntry::State::Missing) return 0;
    if (!dir.own()) {
        moveOutOfTheWay(folder(), Paths::whyNotOwn(dir, Paths::EntryKind::Folder));
        return 0;
    }
    DataFileReader reader(path, DataFileReader::Owner::ThisUser);
    if (reader.status() == DataFileReader::Status::Missing) return 0;
    const Paths::OwnEntry entry = Paths::ownEntry(path, Paths::EntryKind::File);
    if (!entry.own()) {
        moveOutOfTheWay(path, Paths::whyNotOwn(entry, Paths::EntryKind::File));
        return 0;
    }
    const std::optional<QByteArray> bytes = reader.readAll(kMaxFileBytes);
    const QJsonObject content = bytes ? QJsonDocument::fromJson(*bytes).object() : QJsonObject();
    const QJsonValue records = content.value(QStringLiteral("history"));
    if (!records.isArray()) {
        moveOutOfTheWay(path, QStringLiteral("cannot be read as what History set aside"));
        return 0;
    }
    // Another data folder's entries (a name shared by chance) stay for it.
    if (content.value(QStringLiteral("stats_path")).toString() != statsFilePath()) return 0;
    int added = 0;
    const bool inFile = restoreHistoryRecords(records.toArray(), &added);
    if (!inFile) {
        log(QStringLiteral("[Pralo] ERROR: History still cannot save what the last run set aside; "
                           "it stays in %1")
                .arg(path));
        return added;
    }
    QFile::remove(path);
    if (added > 0) {
        log(QStringLiteral("[Pralo] History took %1 that the last run could not save")
                .arg(countedNoun(added, "entry"_L1, "entries"_L1)));
    }
    return added;
}

}  // namespace UnsavedHistory

}  // namespace pralo
