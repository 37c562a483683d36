#include "core/stats_store.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QLocale>
#include <QTextBoundaryFinder>

#include "core/atomic_file.h"
#include "core/counted_text.h"
#include "core/log.h"
#include "core/notification_center.h"
#include "core/paths.h"
#include "core/time_service.h"
#include "core/write_failure.h"

namespace pralo {

using namespace Qt::StringLiterals;

namespace {

// Well above any history a person dictates in a lifetime (a record is well
// under 1 KB), so a large but valid file is still read in full; anything
// larger counts as unreadable and is kept aside, not overwritten. The same
// limit holds for what is written: every file the store writes is one it
// reads back.
std::atomic<qint64> g_sizeLimit{stats_detail::kMaxStatsBytes};

enum class FileStatus { Missing, Ok, Unusable };

// Which file (and which version of it) a parsed object came from. A write
// renames a new file into place, so inode, size and times all change.
struct FileIdentity {
    bool exists = false;
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    timespec mtime{};
    timespec ctime{};

    static FileIdentity of(const struct stat& st) {
        FileIdentity id;
        id.exists = true;
        id.dev = st.st_dev;
        id.ino = st.st_ino;
        id.size = st.st_size;
        id.mtime = st.st_mtim;
        id.ctime = st.st_ctim;
        return id;
    }
    bool operator==(const FileIdentity& o) const {
        if (exists != o.exists) return false;
        if (!exists) return true;
        return dev == o.dev && ino == o.ino && size == o.size && mtime.tv_sec == o.mtime.tv_sec &&
               mtime.tv_nsec == o.mtime.tv_nsec && ctime.tv_sec == o.ctime.tv_sec &&
               ctime.tv_nsec == o.ctime.tv_nsec;
    }
};

FileIdentity identityOf(const QString& path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) return {};
    return FileIdentity::of(st);
}

struct Loaded {
    FileStatus status = FileStatus::Missing;
    FileIdentity identity;
    QJsonObject object;  // the defaults unless status is Ok
};

QJsonObject defaults() {
    return QJsonObject{{QStringLiteral("total_words"), 0},
                       {QStringLiteral("total_sessions"), 0},
                       {QStringLiteral("total_duration_secs"), 0.0},
                       {QStringLiteral("daily"), QJsonObject()},
                       {QStringLiteral("history"), QJsonArray()}};
}

// Everything below is guarded by g_mutex: one read-modify-write at a time, and
// the last parsed version of the file, so that the menu's summaries do not
// parse a long history again when nothing changed on disk.
std::mutex g_mutex;
struct Cache {
    bool valid = false;
    QString path;
    FileIdentity identity;
    FileStatus status = FileStatus::Missing;
    QJsonObject object;
} g_cache;

// What a failed write could not put into the file (a full disk): the newest
// statistics, read and changed in place of the file's until a write succeeds.
struct Unsaved {
    QString path;
    QJsonObject object;
    // What the person was last told of it: told again only when that changes
    // (one more dictation not saved).
    SaveProblem told;
};
std::optional<Unsaved> g_unsaved;

// The ids of the history records in the file, for the version of the file
// they were read from: a run of failed writes asks again and again, and a
// long history is parsed once.
struct FileIds {
    QString path;
    FileIdentity identity;
    QSet<QString> ids;
};
std::optional<FileIds> g_fileIds;

QSet<QString> idsOfRecords(const QJsonArray& history) {
    QSet<QString> ids;
    for (const QJsonValue& record : history) {
        const QJsonValue id = record.toObject().value(QStringLiteral("entry_id"));
        if (id.isString()) ids.insert(id.toString());
    }
    return ids;
}

// The ids of the records in the file itself (never what memory holds over it).
const QSet<QString>& idsInFileLocked(const QString& path) {
    DataFileReader file(path, DataFileReader::Owner::ThisUser);
    const FileIdentity identity = file.info() ? FileIdentity::of(*file.info()) : identityOf(path);
    if (g_fileIds && g_fileIds->path == path && g_fileIds->identity == identity) {
        return g_fileIds->ids;
    }
    QSet<QString> ids;
    if (file.status() == DataFileReader::Status::Regular) {
        if (const std::optional<QByteArray> bytes = file.readAll(g_sizeLimit)) {
            const QJsonDocument doc = QJsonDocument::fromJson(*bytes);
            ids = idsOfRecords(doc.object().value(QStringLiteral("history")).toArray());
        }
    }
    g_fileIds = FileIds{path, identity, std::move(ids)};
    return g_fileIds->ids;
}

// The records that memory holds and the file does not (none when nothing is
// unsaved).
QJsonArray unsavedRecordsLocked(const QString& path) {
    QJsonArray records;
    if (!g_unsaved || g_unsaved->path != path) return records;
    const QSet<QString>& inFile = idsInFileLocked(path);
    for (const QJsonValue& element : g_unsaved->object.value(QStringLiteral("history")).toArray()) {
        if (!element.isObject()) continue;
        // Every record made in this run has an id; one without came from the file.
        const QJsonValue id = element.toObject().value(QStringLiteral("entry_id"));
        if (id.isString() && !inFile.contains(id.toString())) records.append(element);
    }
    return records;
}

bool isMeeting(const QJsonValue& record) {
    return record.toObject().value(QStringLiteral("type")) == QJsonValue(QStringLiteral("meeting"));
}

Loaded loadLocked(const QString& path) {
    Loaded result;
    if (g_unsaved && g_unsaved->path == path) {
        // Newer than the file: what the last write could not put there.
        result.status = FileStatus::Ok;
        result.identity = identityOf(path);
        result.object = g_unsaved->object;
        return result;
    }
    result.object = defaults();
    // Opened without waiting, so that a pipe put in the file's place cannot hang us.
    DataFileReader file(path, DataFileReader::Owner::ThisUser);
    if (!file.info()) {
        result.identity = identityOf(path);
        // Present but not openable (permissions, a pipe without a writer...).
        if (file.status() != DataFileReader::Status::Missing) result.status = FileStatus::Unusable;
        return result;
    }
    result.identity = FileIdentity::of(*file.info());
    if (g_cache.valid && g_cache.path == path && g_cache.identity == result.identity) {
        result.status = g_cache.status;
        if (result.status == FileStatus::Ok) result.object = g_cache.object;
        return result;
    }
    const std::optional<QByteArray> bytes = file.readAll(g_sizeLimit);
    const bool read = bytes.has_value();
    result.status = FileStatus::Unusable;
    if (read) {
        QJsonParseError error{};
        const QJsonDocument doc = QJsonDocument::fromJson(*bytes, &error);
        if (error.error == QJsonParseError::NoError && doc.isObject()) {
            result.status = FileStatus::Ok;
            result.object = doc.object();
        }
    }
    g_cache = Cache{true, path, result.identity, result.status,
                    result.status == FileStatus::Ok ? result.object : QJsonObject()};
    return result;
}

bool isInteger(const QJsonValue& v);

// Compact JSON for the statistics file. The file is rewritten on every
// dictation and grows for ever, so this writes straight into one buffer
// (QJsonDocument::toJson is several times slower on a long history), without
// the indentation that would make a long history a sixth larger.
class JsonWriter {
public:
    explicit JsonWriter(qsizetype expected) { buf_.resize(std::max<qsizetype>(expected, 4096)); }

