/*
 * Checks the figures read back from the stats file: today's and all-time totals, the
 * words-per-minute average, the time-saved texts, the newest-first history list and the relative
 * time shown for an entry. Each test writes a file through the fixture's writeStats and then reads
 * it with todayStats, allTimeStats, historyEntries or HistoryEntry::relativeTime. The fixture's
 * clock stands at 2026-03-14 09:30:00 UTC, so the day key "2026-03-14" is today. Every expected
 * time-saved text fits typing the words at 40 a minute, minus the time actually spoken, floored at
 * zero.
 */
#include <gtest/gtest.h>

#include <QFileInfo>
#include <QLocale>

#include "core/stats_fixture.h"
#include "core/stats_store.h"

using namespace pralo;

namespace {

// The relative time of an entry stamped `ts`.
QString relativeTimeOf(const char* ts) {
    // A default entry with only ts set is enough for the relative-time cases below.
    HistoryEntry entry;
    entry.ts = QString::fromUtf8(ts);
    return entry.relativeTime();
}

class StatsSummaryTest : public pralo::test::StatsFixture {
protected:
    // Replaces the whole file with one day under today's key, sessions fixed at 2, so each loop
    // case starts from fresh content instead of adding to the last one.
    void writeToday(qint64 words, double seconds) {
        writeStats(QJsonObject{{"daily", QJsonObject{{"2026-03-14", QJsonObject{
                                                                        {"words", words},
                                                                        {"sessions", 2},
                                                                        {"duration", seconds},
                                                                    }}}}});
    }
};

}  // namespace

// With no stats file, every figure reads as zero and reading must not create .pralo in the test
// home.
TEST_F(StatsSummaryTest, NoFileGivesZerosAndWritesNothing) {
    const TodayStats today = todayStats();
    const AllTimeStats all = allTimeStats();
    EXPECT_EQ(today.words, 0);
    EXPECT_EQ(today.sessions, 0);
    EXPECT_EQ(today.duration, 0);
    EXPECT_EQ(today.avgWPM, 0);
    EXPECT_EQ(all.totalWords, 0);
    EXPECT_EQ(all.totalSessions, 0);
    EXPECT_EQ(all.totalMinutes, 0);
    EXPECT_EQ(all.avgWPM, 0);
    EXPECT_EQ(all.daysActive, 0);
    EXPECT_EQ(today.timeSavedToday(), "0 min");
    EXPECT_EQ(all.timeSavedAllTime(), "0 min");
    EXPECT_TRUE(historyEntries().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(home.file(".pralo")));
}

TEST_F(StatsSummaryTest, TodayFiguresAndTimeSaved) {
    const struct {
        qint64 words;
        double seconds;
        qint64 avgWPM;
        const char* saved;
    } cases[] = {
        {400, 300, 80, "5 min"}, {3000, 600, 300, "1.1 hrs"},
        {30, 60, 30, "0 min"},  // slower than typing: nothing saved
        {40, 0, 0, "1 min"},     {2399, 0.6, 239900, "59 min"},     // the integer part, not rounded
        {2400, 0, 0, "1.0 hrs"}, {100000, 60, 100000, "41.6 hrs"},  // never in days
    };
    // Worked cases: 400 words in 300 s is 5 min, so 80 wpm, and typing them takes 10 min, saving
    // 5. 3000 words in 10 min saves 75 − 10 = 65 min, shown in hours from 60 min up as 1.1 hrs.
    // 2399 words in 0.6 s gives 239900 wpm and 59.965 min saved, cut to 59. A zero duration gives
    // an average of 0 but still counts the full typing time as saved.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.words);
        writeToday(c.words, c.seconds);
        const TodayStats today = todayStats();
        EXPECT_EQ(today.words, c.words);
        EXPECT_EQ(today.sessions, 2);
        EXPECT_DOUBLE_EQ(today.duration, c.seconds);
        EXPECT_EQ(today.avgWPM, c.avgWPM);
        // 100000 words in 1 min saves 2499 min, about 41.65 hours, yet today's text stays in
        // hours.
        EXPECT_EQ(today.timeSavedToday(), c.saved);
    }
}

