// History on a full disk: what the statistics file cannot take stays in
// memory, is told (one notice, brought up to date as more is unsaved), waits
// at the quit in a private folder of the runtime folder, and goes into
// History at the next start, once; where even the runtime folder cannot take
// it, the quit says how many entries History could not keep.
#include <gtest/gtest.h>

#include <unistd.h>

#include <optional>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>

#include "core/paths.h"
#include "core/stats_fixture.h"
#include "core/stats_store.h"
#include "core/stats_sync.h"
#include "core/unsaved_history.h"
#include "core/write_failure.h"
#include "platform/desktop_notifications.h"
#include "support/run_task.h"
#include "support/save_failures.h"

using namespace pralo;
using pralo::test::readAll;
using pralo::test::writeAll;

namespace {

// The desktop's notifications as the quit sees them: answered at once, or
// never (a service that hangs).
class RecordedNotifications : public DesktopNotifications {
public:
    RecordedNotifications() { DesktopNotifications::setShared(this); }
    ~RecordedNotifications() override { DesktopNotifications::setShared(nullptr); }
    void notify(const QString& kind, const QString& summary, const QString& body,
                std::function<void(bool)> done) override {
        told.append({kind, summary, body});
        if (answers) done(true);
    }
    QList<SaveProblem> told;
    bool answers = true;
};

class UnsavedHistoryTest : public pralo::test::StatsFixture {
protected:
    UnsavedHistoryTest() : savedRuntime_(qgetenv("XDG_RUNTIME_DIR")) {
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime_.path()));
        QFile::setPermissions(runtime_.path(),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    ~UnsavedHistoryTest() override {
        // Nothing unsaved of this home reaches the next test.
        saveUnsavedStats();
        qputenv("XDG_RUNTIME_DIR", savedRuntime_);
    }

    QString folder() const { return runtime_.path() + QStringLiteral("/tandril-history"); }

    // A History that fills most of what the file may grow to below.
    void someHistory() {
        for (int i = 0; i < 4; ++i)
            recordDictation(QStringLiteral("before the disk filled up, with a few more words"),
                            2.0);
        ASSERT_GT(readAll(statsPath()).size(), 1024);
    }

    // The quit after `dictations` dictations and `meetings` meetings that
    // History's file could not take, on disks where no file may grow past
    // `limit` bytes: what it told the desktop. (What the log says cannot be
    // read back here: its captured copy is a file, which may not grow either.)
    static QList<SaveProblem> quitOnAFullDisk(rlim_t limit, int dictations, int meetings) {
        RecordedNotifications desktop;
        testing::internal::CaptureStderr();
        {
            pralo::test::FileSizeLimit full(limit);
            for (int i = 0; i < dictations; ++i) recordDictation(QStringLiteral("not saved"), 1.0);
            for (int i = 0; i < meetings; ++i) recordMeeting(QStringLiteral("not saved"), 1, 1.0);
            pralo::test::runTask(UnsavedHistory::setAsideAtQuit());
        }
        testing::internal::GetCapturedStderr();
        return desktop.told;
    }

    static QStringList texts(const QJsonArray& history) {
        QStringList out;
        for (const QJsonValue& record : history) {
            out << record.toObject()
                       .value("full_text")
                       .toString(record.toObject().value("text_preview").toString());
        }
        return out;
    }

    QTemporaryDir runtime_;
    QByteArray savedRuntime_;
};

// Every dictation the file could not take brings the one notice up to date
// (a desktop replaces it by its kind); a change that leaves the count alone
// says nothing more; a save that worked ends the run, and the next failure is
// told anew.
TEST_F(UnsavedHistoryTest, TheNoticeCountsTheDictationsNotSaved) {
    ASSERT_NO_FATAL_FAILURE(someHistory());
    pralo::test::SaveProblemsAnnounced announced;
    testing::internal::CaptureStderr();
    {
        pralo::test::FileSizeLimit full(1024);
        EXPECT_FALSE(recordDictation(QStringLiteral("first"), 1.0));
        EXPECT_FALSE(recordDictation(QStringLiteral("second"), 1.0));
        markSynced({});  // written again, nothing new unsaved
        EXPECT_FALSE(recordDictation(QStringLiteral("third"), 1.0));
    }
    EXPECT_TRUE(recordDictation(QStringLiteral("room again"), 1.0));
    {
        pralo::test::FileSizeLimit full(1024);
        EXPECT_FALSE(recordDictation(QStringLiteral("full once more"), 1.0));
    }
    testing::internal::GetCapturedStderr();
    QCoreApplication::processEvents();
    const struct {
        const char* summary;
        const char* body;
    } expected[] = {
        {"Dictation not yet in History", "File too large. The text is on the clipboard."},
        {"2 dictations not yet in History", "File too large. The newest is on the clipboard."},
        {"3 dictations not yet in History", "File too large. The newest is on the clipboard."},
        {"Dictation not yet in History", "File too large. The text is on the clipboard."},
    };
    ASSERT_EQ(announced.problems.size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(announced.problems[i].kind, "history") << "one notice, replaced";
        EXPECT_EQ(announced.problems[i].summary, expected[i].summary);
        EXPECT_EQ(announced.problems[i].body, expected[i].body);
        // Whole in a desktop's banner: a few words, a line of body.
        EXPECT_LE(announced.problems[i].summary.size(), 40);
        EXPECT_LE(announced.problems[i].body.size(), 55);
    }
}

// What the next start puts into History: each record once, counted in the
// totals and its own day; what History holds already, a second copy, and a
// record without an id or a time are left out.
TEST_F(UnsavedHistoryTest, RestoredRecordsGoIntoHistoryOnce) {
    recordDictation(QStringLiteral("already there"), 2.0);
    const QString there = fileHistory().at(0).toObject().value("entry_id").toString();
    const auto record = [](const QString& id, const QString& ts, const QString& text,
                           bool meeting = false) {
        QJsonObject r{{"ts", ts},        {"words", 2},           {"wpm", 60.0},
                      {"duration", 2.0}, {"text_preview", text}, {"synced", false}};
        if (!id.isEmpty()) r.insert("entry_id", id);
        if (meeting) {
            r.insert("type", "meeting");
        } else {
            r.insert("full_text", text);
        }
        return r;
    };
    const QString a = newHistoryEntryId();
    const QString b = newHistoryEntryId();
    const QJsonArray records{
        record(a, "2026-03-12T08:00:00Z", "from an earlier day"),
        record(there, "2026-03-14T09:00:00Z", "already there, again"),
        record(a, "2026-03-12T08:00:00Z", "a second copy"),
        record(QString(), "2026-03-14T09:00:00Z", "no id"),
        record(newHistoryEntryId(), "yesterday", "no time"),
        record(b, "2026-03-14T09:10:00Z", "Meeting — 2 segments, 2 words", true),
    };
    int added = -1;
    EXPECT_TRUE(restoreHistoryRecords(records, &added));
    EXPECT_EQ(added, 2);
    EXPECT_EQ(texts(fileHistory()), (QStringList{"already there", "from an earlier day",
                                                 "Meeting — 2 segments, 2 words"}));
    const QJsonObject stats = fileObject();
    EXPECT_EQ(stats.value("total_sessions").toInteger(), 3);
    EXPECT_EQ(stats.value("total_words").toInteger(), 2 + 2 + 2);
    EXPECT_EQ(stats.value("daily").toObject().value("2026-03-12").toObject(),
              (QJsonObject{{"words", 2}, {"sessions", 1}, {"duration", 2.0}}));
    EXPECT_EQ(stats.value("daily").toObject().value("2026-03-14").toObject().value("sessions"), 2);

    // Again: nothing new, nothing written.
    const QByteArray before = readAll(statsPath());
    EXPECT_TRUE(restoreHistoryRecords(records, &added));
    EXPECT_EQ(added, 0);
    EXPECT_EQ(readAll(statsPath()), before);
}

// A full disk across a quit: the entries wait in the runtime folder (a
// private folder, a private file) and the next start puts them into History,
// in their order, and lets the file go; a start after that adds nothing, and
// one whose History took them already (a crash after the write) adds no
// second copy.
TEST_F(UnsavedHistoryTest, AFullDiskAcrossAQuitKeepsTheEntriesForTheNextStart) {
    ASSERT_NO_FATAL_FAILURE(someHistory());
    const QByteArray lastWritten = readAll(statsPath());
    testing::internal::CaptureStderr();
    {
        pralo::test::FileSizeLimit full(1024);  // the data folder's disk only: the file is larger
        EXPECT_FALSE(recordDictation(QStringLiteral("said on a full disk"), 2.0));
        recordMeeting(QStringLiteral("a meeting"), 1, 30.0);
        EXPECT_EQ(UnsavedHistory::setAside(), 0) << "kept, in the runtime folder";
    }
    const QString logged = QString::fromStdString(testing::internal::GetCapturedStderr());
    const QString file = UnsavedHistory::file();
    EXPECT_TRUE(file.startsWith(folder() + "/")) << file.toStdString();
    EXPECT_TRUE(logged.contains("[Pralo] History could not save 2 entries; kept in " + file +
                                " for the next start"))
        << logged.toStdString();
    EXPECT_EQ(pralo::test::modeOf(folder()), 0700);
    EXPECT_EQ(pralo::test::modeOf(file), 0600);
    const QByteArray setAside = readAll(file);

    // The next start, on the file as the last run left it.
    saveUnsavedStats();
    writeAll(statsPath(), lastWritten);
    EXPECT_EQ(UnsavedHistory::restore(), 2);
    EXPECT_FALSE(QFileInfo::exists(file)) << "History's file has them";
    const QStringList history = texts(fileHistory());
    ASSERT_EQ(history.size(), 6);
    EXPECT_EQ(history.mid(4), (QStringList{"said on a full disk", "Meeting — 1 segment, 2 words"}));
    EXPECT_EQ(fileObject().value("total_sessions").toInteger(), 6);

    // Once, not twice.
    EXPECT_EQ(UnsavedHistory::restore(), 0);
    writeAll(file, setAside);
    EXPECT_EQ(UnsavedHistory::restore(), 0);
    EXPECT_EQ(texts(fileHistory()).size(), 6);
    EXPECT_FALSE(QFileInfo::exists(file));

    // A quit with nothing unsaved leaves nothing in the runtime folder, and
    // takes away what an earlier run left there.
    writeAll(file, setAside);
    EXPECT_EQ(UnsavedHistory::setAside(), 0);
    EXPECT_FALSE(QFileInfo::exists(file));
}

// The entries wait where they are still unsaved: a start on a disk that is
// still full keeps the file (and the entries in memory) for a later quit.
TEST_F(UnsavedHistoryTest, AStartOnAStillFullDiskKeepsWhatWasSetAside) {
    ASSERT_NO_FATAL_FAILURE(someHistory());
    const QByteArray lastWritten = readAll(statsPath());
    testing::internal::CaptureStderr();
    {
        pralo::test::FileSizeLimit full(1024);
        recordDictation(QStringLiteral("said on a full disk"), 2.0);
        ASSERT_EQ(UnsavedHistory::setAside(), 0);
    }
    saveUnsavedStats();
    writeAll(statsPath(), lastWritten);
    const QByteArray setAside = readAll(UnsavedHistory::file());
    {
        pralo::test::FileSizeLimit full(1024);
        EXPECT_EQ(UnsavedHistory::restore(), 1);
        EXPECT_EQ(readAll(UnsavedHistory::file()), setAside);
        EXPECT_EQ(texts(unsavedHistoryRecords()), QStringList{"said on a full disk"});
    }
    const QString logged = QString::fromStdString(testing::internal::GetCapturedStderr());
    EXPECT_TRUE(
        logged.contains("[Pralo] ERROR: History still cannot save what the last run set "
                        "aside; it stays in " +
                        UnsavedHistory::file()))
        << logged.toStdString();
    EXPECT_EQ(historyEntries().first().fullText, "said on a full disk") << "History shows it";
}

namespace {
// What History could not save at a quit, and what the quit tells of it.
struct QuitCase {
    const char* name;
    int dictations;
    int meetings;
    const char* summary;  // nothing is told where there is none
    const char* body;
};
}  // namespace

// Where the runtime folder cannot take them either, the quit says how many
// entries History could not keep, through the desktop, and waits for its
// answer only so long.
TEST_F(UnsavedHistoryTest, AQuitThatCannotKeepThemAnywhereSaysHowMany) {
    ASSERT_NO_FATAL_FAILURE(someHistory());
    const char* const nowhere = "Neither the disk nor the runtime folder took them.";
    const QuitCase cases[] = {
        {"two dictations", 2, 0, "History could not keep 2 dictations", nowhere},
        {"a dictation and a meeting", 1, 1, "History could not keep 1 dictation and 1 meeting",
         nowhere},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every disk is full.
        const QList<SaveProblem> told = quitOnAFullDisk(8, c.dictations, c.meetings);
        ASSERT_EQ(told.size(), 1);
        EXPECT_EQ(told[0].kind, "history") << "in place of the run's earlier notice";
        EXPECT_EQ(told[0].summary, c.summary);
        EXPECT_EQ(told[0].body, c.body);
        EXPECT_FALSE(QFileInfo::exists(UnsavedHistory::file()));
        // The next case starts from a History that holds everything.
        saveUnsavedStats();
    }

    // A notification service that never answers holds the quit up no longer
    // than the limit.
    RecordedNotifications hanging;
    hanging.answers = false;
    testing::internal::CaptureStderr();
    {
        pralo::test::FileSizeLimit full(8);
        recordDictation(QStringLiteral("lost"), 1.0);
        const auto start = time.monotonic();
        pralo::test::runTaskAdvancing(
            UnsavedHistory::setAsideAtQuit(std::chrono::milliseconds(800)), time,
            std::chrono::milliseconds(50));
        EXPECT_LE(time.monotonic() - start, std::chrono::milliseconds(900));
        EXPECT_GE(time.monotonic() - start, std::chrono::milliseconds(800));
    }
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(hanging.told.size(), 1);
}

// Entries the quit could keep only in the runtime folder are told too: how
// many wait there, and that they last until the session ends unless Tandril
// starts again with room. A quit with nothing unsaved tells nothing.
TEST_F(UnsavedHistoryTest, AQuitSaysHowManyEntriesWaitInTheRuntimeFolderAndUntilWhen) {
    ASSERT_NO_FATAL_FAILURE(someHistory());
    const QuitCase cases[] = {
        {"one dictation", 1, 0, "1 dictation waits for History",
         "Kept until you log out or restart; start Tandril once the disk has room to save it."},
        {"two dictations and a meeting", 2, 1, "2 dictations and 1 meeting wait for History",
         "Kept until you log out or restart; start Tandril once the disk has room to save "
         "them."},
        {"nothing unsaved", 0, 0, nullptr, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // History's file is larger than the limit; what waits is not.
        const QList<SaveProblem> told = quitOnAFullDisk(1024, c.dictations, c.meetings);
        if (!c.summary) {
            EXPECT_TRUE(told.isEmpty());
            EXPECT_FALSE(QFileInfo::exists(UnsavedHistory::file()));
            continue;
        }
        EXPECT_EQ(texts(QJsonDocument::fromJson(readAll(UnsavedHistory::file()))
                            .object()
                            .value("history")
                            .toArray())
                      .size(),
                  c.dictations + c.meetings)
            << "they wait there";
        ASSERT_EQ(told.size(), 1);
        EXPECT_EQ(told[0].kind, "history") << "in place of the run's earlier notice";
        EXPECT_EQ(told[0].summary, c.summary);
        EXPECT_EQ(told[0].body, c.body);
        // The next case starts from a History that holds everything.
        saveUnsavedStats();
    }
}

// The runtime folder is the program's own: a link in the place of its folder
// is never written through, and a link in the place of the file is never read
// (it is moved aside); what it leads to stays untouched.
TEST_F(UnsavedHistoryTest, LinksInTheRuntimeFolderAreNeitherFollowedNorRead) {
    ASSERT_NO_FATAL_FAILURE(someHistory());
    QTemporaryDir elsewhere;
    ASSERT_TRUE(QFile::link(elsewhere.path(), folder()));
    testing::internal::CaptureStderr();
    {
        pralo::test::FileSizeLimit full(1024);
        recordDictation(QStringLiteral("said on a full disk"), 2.0);
        EXPECT_EQ(UnsavedHistory::setAside(), 1) << "not kept through a link";
    }
    QString logged = QString::fromStdString(testing::internal::GetCapturedStderr());
    EXPECT_TRUE(QDir(elsewhere.path()).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot));
    EXPECT_TRUE(logged.contains(folder() + " is a link")) << logged.toStdString();
    saveUnsavedStats();
    ASSERT_TRUE(QFile::remove(folder()));

    // A file that a link stands for: History takes nothing from it.
    QDir().mkpath(folder());
    const QString target = elsewhere.filePath("planted.json");
    const QJsonObject planted{{"stats_path", statsPath()},
                              {"history", QJsonArray{QJsonObject{{"entry_id", newHistoryEntryId()},
                                                                 {"ts", "2026-03-14T09:00:00Z"},
                                                                 {"words", 1},
                                                                 {"duration", 1.0},
                                                                 {"text_preview", "planted"},
                                                                 {"full_text", "planted"}}}}};
    writeAll(target, QJsonDocument(planted).toJson());
    ASSERT_TRUE(QFile::link(target, UnsavedHistory::file()));
    const int sessions = int(fileObject().value("total_sessions").toInteger());
    testing::internal::CaptureStderr();
    EXPECT_EQ(UnsavedHistory::restore(), 0);
    logged = QString::fromStdString(testing::internal::GetCapturedStderr());
    EXPECT_TRUE(logged.contains("unread")) << logged.toStdString();
    EXPECT_EQ(fileObject().value("total_sessions").toInteger(), sessions);
    EXPECT_FALSE(QFileInfo(UnsavedHistory::file()).isSymLink()) << "moved out of the way";
    EXPECT_EQ(QJsonDocument::fromJson(readAll(target)).object(), planted);
}

// Data folders of one account share the runtime folder: each has a file of
// its own, and a start takes only its own.
TEST_F(UnsavedHistoryTest, EachDataFolderTakesOnlyItsOwnEntries) {
    ASSERT_NO_FATAL_FAILURE(someHistory());
    testing::internal::CaptureStderr();
    {
        pralo::test::FileSizeLimit full(1024);
        recordDictation(QStringLiteral("this home's"), 2.0);
        ASSERT_EQ(UnsavedHistory::setAside(), 0);
    }
    saveUnsavedStats();
    const QString mine = UnsavedHistory::file();
    const QByteArray setAside = readAll(mine);
    {
        pralo::test::TempHome other;
        EXPECT_NE(UnsavedHistory::file(), mine);
        // Even under this home's name, another home's entries stay for it.
        writeAll(UnsavedHistory::file(), setAside);
        EXPECT_EQ(UnsavedHistory::restore(), 0);
        EXPECT_TRUE(historyEntries().isEmpty());
        EXPECT_TRUE(QFileInfo::exists(UnsavedHistory::file()));
    }
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(QFileInfo::exists(mine));
}

}  // namespace