    QByteArray take() {
        buf_.resize(used_);
        return std::move(buf_);
    }

    void value(const QJsonValue& v) {
        switch (v.type()) {
            case QJsonValue::Object:
                object(v.toObject());
                break;
            case QJsonValue::Array:
                array(v.toArray());
                break;
            case QJsonValue::String:
                string(v.toString());
                break;
            case QJsonValue::Bool:
                raw(v.toBool() ? "true" : "false");
                break;
            case QJsonValue::Double:
                number(v);
                break;
            default:
                raw("null");
                break;
        }
    }

    void object(const QJsonObject& o) {
        raw("{");
        bool first = true;
        for (auto it = o.constBegin(); it != o.constEnd(); ++it) {
            if (!first) raw(",");
            first = false;
            string(it.key());
            raw(":");
            value(it.value());
        }
        raw("}");
    }

    void array(const QJsonArray& a) {
        raw("[");
        bool first = true;
        for (const QJsonValue& element : a) {
            if (!first) raw(",");
            first = false;
            value(element);
        }
        raw("]");
    }

private:
    char* room(qsizetype n) {
        if (used_ + n > buf_.size()) buf_.resize(std::max(buf_.size() * 2, used_ + n));
        char* p = buf_.data() + used_;
        used_ += n;
        return p;
    }
    void raw(const char* s) { raw(s, static_cast<qsizetype>(std::strlen(s))); }
    void raw(const char* s, qsizetype n) { std::memcpy(room(n), s, static_cast<size_t>(n)); }