TEST_F(StatsSummaryTest, AllTimeFiguresAndTimeSaved) {
    const struct {
        qint64 words;
        double minutes;
        qint64 avgWPM;
        const char* saved;
    } cases[] = {
        {100000, 1000, 100, "1.0 days"}, {5000, 35, 142, "1.5 hrs"}, {2400, 0, 0, "1.0 hrs"},
        {120, 1, 120, "2 min"},          {10, 1, 10, "0 min"},
    };
    // Worked cases: 100000 words over 1000 min average 100 wpm and save 2500 − 1000 = 1500 min, 25
    // hours, which the all-time text shows as 1.0 days. 5000 words in 35 min average 142.86,
    // truncated to 142, and save 90 min, shown as 1.5 hrs.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.words);
        writeStats(QJsonObject{
            {"total_words", c.words},
            {"total_sessions", 7},
            {"total_duration_secs", c.minutes * 60},
            {"daily", QJsonObject{{"2026-03-01", QJsonObject()}, {"2026-03-02", QJsonObject()}}}});
        const AllTimeStats all = allTimeStats();
        EXPECT_EQ(all.totalWords, c.words);
        EXPECT_EQ(all.totalSessions, 7);
        EXPECT_DOUBLE_EQ(all.totalMinutes, c.minutes);
        EXPECT_EQ(all.avgWPM, c.avgWPM);
        EXPECT_EQ(all.daysActive, 2);
        EXPECT_EQ(all.timeSavedAllTime(), c.saved);
    }
}

TEST_F(StatsSummaryTest, TimeSavedTextsIgnoreTheUsersLocale) {
    const QLocale before;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    // Aggregate order is totalWords, totalSessions, totalMinutes, avgWPM, daysActive here and
    // words, sessions, duration, avgWPM for TodayStats; a German locale would put a comma where
    // these texts keep a dot.
    EXPECT_EQ((AllTimeStats{5000, 1, 35, 0, 1}.timeSavedAllTime()), "1.5 hrs");
    EXPECT_EQ((AllTimeStats{100000, 1, 1000, 0, 1}.timeSavedAllTime()), "1.0 days");
    EXPECT_EQ((TodayStats{3000, 1, 600, 0}.timeSavedToday()), "1.1 hrs");
    // Restores the process-wide default locale so later tests are unaffected; failed EXPECTs do
    // not stop the test before this line.
    QLocale::setDefault(before);
}

TEST_F(StatsSummaryTest, DaysWithoutTodayAndMalformedDays) {
    // A record for the 13th only: today reads zero while that day still counts as active.
    writeStats(QJsonObject{{"daily", QJsonObject{{"2026-03-13", QJsonObject{{"words", 50}}}}}});
    EXPECT_EQ(todayStats().words, 0);
    EXPECT_EQ(allTimeStats().daysActive, 1);

    // A day whose value is a number, not an object, gives no today figures, but its key is still
    // counted.
    writeStats(QJsonObject{{"daily", QJsonObject{{"2026-03-14", 12}}}});
    EXPECT_EQ(todayStats().words, 0);
    EXPECT_EQ(allTimeStats().daysActive, 1);

    // Mistyped counters read as zero; a whole number stored as a double is fine.
    writeStats(QByteArray(R"({"daily": {"2026-03-14": {"words": 12.0, "sessions": "3",
                                                       "duration": "9"}},
                              "total_words": 1.5, "total_duration_secs": true})"));
    const TodayStats today = todayStats();
    EXPECT_EQ(today.words, 12);
    EXPECT_EQ(today.sessions, 0);
    EXPECT_EQ(today.duration, 0);
    // total_words 1.5 is not a whole number and total_duration_secs is a boolean, so both totals
    // fall to zero.
    EXPECT_EQ(allTimeStats().totalWords, 0);
    EXPECT_EQ(allTimeStats().totalMinutes, 0);
}

TEST_F(StatsSummaryTest, AverageThatNoIntegerHoldsIsZero) {
    writeStats(QByteArray(R"({"total_words": 9000000000000000000, "total_duration_secs": 1e-300,
                              "daily": {"2026-03-14": {"words": 5, "duration": 1e-320}}})"));
    // 9e18 words over 1e-300 s, or 5 words over 1e-320 s, give an average far past the largest
    // qint64, so avgWPM is 0 rather than an overflowed value, while 9e18 itself fits and is kept
    // as the total.
    EXPECT_EQ(allTimeStats().avgWPM, 0);
    EXPECT_EQ(allTimeStats().totalWords, 9000000000000000000);
    EXPECT_EQ(todayStats().avgWPM, 0);
}

