/*
 * Connects the local statistics file with a backend sync and keeps the backend's answer for the
 * windows. unsyncedEntries and markSynced read and rewrite History records through
 * stats_detail::updateStats. mergeServerStats turns the backend's answer into the store's own
 * figure types and keeps them in process-wide optionals behind one mutex. The accessors return
 * copies of those optionals, which are empty before the first merge and after clearServerStats.
 * memoryContext builds a prompt text from the local History list.
 */
#include "core/stats_sync.h"

#include <mutex>

#include <QCoreApplication>
#include <QJsonArray>
#include <QLocale>
#include <QObject>
#include <QRegularExpression>
#include <QUuid>

#include "core/notification_center.h"
#include "core/time_service.h"

namespace pralo {

namespace {

// The server figures are written by the sync and read by the windows; each
// reader gets a complete old or new value.
std::mutex g_serverMutex;
// Empty until the first merge. g_serverHistory keeps its last value when a later answer has no
// usable history.
std::optional<AllTimeStats> g_serverAllTime;
std::optional<TodayStats> g_serverToday;
std::optional<QList<HistoryEntry>> g_serverHistory;

// Figures of one account must not show for the next one.
void observeSignOut() {
    // call_once registers the observer only once, even when several threads merge at the same
    // time.
    static std::once_flag once;
    std::call_once(once, [] {
        // The context is never deleted, so the observation lasts for the whole run. Without an
        // application instance it stays on the calling thread.
        auto* context = new QObject();  // lives for the whole run
        if (QCoreApplication* app = QCoreApplication::instance()) {
            context->moveToThread(app->thread());
        }
        NotificationCenter::shared().observe(QString::fromLatin1(Notifications::UserDidSignOut),
                                             context, [](const QVariant&) { clearServerStats(); });
    });
}

// True only for an object whose every member is an object, and an empty object passes. This guard
// lets a day's value be read as an object without checking it again.
bool isObjectOfObjects(const QJsonValue& value) {
    if (!value.isObject()) return false;
    const QJsonObject object = value.toObject();
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (!it.value().isObject()) return false;
    }
    return true;
}

// The platform's medium date style has no Qt counterpart: the locale's long
// date without the weekday and with abbreviated month names.
QString mediumDateTime(const QDateTime& moment) {
    const QLocale locale = QLocale::system();
    QString format = locale.dateFormat(QLocale::LongFormat);
    // For example, "dddd, MMMM d, yyyy" loses "dddd, " and then becomes "MMM d, yyyy".
    format.remove(QRegularExpression(QStringLiteral("dddd[,.]?\\s*")));
    format.replace(QStringLiteral("MMMM"), QStringLiteral("MMM"));
    format = format.trimmed();
    const QDateTime local = moment.toLocalTime();
    return locale.toString(local.date(), format) + QStringLiteral(", ") +
           locale.toString(local.time(), QLocale::ShortFormat);
}

}  // namespace

