/*
 * A base for statistics tests: a private home holding ~/.pralo/stats.json, virtual time starting
 * at a fixed instant, and TZ set to UTC. The constructor records TZ and whether it was set at all,
 * so the destructor can put it back or unset it. The helpers write raw bytes or JSON to the file,
 * read it back, and list the stats.json.bad-* entries beside it.
 */
#pragma once

#include <time.h>

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "core/stats_store.h"
#include "support/manual_time_service.h"
#include "support/temp_home.h"

namespace pralo::test {

// A private home with ~/.pralo/stats.json, a fixed time zone and virtual time
// (default: 2026-03-14 09:30:00 UTC).
class StatsFixture : public TempHomeTest {
protected:
    StatsFixture() : savedTz_(qgetenv("TZ")), hadTz_(qEnvironmentVariableIsSet("TZ")) {
        setTimeZone("UTC");
    }
    ~StatsFixture() override {
        if (hadTz_)
            qputenv("TZ", savedTz_);
        else
            qunsetenv("TZ");
        // tzset makes the C library reread TZ now, so that local-time conversions in later tests
        // use the restored zone.
        tzset();
    }

    static void setTimeZone(const char* tz) {
        qputenv("TZ", tz);
        tzset();
    }

    QString statsPath() const { return home.file(QStringLiteral(".pralo/stats.json")); }
    void writeStats(const QByteArray& bytes) const { writeAll(statsPath(), bytes); }
    void writeStats(const QJsonObject& object) const { writeStats(QJsonDocument(object).toJson()); }
    QJsonObject fileObject() const {
        return QJsonDocument::fromJson(readAll(statsPath())).object();
    }
    QJsonArray fileHistory() const { return fileObject().value("history").toArray(); }
    // Copies and moved-aside files next to stats.json.
    QStringList asideFiles() const {
        return QDir(home.file(QStringLiteral(".pralo")))
            .entryList({QStringLiteral("stats.json.bad-*")}, QDir::AllEntries | QDir::Hidden | QDir::System);
    }
    QString asidePath(const QString& name) const {
        return home.file(QStringLiteral(".pralo/")) + name;
    }

    ManualTimeService time{QDateTime(QDate(2026, 3, 14), QTime(9, 30), Qt::UTC)};

private:
    QByteArray savedTz_;
    bool hadTz_;
};

}  // namespace pralo::test