    void number(const QJsonValue& v) {
        const double d = v.toDouble();
        QByteArray text;
        if (isInteger(v)) {
            text = QByteArray::number(v.toInteger());
        } else if (std::isfinite(d)) {
            text = QByteArray::number(d, 'g', QLocale::FloatingPointShortest);
        } else {
            text = "null";
        }
        raw(text.constData(), text.size());
    }

    // UTF-8 with the escapes JSON requires. A lone surrogate (possible in a
    // hand-edited "\ud800") is written escaped, so it survives and the file
    // stays valid UTF-8.
    void string(const QString& s) {
        const char16_t* p = reinterpret_cast<const char16_t*>(s.utf16());
        const qsizetype n = s.size();
        char* out = room(n * 6 + 2);  // worst case: every unit escaped
        char* const start = out;
        *out++ = '"';
        for (qsizetype i = 0; i < n; ++i) {
            char32_t c = p[i];
            if (c < 0x80) {
                if (c == '"' || c == '\\') {
                    *out++ = '\\';
                    *out++ = static_cast<char>(c);
                } else if (c < 0x20) {
                    static const char hex[] = "0123456789abcdef";
                    *out++ = '\\';
                    switch (c) {
                        case '\n':
                            *out++ = 'n';
                            break;
                        case '\r':
                            *out++ = 'r';
                            break;
                        case '\t':
                            *out++ = 't';
                            break;
                        case '\b':
                            *out++ = 'b';
                            break;
                        case '\f':
                            *out++ = 'f';
                            break;
                        default:
                            *out++ = 'u';
                            *out++ = '0';
                            *out++ = '0';
                            *out++ = hex[c >> 4];
                            *out++ = hex[c & 0xf];
                    }
                } else {
                    *out++ = static_cast<char>(c);
                }
                continue;
            }
            if (QChar::isHighSurrogate(c) && i + 1 < n && QChar::isLowSurrogate(p[i + 1])) {
                c = QChar::surrogateToUcs4(static_cast<char16_t>(c), p[++i]);
            } else if (QChar::isSurrogate(c)) {
                static const char hex[] = "0123456789abcdef";
                const char escaped[] = {
                    '\\',        'u', hex[c >> 12], hex[(c >> 8) & 0xf], hex[(c >> 4) & 0xf],
                    hex[c & 0xf]};
                std::memcpy(out, escaped, sizeof escaped);
                out += sizeof escaped;
                continue;
            }
            if (c < 0x800) {
                *out++ = static_cast<char>(0xC0 | (c >> 6));
            } else if (c < 0x10000) {
                *out++ = static_cast<char>(0xE0 | (c >> 12));
                *out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            } else {
                *out++ = static_cast<char>(0xF0 | (c >> 18));
                *out++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
                *out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            }
            *out++ = static_cast<char>(0x80 | (c & 0x3F));
        }
        *out++ = '"';
        used_ -= (n * 6 + 2) - (out - start);  // give back what was not used
    }

