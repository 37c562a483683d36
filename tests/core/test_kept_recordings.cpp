#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <optional>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>

#include "core/kept_recordings.h"
#include "core/paths.h"
#include "core/stats_store.h"
#include "support/manual_time_service.h"
#include "support/save_failures.h"
#include "support/temp_home.h"

using namespace std::chrono_literals;
using namespace pralo;
using pralo::test::modeOf;
using pralo::test::readAll;
using pralo::test::writeAll;

namespace {

class KeptRecordingsTest : public pralo::test::TempHomeTest {
protected:
    // A recording of `chunks` chunk files in a temporary folder, the first
    // `transcribed` of them with their text.
    KeptRecording recording(int chunks = 2, int transcribed = 1) {
        KeptRecording made;
        made.duration = 5.2;
        made.speechRatio = 0.4f;
        made.commandMode = true;
        made.context.appName = QStringLiteral("Editor");
        made.context.appBundleId = QStringLiteral("editor");
        made.context.selectedText = QStringLiteral("the selection");
        made.context.clipboardText = QStringLiteral("a password someone copied");
        made.context.hasTextField = true;
        made.failure = TranscriptionFailure::NoConnection;
        for (int i = 0; i < chunks; ++i) {
            const QString file = home.file(QStringLiteral("tmp/%1-%2.wav").arg(++made_).arg(i));
            writeAll(file, QByteArray("RIFF audio ") + QByteArray::number(i));
            made.chunks.append({file, i < transcribed
                                          ? std::optional(QStringLiteral("part %1").arg(i))
                                          : std::nullopt});
        }
        return made;
    }
    QStringList logLines() const {
        return QString::fromUtf8(readAll(Paths::logFile())).split('\n', Qt::SkipEmptyParts);
    }
    static QStringList folderFiles() {
        return QDir(KeptRecordings::folder())
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    }

    pralo::test::ManualTimeService time;
    int made_ = 0;
};

}  // namespace

TEST_F(KeptRecordingsTest, ARecordingIsKeptWholePrivatelyAndReadBack) {
    const KeptRecording original = recording(2, 1);
    QString why;
    const auto kept = KeptRecordings::keep(original, &why);
    ASSERT_TRUE(kept) << why.toStdString();

    EXPECT_EQ(modeOf(KeptRecordings::folder()), 0700);
    EXPECT_EQ(folderFiles().size(), 3) << folderFiles().join(' ').toStdString();
    for (const QString& name : folderFiles()) {
        EXPECT_EQ(modeOf(KeptRecordings::folder() + '/' + name), 0600) << name.toStdString();
        EXPECT_FALSE(name.contains(".tmp")) << "no unfinished write left";
    }
    for (const KeptRecording::Chunk& chunk : original.chunks) {
        EXPECT_FALSE(QFileInfo::exists(chunk.file)) << "the temporary audio is gone";
    }

    const QList<KeptRecording> listed = KeptRecordings::list();
    ASSERT_EQ(listed.size(), 1);
    const KeptRecording& back = listed[0];
    EXPECT_EQ(back.id, kept->id);
    EXPECT_EQ(back.created, time.now().toUTC());
    EXPECT_EQ(back.duration, 5.2);
    EXPECT_FLOAT_EQ(back.speechRatio, 0.4f);
    EXPECT_TRUE(back.commandMode);
    EXPECT_EQ(back.failure, TranscriptionFailure::NoConnection);
    EXPECT_EQ(back.context.appBundleId, QStringLiteral("editor"));
    EXPECT_EQ(back.context.selectedText, QStringLiteral("the selection"));
    EXPECT_TRUE(back.context.hasTextField);
    EXPECT_TRUE(back.context.clipboardText.isEmpty()) << "the clipboard is not kept";
    EXPECT_FALSE(readAll(KeptRecordings::folder() + '/' + back.id + ".json").contains("password"));
    ASSERT_EQ(back.chunks.size(), 2);
    EXPECT_EQ(back.chunks[0].text, QStringLiteral("part 0"));
    EXPECT_EQ(back.chunks[1].text, std::nullopt);
    EXPECT_EQ(readAll(back.chunks[0].file), QByteArray("RIFF audio 0"));
    EXPECT_EQ(readAll(back.chunks[1].file), QByteArray("RIFF audio 1"));
    EXPECT_EQ(back.title(), QStringLiteral("Not transcribed \u2014 09:30, 0:05"));

    // A new failure is written over it; removal takes everything.
    KeptRecording changed = back;
    changed.failure = TranscriptionFailure::KeyRefused;
    changed.chunks[1].text = QStringLiteral("part 1");
    ASSERT_TRUE(KeptRecordings::update(changed));
    EXPECT_EQ(KeptRecordings::find(back.id)->failure, TranscriptionFailure::KeyRefused);
    EXPECT_EQ(KeptRecordings::find(back.id)->chunks[1].text, QStringLiteral("part 1"));
    EXPECT_TRUE(KeptRecordings::remove(back.id));
    EXPECT_TRUE(folderFiles().isEmpty()) << folderFiles().join(' ').toStdString();
    EXPECT_FALSE(KeptRecordings::update(changed)) << "a removed recording stays removed";
    EXPECT_FALSE(KeptRecordings::remove(back.id));
}