TEST_F(StatsSummaryTest, HistoryListIsNewestFirstAndSkipsUnusableRecords) {
    writeStats(QJsonObject{
        {"history", QJsonArray{
                        QJsonObject{{"ts", "A"},
                                    {"text_preview", "a"},
                                    {"full_text", "full a"},
                                    {"words", 3},
                                    {"wpm", 90.5},
                                    {"duration", 2.0}},
                        QJsonObject{{"ts", "B"}, {"full_text", "no preview"}},
                        QJsonObject{{"ts", 5}, {"text_preview", "ts not text"}},
                        QJsonObject{{"ts", "C"},
                                    {"text_preview", "Meeting — 1 segments, 2 words"},
                                    {"type", "meeting"},
                                    {"words", "many"},
                                    {"wpm", "fast"}},
                        QJsonObject{{"ts", "D"}, {"text_preview", "d"}, {"full_text", 7}},
                    }}});
    // File order is A, B, ts 5, C, D; the list comes back reversed, without B (no text_preview) or
    // the record whose ts is a number, leaving D, C, A.
    const QList<HistoryEntry> entries = historyEntries();
    ASSERT_EQ(entries.size(), 3);
    EXPECT_EQ(entries[0].ts, "D");
    EXPECT_EQ(entries[0].fullText, "d");
    EXPECT_EQ(entries[1].ts, "C");
    EXPECT_EQ(entries[1].fullText, entries[1].textPreview);
    EXPECT_EQ(entries[1].words, 0);
    EXPECT_EQ(entries[1].wpm, 0);
    EXPECT_EQ(entries[2].ts, "A");
    EXPECT_EQ(entries[2].textPreview, "a");
    EXPECT_EQ(entries[2].fullText, "full a");
    EXPECT_EQ(entries[2].words, 3);
    EXPECT_DOUBLE_EQ(entries[2].wpm, 90.5);
    EXPECT_DOUBLE_EQ(entries[2].duration, 2.0);
    // Row identities are fresh on every read.
    EXPECT_NE(entries[0].id, entries[1].id);
    // A second read gives the same record a different id, so an id cannot find a row across reads.
    EXPECT_NE(historyEntries()[0].id, entries[0].id);
}

TEST_F(StatsSummaryTest, RelativeTimeAgainstNow) {
    // Now is 2026-03-14 09:30:00 UTC.
    const struct {
        const char* ts;
        const char* text;
    } cases[] = {
        {"2026-03-14T09:25:00Z", "5 min. ago"},
        {"2026-03-14T09:29:50Z", "10 sec. ago"},
        {"2026-03-14T07:29:00Z", "2 hr. ago"},
        {"2026-03-13T09:30:00Z", "1 day ago"},
        {"2026-03-11T09:00:00Z", "3 days ago"},
        {"2026-03-01T09:30:00Z", "1 wk. ago"},
        {"2026-01-10T09:30:00Z", "2 mo. ago"},
        {"2024-03-14T09:30:00Z", "2 yr. ago"},
        {"2026-03-14T09:29:59Z", "1 sec. ago"},
        {"2026-03-14T09:35:00Z", "in 5 min."},
        {"2026-03-16T09:30:00Z", "in 2 days"},
        // The moment itself and a clock a little ahead read as now.
        {"2026-03-14T09:30:00Z", "now"},
        {"2026-03-14T09:30:59Z", "now"},
        {"2026-03-14T09:31:00Z", "in 1 min."},
        {"2026-03-14T10:25:00+01:00", "5 min. ago"},
        {"2026-03-14T04:25:00-05:00", "5 min. ago"},
        {"yesterday", "yesterday"},
        {"2026-03-14T09:25:00.123Z", "2026-03-14T09:25:00.123Z"},
        {"2026-03-14 09:25:00Z", "2026-03-14 09:25:00Z"},
        {"2026-03-14T09:25:00", "2026-03-14T09:25:00"},
        {"2026-02-30T09:25:00Z", "2026-02-30T09:25:00Z"},
        {"", ""},
    };
    // 13 days back reads as 1 wk. and 63 days as 2 mo.; +01:00 and -05:00 offsets are converted
    // before comparing. Stamps with fractional seconds, a space separator, no zone or an
    // impossible date, and the empty string, come back unchanged.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ts);
        EXPECT_EQ(relativeTimeOf(c.ts), QString::fromUtf8(c.text));
    }
}

// A dictation saved a moment ago: its time stamp is cut to the second, so
// now is a fraction of a second later, never "in 0 sec.".
TEST_F(StatsSummaryTest, AnEntryMadeThisSecondReadsAsNow) {
    // Now becomes 09:30:00.700: 09:29:59 is then 1.7 s back, 09:31:00 is 59.3 s ahead and still
    // reads as now, and 09:31:01 at 60.3 s ahead reads as in 1 min.
    time.advance(std::chrono::milliseconds(700));
    const struct {
        const char* ts;
        const char* text;
    } cases[] = {
        {"2026-03-14T09:30:00Z", "now"},
        {"2026-03-14T09:29:59Z", "1 sec. ago"},
        {"2026-03-14T09:31:00Z", "now"},
        {"2026-03-14T09:31:01Z", "in 1 min."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ts);
        EXPECT_EQ(relativeTimeOf(c.ts), QString::fromUtf8(c.text));
    }
}