    QByteArray buf_;
    qsizetype used_ = 0;
};

// Keeps a copy of the current file next to it before a write replaces values
// the store could not read (they may be the user's hand edits).
bool keepCopyOfUnreadable(const QString& path) {
    const QString target = copyAside(path);
    if (target.isEmpty()) return false;
    log(QStringLiteral("[Pralo] Stats: kept a copy of stats.json with unreadable values as ") +
        target);
    return true;
}

// Tells what memory holds that the file does not, when it is more (or other)
// than what was told last.
void tellUnsavedLocked(const QString& path, const std::function<SaveProblem(int)>& problem) {
    int dictations = 0;
    for (const QJsonValue& record : unsavedRecordsLocked(path)) {
        if (!isMeeting(record)) ++dictations;
    }
    const SaveProblem now = problem(dictations);
    if (now.summary == g_unsaved->told.summary && now.body == g_unsaved->told.body) return;
    g_unsaved->told = now;
    NotificationCenter::shared().post(QString::fromLatin1(Notifications::DataSaveFailed),
                                      QVariant::fromValue(now));
}

// Whether the file now holds `object`.
bool writeLocked(const QString& path, const QJsonObject& object, const Loaded& loaded,
                 bool replacedUnreadable) {
    g_cache.valid = false;  // set again below once the new file is in place
    Paths::ensureDataDir();
    if (loaded.status == FileStatus::Unusable) {
        const QString moved = moveAside(path);
        if (moved.isEmpty()) {
            // Writing now would replace content we could not read: keep it.
            if (QFileInfo::exists(path)) {
                log(
                    QStringLiteral("[Pralo] ERROR: stats.json cannot be read or moved; "
                                   "change not saved"));
                return false;
            }
        } else {
            log(QStringLiteral("[Pralo] ERROR: stats.json could not be read; moved it to ") +
                moved);
        }
    } else if (replacedUnreadable && loaded.status == FileStatus::Ok &&
               !keepCopyOfUnreadable(path)) {
        log(QStringLiteral("[Pralo] ERROR: could not keep a copy of stats.json; change not saved"));
        return false;
    }
    const QByteArray bytes = stats_detail::toCompactJson(object, loaded.identity.size);
    QString error;
    int errorNumber = 0;
    // A file the next start would have to set aside as too large is never
    // written: the one on disk stays as it was, readable.
    const qint64 limit = g_sizeLimit;
    const bool tooLarge = bytes.size() > limit;
    const QString limitText = limit >= 1024 * 1024
                                  ? QStringLiteral("%1 MB").arg(limit / (1024 * 1024))
                                  : QStringLiteral("%1 bytes").arg(limit);
    if (tooLarge) {
        error = QStringLiteral("it would be larger than %1, the most Tandril reads back")
                    .arg(limitText);
    }
    if (tooLarge || !writeFileAtomically(path, bytes, 0600, &error, &errorNumber)) {
        // Kept in memory: the next change (or the quit) writes it with its own.
        log(QStringLiteral("[Pralo] ERROR: Statistics could not be saved to ") + path +
            QStringLiteral(": ") + error);
        if (g_unsaved && g_unsaved->path == path) {
            g_unsaved->object = object;
        } else {
            g_unsaved = Unsaved{path, object, {}};
        }
        const WriteFailure failure{errorNumber, error, QFileInfo(path).absolutePath()};
        tellUnsavedLocked(path, [&](int dictations) {
            return tooLarge ? SaveProblemText::historyAtLimit(dictations, limitText)
                            : SaveProblemText::history(dictations, failure);
        });
        return false;
    }
    if (g_unsaved) log(QStringLiteral("[Pralo] Statistics saved to ") + path);
    g_unsaved.reset();
    const FileIdentity written = identityOf(path);
    g_cache = Cache{written.exists, path, written, FileStatus::Ok, object};
    return true;
}

QString firstGraphemes(const QString& text, int count) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int seen = 0;
    while (seen < count) {
        if (finder.toNextBoundary() < 0) return text;
        ++seen;
    }
    const qsizetype end = finder.position();
    return end < 0 ? text : text.left(end);
}

bool isBlank(QChar c) {
    return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space;
}

qint64 saturatingAdd(qint64 a, qint64 b) {
    qint64 r;
    if (__builtin_add_overflow(a, b, &r)) {
        return b > 0 ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
    }
    return r;
}

bool isInteger(const QJsonValue& v) {
    if (!v.isDouble()) return false;
    return v.toInteger(0) != 0 || v.toDouble() == 0;
}

double round1(double x) {
    return std::round(x * 10) / 10;
}
double round2(double x) {
    return std::round(x * 100) / 100;
}

// Adds to an integer or number field; a present value of another kind counts
// as 0 and is reported, so the caller can keep a copy of the file first.
void addInteger(QJsonObject& object, const QString& key, qint64 add, bool& replaced) {
    const QJsonValue v = object.value(key);
    qint64 base = 0;
    if (isInteger(v)) {
        base = v.toInteger();
    } else if (!v.isUndefined()) {
        replaced = true;
    }
    object.insert(key, saturatingAdd(base, add));
}

void addNumber(QJsonObject& object, const QString& key, double add, bool& replaced) {
    const QJsonValue v = object.value(key);
    double base = 0;
    if (v.isDouble()) {
        base = v.toDouble();
    } else if (!v.isUndefined()) {
        replaced = true;
    }
    object.insert(key, base + add);
}

// A section or entry that must be an object; anything else is replaced.
QJsonObject takeObject(QJsonObject& parent, const QString& key, bool& replaced) {
    const QJsonValue v = parent.take(key);
    if (v.isObject()) return v.toObject();
    if (!v.isUndefined()) replaced = true;
    return {};
}

// Counts one session into the totals and into `daily`'s day `key`.
void countSession(QJsonObject& stats, QJsonObject& daily, const QString& key, qint64 words,
                  double duration, bool& replaced) {
    addInteger(stats, QStringLiteral("total_words"), words, replaced);
    addInteger(stats, QStringLiteral("total_sessions"), 1, replaced);
    addNumber(stats, QStringLiteral("total_duration_secs"), duration, replaced);
    QJsonObject day = takeObject(daily, key, replaced);
    addInteger(day, QStringLiteral("words"), words, replaced);
    addInteger(day, QStringLiteral("sessions"), 1, replaced);
    addNumber(day, QStringLiteral("duration"), duration, replaced);
    daily.insert(key, day);
}

