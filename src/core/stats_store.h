#pragma once

#include <functional>
#include <optional>

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QSet>
#include <QString>
#include <QUuid>

namespace pralo {

// One history record (dictation or meeting) as the history list and the
// statistics sync carry it.
struct HistoryEntry {
    QUuid id;  // fresh for every read; identifies a row within one list only
    QString ts;
    qint64 words = 0;
    double wpm = 0;
    double duration = 0;  // seconds
    QString textPreview;
    QString fullText;

    // "5 min. ago" and the like, measured against the time service's now
    // ("now" for a moment ago or a little ahead); the stored text itself when
    // `ts` is not an internet date-time.
    QString relativeTime() const;
};

struct TodayStats {
    qint64 words = 0;
    qint64 sessions = 0;
    double duration = 0;  // seconds
    qint64 avgWPM = 0;

    QString timeSavedToday() const;
};

struct AllTimeStats {
    qint64 totalWords = 0;
    qint64 totalSessions = 0;
    double totalMinutes = 0;
    qint64 avgWPM = 0;
    qint64 daysActive = 0;

    QString timeSavedAllTime() const;
};

// ~/.pralo/stats.json.
QString statsFilePath();

// The file's top-level object, or the defaults when the file is missing or
// cannot be used. Never writes anything.
QJsonObject loadStats();
// Replaces the whole file with `stats`. A file that could not be read or parsed
// is moved aside first, so its content is never lost. A write that fails (a
// full disk) is logged and announced (SaveProblemText::history, told again
// when more is unsaved); the statistics stay in memory, every reader and
// change works on them, and the next write puts them in the file.
void saveStats(const QJsonObject& stats);
// Writes what a failed write kept in memory (the quit); nothing otherwise.
void saveUnsavedStats();
bool hasUnsavedStats();
// The History records that memory holds and the file does not (empty when
// the file holds everything), oldest first.
QJsonArray unsavedHistoryRecords();
// Adds to History the records (as unsavedHistoryRecords gave them) that it
// does not hold yet, each counted in the totals and its day; a record whose
// id History holds, or without an id or time, is left out. `added` gets how
// many went in. Whether the file holds them now.
bool restoreHistoryRecords(const QJsonArray& records, int* added = nullptr);

// Bookkeeping of one finished dictation (text, seconds recorded). Whether
// the file holds it now (false: it is kept in memory, see saveStats).
bool recordDictation(const QString& text, double duration);
// The same, dated `at` (for a write on another thread, which reads no clock),
// as the History entry `entryId` (a new one when empty).
bool recordDictation(const QString& text, double duration, const QDateTime& at,
                     const QString& entryId = QString());
// A dictation into a password field: its words and seconds count in the
// totals and its day like any dictation's, but History keeps no entry of it
// and the statistics sync sends nothing of it but those totals. Whether the
// file holds it now.
bool countPrivateDictation(const QString& text, double duration, const QDateTime& at);
// A new History entry's id, as every record carries one ("entry_id").
QString newHistoryEntryId();
// The ids of the History entries saved in the file: an entry that History
// holds only in memory (a full disk) is not among them.
QSet<QString> savedHistoryEntryIds();
// Bookkeeping of one stopped meeting.
void recordMeeting(const QString& transcript, int segmentCount, double duration);

// Today's counters (local day of the time service's now).
TodayStats todayStats();
AllTimeStats allTimeStats();
// The history records, newest first.
QList<HistoryEntry> historyEntries();

namespace stats_detail {
// Words as the store counts them: pieces between U+0020 characters.
qint64 countWords(const QString& text);
// The local day key ("2025-03-07") of a moment.
QString dayKey(const QDateTime& moment);
// Parses "2025-03-07T14:05:09Z" / "...+02:00" (no fractional seconds).
std::optional<QDateTime> parseInternetDateTime(const QString& text);
// Cuts a quotient to an integer toward zero; 0 for anything no integer holds.
qint64 truncatedWPM(double quotient);
// Reads a JSON value leniently: an integer (a number without a fraction), a number.
qint64 readInteger(const QJsonValue& value);
double readNumber(const QJsonValue& value);
// The largest file the store reads, and writes (256 MiB): a change that
// would make the file larger is kept in memory as a failed write is.
constexpr qint64 kMaxStatsBytes = 256ll * 1024 * 1024;
qint64 sizeLimit();
// Another limit for both (tests use small ones).
void setSizeLimit(qint64 bytes);
// The file's bytes: compact JSON (no white space between values), valid
// UTF-8, a line feed at the end. `expectedSize` sizes the buffer.
QByteArray toCompactJson(const QJsonObject& object, qsizetype expectedSize = 0);
// A history row from a record; texts that are not strings read as empty.
HistoryEntry makeEntry(const QJsonObject& record);

// The read-modify-write path every change of the file goes through. `modify`
// gets the current object (defaults for an unusable file) and returns whether
// to write it back; it leaves the object as it was when it returns false.
// Runs one change at a time across threads; when the file
// changed on disk while `modify` ran, it runs again on the new content.
// Whether the file holds everything afterwards (false while a failed write
// keeps the statistics in memory).
struct Change {
    bool write = false;
    // `modify` replaced a value that it could not read (a mistyped total,
    // section or counter); a copy of the file is kept aside before writing.
    bool replacedUnreadable = false;
};
bool updateStats(const std::function<Change(QJsonObject&)>& modify);
}  // namespace stats_detail

}  // namespace pralo