// Why a recording is kept is read back as it was written, and said as a row
// says it; a record of a version that knew only failures reads as a failure.
TEST_F(KeptRecordingsTest, WhyARecordingIsKeptIsReadBackAndSaid) {
    struct Case {
        KeptRecording::Cause cause;
        TranscriptionFailure failure;
        QString reason;
    };
    const Case cases[] = {
        {KeptRecording::Cause::Failed, TranscriptionFailure::KeyRefused,
         "the speech service refused the key"},
        {KeptRecording::Cause::Stopped, TranscriptionFailure::NoAnswer,
         "stopped while waiting for the speech service"},
        {KeptRecording::Cause::Quit, TranscriptionFailure::NoAnswer,
         "Tandril quit before it was transcribed"},
        {KeptRecording::Cause::Ended, TranscriptionFailure::NoAnswer,
         "Tandril stopped before it was transcribed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason.toStdString());
        KeptRecording made = recording(1, 0);
        made.cause = c.cause;
        made.failure = c.failure;
        const auto kept = KeptRecordings::keep(made);
        ASSERT_TRUE(kept);
        const auto back = KeptRecordings::find(kept->id);
        ASSERT_TRUE(back);
        EXPECT_EQ(back->cause, c.cause);
        EXPECT_EQ(back->reason(), c.reason);
        // A later failure of the same recording says what happened last.
        KeptRecording failed = *back;
        failed.cause = KeptRecording::Cause::Failed;
        failed.failure = TranscriptionFailure::NoConnection;
        ASSERT_TRUE(KeptRecordings::update(failed));
        EXPECT_EQ(KeptRecordings::find(kept->id)->reason(), QStringLiteral("no connection"));
        EXPECT_TRUE(KeptRecordings::remove(kept->id));
    }
}

// A file that holds no usable audio goes into the folder unread, as a
// set-aside file with a line that says why; the entries that kept
// recordings and held texts become are known, so none is kept twice.
TEST_F(KeptRecordingsTest, AFileWithoutUsableAudioIsTakenAsideAndEntriesAreKnown) {
    const QString broken = home.file("run/broken.1.live.wav");
    writeAll(broken, "RIFF");
    ASSERT_TRUE(KeptRecordings::takeAside(broken, QStringLiteral("cannot be read as audio")));
    EXPECT_FALSE(QFileInfo::exists(broken));
    const QStringList aside = folderFiles();
    ASSERT_EQ(aside.size(), 1);
    EXPECT_TRUE(aside.first().startsWith("broken.1.live.wav.bad-")) << aside.first().toStdString();
    EXPECT_EQ(readAll(KeptRecordings::folder() + '/' + aside.first()), "RIFF");
    EXPECT_EQ(modeOf(KeptRecordings::folder() + '/' + aside.first()), 0600);
    EXPECT_TRUE(logLines().contains("[Pralo] ERROR: " + broken +
                                    " cannot be read as audio; moved it to " +
                                    KeptRecordings::folder() + '/' + aside.first() + " unread"));
    EXPECT_FALSE(KeptRecordings::takeAside(home.file("run/missing.wav"), "is gone"));

    KeptRecording made = recording(1, 0);
    made.entryId = QStringLiteral("KEPT-ENTRY");
    ASSERT_TRUE(KeptRecordings::keep(made));
    const QString held = KeptRecordings::holdTranscript(QStringLiteral("held"), 1.0, time.now(),
                                                        QStringLiteral("HELD-ENTRY"));
    ASSERT_FALSE(held.isEmpty());
    EXPECT_EQ(KeptRecordings::entryIds(), (QSet<QString>{"KEPT-ENTRY", "HELD-ENTRY"}));
}

TEST_F(KeptRecordingsTest, AudioThatCannotBeReadIsNotKeptAndTheOriginalsStay) {
    KeptRecording broken = recording(2, 0);
    QFile::remove(broken.chunks[1].file);
    QString why;
    EXPECT_FALSE(KeptRecordings::keep(broken, &why));
    EXPECT_FALSE(why.isEmpty());
    EXPECT_TRUE(QFileInfo::exists(broken.chunks[0].file));
    EXPECT_TRUE(KeptRecordings::list().isEmpty());
    EXPECT_TRUE(folderFiles().isEmpty()) << "no copy left behind";
}

TEST_F(KeptRecordingsTest, FiftyAreKeptAtMostAndNoneOlderThanSevenDaysTheOldestFirst) {
    QStringList ids;
    for (int i = 0; i < 52; ++i) {
        const auto kept = KeptRecordings::keep(recording(1, 0));
        ASSERT_TRUE(kept);
        ids << kept->id;
        time.advance(1min);
    }
    QList<KeptRecording> listed = KeptRecordings::list();
    ASSERT_EQ(listed.size(), 50);
    EXPECT_EQ(listed.first().id, ids.last()) << "newest first";
    EXPECT_EQ(listed.last().id, ids[2]) << "the two oldest went";
    EXPECT_FALSE(KeptRecordings::find(ids[0]));
    EXPECT_EQ(folderFiles().size(), 100) << "their audio went with them";
    EXPECT_EQ(logLines().filter("no more than 50 are kept").size(), 2);
    EXPECT_TRUE(logLines()
                    .filter("[Pralo] Removed a recording kept for another try (Not transcribed "
                            "\u2014 09:30, 0:05): no more than 50 are kept")
                    .size() == 1);

    // A week after the third was kept, it goes; the fourth has a minute left.
    time.setWallClock(time.now().addSecs(7 * 24 * 3600 - 52 * 60 + 2 * 60 + 1));
    listed = KeptRecordings::list();
    ASSERT_EQ(listed.size(), 49);
    EXPECT_FALSE(KeptRecordings::find(ids[2]));
    EXPECT_TRUE(KeptRecordings::find(ids[3]));
    EXPECT_EQ(logLines().filter("it was kept for 7 days").size(), 1);
    EXPECT_TRUE(logLines().last().contains("(Not transcribed \u2014 14 Mar 09:32, 0:05)"))
        << logLines().last().toStdString();
}

// The recorder's largest chunk (two chunk lengths of 240 s while its cuts
// fail, 16 kHz float samples) is kept whole; a file far larger is no chunk of
// the recorder's and is not kept (read and sent whole, it would take a
// gigabyte of memory).
TEST_F(KeptRecordingsTest, AChunkAsLargeAsTheRecordersLargestIsKeptAndAFarLargerOneIsNot) {
    struct Case {
        const char* name;
        qint64 bytes;
        bool kept;
    };
    const qint64 largest = 480LL * 16000 * 4 + 44;
    for (const Case& c : {Case{"the recorder's largest", largest, true},
                          Case{"a quarter of a gigabyte", 256LL * 1024 * 1024, false}}) {
        SCOPED_TRACE(c.name);
        KeptRecording big = recording(1, 0);
        const QString chunk = big.chunks[0].file;
        {
            QFile file(chunk);
            ASSERT_TRUE(file.open(QIODevice::ReadWrite));
            file.seek(c.bytes - 4);
            file.write("tail");  // the rest reads as zeros without taking the disk
        }
        QString why;
        const std::optional<KeptRecording> kept = KeptRecordings::keep(big, &why);
        EXPECT_EQ(kept.has_value(), c.kept) << why.toStdString();
        if (kept) {
            const QString copy = kept->chunks[0].file;
            EXPECT_EQ(QFileInfo(copy).size(), c.bytes);
            QFile file(copy);
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            EXPECT_EQ(file.read(12), QByteArray("RIFF audio 0"));
            file.seek(c.bytes - 4);
            EXPECT_EQ(file.read(4), QByteArray("tail"));
            EXPECT_FALSE(QFileInfo::exists(chunk));
            EXPECT_TRUE(KeptRecordings::remove(kept->id));
        } else {
            EXPECT_EQ(why, QStringLiteral("its audio could not be read"));
            EXPECT_TRUE(QFileInfo::exists(chunk)) << "the original stays";
            QFile::remove(chunk);
        }
        EXPECT_TRUE(folderFiles().isEmpty()) << folderFiles().join(' ').toStdString();
    }
}

// What was set aside in the folder (a link, a description that cannot be
// read) counts toward the fifty with the recordings, and goes seven days
// after it was set aside; a folder set aside is neither counted nor touched.
TEST_F(KeptRecordingsTest, SetAsideFilesCountTowardTheLimitsAndGoAfterSevenDays) {
    const QString folder = KeptRecordings::folder();
    QStringList ids;
    for (int i = 0; i < KeptRecordings::kLimit - 2; ++i) {
        const auto kept = KeptRecordings::keep(recording(1, 0));
        ASSERT_TRUE(kept);
        ids << kept->id;
        time.advance(1min);
    }
    const QString elsewhere = home.file("elsewhere.json");
    writeAll(elsewhere, "{}");
    ASSERT_EQ(::symlink(QFile::encodeName(elsewhere).constData(),
                        QFile::encodeName(folder + "/20260314-100000-aaaaaa.json").constData()),
              0);
    writeAll(folder + "/20260314-100000-bbbbbb.json", "not a recording");
    QDir().mkpath(folder + "/20260314-100000-cccccc.json");
    const QDateTime setAsideAt = time.now();
    EXPECT_EQ(KeptRecordings::list().size(), KeptRecordings::kLimit - 2);
    const QStringList aside =
        QDir(folder).entryList({"*.bad-*"}, QDir::AllEntries | QDir::System | QDir::Hidden);
    ASSERT_EQ(aside.size(), 3) << aside.join(' ').toStdString();
    EXPECT_TRUE(logLines().filter("Removed").isEmpty()) << "fifty with the two set-aside files";

    // One more: the oldest recording makes room, not a set-aside file.
    time.advance(1min);
    ASSERT_TRUE(KeptRecordings::keep(recording(1, 0)));
    EXPECT_FALSE(KeptRecordings::find(ids[0]));
    EXPECT_TRUE(KeptRecordings::find(ids[1]));
    EXPECT_EQ(logLines().filter("no more than 50 are kept").size(), 1);
    EXPECT_EQ(QDir(folder).entryList({"*.bad-*"}, QDir::AllEntries | QDir::System).size(), 3);

    // A second before their week is up they stay; then they go, with the
    // recordings of their age, and what the link led to stays untouched.
    time.setWallClock(setAsideAt.addSecs(7 * 24 * 3600));
    KeptRecordings::list();
    EXPECT_EQ(QDir(folder).entryList({"*.bad-*"}, QDir::AllEntries | QDir::System).size(), 3);
    time.setWallClock(setAsideAt.addSecs(7 * 24 * 3600 + 1));
    EXPECT_EQ(KeptRecordings::list().size(), 1) << "only the one kept after them";
    const QStringList left =
        QDir(folder).entryList({"*.bad-*"}, QDir::AllEntries | QDir::System | QDir::Hidden);
    EXPECT_EQ(left, aside.filter("cccccc")) << "the folder set aside stays";
    EXPECT_EQ(logLines()
                  .filter("[Pralo] Removed a file set aside among the recordings kept for another "
                          "try (20260314-100000-")
                  .filter("it was kept for 7 days")
                  .size(),
              2);
    EXPECT_EQ(readAll(elsewhere), QByteArray("{}"));
}

TEST_F(KeptRecordingsTest, WhatIsNotTheUsersOwnIsMovedAsideUnreadAndACutShortKeepIsCleared) {
    ASSERT_TRUE(KeptRecordings::keep(recording(1, 0)));
    const QString folder = KeptRecordings::folder();
    const QString elsewhere = home.file("elsewhere.json");
    writeAll(elsewhere, readAll(folder + '/' + KeptRecordings::list()[0].id + ".json"));
    ASSERT_EQ(::symlink(QFile::encodeName(elsewhere).constData(),
                        QFile::encodeName(folder + "/20260314-090000-aaaaaa.json").constData()),
              0);
    writeAll(folder + "/20260314-080000-bbbbbb.json", "not a recording");
    ::chmod(QFile::encodeName(folder + "/20260314-080000-bbbbbb.json").constData(), 0600);
    // Audio of a keep that never wrote its description.
    writeAll(folder + "/20260314-070000-cccccc.1.wav", "RIFF");

    EXPECT_EQ(KeptRecordings::list().size(), 1);
    EXPECT_FALSE(QFileInfo(folder + "/20260314-090000-aaaaaa.json").isSymLink());
    EXPECT_EQ(readAll(elsewhere).isEmpty(), false) << "what the link led to is untouched";
    EXPECT_EQ(logLines().filter("is a link").size(), 1);
    EXPECT_EQ(logLines().filter("cannot be read as a recording kept for another try").size(), 1);
    KeptRecordings::prune(/*orphans=*/true);
    EXPECT_FALSE(QFileInfo::exists(folder + "/20260314-070000-cccccc.1.wav"));
    EXPECT_EQ(KeptRecordings::list().size(), 1);

    // The folder itself as a link to another place is set aside; a new
    // private one takes its place.
    const QString other = home.file("other-folder");
    QDir().mkpath(other);
    QDir(folder).removeRecursively();
    ASSERT_EQ(
        ::symlink(QFile::encodeName(other).constData(), QFile::encodeName(folder).constData()), 0);
    EXPECT_TRUE(KeptRecordings::list().isEmpty());
    ASSERT_TRUE(KeptRecordings::keep(recording(1, 0)));
    EXPECT_FALSE(QFileInfo(folder).isSymLink());
    EXPECT_EQ(modeOf(folder), 0700);
    EXPECT_TRUE(QDir(other).isEmpty()) << "nothing written through the link";
}

// What a run left between its transcription and History when the program
// ended: the next start makes it exactly one History entry.
TEST_F(KeptRecordingsTest, AStartSettlesWhatARunLeftBeforeHistoryWithExactlyOneEntry) {
    struct Case {
        const char* what;
        bool held;       // a held transcript, else a recording kept with its audio
        bool inHistory;  // its entry reached History before the end
        QStringList history;
        int listed;  // recordings to try again afterwards
    };
    const QDateTime heldAt = time.now().addSecs(-3600);
    for (const Case& c :
         {Case{"held, History not written", true, false, {"Held words"}, 0},
          Case{"held, History written", true, true, {"Held words"}, 0},
          Case{"kept, its Try Again written to History", false, true, {"Held words"}, 0},
          Case{"kept, not transcribed", false, false, {}, 1}}) {
        SCOPED_TRACE(c.what);
        QFile::remove(Paths::statsFile());
        const QString entryId = newHistoryEntryId();
        if (c.held) {
            ASSERT_FALSE(
                KeptRecordings::holdTranscript(QStringLiteral("Held words"), 2.5, heldAt, entryId)
                    .isEmpty());
            EXPECT_TRUE(KeptRecordings::list().isEmpty()) << "a held text is no row";
        } else {
            KeptRecording kept = recording(1, 0);
            kept.entryId = entryId;
            ASSERT_TRUE(KeptRecordings::keep(kept));
            EXPECT_EQ(KeptRecordings::list().value(0).entryId, entryId);
        }
        if (c.inHistory) recordDictation(QStringLiteral("Held words"), 2.5, heldAt, entryId);

        KeptRecordings::settleInterrupted();
        QStringList texts;
        for (const HistoryEntry& entry : historyEntries()) texts << entry.fullText;
        EXPECT_EQ(texts, c.history);
        EXPECT_EQ(KeptRecordings::list().size(), c.listed);
        if (c.listed == 0) {
            EXPECT_TRUE(folderFiles().isEmpty()) << folderFiles().join(' ').toStdString();
        }
        if (c.held && !c.inHistory) {
            const QJsonArray records = loadStats().value("history").toArray();
            ASSERT_EQ(records.size(), 1);
            EXPECT_EQ(records[0].toObject().value("entry_id").toString(), entryId);
            EXPECT_EQ(records[0].toObject().value("ts").toString(),
                      heldAt.toUTC().toString(Qt::ISODate))
                << "dated when it was said";
        }
        // Settled once: a second start changes nothing.
        KeptRecordings::settleInterrupted();
        EXPECT_EQ(historyEntries().size(), c.history.size());
        for (const KeptRecording& left : KeptRecordings::list()) KeptRecordings::remove(left.id);
    }
}

TEST_F(KeptRecordingsTest, HeldTextsAreNeitherListedNorCountedAgainstTheLimit) {
    for (int i = 0; i < KeptRecordings::kLimit; ++i) {
        ASSERT_TRUE(KeptRecordings::keep(recording(1, 0)));
        time.advance(1s);
    }
    const QString held = KeptRecordings::holdTranscript(QStringLiteral("under way"), 1.0,
                                                        time.now(), newHistoryEntryId());
    ASSERT_FALSE(held.isEmpty());
    EXPECT_EQ(KeptRecordings::list().size(), KeptRecordings::kLimit) << "none pushed out";
    EXPECT_TRUE(QFileInfo::exists(KeptRecordings::folder() + '/' + held + ".json"));
    EXPECT_EQ(readAll(KeptRecordings::folder() + '/' + held + ".json").contains("under way"), true);
    EXPECT_EQ(modeOf(KeptRecordings::folder() + '/' + held + ".json"), 0600);
    EXPECT_TRUE(KeptRecordings::remove(held));
}

// A History that cannot be written (a full disk) does not take the held text
// from its file: it waits for a start that finds it in History's file (an
// entry in memory alone, as a start on a full disk restores it, may yet be
// lost), still once.
TEST_F(KeptRecordingsTest, AHeldTextStaysHeldUntilHistoryCanBeWritten) {
    for (int i = 0; i < 4; ++i) recordDictation(QStringLiteral("earlier words of the day"), 2.0);
    const QString entryId = newHistoryEntryId();
    const QString held =
        KeptRecordings::holdTranscript(QStringLiteral("Held words"), 2.5, time.now(), entryId);
    ASSERT_FALSE(held.isEmpty());
    testing::internal::CaptureStderr();
    {
        pralo::test::FileSizeLimit full(1024);
        KeptRecordings::settleInterrupted();
        EXPECT_TRUE(hasUnsavedStats());
    }
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(QFileInfo::exists(KeptRecordings::folder() + '/' + held + ".json"));
    EXPECT_EQ(historyEntries().first().fullText, "Held words") << "History shows it";
    KeptRecordings::settleInterrupted();
    EXPECT_TRUE(QFileInfo::exists(KeptRecordings::folder() + '/' + held + ".json"))
        << "in memory only: the held text stays";

    saveUnsavedStats();
    KeptRecordings::settleInterrupted();
    EXPECT_FALSE(QFileInfo::exists(KeptRecordings::folder() + '/' + held + ".json"));
    int found = 0;
    for (const HistoryEntry& entry : historyEntries()) found += entry.fullText == "Held words";
    EXPECT_EQ(found, 1);
}

// A recording for another try that the data folder cannot take (a full
// disk) is told, not only logged: once per run of failures, and anew after a
// write of its kind succeeded, with what was not kept and why. A held text
// that cannot be written is not told: it goes on to History, whose own notice
// says where the text is when History cannot take it either.
TEST_F(KeptRecordingsTest, AWriteThatFailsIsToldOncePerRunOfFailures) {
    const struct {
        const char* name;
        std::function<bool()> write;  // true when it was written
        std::optional<SaveProblem> told;
    } kinds[] = {
        {"a held text",
         [&] {
             return !KeptRecordings::holdTranscript(QStringLiteral("Held words"), 2.5, time.now(),
                                                    newHistoryEntryId())
                         .isEmpty();
         },
         std::nullopt},
        {"a recording for another try",
         [&] { return KeptRecordings::keep(recording(1, 0)).has_value(); },
         SaveProblem{QStringLiteral("recording"), QStringLiteral("Recording not kept"),
                     QStringLiteral("File too large. It cannot be tried again.")}},
    };
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind.name);
        ASSERT_TRUE(kind.write()) << "a run of failures ends with a success";
        pralo::test::SaveProblemsAnnounced announced;
        testing::internal::CaptureStderr();
        {
            pralo::test::FileSizeLimit full(8);
            EXPECT_FALSE(kind.write());
            EXPECT_FALSE(kind.write());
        }
        QCoreApplication::processEvents();
        ASSERT_EQ(announced.problems.size(), kind.told ? 1 : 0);
        if (kind.told) {
            EXPECT_EQ(announced.problems.first().kind, kind.told->kind);
            EXPECT_EQ(announced.problems.first().summary, kind.told->summary);
            EXPECT_EQ(announced.problems.first().body, kind.told->body);
        }

        EXPECT_TRUE(kind.write());
        {
            pralo::test::FileSizeLimit full(8);
            EXPECT_FALSE(kind.write());
        }
        testing::internal::GetCapturedStderr();
        QCoreApplication::processEvents();
        EXPECT_EQ(announced.problems.size(), kind.told ? 2 : 0) << "a new run after a success";
    }
}