// The history taken out of `stats` to be appended to and put back; its only
// owner then, so appending copies nothing. Elements that are not records stay
// where they are, untouched; a history that is no array is replaced.
QJsonArray takeHistory(QJsonObject& stats, bool& replaced) {
    QJsonValue history = stats.take(QStringLiteral("history"));
    if (history.isArray()) {
        QJsonArray records = history.toArray();
        history = QJsonValue();
        return records;
    }
    if (!history.isUndefined()) replaced = true;
    return {};
}

// Whether the file holds the record now. Without a record (a dictation into
// a password field) the session counts in the totals and its day, and
// History holds nothing of it.
bool recordSession(qint64 words, double duration, std::optional<QJsonObject> record,
                   const QDateTime& at = TimeService::shared().now(),
                   const QString& entryId = QString()) {
    const QDateTime& now = at;
    const QString key = stats_detail::dayKey(now);
    const QString id = entryId.isEmpty() ? newHistoryEntryId() : entryId;
    if (record) {
        record->insert(QStringLiteral("entry_id"), id);
        record->insert(QStringLiteral("ts"), now.toUTC().toString(Qt::ISODate));
        record->insert(QStringLiteral("words"), words);
        record->insert(QStringLiteral("wpm"), round1(duration > 0 ? words / duration * 60 : 0.0));
        record->insert(QStringLiteral("duration"), round2(duration));
        record->insert(QStringLiteral("synced"), false);
    }

    bool already = false;
    const bool inFile = stats_detail::updateStats([&](QJsonObject& stats) {
        // One entry per dictation, whoever records it (a run and a start that
        // settles what a crash left): a second record of an id counts nothing.
        // Looked at before anything changes, so a refusal writes nothing.
        // (In a block of its own: the history below must be its array's only
        // owner again, so that appending copies nothing.)
        if (record) {
            const QJsonValue existing = stats.value(QStringLiteral("history"));
            const QJsonArray records = existing.toArray();
            for (const QJsonValue& other : records) {
                if (other.toObject().value(QStringLiteral("entry_id")) == QJsonValue(id)) {
                    already = true;
                }
            }
        }
        if (already) return stats_detail::Change{false, false};
        stats_detail::Change change{true, false};
        bool& replaced = change.replacedUnreadable;
        QJsonObject daily = takeObject(stats, QStringLiteral("daily"), replaced);
        countSession(stats, daily, key, words, duration, replaced);
        stats.insert(QStringLiteral("daily"), daily);
        if (!record) return change;

        QJsonArray records = takeHistory(stats, replaced);
        records.append(*record);
        stats.insert(QStringLiteral("history"), records);
        return change;
    });
    if (already) {
        log(QStringLiteral("[Pralo] History already holds entry %1; it is not recorded again")
                .arg(id));
        return inFile;
    }
    // Posted from whichever thread recorded; the observers run on the main one.
    NotificationCenter::shared().post(QString::fromLatin1(Notifications::StatsChanged));
    return inFile;
}

// A recording's duration that cannot be stored in JSON would turn the totals
// into null and lose them on the next write.
double usableDuration(double duration) {
    return std::isfinite(duration) ? duration : 0.0;
}

}  // namespace

namespace stats_detail {

qint64 countWords(const QString& text) {
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && isBlank(text.at(start))) ++start;
    while (end > start && isBlank(text.at(end - 1))) --end;
    if (start == end) return 0;
    qint64 count = 0;
    bool inWord = false;
    for (QChar c : text) {
        if (c == QLatin1Char(' ')) {
            inWord = false;
        } else if (!inWord) {
            inWord = true;
            ++count;
        }
    }
    return count;
}

QString dayKey(const QDateTime& moment) {
    return moment.toLocalTime().date().toString(Qt::ISODate);
}

