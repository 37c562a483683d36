#include "core/unsaved_history.h"

#include <memory>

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

const QString kFolderName = QStringLiteral("tandril-history");

QString folder() {
    // A runtime folder that is not ours is told once, by the start.
    QString told;
    const QString runtime = Paths::runtimeDir(&told);
    return runtime.isEmpty() ? QString() : runtime + QLatin1Char('/') + kFolderName;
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
    return dir + QStringLiteral("/stats-") + Paths::runtimeKey(statsFilePath()) +
           QStringLiteral(".json");
}

}  // namespace UnsavedHistory

namespace {

// What setAside() does with `records`: whether they wait in the runtime
// folder (or there are none).
bool setAsideRecords(const QJsonArray& records) {
    const QString path = UnsavedHistory::file();
    if (records.isEmpty()) {
        // History's file holds everything: an earlier run's entries are in it.
        if (!path.isEmpty() && Paths::ownEntry(path, Paths::EntryKind::File).own()) {
            QFile::remove(path);
        }
        return true;
    }
    QString why;
    bool kept = false;
    if (!Paths::privateRuntimeFolder(kFolderName, &why).isEmpty()) {
        const QJsonObject content{{QStringLiteral("stats_path"), statsFilePath()},
                                  {QStringLiteral("history"), records}};
        // Renamed into place: never written through a link standing there.
        kept = writeFileAtomically(path, QJsonDocument(content).toJson(QJsonDocument::Compact),
                                   0600, &why);
    }
    if (kept) {
        log(QStringLiteral("[Pralo] History could not save %1; kept in %2 for the next start")
                .arg(said(records), path));
        return true;
    }
    log(QStringLiteral("[Pralo] ERROR: History could not keep %1: they could not be set aside "
                       "for the next start (%2)")
            .arg(said(records), why));
    return false;
}

}  // namespace

namespace UnsavedHistory {

int setAside() {
    const QJsonArray unsaved = unsavedHistoryRecords();
    return setAsideRecords(unsaved) ? 0 : int(unsaved.size());
}

QCoro::Task<> setAsideAtQuit(std::chrono::milliseconds limit) {
    const QJsonArray unsaved = unsavedHistoryRecords();
    const bool waiting = setAsideRecords(unsaved);
    if (unsaved.isEmpty()) co_return;
    // Told either way: entries in the runtime folder outlive the quit, not
    // the session.
    const Counted counted = count(unsaved);
    const SaveProblem problem =
        waiting ? SaveProblemText::historyWaiting(counted.dictations, counted.meetings)
                : SaveProblemText::historyNotKept(counted.dictations, counted.meetings);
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
