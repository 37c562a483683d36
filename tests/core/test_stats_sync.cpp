/*
 * Checks how the local stats file and figures fetched from a server are kept apart and brought
 * together. unsyncedEntries hands out history records still to be sent, giving each one without a
 * text entry_id a new id and saving the file only when it added one; markSynced flags delivered
 * ids and rewrites the file every time. mergeServerStats fills in-memory server figures, read back
 * through serverAllTimeStats, serverTodayStats and serverHistory, which a sign-out notification
 * clears. memoryContext builds a recall prompt from local history, narrowed by the first time
 * phrase in a command and capped at a count.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QFileInfo>

#include "core/notification_center.h"
#include "core/stats_fixture.h"
#include "core/stats_store.h"
#include "core/stats_sync.h"

using namespace pralo;
using pralo::test::readAll;

namespace {

class StatsSyncTest : public pralo::test::StatsFixture {
protected:
    // The server figures live in memory across tests, so they are cleared on both sides of each
    // one.
    void SetUp() override { clearServerStats(); }
    void TearDown() override { clearServerStats(); }

    // Tests take an unchanged inode as proof that the stats file was not replaced by a new write;
    // a failed stat leaves the zeroed struct and gives 0.
    ino_t inode() const {
        struct stat st {};
        ::stat(QFile::encodeName(statsPath()).constData(), &st);
        return st.st_ino;
    }

    // Builds a history record whose preview is the first 80 characters of the text and whose word
    // count splits on spaces, skipping empty pieces.
    static QJsonObject record(const QString& ts, const QString& text) {
        return QJsonObject{{"ts", ts},
                           {"text_preview", text.left(80)},
                           {"full_text", text},
                           {"words", text.split(' ', Qt::SkipEmptyParts).size()}};
    }
};

// A record whose entry_id is missing or not a string gives an empty string here.
QStringList idsOf(const QList<QJsonObject>& records) {
    QStringList ids;
    for (const QJsonObject& r : records) ids << r.value("entry_id").toString();
    return ids;
}

}  // namespace

TEST_F(StatsSyncTest, UnsyncedEntriesGivesMissingIdsOnceAndReturnsUndelivered) {
    writeStats(
        QJsonObject{{"history", QJsonArray{QJsonObject{{"entry_id", "A"}, {"synced", true}},
                                           QJsonObject{{"entry_id", "B"}, {"synced", false}},
                                           QJsonObject{{"text_preview", "no id"}},
                                           QJsonObject{{"entry_id", 42}, {"synced", true}},
                                           QJsonObject{{"entry_id", "E"}, {"synced", "yes"}}}}});
    // A (synced true) is left out; B, the record with no id, the one whose id is the number 42 and
    // E, whose synced is the text "yes", come back in file order.
    const QList<QJsonObject> pending = unsyncedEntries();
    ASSERT_EQ(pending.size(), 4);
    EXPECT_EQ(pending[0].value("entry_id").toString(), "B");
    EXPECT_EQ(pending[1].value("text_preview").toString(), "no id");
    EXPECT_EQ(pending[3].value("entry_id").toString(), "E");
    const QJsonArray history = fileHistory();
    for (int i : {2, 3}) {
        SCOPED_TRACE(i);
        const QString id = history.at(i)["entry_id"].toString();
        // A new id is 36 uppercase characters, and the record is given synced false along with it.
        EXPECT_EQ(id.size(), 36);
        EXPECT_EQ(id, id.toUpper());
        EXPECT_EQ(history.at(i)["synced"], QJsonValue(false));
        // History index 2 and 3 match pending index 1 and 2, because A at index 0 is not pending.
        EXPECT_EQ(pending[i - 1].value("entry_id").toString(), id);
    }
    EXPECT_EQ(history.at(2)["text_preview"].toString(), "no id");

    // The new ids were saved: a second call returns the same ones and writes nothing.
    const ino_t before = inode();
    EXPECT_EQ(idsOf(unsyncedEntries()), idsOf(pending));
    EXPECT_EQ(inode(), before);
}

TEST_F(StatsSyncTest, NothingWrittenWhenEveryRecordHasAnId) {
    const QByteArray bytes =
        QJsonDocument(QJsonObject{{"history",
                                   QJsonArray{
                                       QJsonObject{{"entry_id", "A"}},
                                       QJsonObject{{"entry_id", "B"}, {"synced", true}},
                                   }}})
            .toJson();
    writeStats(bytes);
    const ino_t before = inode();
    // A record with no synced key counts as unsynced; since both records already have ids, the
    // bytes on disk stay exactly as written.
    EXPECT_EQ(idsOf(unsyncedEntries()), QStringList{"A"});
    EXPECT_EQ(inode(), before);
    EXPECT_EQ(readAll(statsPath()), bytes);

    QFile::remove(statsPath());
    // A missing file gives an empty list and is not created.
    EXPECT_TRUE(unsyncedEntries().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(statsPath()));
}

TEST_F(StatsSyncTest, MarkSyncedMarksOnlyTheGivenIdsAndAlwaysWrites) {
    recordDictation("first words", 1);
    recordDictation("second words", 1);
    const QList<QJsonObject> pending = unsyncedEntries();
    ASSERT_EQ(pending.size(), 2);
    // An id that matches no record is ignored.
    markSynced({pending[0].value("entry_id").toString(), "unknown"});
    const QJsonArray history = fileHistory();
    EXPECT_EQ(history.at(0)["synced"], QJsonValue(true));
    EXPECT_EQ(history.at(1)["synced"], QJsonValue(false));
    EXPECT_EQ(idsOf(unsyncedEntries()), QStringList{pending[1].value("entry_id").toString()});

    const ino_t before = inode();
    // Even with nothing to mark the file is written again, as the changed inode shows, while its
    // history stays the same.
    markSynced({});
    EXPECT_NE(inode(), before);
    EXPECT_EQ(fileHistory(), history);
}

TEST_F(StatsSyncTest, MarkSyncedOnMissingOrBrokenFile) {
    // With no file, markSynced creates one holding an empty history and zero totals.
    markSynced({"X"});
    EXPECT_EQ(fileObject().value("history"), QJsonValue(QJsonArray()));
    EXPECT_EQ(fileObject().value("total_sessions").toInteger(), 0);

    // Truncated JSON is moved aside byte for byte into exactly one aside file before a fresh file
    // is written.
    writeStats("{\"history\": [");
    markSynced({"X"});
    ASSERT_EQ(asideFiles().size(), 1);
    EXPECT_EQ(readAll(asidePath(asideFiles()[0])), "{\"history\": [");
    EXPECT_EQ(fileObject().value("total_sessions").toInteger(), 0);
}

TEST_F(StatsSyncTest, RecordWhoseIdWasNotTextCanBeDeliveredAfterItGetsOne) {
    // An array id is replaced on the first unsyncedEntries call, so the id handed out is the one
    // markSynced then finds and marks.
    writeStats(QJsonObject{{"history", QJsonArray{QJsonObject{{"entry_id", QJsonArray{1}}}}}});
    const QList<QJsonObject> first = unsyncedEntries();
    ASSERT_EQ(first.size(), 1);
    markSynced({first[0].value("entry_id").toString()});
    EXPECT_TRUE(unsyncedEntries().isEmpty());
}

TEST_F(StatsSyncTest, MergeSetsAllTimeAndZeroTodayWithoutTouchingHistoryOrFile) {
    EXPECT_FALSE(serverAllTimeStats());
    EXPECT_FALSE(serverTodayStats());
    EXPECT_FALSE(serverHistory());
    // 1200 words over 600 s is 10 min, so 120 wpm; total_sessions given as text reads 0, and with
    // no daily section today's figures exist but are all zero.
    mergeServerStats(QJsonObject{{"total_words", 1200},
                                 {"total_duration_secs", 600},
                                 {"days_active", 3},
                                 {"total_sessions", "many"}});
    const AllTimeStats all = *serverAllTimeStats();
    EXPECT_EQ(all.totalWords, 1200);
    EXPECT_EQ(all.totalSessions, 0);
    EXPECT_DOUBLE_EQ(all.totalMinutes, 10.0);
    EXPECT_EQ(all.avgWPM, 120);
    EXPECT_EQ(all.daysActive, 3);
    const TodayStats today = *serverTodayStats();
    EXPECT_EQ(today.words, 0);
    EXPECT_EQ(today.sessions, 0);
    EXPECT_EQ(today.duration, 0);
    EXPECT_EQ(today.avgWPM, 0);
    EXPECT_FALSE(serverHistory());
    // Merging keeps server figures in memory only; no .pralo file appears.
    EXPECT_FALSE(QFileInfo::exists(home.file(".pralo")));
}

TEST_F(StatsSyncTest, MergeTakesTodaysEntryUnderTheLocalDayKey) {
    setTimeZone("JST-9");  // 09:30 UTC is 18:30 on the 14th in Tokyo
    const QJsonObject today{{"words", 300}, {"sessions", 2}, {"duration", 120.0}};
    // 300 words over 120 s average 150 wpm.
    mergeServerStats(
        QJsonObject{{"daily", QJsonObject{{"2026-03-14", today}, {"2026-03-13", QJsonObject()}}}});
    EXPECT_EQ(serverTodayStats()->words, 300);
    EXPECT_EQ(serverTodayStats()->sessions, 2);
    EXPECT_DOUBLE_EQ(serverTodayStats()->duration, 120.0);
    EXPECT_EQ(serverTodayStats()->avgWPM, 150);

    // A day that is not an object spoils the whole section; a later answer
    // without today's entry resets the figures rather than keeping old ones.
    mergeServerStats(QJsonObject{{"daily", QJsonObject{{"2026-03-14", today}, {"2026-03-13", 5}}}});
    EXPECT_EQ(serverTodayStats()->words, 0);
    mergeServerStats(QJsonObject{{"daily", QJsonObject{{"2026-03-14", today}}}});
    // The first call sets today's entry; an answer holding only the 12th then drops the figures
    // back to zero.
    mergeServerStats(QJsonObject{{"daily", QJsonObject{{"2026-03-12", today}}}});
    EXPECT_EQ(serverTodayStats()->words, 0);
}

TEST_F(StatsSyncTest, MergeConvertsTheServerHistory) {
    // Server history keeps the order it was sent in, unlike the reversed local list; the record
    // with a numeric ts is dropped, while one with a text ts but no preview is kept with empty
    // texts and 0 words.
    mergeServerStats(QJsonObject{
        {"history", QJsonArray{QJsonObject{{"ts", "2026-03-14T08:00:00Z"},
                                           {"text_preview", "p1"},
                                           {"full_text", "full one"},
                                           {"words", 2},
                                           {"wpm", 120.5},
                                           {"duration", 1.0}},
                               QJsonObject{{"ts", 7}, {"text_preview", "skipped"}},
                               QJsonObject{{"ts", "2026-03-13T08:00:00Z"}, {"words", "x"}},
                               QJsonObject{{"ts", "t3"}, {"text_preview", "p3"}}}}});
    const QList<HistoryEntry> history = *serverHistory();
    ASSERT_EQ(history.size(), 3);
    EXPECT_EQ(history[0].ts, "2026-03-14T08:00:00Z");
    EXPECT_EQ(history[0].textPreview, "p1");
    EXPECT_EQ(history[0].fullText, "full one");
    EXPECT_EQ(history[0].words, 2);
    EXPECT_DOUBLE_EQ(history[0].wpm, 120.5);
    EXPECT_DOUBLE_EQ(history[0].duration, 1.0);
    EXPECT_EQ(history[1].textPreview, "");
    EXPECT_EQ(history[1].fullText, "");
    EXPECT_EQ(history[1].words, 0);
    // With no full_text, the preview stands in.
    EXPECT_EQ(history[2].fullText, "p3");

    // Missing or malformed history keeps the list; an empty array empties it.
    mergeServerStats(QJsonObject{{"total_words", 1}});
    EXPECT_EQ(serverHistory()->size(), 3);
    // An array holding a non-object counts as malformed, so the three earlier entries stay.
    mergeServerStats(QJsonObject{{"history", QJsonArray{QJsonObject{{"ts", "x"}}, "junk"}}});
    EXPECT_EQ(serverHistory()->size(), 3);
    mergeServerStats(QJsonObject{{"history", QJsonArray()}});
    ASSERT_TRUE(serverHistory());
    EXPECT_TRUE(serverHistory()->isEmpty());
}

TEST_F(StatsSyncTest, SignOutForgetsTheServerFigures) {
    mergeServerStats(QJsonObject{{"total_words", 10}, {"history", QJsonArray()}});
    ASSERT_TRUE(serverAllTimeStats());
    // Other notifications leave the figures in place; only the sign-out one clears all three.
    NotificationCenter::shared().post(QString::fromLatin1(Notifications::HotkeyPause));
    EXPECT_TRUE(serverAllTimeStats());
    NotificationCenter::shared().post(QString::fromLatin1(Notifications::UserDidSignOut));
    EXPECT_FALSE(serverAllTimeStats());
    EXPECT_FALSE(serverTodayStats());
    EXPECT_FALSE(serverHistory());
}

TEST_F(StatsSyncTest, RecallContextIsEmptyWithoutHistory) {
    // With no history there is nothing to recall, whatever the command says.
    EXPECT_FALSE(memoryContext("what did I say today", 30));
    EXPECT_FALSE(memoryContext("find that email", 30));
}

TEST_F(StatsSyncTest, RecallSpansFollowTheFirstPhraseNamed) {
    setTimeZone("JST-9");  // now: 2026-03-14 18:30 local; the local day began at 15:00 UTC
    writeStats(QJsonObject{
        {"history",
         QJsonArray{
             record("2025-12-01T10:00:00Z", "december note about taxes"),
             record("2026-02-20T10:00:00Z", "february note about taxes"),
             record("2026-03-09T10:00:00Z", "last week note here"),
             record("2026-03-12T16:00:00Z", "yesterday early note"),  // 13th local
             record("2026-03-13T14:59:00Z", "yesterday late note"),   // 13th 23:59 local
             record("garbled time", "undated note stays in"),
             record("2026-03-13T15:00:00Z", "today first thing note"),  // 14th 00:00 local
         }}});
    const struct {
        const char* command;
        QStringList texts;  // newest first
    } cases[] = {
        {"What did I say TODAY or yesterday", {"today first thing note", "undated note stays in"}},
        {"what did I dictate yesterday",
         {"today first thing note", "undated note stays in", "yesterday late note",
          "yesterday early note"}},
        {"read my notes from last week",
         {"today first thing note", "undated note stays in", "yesterday late note",
          "yesterday early note", "last week note here"}},
        {"anything this week",
         {"today first thing note", "undated note stays in", "yesterday late note",
          "yesterday early note", "last week note here"}},
        {"notes from this month",
         {"today first thing note", "undated note stays in", "yesterday late note",
          "yesterday early note", "last week note here", "february note about taxes"}},
        {"find that email",
         {"today first thing note", "undated note stays in", "yesterday late note",
          "yesterday early note", "last week note here", "february note about taxes",
          "december note about taxes"}},
    };
    // The first phrase wins: "TODAY or yesterday" takes today only, from 15:00 UTC on the 13th, so
    // the 14:59 record falls out. Yesterday starts at 15:00 UTC on the 12th. Last week and this
    // week both reach 9 March, and this month also takes 20 February but not December. A command
    // with no phrase takes every record, and the undated record is kept in every span.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        const std::optional<QString> context = memoryContext(QString::fromUtf8(c.command), 30);
        ASSERT_TRUE(context);
        // The header gives the entry count; each entry then shows "[n] ", its date, a colon and
        // newline, its text and a blank line, in the order listed.
        QString expectedStart = QString("Here are the user's %1 most recent dictation entries:\n\n")
                                    .arg(c.texts.size());
        EXPECT_TRUE(context->startsWith(expectedStart)) << context->toStdString();
        qsizetype at = 0;
        for (qsizetype i = 0; i < c.texts.size(); ++i) {
            const QString head = QString("[%1] ").arg(i + 1);
            at = context->indexOf(head, at);
            ASSERT_GE(at, 0) << head.toStdString();
            const qsizetype body = context->indexOf(":\n" + c.texts[i] + "\n\n", at);
            ASSERT_GE(body, 0) << c.texts[i].toStdString();
            at = body;
        }
        // Counting "] " confirms that no extra entries sit between the checked ones.
        EXPECT_EQ(context->count(QStringLiteral("] ")), c.texts.size());
    }
    // A time span with no records in it gives nothing.
    writeStats(
        QJsonObject{{"history", QJsonArray{record("2026-01-01T10:00:00Z", "old one here")}}});
    // An old record outside today's span leaves nothing, so memoryContext returns no value instead
    // of an empty list.
    EXPECT_FALSE(memoryContext("today", 30));
}

TEST_F(StatsSyncTest, RecallLeavesOutShortAndFailedRecallRecords) {
    // Records of one or two words and any text containing "no matching entries found", in any
    // letter case, are dropped; a stamp that cannot be read is shown as stored.
    writeStats(QJsonObject{{"history", QJsonArray{
                                           record("yesterday-ish", "kept entry number one"),
                                           record("t", "two words"),
                                           record("t", "one"),
                                           record("t", "No Matching Entries Found in history"),
                                           record("t", "sorry, NO MATCHING ENTRIES FOUND."),
                                       }}});
    const std::optional<QString> context = memoryContext("find my entry", 30);
    ASSERT_TRUE(context);
    EXPECT_EQ(*context, QString("Here are the user's 1 most recent dictation entries:\n\n"
                                "[1] yesterday-ish:\nkept entry number one\n\n"));
}

TEST_F(StatsSyncTest, RecallTakesTheNewestUpToTheLimit) {
    QJsonArray history;
    // 45 records, one an hour from 09:00 UTC on 1 March; with a limit of 30 the newest, 45 down to
    // 16, are listed with 45 first, and 15 and older are left out.
    for (int i = 1; i <= 45; ++i) {
        history.append(record(QDateTime(QDate(2026, 3, 1), QTime(8, 0), Qt::UTC)
                                  .addSecs(i * 3600)
                                  .toString(Qt::ISODate),
                              QString("entry number %1 here").arg(i)));
    }
    writeStats(QJsonObject{{"history", history}});
    const QString context = *memoryContext("find it", 30);
    EXPECT_TRUE(context.startsWith("Here are the user's 30 most recent dictation entries:\n\n"));
    EXPECT_TRUE(context.contains(":\nentry number 45 here\n\n"));
    EXPECT_LT(context.indexOf("[1] "), context.indexOf("entry number 45 here"));
    EXPECT_LT(context.indexOf("[30] "), context.indexOf("entry number 16 here"));
    EXPECT_FALSE(context.contains("entry number 15 here"));
    EXPECT_FALSE(context.contains("[31] "));
    EXPECT_TRUE(context.endsWith(":\nentry number 16 here\n\n"));
    // Dates are shown in a readable form, not as stored.
    EXPECT_FALSE(context.contains("T08:00:00Z"));
    EXPECT_TRUE(context.contains("2026"));
}