std::optional<QDateTime> parseInternetDateTime(const QString& text) {
    // yyyy-MM-ddTHH:mm:ss followed by Z or +HH:MM / -HH:MM.
    const qsizetype n = text.size();
    if (n != 20 && n != 25) return std::nullopt;
    auto digits = [&](qsizetype from, qsizetype count, int& out) {
        out = 0;
        for (qsizetype i = from; i < from + count; ++i) {
            const QChar c = text.at(i);
            if (c < QLatin1Char('0') || c > QLatin1Char('9')) return false;
            out = out * 10 + (c.unicode() - '0');
        }
        return true;
    };
    int year, month, day, hour, minute, second;
    if (!digits(0, 4, year) || text.at(4) != QLatin1Char('-') || !digits(5, 2, month) ||
        text.at(7) != QLatin1Char('-') || !digits(8, 2, day) || text.at(10) != QLatin1Char('T') ||
        !digits(11, 2, hour) || text.at(13) != QLatin1Char(':') || !digits(14, 2, minute) ||
        text.at(16) != QLatin1Char(':') || !digits(17, 2, second)) {
        return std::nullopt;
    }
    int offsetSeconds = 0;
    if (n == 20) {
        if (text.at(19) != QLatin1Char('Z')) return std::nullopt;
    } else {
        const QChar sign = text.at(19);
        int oh, om;
        if ((sign != QLatin1Char('+') && sign != QLatin1Char('-')) || !digits(20, 2, oh) ||
            text.at(22) != QLatin1Char(':') || !digits(23, 2, om) || oh > 23 || om > 59) {
            return std::nullopt;
        }
        offsetSeconds = (oh * 3600 + om * 60) * (sign == QLatin1Char('-') ? -1 : 1);
    }
    const QDate date(year, month, day);
    const QTime time(hour, minute, second);
    if (!date.isValid() || !time.isValid()) return std::nullopt;
    return QDateTime(date, time, Qt::UTC).addSecs(-offsetSeconds);
}

qint64 truncatedWPM(double quotient) {
    // Anything outside what an integer holds (only from hand-edited files) is 0.
    if (!std::isfinite(quotient) || std::fabs(quotient) >= 9.2e18) return 0;
    return static_cast<qint64>(quotient);
}

qint64 sizeLimit() {
    return g_sizeLimit;
}

void setSizeLimit(qint64 bytes) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_sizeLimit = bytes;
    g_cache.valid = false;
}

QByteArray toCompactJson(const QJsonObject& object, qsizetype expectedSize) {
    JsonWriter writer(expectedSize + expectedSize / 8 + 4096);
    writer.object(object);
    QByteArray bytes = writer.take();
    bytes.append('\n');
    return bytes;
}

qint64 readInteger(const QJsonValue& value) {
    return isInteger(value) ? value.toInteger() : 0;
}

double readNumber(const QJsonValue& value) {
    return value.isDouble() ? value.toDouble() : 0.0;
}

HistoryEntry makeEntry(const QJsonObject& record) {
    HistoryEntry entry;
    entry.id = QUuid::createUuid();
    entry.ts = record.value(QStringLiteral("ts")).toString();
    entry.words = readInteger(record.value(QStringLiteral("words")));
    entry.wpm = readNumber(record.value(QStringLiteral("wpm")));
    entry.duration = readNumber(record.value(QStringLiteral("duration")));
    entry.textPreview = record.value(QStringLiteral("text_preview")).toString();
    const QJsonValue full = record.value(QStringLiteral("full_text"));
    entry.fullText = full.isString() ? full.toString() : entry.textPreview;
    return entry;
}

bool updateStats(const std::function<Change(QJsonObject&)>& modify) {
    const QString path = statsFilePath();
    std::lock_guard<std::mutex> lock(g_mutex);
    // A hand edit landing between reading and writing would be overwritten;
    // redo the change on the new content instead (a few times at most).
    for (int attempt = 0;; ++attempt) {
        Loaded loaded = loadLocked(path);
        QJsonObject object = std::move(loaded.object);
        loaded.object = QJsonObject();
        // Let the change own the parsed content alone, so appending to a long
        // history does not copy it; it is put back when nothing is written.
        const bool fromCache = g_cache.valid && g_cache.status == FileStatus::Ok;
        if (fromCache) g_cache.object = QJsonObject();
        const Change change = modify(object);
        if (!change.write) {
            if (fromCache) g_cache.object = std::move(object);
            return !g_unsaved;
        }
        if (attempt < 3 && !(identityOf(path) == loaded.identity)) continue;
        return writeLocked(path, object, loaded, change.replacedUnreadable);
    }
}

}  // namespace stats_detail

QString statsFilePath() {
    return Paths::statsFile();
}

QJsonObject loadStats() {
    const QString path = statsFilePath();
    std::lock_guard<std::mutex> lock(g_mutex);
    return loadLocked(path).object;
}

void saveUnsavedStats() {
    const QString path = statsFilePath();
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!g_unsaved || g_unsaved->path != path) return;
    Loaded loaded = loadLocked(path);
    const QJsonObject object = g_unsaved->object;
    writeLocked(path, object, loaded, false);
}

