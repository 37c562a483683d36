/*
 * Checks the statistics store behind .pralo/stats.json: recording dictations and meetings, and the
 * totals, daily figures and History records that result, as seen through the file and through
 * todayStats, allTimeStats, historyEntries and unsyncedEntries. Each test runs in StatsFixture,
 * which supplies a temporary home, a clock the tests set and advance, and helpers that read or
 * overwrite the file directly. Because tests change the file behind the store's back, they expect
 * every later call to see the current content. Unusable content is never overwritten but moved
 * aside on the next write. Records whose write failed stay in memory until a later write or
 * saveUnsavedStats succeeds.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <limits>
#include <thread>
#include <vector>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonParseError>
#include <QLocale>
#include <QSet>
#include <QStringDecoder>
#include <QUuid>

#include "core/notification_center.h"
#include "core/paths.h"
#include "core/stats_fixture.h"
#include "core/stats_store.h"
#include "core/stats_sync.h"
#include "support/save_failures.h"

using namespace pralo;
using pralo::test::readAll;
using pralo::test::writeAll;

namespace {

class StatsStoreTest : public pralo::test::StatsFixture {};

// Entry ids must be 36-character upper-case UUID strings of the random version that QUuid parses
// back to a non-null value.
void expectUpperUuid(const QJsonValue& value) {
    const QString id = value.toString();
    EXPECT_EQ(id.size(), 36) << id.toStdString();
    EXPECT_EQ(id, id.toUpper());
    const QUuid uuid = QUuid::fromString(id);
    EXPECT_FALSE(uuid.isNull()) << id.toStdString();
    EXPECT_EQ(uuid.version(), QUuid::Random);
}

// SHA-256 digest, so multi-megabyte contents compare as 32 bytes and a mismatch prints briefly.
QByteArray sha(const QByteArray& bytes) {
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
}

// The result of stat is not checked, so a missing path yields the zero-initialised inode 0.
ino_t inodeOf(const QString& path) {
    struct stat st {};
    ::stat(QFile::encodeName(path).constData(), &st);
    return st.st_ino;
}

}  // namespace

TEST_F(StatsStoreTest, FirstDictationCreatesPrivateFileWithOneSession) {
    ASSERT_FALSE(QFileInfo::exists(home.file(".pralo")));
    recordDictation("hello there world", 3.0);

    EXPECT_EQ(pralo::test::modeOf(home.file(".pralo")), 0700);
    EXPECT_EQ(pralo::test::modeOf(statsPath()), 0600);
    const QJsonObject stats = fileObject();
    EXPECT_EQ(stats.value("total_words").toInteger(), 3);
    EXPECT_EQ(stats.value("total_sessions").toInteger(), 1);
    EXPECT_DOUBLE_EQ(stats.value("total_duration_secs").toDouble(), 3.0);
    const QJsonObject daily = stats.value("daily").toObject();
    ASSERT_EQ(daily.keys(), QStringList{"2026-03-14"});
    EXPECT_EQ(daily.value("2026-03-14").toObject(),
              (QJsonObject{{"words", 3}, {"sessions", 1}, {"duration", 3.0}}));

    const QJsonArray history = stats.value("history").toArray();
    ASSERT_EQ(history.size(), 1);
    QJsonObject record = history.at(0).toObject();
    expectUpperUuid(record.take("entry_id"));
    // 3 words over 3.0 seconds give 3 / 3.0 * 60 = 60 wpm, and text_preview equals full_text
    // because the text is short.
    EXPECT_EQ(record, (QJsonObject{{"ts", "2026-03-14T09:30:00Z"},
                                   {"words", 3},
                                   {"wpm", 60.0},
                                   {"duration", 3.0},
                                   {"text_preview", "hello there world"},
                                   {"full_text", "hello there world"},
                                   {"synced", false}}));
}

// One dictation is one History entry, however many times it is recorded (a
// run and a start that settles what a crash left, a stop racing a paste): a
// second record of an entry id counts nothing and writes nothing.
TEST_F(StatsStoreTest, ASecondRecordOfOneEntryIsRefused) {
    const QString id = newHistoryEntryId();
    recordDictation("the first words", 3.0, time.now(), id);
    const QByteArray once = pralo::test::readAll(statsPath());
    recordDictation("the first words", 3.0, time.now(), id);
    recordDictation("other words for the same entry", 9.0, time.now(), id);
    EXPECT_EQ(pralo::test::readAll(statsPath()), once) << "nothing written";
    recordDictation("a dictation of its own", 2.0, time.now(), newHistoryEntryId());

    const QJsonObject stats = fileObject();
    // The first entry's 3 words and 3.0 s plus the new entry's 5 words and 2.0 s give 8 words and
    // 5.0 s over two sessions.
    EXPECT_EQ(stats.value("total_sessions").toInteger(), 2);
    EXPECT_EQ(stats.value("total_words").toInteger(), 8);
    EXPECT_DOUBLE_EQ(stats.value("total_duration_secs").toDouble(), 5.0);
    QStringList texts;
    for (const QJsonValue& record : stats.value("history").toArray()) {
        texts << record.toObject().value("full_text").toString();
    }
    EXPECT_EQ(texts, (QStringList{"the first words", "a dictation of its own"}));
}

TEST_F(StatsStoreTest, AFailedWriteKeepsTheRecordsUntilAWriteSucceeds) {
    for (int i = 0; i < 4; ++i)
        recordDictation(QStringLiteral("before the disk filled up, with a few more words"), 2.0);
    const QByteArray before = readAll(statsPath());
    // Larger than 1024 bytes, so under the 1024-byte size limit below every rewrite of the file
    // fails.
    ASSERT_GT(before.size(), 1024);
    pralo::test::SaveProblemsAnnounced saveProblems;
    const QList<SaveProblem>& announced = saveProblems.problems;

    testing::internal::CaptureStderr();
    {
        pralo::test::FileSizeLimit full(1024);  // every write of the file fails now
        // recordDictation returns false when its write fails. The meeting's write fails as well,
        // which makes two logged errors.
        EXPECT_FALSE(recordDictation(QStringLiteral("kept in memory"), 3.0));
        recordMeeting(QStringLiteral("a meeting"), 1, 60.0);
        EXPECT_TRUE(hasUnsavedStats());
    }
    const QString logged = QString::fromStdString(testing::internal::GetCapturedStderr());
    EXPECT_EQ(logged.count(QStringLiteral("[Pralo] ERROR: Statistics could not be saved to ") +
                           statsPath() + QStringLiteral(": File too large")),
              2)
        << logged.toStdString();
    // The announcement is counted only after pending events have run.
    QCoreApplication::processEvents();
    // The meeting changes nothing of what the person reads: said once.
    ASSERT_EQ(announced.size(), 1) << "said once, not at every failed write";
    EXPECT_EQ(announced[0].kind, QStringLiteral("history"));
    EXPECT_EQ(announced[0].summary, QStringLiteral("Dictation not yet in History"));
    EXPECT_EQ(announced[0].body, QStringLiteral("File too large. The text is on the clipboard."));
    // What memory holds over the file, oldest first.
    const QJsonArray unsaved = unsavedHistoryRecords();
    ASSERT_EQ(unsaved.size(), 2);
    EXPECT_EQ(unsaved.at(0).toObject().value("full_text").toString(), "kept in memory");
    EXPECT_EQ(unsaved.at(1).toObject().value("type").toString(), "meeting");
    // The file is as it was; everything reads the kept records.
    EXPECT_EQ(readAll(statsPath()), before);
    // Readers combine the kept records with the file: 4 on disk plus 2 in memory make 6, and the
    // meeting, recorded last, is listed first.
    EXPECT_EQ(historyEntries().size(), 6);
    EXPECT_EQ(historyEntries().first().textPreview.left(9), QStringLiteral("Meeting \u2014"));
    EXPECT_EQ(allTimeStats().totalSessions, 6);

    // Room again: the next change writes the kept ones with it.
    EXPECT_TRUE(recordDictation(QStringLiteral("after"), 1.0));
    EXPECT_FALSE(hasUnsavedStats());
    EXPECT_TRUE(unsavedHistoryRecords().isEmpty());
    EXPECT_EQ(fileObject().value("history").toArray().size(), 7);
    EXPECT_EQ(fileObject().value("total_sessions").toInteger(), 7);

    // Or the quit does, when no change comes.
    {
        pralo::test::FileSizeLimit full(1024);
        recordDictation(QStringLiteral("last one"), 1.0);
    }
    ASSERT_TRUE(hasUnsavedStats());
    // No further change comes, so saveUnsavedStats is what writes the kept record, bringing the
    // file to 8.
    saveUnsavedStats();
    EXPECT_FALSE(hasUnsavedStats());
    EXPECT_EQ(fileObject().value("history").toArray().size(), 8);
}

TEST_F(StatsStoreTest, WordsAreCountedBetweenPlainSpacesOnly) {
    // After trimming, only ASCII spaces separate words. A line feed, a tab or a no-break space
    // inside the text joins its neighbours into one word, while white space of any kind at the
    // ends is trimmed.
    const struct {
        QString text;
        qint64 words;
    } cases[] = {
        {"", 0},
        {" \t  \t", 0},
        {QString::fromUtf8("\u00a0\u2003 "), 0},  // other space separators trim too
        {"one two", 2},
        {"one    two", 2},
        {"  one two  ", 2},
        {"one\ntwo", 1},
        {"one\ttwo", 1},
        {"\tone\t", 1},
        {QString::fromUtf8("one\u00a0two three"), 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(stats_detail::countWords(c.text), c.words);
    }
}

TEST_F(StatsStoreTest, BlankTextStillCountsAsASession) {
    // Whitespace-only text gives zero words but still one session with its full duration, and a
    // wpm of 0.
    recordDictation(" \t ", 2.5);
    const QJsonObject stats = fileObject();
    EXPECT_EQ(stats.value("total_words").toInteger(), 0);
    EXPECT_EQ(stats.value("total_sessions").toInteger(), 1);
    EXPECT_DOUBLE_EQ(stats.value("total_duration_secs").toDouble(), 2.5);
    const QJsonObject record = fileHistory().at(0).toObject();
    EXPECT_EQ(record.value("words").toInteger(), 0);
    EXPECT_EQ(record.value("wpm").toDouble(), 0.0);
}

TEST_F(StatsStoreTest, RecordRoundsWhileTotalsKeepExactDurations) {
    // wpm is words / seconds * 60 rounded to one decimal, and the stored duration is rounded to
    // two. For example, 10 words in 7 s give 85.714... -> 85.7, and 1 word in 2.125 s gives
    // 28.235... -> 28.2, with 2.125 stored as 2.13. A zero duration gives wpm 0.
    const struct {
        QString text;
        double duration;
        double wpm;
        double storedDuration;
    } cases[] = {
        {"a b c d e f g h i j k l", 4.0, 180.0, 4.0},
        {"one two", 0.0, 0.0, 0.0},
        {"a b c d e f g h i j", 7.0, 85.7, 7.0},  // 85.714...
        {"a", 2.125, 28.2, 2.13},                 // half rounds away from zero
        {"a", 3.456, 17.4, 3.46},
        {"a b c", 0.005, 36000.0, 0.01},
    };
    double total = 0;
    qint64 words = 0;
    for (const auto& c : cases) {
        recordDictation(c.text, c.duration);
        total += c.duration;
        words += stats_detail::countWords(c.text);
    }
    const QJsonObject stats = fileObject();
    const QJsonArray history = stats.value("history").toArray();
    ASSERT_EQ(history.size(), std::size(cases));
    for (qsizetype i = 0; i < history.size(); ++i) {
        SCOPED_TRACE(i);
        const QJsonObject record = history.at(i).toObject();
        EXPECT_DOUBLE_EQ(record.value("wpm").toDouble(), cases[i].wpm);
        EXPECT_DOUBLE_EQ(record.value("duration").toDouble(), cases[i].storedDuration);
    }
    // Totals and the day's duration add the unrounded durations (sum 16.586), not the stored ones
    // (sum 16.6).
    EXPECT_DOUBLE_EQ(stats.value("total_duration_secs").toDouble(), total);
    EXPECT_EQ(stats.value("total_words").toInteger(), words);
    EXPECT_DOUBLE_EQ(
        stats.value("daily").toObject().value("2026-03-14").toObject().value("duration").toDouble(),
        total);
}

TEST_F(StatsStoreTest, DurationThatJsonCannotHoldDoesNotPoisonTotals) {
    recordDictation("one two", 4.0);
    // NaN and infinity cannot be written as JSON numbers. Both sessions still count, with 1 word
    // each (4 words in all), but they add nothing to the duration total, which stays 4.0.
    recordDictation("three", std::numeric_limits<double>::quiet_NaN());
    recordDictation("four", std::numeric_limits<double>::infinity());
    const QJsonObject stats = fileObject();
    EXPECT_DOUBLE_EQ(stats.value("total_duration_secs").toDouble(), 4.0);
    EXPECT_EQ(stats.value("total_sessions").toInteger(), 3);
    EXPECT_EQ(allTimeStats().totalWords, 4);
}

TEST_F(StatsStoreTest, PreviewKeepsFirstEightyUserPerceivedCharacters) {
    const QString accented = QString::fromUtf8("e\u0301");  // two code units, one character
    // 81 copies of a two-code-unit character. The preview keeps 80 characters, 160 code units,
    // where a cut at 80 code units would keep only 40.
    const QString longText = accented.repeated(81);
    recordDictation(longText, 1);
    recordDictation("short", 1);
    const QJsonArray history = fileHistory();
    EXPECT_EQ(history.at(0)["text_preview"].toString(), accented.repeated(80));
    EXPECT_EQ(history.at(0)["full_text"].toString(), longText);
    EXPECT_EQ(history.at(1)["text_preview"].toString(), "short");
    EXPECT_EQ(history.at(1)["full_text"].toString(), "short");
}

TEST_F(StatsStoreTest, MeetingRecordHasItsOwnPreviewAndNoFullText) {
    // 1 word in 30 s gives 2.0 wpm. Meeting records carry a type and a generated preview worded in
    // the singular or plural, and no full_text.
    recordMeeting("hello", 1, 30.0);
    recordMeeting("a b c d", 12, 0.0);
    const QJsonArray history = fileHistory();
    QJsonObject meeting = history.at(0).toObject();
    expectUpperUuid(meeting.take("entry_id"));
    EXPECT_EQ(meeting,
              (QJsonObject{{"ts", "2026-03-14T09:30:00Z"},
                           {"words", 1},
                           {"wpm", 2.0},
                           {"duration", 30.0},
                           {"text_preview", QString::fromUtf8("Meeting — 1 segment, 1 word")},
                           {"type", "meeting"},
                           {"synced", false}}));
    EXPECT_EQ(history.at(1)["text_preview"].toString(),
              QString::fromUtf8("Meeting — 12 segments, 4 words"));
    EXPECT_EQ(fileObject().value("total_sessions").toInteger(), 2);
    // The meetings' words, 1 + 4, count in the totals like dictations.
    EXPECT_EQ(fileObject().value("total_words").toInteger(), 5);
}

TEST_F(StatsStoreTest, DayKeysFollowTheLocalCalendarAcrossMidnight) {
    // Local midnight of 14 March in each zone, as UTC.
    const struct {
        const char* tz;
        QDateTime midnightUtc;
    } zones[] = {
        {"JST-9", QDateTime(QDate(2026, 3, 13), QTime(15, 0), Qt::UTC)},
        {"EST+5", QDateTime(QDate(2026, 3, 14), QTime(5, 0), Qt::UTC)},
    };
    for (const auto& zone : zones) {
        SCOPED_TRACE(zone.tz);
        // Removed first so each zone starts from an empty store.
        QFile::remove(statsPath());
        setTimeZone(zone.tz);
        // 30 s before local midnight, then one minute later, 30 s after it. The two records fall
        // on two local days while their ts values stay in UTC with a Z.
        time.setWallClock(zone.midnightUtc.addSecs(-30));
        recordDictation("before midnight", 10);
        time.advance(std::chrono::minutes(1));
        recordDictation("after local midnight here", 20);

        const QJsonObject daily = fileObject().value("daily").toObject();
        EXPECT_EQ(daily.keys(), (QStringList{"2026-03-13", "2026-03-14"}));
        EXPECT_EQ(daily.value("2026-03-13")["words"].toInteger(), 2);
        EXPECT_EQ(daily.value("2026-03-14")["words"].toInteger(), 4);
        const QJsonArray history = fileHistory();
        EXPECT_EQ(history.at(0)["ts"].toString(),
                  zone.midnightUtc.addSecs(-30).toString(Qt::ISODate));
        EXPECT_EQ(history.at(1)["ts"].toString(),
                  zone.midnightUtc.addSecs(30).toString(Qt::ISODate));
        EXPECT_TRUE(history.at(1)["ts"].toString().endsWith('Z'));

        // todayStats uses the local day of the clock, now past midnight, so it sees only the
        // second record's 4 words.
        const TodayStats today = todayStats();
        EXPECT_EQ(today.words, 4);
        EXPECT_EQ(today.sessions, 1);
        EXPECT_EQ(allTimeStats().daysActive, 2);
    }
}

TEST_F(StatsStoreTest, UnknownKeysAndElementsThatDoNotFitSurviveWrites) {
    const QJsonObject extra{{"theme", "dark"}, {"nested", QJsonArray{1, 2}}};
    // A non-object daily value, a non-object history element, a record with an unknown member and
    // unknown keys at each level, all of which must survive a write.
    writeStats(QJsonObject{
        {"total_words", 10},
        {"total_sessions", 2},
        {"total_duration_secs", 5.5},
        {"custom", extra},
        {"daily",
         QJsonObject{
             {"2026-03-01", 7},
             {"2026-03-14",
              QJsonObject{{"words", 10}, {"sessions", 2}, {"duration", 5.5}, {"mood", "good"}}}}},
        {"history", QJsonArray{"not a record", QJsonObject{{"ts", "2026-03-01T10:00:00Z"},
                                                           {"text_preview", "old"},
                                                           {"note", "kept"}}}}});

    recordDictation("new words here", 3);
    unsyncedEntries();
    // The sync bookkeeping runs too, so the expectations below hold after its calls as well.
    markSynced({});

    const QJsonObject stats = fileObject();
    EXPECT_EQ(stats.value("custom").toObject(), extra);
    // The store adds to the existing figures: 10 + 3 = 13 words and 2 + 1 sessions. The day's
    // object gains 3 words, one session and 3 s while keeping 'mood'.
    EXPECT_EQ(stats.value("total_words").toInteger(), 13);
    EXPECT_EQ(stats.value("total_sessions").toInteger(), 3);
    const QJsonObject daily = stats.value("daily").toObject();
    EXPECT_EQ(daily.value("2026-03-01"), QJsonValue(7));
    EXPECT_EQ(daily.value("2026-03-14").toObject(),
              (QJsonObject{{"words", 13}, {"sessions", 3}, {"duration", 8.5}, {"mood", "good"}}));
    const QJsonArray history = stats.value("history").toArray();
    ASSERT_EQ(history.size(), 3);
    EXPECT_EQ(history.at(0), QJsonValue("not a record"));
    EXPECT_EQ(history.at(1)["note"].toString(), "kept");
    EXPECT_EQ(history.at(2)["full_text"].toString(), "new words here");
    // All of this content is usable, so nothing is moved aside.
    EXPECT_TRUE(asideFiles().isEmpty());

    // Readers skip what they cannot use and still see the rest.
    EXPECT_EQ(todayStats().words, 13);
    // historyEntries skips the string element and lists the other 2 records.
    EXPECT_EQ(historyEntries().size(), 2);
}

TEST_F(StatsStoreTest, MistypedValuesAreReplacedOnlyAfterACopyIsKept) {
    const QByteArray original = QJsonDocument(QJsonObject{
                                                  {"total_words", "1200"},
                                                  {"total_sessions", 4.5},
                                                  {"total_duration_secs", 60},
                                                  {"daily", QJsonArray{1, 2}},
                                                  {"history", "a string"},
                                              })
                                    .toJson();
    writeStats(original);
    // Reading leniently: mistyped figures count as zero.
    const AllTimeStats before = allTimeStats();
    EXPECT_EQ(before.totalWords, 0);
    EXPECT_EQ(before.totalSessions, 0);
    EXPECT_DOUBLE_EQ(before.totalMinutes, 1.0);
    EXPECT_EQ(before.daysActive, 0);

    recordDictation("two words", 2);
    const QJsonObject stats = fileObject();
    EXPECT_EQ(stats.value("total_words").toInteger(), 2);
    EXPECT_EQ(stats.value("total_sessions").toInteger(), 1);
    // The write replaces the mistyped values but keeps the valid 60 s, adding 2 to make 62, after
    // one copy of the original bytes has been kept aside.
    EXPECT_DOUBLE_EQ(stats.value("total_duration_secs").toDouble(), 62);
    EXPECT_EQ(stats.value("history").toArray().size(), 1);
    EXPECT_EQ(stats.value("daily").toObject().keys(), QStringList{"2026-03-14"});
    const QStringList aside = asideFiles();
    ASSERT_EQ(aside.size(), 1);
    EXPECT_EQ(readAll(asidePath(aside[0])), original);

    // Nothing unreadable any more: later writes keep no further copies.
    recordDictation("three more words", 2);
    EXPECT_EQ(asideFiles().size(), 1);
}

TEST_F(StatsStoreTest, UnusableFileIsMovedAsideNeverOverwritten) {
    const QByteArray good = QJsonDocument(QJsonObject{{"total_words", 5}}).toJson();
    const struct {
        const char* name;
        QByteArray bytes;
    } cases[] = {
        {"truncated", good.left(good.size() / 2)},
        {"not UTF-8", "{\"total_words\": 5, \"custom\": \"caf\xe9\"}"},
        {"top level array", "[{\"total_words\": 5}]"},
        {"empty", ""},
        {"binary", QByteArray("\x00\x01\x02\xff\xfe", 5)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const QString& name : asideFiles()) QFile::remove(asidePath(name));
        // Each case leaves bytes at the path that cannot be used as a stats object.
        writeStats(c.bytes);

        // Reading never touches the file.
        EXPECT_EQ(loadStats().value("total_words").toInteger(), 0);
        EXPECT_EQ(todayStats().words, 0);
        EXPECT_EQ(allTimeStats().totalWords, 0);
        EXPECT_TRUE(historyEntries().isEmpty());
        EXPECT_TRUE(unsyncedEntries().isEmpty());
        EXPECT_EQ(readAll(statsPath()), c.bytes);
        EXPECT_TRUE(asideFiles().isEmpty());

        // Only a write moves the unusable bytes aside, as one file holding them unchanged, and
        // then starts fresh with one session.
        recordDictation("fresh start", 1);
        const QStringList aside = asideFiles();
        ASSERT_EQ(aside.size(), 1);
        EXPECT_EQ(readAll(asidePath(aside[0])), c.bytes);
        EXPECT_EQ(fileObject().value("total_sessions").toInteger(), 1);
        EXPECT_EQ(fileHistory().size(), 1);
    }
}

// A History file whose only fault is its rights (mode 000 after a copy or a
// restore) is made private-readable again and read, not moved aside; one that
// is another account's is not touched; content that cannot be parsed is still
// moved aside, after its rights are back. Where the tests run as root, a
// closed file is closed only to a thread that has given up the right to read
// any file (capabilities belong to the calling thread).
TEST_F(StatsStoreTest, AFileThatOnlyLostItsRightsIsReadAgainNotReplaced) {
    // Three records written through the store give a file that is valid in every respect but its
    // rights.
    const QByteArray records = [this] {
        for (int i = 0; i < 3; ++i) recordDictation(QStringLiteral("words to keep"), 1.0);
        return readAll(statsPath());
    }();
    const QByteArray broken = "{ broken";
    const struct {
        const char* name;
        QByteArray content;
        bool othersFile;
        int sessionsAfter;  // in the file after one more dictation
        bool movedAside;
    } cases[] = {
        {"the user's own file", records, false, 4, false},
        {"the user's own unparsable file", broken, false, 1, true},
        {"another account's file", records, true, 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Giving a file to another owner needs root, so that case runs only as root.
        if (c.othersFile && ::geteuid() != 0) continue;
        for (const QString& name : asideFiles()) QFile::remove(asidePath(name));
        writeStats(c.content);
        const QByteArray path = QFile::encodeName(statsPath());
        // Mode 0 makes the file unreadable even to its owner.
        ASSERT_EQ(::chmod(path.constData(), 0), 0);
        if (c.othersFile) {
            ASSERT_EQ(::chown(path.constData(), 4242, 4242), 0);
        }
        // Log length before the read, so only lines written by this case are searched.
        const qsizetype logged = readAll(Paths::logFile()).size();

        QList<HistoryEntry> read;
        // Joined at once, so this is a plain sequential call made on a separate thread, as the
        // closed-file cases above need.
        std::thread([&] {
            pralo::test::dropFolderOverrides();
            read = historyEntries();
        }).join();
        const QString lines = QString::fromUtf8(readAll(Paths::logFile()).mid(logged));
        // Only the user's own parsable file is read back: its 3 records are listed and its mode
        // becomes 0600. The own unparsable file also gets 0600 but lists nothing, and the other
        // account's file keeps mode 0.
        if (c.content == records && !c.othersFile) {
            EXPECT_EQ(read.size(), 3);
            EXPECT_EQ(pralo::test::modeOf(statsPath()), 0600);
            EXPECT_TRUE(
                lines.contains(statsPath() + QStringLiteral(" could not be read (mode 0000); it is "
                                                            "your own file, so it is private and "
                                                            "readable again (0600)")))
                << lines.toStdString();
        } else {
            EXPECT_TRUE(read.isEmpty());
            EXPECT_EQ(pralo::test::modeOf(statsPath()), c.othersFile ? 0 : 0600);
        }

        std::thread([&] {
            pralo::test::dropFolderOverrides();
            recordDictation(QStringLiteral("one more"), 1.0);
        }).join();
        // After one more dictation: 3 + 1 = 4 sessions where the old file was read, otherwise 1 in
        // a fresh file with the old content kept aside.
        EXPECT_EQ(fileObject().value("total_sessions").toInteger(), c.sessionsAfter);
        const QStringList aside = asideFiles();
        ASSERT_EQ(aside.size(), c.movedAside ? 1 : 0);
        if (c.movedAside) {
            EXPECT_EQ(readAll(asidePath(aside[0])), c.content);
        }
    }
}

// Every file the store writes is one it reads back: compact JSON, and a
// change that would make the file larger than the read limit is not written
// (the file stays as it was, readable) but kept, as after a failed write, and
// the user is told what to do.
TEST_F(StatsStoreTest, TheFileIsWrittenCompactlyAndNeverLargerThanItIsReadBack) {
    // Sets the size limit to 2048 bytes for this test and puts back kMaxStatsBytes on scope exit,
    // even when an assertion returns early.
    struct Limit {
        Limit() { stats_detail::setSizeLimit(2048); }
        ~Limit() { stats_detail::setSizeLimit(stats_detail::kMaxStatsBytes); }
    } limit;
    EXPECT_EQ(stats_detail::kMaxStatsBytes, 256ll * 1024 * 1024);
    pralo::test::SaveProblemsAnnounced saveProblems;
    const QString text =
        QStringLiteral("twelve words of a dictation that fill the file a bit more");
    int written = 0;
    // Records until one is held in memory because the file would pass 2048 bytes. written counts
    // only the records that reached the file, and 100 rounds bound the loop.
    while (!hasUnsavedStats() && written < 100) {
        recordDictation(text, 2.0);
        if (!hasUnsavedStats()) ++written;
    }
    ASSERT_TRUE(hasUnsavedStats()) << "the limit was never reached";
    const QByteArray onDisk = readAll(statsPath());
    EXPECT_LE(onDisk.size(), 2048);
    // Compact output has a single line feed, the final one.
    EXPECT_EQ(onDisk.count('\n'), 1) << "compact, one line";
    // What the next start reads: the file as the last write within the limit left it.
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(onDisk, &error);
    ASSERT_EQ(error.error, QJsonParseError::NoError);
    EXPECT_EQ(doc.object().value("history").toArray().size(), written);
    // Readers add the one record held in memory to the written ones.
    EXPECT_EQ(historyEntries().size(), written + 1) << "the last one is kept in memory";
    QCoreApplication::processEvents();
    ASSERT_EQ(saveProblems.problems.size(), 1);
    EXPECT_EQ(saveProblems.problems[0].summary, QStringLiteral("Dictation not yet in History"));
    EXPECT_EQ(saveProblems.problems[0].body,
              QStringLiteral("History has reached 2048 bytes. The text is on the clipboard."));
    EXPECT_TRUE(asideFiles().isEmpty()) << "nothing of the user's is set aside";
}

TEST_F(StatsStoreTest, SomethingElseInPlaceOfTheFileIsKeptAside) {
    // A directory at the file's path. Readers see no stats, and the write moves the directory
    // aside with its contents intact.
    QDir().mkpath(statsPath());
    writeAll(statsPath() + "/inside", "keep me");
    EXPECT_EQ(allTimeStats().totalSessions, 0);
    recordDictation("hello", 1);
    QStringList aside = asideFiles();
    ASSERT_EQ(aside.size(), 1);
    EXPECT_EQ(readAll(asidePath(aside[0]) + "/inside"), "keep me");
    EXPECT_EQ(fileHistory().size(), 1);

    // A pipe in its place must not block the reader.
    QFile::remove(statsPath());
    // Opening a FIFO for reading blocks until a writer appears, yet readers must still return zero
    // sessions, and the write moves it aside as a second aside entry.
    ASSERT_EQ(::mkfifo(QFile::encodeName(statsPath()).constData(), 0600), 0);
    EXPECT_EQ(allTimeStats().totalSessions, 0);
    recordDictation("again", 1);
    EXPECT_EQ(asideFiles().size(), 2);
    EXPECT_EQ(fileHistory().size(), 1);
}

TEST_F(StatsStoreTest, FiftyMegabyteFilesLoseNothing) {
    // A valid history of about 50 MB is read and extended in full.
    QByteArray big = "{\"total_sessions\": 100000, \"history\": [";
    const QByteArray text = QByteArray(400, 'x');
    for (int i = 0; i < 100000; ++i) {
        if (i) big += ',';
        big += "{\"entry_id\":\"ID-" + QByteArray::number(i) +
               "\",\"ts\":\"2026-01-01T00:00:00Z\",\"words\":1,\"text_preview\":\"p\",\"full_"
               "text\":\"" +
               text + "\",\"synced\":true}";
    }
    big += "]}";
    ASSERT_GT(big.size(), 45 * 1024 * 1024);
    writeStats(big);
    // total_sessions is taken from the file as written.
    EXPECT_EQ(allTimeStats().totalSessions, 100000);
    recordDictation("one more", 1);
    const QJsonArray history = fileHistory();
    ASSERT_EQ(history.size(), 100001);
    EXPECT_EQ(history.at(0)["entry_id"].toString(), "ID-0");
    EXPECT_EQ(history.at(99999)["entry_id"].toString(), "ID-99999");
    EXPECT_EQ(history.at(99999)["full_text"].toString().size(), 400);
    EXPECT_EQ(history.at(100000)["full_text"].toString(), "one more");
    EXPECT_EQ(fileObject().value("total_sessions").toInteger(), 100001);

    // 50 MB of something else is kept aside byte for byte.
    QByteArray junk(50 * 1024 * 1024, 'j');
    // Begins with a brace, like an object, but does not parse.
    junk[0] = '{';
    writeStats(junk);
    recordDictation("after junk", 1);
    const QStringList aside = asideFiles();
    ASSERT_EQ(aside.size(), 1);
    EXPECT_EQ(sha(readAll(asidePath(aside[0]))), sha(junk));
    EXPECT_EQ(fileHistory().size(), 1);
}

TEST_F(StatsStoreTest, HandEditsMidRunAreSeenAndKept) {
    recordDictation("first one", 2);
    EXPECT_EQ(allTimeStats().totalWords, 2);  // the store has the file's content now

    // The user edits the file in place (same inode), adding a record.
    QJsonObject edited = fileObject();
    edited.insert("total_words", 1000);
    QJsonArray history = edited.value("history").toArray();
    history.append(QJsonObject{{"ts", "2026-03-14T09:00:00Z"}, {"text_preview", "by hand"}});
    edited.insert("history", history);
    writeStats(edited);

    EXPECT_EQ(allTimeStats().totalWords, 1000);
    // The hand-added record, appended last in the file, is listed first by historyEntries.
    EXPECT_EQ(historyEntries().at(0).textPreview, "by hand");
    recordDictation("second", 1);
    history = fileHistory();
    ASSERT_EQ(history.size(), 3);
    EXPECT_EQ(history.at(1)["text_preview"].toString(), "by hand");
    // The next write starts from the edited total: 1000 plus the 1 word of 'second'.
    EXPECT_EQ(fileObject().value("total_words").toInteger(), 1001);

    // An edit that breaks the file: readers see nothing, the next write keeps it aside.
    const QByteArray broken = readAll(statsPath()).chopped(10);
    writeStats(broken);
    EXPECT_EQ(allTimeStats().totalWords, 0);
    recordDictation("third", 1);
    ASSERT_EQ(asideFiles().size(), 1);
    EXPECT_EQ(readAll(asidePath(asideFiles()[0])), broken);
}

TEST_F(StatsStoreTest, ChangeIsRedoneWhenTheFileChangesWhileItRuns) {
    recordDictation("mine", 1);
    int runs = 0;
    // On its first run the callback writes the file itself, changing it between the store's read
    // and its write. The store must notice this and run the callback again on a fresh read.
    stats_detail::updateStats([&](QJsonObject& stats) {
        if (++runs == 1) {
            // Someone else's change lands between our read and our write.
            QJsonObject theirs = fileObject();
            theirs.insert("their_key", "theirs");
            writeStats(QJsonDocument(theirs).toJson(QJsonDocument::Compact));
        }
        stats.insert("our_key", "ours");
        return stats_detail::Change{true, false};
    });
    // Two runs, and the result keeps both their key and ours with the single history record
    // intact.
    EXPECT_EQ(runs, 2);
    const QJsonObject stats = fileObject();
    EXPECT_EQ(stats.value("their_key").toString(), "theirs");
    EXPECT_EQ(stats.value("our_key").toString(), "ours");
    EXPECT_EQ(stats.value("history").toArray().size(), 1);
}

TEST_F(StatsStoreTest, LoadAndSaveRoundTripWithAtomicReplace) {
    // With no file, loadStats returns zero totals and empty daily and history objects without
    // creating the file.
    EXPECT_EQ(loadStats(), (QJsonObject{{"total_words", 0},
                                        {"total_sessions", 0},
                                        {"total_duration_secs", 0.0},
                                        {"daily", QJsonObject()},
                                        {"history", QJsonArray()}}));
    EXPECT_FALSE(QFileInfo::exists(statsPath()));
    const QJsonObject object{{"total_words", 3}, {"extra", QJsonArray{true, QJsonValue()}}};
    saveStats(object);
    EXPECT_EQ(loadStats(), object);
    EXPECT_EQ(fileObject(), object);
    EXPECT_EQ(pralo::test::modeOf(statsPath()), 0600);
    // Only stats.json is in the folder, so the save leaves no temporary file behind.
    EXPECT_EQ(QDir(home.file(".pralo")).entryList(QDir::Files | QDir::Hidden),
              QStringList{"stats.json"});
    const ino_t before = inodeOf(statsPath());
    saveStats(object);
    EXPECT_NE(inodeOf(statsPath()), before);  // replaced by rename, never rewritten in place

    // saveStats, too, moves unparsable content aside before writing.
    writeStats("{ broken");
    saveStats(object);
    ASSERT_EQ(asideFiles().size(), 1);
    EXPECT_EQ(readAll(asidePath(asideFiles()[0])), "{ broken");
}

TEST_F(StatsStoreTest, FileTextRoundTripsAnyContentAsValidUtf8) {
    // Quotes, backslashes, control characters, multi-byte text, an emoji and the unpaired
    // surrogates D800 and DC00 must all come out as valid UTF-8 JSON that parses back equal.
    const QString tricky = QString::fromUtf8("quote\" back\\slash \x01\x1f\n\t\r\b\f é 中文 😀 ") +
                           QChar(0xD800) + "x" + QChar(0xDC00);
    const QJsonObject object{
        {"s", tricky},
        {"k\"ey\n", "v"},
        {"numbers", QJsonArray{0, -0.5, 2.13, 1e300, -1e-300, 0.1, qint64(9007199254740993),
                               std::numeric_limits<qint64>::min(), 180.0}},
        {"empty", QJsonObject{{"o", QJsonObject()}, {"a", QJsonArray()}}},
        {"flags", QJsonArray{true, false, QJsonValue()}},
    };
    const QByteArray bytes = stats_detail::toCompactJson(object);
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString decoded = decoder(bytes);
    EXPECT_FALSE(decoder.hasError());
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    ASSERT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString();
    EXPECT_EQ(doc.object(), object);
    // 9007199254740993 is 2^53 + 1, which a double cannot hold exactly, so it must round-trip as a
    // 64-bit integer.
    EXPECT_EQ(doc.object().value("numbers")[6].toInteger(), 9007199254740993);
    // Compact: no white space between values, one line feed at the end.
    EXPECT_TRUE(bytes.contains("\"empty\":{\"a\":[],\"o\":{}}"));
    EXPECT_EQ(bytes.count('\n'), 1);
    EXPECT_TRUE(bytes.endsWith("}\n"));
}

TEST_F(StatsStoreTest, ConcurrentRecordingAndSyncBookkeepingLoseNothing) {
    // Six writers record 40 dictations each, while one thread marks unsynced entries as synced and
    // another reads snapshots, all at once.
    constexpr int kThreads = 6;
    constexpr int kPerThread = 40;
    std::atomic<bool> writersDone{false};
    QSet<QString> marked;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < kPerThread; ++i) {
                // t+1 words per dictation, so the total tells whether any went missing.
                recordDictation(QString("w ").repeated(t + 1).trimmed(), 1.0);
            }
        });
    }
    std::thread sync([&] {
        while (!writersDone) {
            QSet<QString> ids;
            for (const QJsonObject& record : unsyncedEntries()) {
                ids.insert(record.value("entry_id").toString());
            }
            // Only ids seen unsynced in this round are sent, and they join marked after markSynced
            // returns.
            markSynced(ids);
            marked += ids;
        }
    });
    std::thread reader([&] {
        while (!writersDone) {
            // Every snapshot is one complete write: totals and history agree.
            const QJsonObject snapshot = loadStats();
            EXPECT_EQ(snapshot.value("total_sessions").toInteger(),
                      snapshot.value("history").toArray().size());
            EXPECT_LE(allTimeStats().totalSessions, kThreads * kPerThread);
        }
    });
    for (int t = 0; t < kThreads; ++t) threads[t].join();
    writersDone = true;
    sync.join();
    reader.join();

    constexpr int kTotal = kThreads * kPerThread;
    const QJsonObject stats = fileObject();
    EXPECT_EQ(stats.value("total_sessions").toInteger(), kTotal);
    // Thread t adds t + 1 words 40 times: 40 * (1 + ... + 6) = 40 * 21 = 840.
    EXPECT_EQ(stats.value("total_words").toInteger(), kPerThread * kThreads * (kThreads + 1) / 2);
    EXPECT_DOUBLE_EQ(stats.value("total_duration_secs").toDouble(), kTotal);
    EXPECT_EQ(stats.value("daily")["2026-03-14"]["sessions"].toInteger(), kTotal);
    const QJsonArray history = stats.value("history").toArray();
    ASSERT_EQ(history.size(), kTotal);
    QSet<QString> ids;
    for (const QJsonValue& record : history) {
        const QString id = record["entry_id"].toString();
        ids.insert(id);
        // Exactly the records whose ids were sent are marked.
        EXPECT_EQ(record["synced"].toBool(), marked.contains(id)) << id.toStdString();
    }
    // 240 distinct ids, so no entry was lost and no id repeated.
    EXPECT_EQ(ids.size(), kTotal);
    // The entries still unsynced are exactly those never sent.
    EXPECT_EQ(unsyncedEntries().size(), kTotal - marked.size());
}