QList<QJsonObject> unsyncedEntries() {
    QList<QJsonObject> pending;
    // updateStats may run this lambda again on newer file content, so pending is cleared at the
    // start of each run so that no record is listed twice.
    stats_detail::updateStats([&](QJsonObject& stats) {
        pending.clear();
        stats_detail::Change change;
        const QJsonValue value = stats.value(QStringLiteral("history"));
        // A missing or non-array history gives no records and asks for no write.
        if (!value.isArray()) return change;
        QJsonArray history = value.toArray();
        for (qsizetype i = 0; i < history.size(); ++i) {
            const QJsonValue element = history.at(i);
            if (!element.isObject()) continue;  // not a record: left as it is
            QJsonObject record = element.toObject();
            // An id that is not text could never be marked as delivered, so
            // the record would be sent on every sync; it gets a real one once.
            if (!record.value(QStringLiteral("entry_id")).isString()) {
                record.insert(QStringLiteral("entry_id"),
                              QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
                record.insert(QStringLiteral("synced"), false);
                history.replace(i, record);
                change.write = true;
            }
            // A record is pending unless "synced" is exactly true. A missing flag or a text "true"
            // both stay pending.
            if (record.value(QStringLiteral("synced")) != QJsonValue(true)) pending.append(record);
        }
        if (change.write) stats.insert(QStringLiteral("history"), history);
        return change;
    });
    return pending;
}

// Only records whose text id is in the set and that are not yet marked get changed. Ids that match
// no record are ignored.
void markSynced(const QSet<QString>& entryIds) {
    stats_detail::updateStats([&](QJsonObject& stats) {
        const QJsonValue value = stats.value(QStringLiteral("history"));
        if (value.isArray()) {
            QJsonArray history = value.toArray();
            bool changed = false;
            for (qsizetype i = 0; i < history.size(); ++i) {
                const QJsonValue element = history.at(i);
                if (!element.isObject()) continue;
                QJsonObject record = element.toObject();
                const QJsonValue id = record.value(QStringLiteral("entry_id"));
                if (!id.isString() || !entryIds.contains(id.toString())) continue;
                if (record.value(QStringLiteral("synced")) == QJsonValue(true)) continue;
                record.insert(QStringLiteral("synced"), true);
                history.replace(i, record);
                changed = true;
            }
            if (changed) stats.insert(QStringLiteral("history"), history);
        }
        // This asks for a write on every call, including when no record changed or history is not
        // an array.
        return stats_detail::Change{true, false};
    });
}

void mergeServerStats(const QJsonObject& answer) {
    using stats_detail::readInteger;
    using stats_detail::readNumber;
    using stats_detail::truncatedWPM;

    AllTimeStats all;
    all.totalWords = readInteger(answer.value(QStringLiteral("total_words")));
    all.totalSessions = readInteger(answer.value(QStringLiteral("total_sessions")));
    const double seconds = readNumber(answer.value(QStringLiteral("total_duration_secs")));
    all.totalMinutes = seconds / 60;
    // The average is set only for a positive duration. For example, 1200 words over 600 s gives
    // 1200 / 600 * 60 = 120.
    if (seconds > 0) all.avgWPM = truncatedWPM(all.totalWords / seconds * 60);
    all.daysActive = readInteger(answer.value(QStringLiteral("days_active")));

    TodayStats today;
    const QJsonValue daily = answer.value(QStringLiteral("daily"));
    // Today is the local day of the time service's now. When the answer has no entry for it,
    // today's figures stay zero but are still stored.
    const QString key = stats_detail::dayKey(TimeService::shared().now());
    if (isObjectOfObjects(daily) && daily.toObject().contains(key)) {
        const QJsonObject day = daily.toObject().value(key).toObject();
        today.words = readInteger(day.value(QStringLiteral("words")));
        today.sessions = readInteger(day.value(QStringLiteral("sessions")));
        today.duration = readNumber(day.value(QStringLiteral("duration")));
        // The average is cut toward zero, so 50 words in 40 s gives 75.
        if (today.duration > 0) today.avgWPM = truncatedWPM(today.words / today.duration * 60);
    }

    std::optional<QList<HistoryEntry>> history;
    const QJsonValue records = answer.value(QStringLiteral("history"));
    // A single non-object element discards the whole list, and the previous server history stays.
    // A record without a text "ts" is skipped on its own.
    if (records.isArray()) {
        const QJsonArray array = records.toArray();
        QList<HistoryEntry> entries;
        entries.reserve(array.size());
        bool allObjects = true;
        for (const QJsonValue& element : array) {
            if (!element.isObject()) {
                allObjects = false;
                break;
            }
            const QJsonObject record = element.toObject();
            if (!record.value(QStringLiteral("ts")).isString()) continue;
            entries.append(stats_detail::makeEntry(record));
        }
        if (allObjects) history = std::move(entries);
    }

    // This is done before the figures are stored, so any sign-out after this point clears them.
    observeSignOut();
    {
        // The figures are assigned under one lock. Each accessor call still sees one value only,
        // and separate calls can come from different merges.
        std::lock_guard<std::mutex> lock(g_serverMutex);
        g_serverAllTime = all;
        g_serverToday = today;
        if (history) g_serverHistory = std::move(history);
    }
    // The notice is posted after the lock is released, so an observer that reads the figures back
    // on this thread does not block on the non-recursive mutex.
    NotificationCenter::shared().post(QString::fromLatin1(Notifications::StatsChanged));
}

std::optional<AllTimeStats> serverAllTimeStats() {
    std::lock_guard<std::mutex> lock(g_serverMutex);
    return g_serverAllTime;
}

std::optional<TodayStats> serverTodayStats() {
    std::lock_guard<std::mutex> lock(g_serverMutex);
    return g_serverToday;
}

std::optional<QList<HistoryEntry>> serverHistory() {
    std::lock_guard<std::mutex> lock(g_serverMutex);
    return g_serverHistory;
}

void clearServerStats() {
    std::lock_guard<std::mutex> lock(g_serverMutex);
    g_serverAllTime.reset();
    g_serverToday.reset();
    g_serverHistory.reset();
}

std::optional<QString> memoryContext(const QString& command, int limit) {
    // Only the local History is used, newest first, so the limit keeps the most recent entries.
    const QList<HistoryEntry> entries = historyEntries();
    if (entries.isEmpty() || limit <= 0) return std::nullopt;

    const QString spoken = command.toLower();
    const QDateTime now = TimeService::shared().now().toLocalTime();
    std::optional<QDateTime> earliest;
    auto says = [&](const char* phrase) { return spoken.contains(QLatin1String(phrase)); };
    // Only the first phrase found in this order counts. "today" wins over "last week" when both
    // are said, and "last week" means the seven days before now, not a calendar week.
    if (says("today")) {
        earliest = now.date().startOfDay();
    } else if (says("yesterday")) {
        earliest = now.date().addDays(-1).startOfDay();
    } else if (says("last week") || says("this week")) {
        earliest = now.addDays(-7);
    } else if (says("last month") || says("this month")) {
        earliest = now.addMonths(-1);
    }

    struct Taken {
        const HistoryEntry* entry;
        std::optional<QDateTime> when;
    };
    QList<Taken> taken;
    for (const HistoryEntry& entry : entries) {
        if (taken.size() >= limit) break;
        // Skipped entries, those with fewer than three words or containing this phrase, do not
        // count toward the limit.
        if (entry.fullText.toLower().contains(QLatin1String("no matching entries found"))) continue;
        if (entry.words < 3) continue;
        const std::optional<QDateTime> when = stats_detail::parseInternetDateTime(entry.ts);
        // An entry whose time does not parse is kept even when a span is named.
        if (earliest && when && *when < *earliest) continue;
        taken.append({&entry, when});
    }
    if (taken.isEmpty()) return std::nullopt;

    QString text = QStringLiteral("Here are the user's ") + QString::number(taken.size()) +
                   QStringLiteral(" most recent dictation entries:\n\n");
    for (qsizetype i = 0; i < taken.size(); ++i) {
        // A time that does not parse is shown as it is stored.
        const QString date = taken[i].when ? mediumDateTime(*taken[i].when) : taken[i].entry->ts;
        text += QLatin1Char('[') + QString::number(i + 1) + QStringLiteral("] ") + date +
                QStringLiteral(":\n") + taken[i].entry->fullText + QStringLiteral("\n\n");
    }
    return text;
}

}  // namespace pralo