bool hasUnsavedStats() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_unsaved.has_value();
}

QJsonArray unsavedHistoryRecords() {
    const QString path = statsFilePath();
    std::lock_guard<std::mutex> lock(g_mutex);
    return unsavedRecordsLocked(path);
}

bool restoreHistoryRecords(const QJsonArray& records, int* added) {
    QList<QJsonObject> adding;
    const bool inFile = stats_detail::updateStats([&](QJsonObject& stats) {
        stats_detail::Change change;
        // Only whole records with an id: one that History holds already (a
        // restore that ran before) counts nothing.
        QSet<QString> ids = idsOfRecords(stats.value(QStringLiteral("history")).toArray());
        adding.clear();
        for (const QJsonValue& element : records) {
            const QJsonObject record = element.toObject();
            const QJsonValue id = record.value(QStringLiteral("entry_id"));
            if (!id.isString() || ids.contains(id.toString()) ||
                !stats_detail::parseInternetDateTime(record.value(QStringLiteral("ts")).toString()))
                continue;
            ids.insert(id.toString());
            adding.append(record);
        }
        if (adding.isEmpty()) return change;
        change.write = true;
        bool& replaced = change.replacedUnreadable;
        QJsonArray kept = takeHistory(stats, replaced);
        QJsonObject daily = takeObject(stats, QStringLiteral("daily"), replaced);
        for (const QJsonObject& record : std::as_const(adding)) {
            const qint64 words = stats_detail::readInteger(record.value(QStringLiteral("words")));
            const double duration =
                usableDuration(stats_detail::readNumber(record.value(QStringLiteral("duration"))));
            const QString key = stats_detail::dayKey(*stats_detail::parseInternetDateTime(
                record.value(QStringLiteral("ts")).toString()));
            countSession(stats, daily, key, words, duration, replaced);
            kept.append(record);
        }
        stats.insert(QStringLiteral("daily"), daily);
        stats.insert(QStringLiteral("history"), kept);
        return change;
    });
    if (added) *added = int(adding.size());
    if (!adding.isEmpty()) {
        NotificationCenter::shared().post(QString::fromLatin1(Notifications::StatsChanged));
    }
    return inFile;
}

void saveStats(const QJsonObject& stats) {
    const QString path = statsFilePath();
    std::lock_guard<std::mutex> lock(g_mutex);
    Loaded loaded = loadLocked(path);
    loaded.object = QJsonObject();
    writeLocked(path, stats, loaded, false);
}

bool recordDictation(const QString& text, double duration) {
    return recordDictation(text, duration, TimeService::shared().now());
}

bool recordDictation(const QString& text, double duration, const QDateTime& at,
                     const QString& entryId) {
    duration = usableDuration(duration);
    QJsonObject record{{QStringLiteral("text_preview"), firstGraphemes(text, 80)},
                       {QStringLiteral("full_text"), text}};
    return recordSession(stats_detail::countWords(text), duration, std::move(record), at, entryId);
}

bool countPrivateDictation(const QString& text, double duration, const QDateTime& at) {
    return recordSession(stats_detail::countWords(text), usableDuration(duration), std::nullopt,
                         at);
}

QString newHistoryEntryId() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

QSet<QString> savedHistoryEntryIds() {
    const QString path = statsFilePath();
    std::lock_guard<std::mutex> lock(g_mutex);
    return idsInFileLocked(path);
}

void recordMeeting(const QString& transcript, int segmentCount, double duration) {
    duration = usableDuration(duration);
    const qint64 words = stats_detail::countWords(transcript);
    const QString preview = QStringLiteral("Meeting — ") +
                            countedNoun(segmentCount, "segment"_L1, "segments"_L1) +
                            QStringLiteral(", ") + countedNoun(words, "word"_L1, "words"_L1);
    QJsonObject record{{QStringLiteral("text_preview"), preview},
                       {QStringLiteral("type"), QStringLiteral("meeting")}};
    recordSession(words, duration, std::move(record));
}

TodayStats todayStats() {
    const QJsonObject stats = loadStats();
    const QString key = stats_detail::dayKey(TimeService::shared().now());
    TodayStats today;
    const QJsonValue entry = stats.value(QStringLiteral("daily")).toObject().value(key);
    if (!entry.isObject()) return today;
    const QJsonObject day = entry.toObject();
    today.words = stats_detail::readInteger(day.value(QStringLiteral("words")));
    today.sessions = stats_detail::readInteger(day.value(QStringLiteral("sessions")));
    today.duration = stats_detail::readNumber(day.value(QStringLiteral("duration")));
    if (today.duration > 0) {
        today.avgWPM = stats_detail::truncatedWPM(today.words / today.duration * 60);
    }
    return today;
}

AllTimeStats allTimeStats() {
    const QJsonObject stats = loadStats();
    AllTimeStats all;
    all.totalWords = stats_detail::readInteger(stats.value(QStringLiteral("total_words")));
    all.totalSessions = stats_detail::readInteger(stats.value(QStringLiteral("total_sessions")));
    const double seconds =
        stats_detail::readNumber(stats.value(QStringLiteral("total_duration_secs")));
    if (seconds > 0) all.avgWPM = stats_detail::truncatedWPM(all.totalWords / seconds * 60);
    all.totalMinutes = seconds / 60;
    const QJsonValue daily = stats.value(QStringLiteral("daily"));
    if (daily.isObject()) all.daysActive = daily.toObject().size();
    return all;
}

QList<HistoryEntry> historyEntries() {
    const QJsonArray history = loadStats().value(QStringLiteral("history")).toArray();
    QList<HistoryEntry> entries;
    entries.reserve(history.size());
    for (qsizetype i = history.size() - 1; i >= 0; --i) {
        const QJsonValue v = history.at(i);
        if (!v.isObject()) continue;
        const QJsonObject record = v.toObject();
        if (!record.value(QStringLiteral("ts")).isString() ||
            !record.value(QStringLiteral("text_preview")).isString()) {
            continue;
        }
        entries.append(stats_detail::makeEntry(record));
    }
    return entries;
}

QString TodayStats::timeSavedToday() const {
    const double m = words / 40.0 - duration / 60.0;
    if (m <= 0) return QStringLiteral("0 min");
    if (m >= 60) return QString::number(m / 60, 'f', 1) + QStringLiteral(" hrs");
    if (m < 1 || std::isnan(m)) return QStringLiteral("0 min");
    return QString::number(static_cast<qint64>(m)) + QStringLiteral(" min");
}

QString AllTimeStats::timeSavedAllTime() const {
    const double m = totalWords / 40.0 - totalMinutes;
    if (m <= 0) return QStringLiteral("0 min");
    if (m >= 1440) return QString::number(m / 1440, 'f', 1) + QStringLiteral(" days");
    if (m >= 60) return QString::number(m / 60, 'f', 1) + QStringLiteral(" hrs");
    if (m < 1 || std::isnan(m)) return QStringLiteral("0 min");
    return QString::number(static_cast<qint64>(m)) + QStringLiteral(" min");
}

QString HistoryEntry::relativeTime() const {
    const std::optional<QDateTime> when = stats_detail::parseInternetDateTime(ts);
    if (!when) return ts;
    const QDateTime now = TimeService::shared().now().toLocalTime();
    const QDateTime then = when->toLocalTime();
    // Time stamps are written to the whole second and a server's clock may
    // run a little ahead of this computer's: from under a second ago to under
    // a minute ahead, the entry was made now.
    const qint64 aheadMs = now.msecsTo(then);
    if (aheadMs > -1000 && aheadMs < 60000) return QStringLiteral("now");
    const bool future = then > now;
    const QDateTime from = future ? now : then;
    const QDateTime to = future ? then : now;

    // Calendar months first (so "1 mo." means a calendar month), then the rest
    // in weeks, days, hours, minutes and seconds; the largest non-zero unit wins.
    qint64 months =
        (to.date().year() - from.date().year()) * 12ll + (to.date().month() - from.date().month());
    while (months > 0 && from.addMonths(static_cast<int>(months)) > to) --months;
    const qint64 rest = from.addMonths(static_cast<int>(months)).secsTo(to);
    const qint64 days = rest / 86400;
    const struct {
        qint64 value;
        const char* one;
        const char* many;
    } units[] = {{months / 12, "yr.", "yr."},
                 {months % 12, "mo.", "mo."},
                 {days / 7, "wk.", "wk."},
                 {days % 7, "day", "days"},
                 {rest % 86400 / 3600, "hr.", "hr."},
                 {rest % 3600 / 60, "min.", "min."},
                 {rest % 60, "sec.", "sec."}};
    for (const auto& unit : units) {
        if (unit.value == 0) continue;
        const QString amount =
            countedNoun(unit.value, QLatin1StringView(unit.one), QLatin1StringView(unit.many));
        return future ? QStringLiteral("in ") + amount : amount + QStringLiteral(" ago");
    }
    return QStringLiteral("now");
}

}  // namespace pralo
