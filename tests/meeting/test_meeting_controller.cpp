/*
 * Drives MeetingModeController through the MeetingTest fixture, which supplies several fakes: a
 * recorder fed with level-controlled audio by feed, a clock advanced by drive and settle, a speech
 * service whose per-upload delay and answer the tests choose, and archives that record every save
 * attempt. The tests follow a meeting's life. start resets state, pauses cut chunks that become
 * segments, checkpoints write the transcript as it grows, and stop waits a bounded time before
 * saving, logging, adding a history row and reloading past meetings. Failed saves, discards,
 * quits, and answers that arrive late or belong to an earlier meeting are covered too. Two derived
 * fixtures add captured computer audio and the default shared transcriber behind a fake HTTP
 * server.
 */
#include "meeting_fixture.h"

#include <cerrno>

#include <QSignalSpy>

#include "core/config.h"
#include "core/keychain.h"
#include "core/stats_store.h"
#include "meeting/speaker_identifier.h"
#include "platform/system_audio_source.h"
#include "speech/transcriber.h"
#include "support/fake_http_server.h"
#include "support/memory_secret_store.h"
#include "support/voice_signals.h"

namespace pralo::test {
namespace {

// The level fed for speech. The mixed uploads checked later come out at ±0.6 of this value. One
// second fed at 0.0f is the pause that cuts the chunk heard so far.
constexpr float kLoud = 0.05f;

// Builds a segment with a fresh random id and a numbered speaker, for tests that set segments
// directly instead of recording them.
TranscriptSegment makeSegment(int index, double timestamp, int speaker, const char* text) {
    TranscriptSegment s;
    s.id = QUuid::createUuid();
    s.index = index;
    s.timestamp = timestamp;
    s.speaker = Speaker::numbered(speaker);
    s.text = QString::fromUtf8(text);
    return s;
}

using MeetingControllerTest = MeetingTest;

TEST_F(MeetingControllerTest, StartResetsTheMeetingButKeepsSubjectModeAndTemplate) {
    // The configured recipients are copied into additionalRecipients when the meeting starts, as
    // checked below.
    Config::shared().meetingEmailRecipients = {QStringLiteral("ana@example.com")};
    controller->setSubject(QStringLiteral("Budget"));
    controller->setMeetingTemplate(MeetingTemplate::standup);
    controller->setUserNotes(QStringLiteral("old notes"));
    controller->setSpeakerNames({{0, QStringLiteral("Ana")}});
    controller->setBookmarks({3});
    EnhancedMeetingNotes oldNotes;
    oldNotes.title = QStringLiteral("Old");
    controller->setEnhancedNotes(oldNotes);
    controller->setIsEnhancing(true);
    controller->setAutoSendCountdown(42);
    controller->setAutoSendCancelled(true);
    controller->setAutoSendCompleted(true);
    controller->setSegments({makeSegment(0, 1, 0, "from before")});

    // The spies are created after the setup above, so they count only what start emits.
    QSignalSpy active(controller.get(), &MeetingModeController::isActiveChanged);
    QSignalSpy segments(controller.get(), &MeetingModeController::segmentsChanged);
    startMeeting();

    EXPECT_TRUE(controller->isActive());
    EXPECT_EQ(active.count(), 1);
    EXPECT_GE(segments.count(), 1);
    EXPECT_TRUE(controller->segments().isEmpty());
    EXPECT_EQ(controller->subject(), "Budget");
    EXPECT_EQ(controller->meetingTemplate(), MeetingTemplate::standup);
    EXPECT_TRUE(controller->userNotes().isEmpty());
    EXPECT_TRUE(controller->speakerNames().isEmpty());
    EXPECT_TRUE(controller->bookmarks().isEmpty());
    EXPECT_FALSE(controller->enhancedNotes());
    EXPECT_FALSE(controller->isEnhancing());
    EXPECT_EQ(controller->autoSendCountdown(), 0);
    EXPECT_FALSE(controller->autoSendCancelled());
    EXPECT_FALSE(controller->autoSendCompleted());
    EXPECT_EQ(controller->additionalRecipients(), QStringList{"ana@example.com"});
    EXPECT_EQ(controller->elapsedTime(), 0);
    EXPECT_EQ(controller->meetingStartTime(), time.now());
    EXPECT_TRUE(recorder->isRecording());
    EXPECT_FALSE(controller->hasSystemCapture());
    EXPECT_EQ(logLinesStartingWith("[Pralo] Meeting mode started"),
              QStringList{"[Pralo] Meeting mode started"});

    // A second start changes nothing: no reset, no second timer, no log line.
    feed(1, kLoud);
    // Notes typed during the meeting must survive a repeated start, which shows that the second
    // call does not reset.
    controller->setUserNotes(QStringLiteral("typed during the meeting"));
    // The pending timer count is taken so the repeated start can be shown to schedule no second
    // elapsed-time timer.
    const size_t timers = time.pendingTimers();
    EXPECT_TRUE(controller->start(*recorder));
    EXPECT_EQ(controller->userNotes(), "typed during the meeting");
    EXPECT_EQ(time.pendingTimers(), timers);
    EXPECT_EQ(logLinesStartingWith("[Pralo] Meeting mode started").size(), 1);
    EXPECT_EQ(active.count(), 1);
    stopMeeting();
}

TEST_F(MeetingControllerTest, PublishedPropertiesAreReadableAndWritableAsQtProperties) {
    QSignalSpy subject(controller.get(), &MeetingModeController::subjectChanged);
    QSignalSpy names(controller.get(), &MeetingModeController::speakerNamesChanged);
    QSignalSpy mode(controller.get(), &MeetingModeController::meetingModeChanged);
    EXPECT_TRUE(controller->setProperty("subject", QStringLiteral("Plans")));
    EXPECT_TRUE(
        controller->setProperty("speakerNames", QVariant::fromValue(SpeakerNames{{1, "Bo"}})));
    EXPECT_TRUE(
        controller->setProperty("meetingMode", QVariant::fromValue(MeetingMode::transcription)));
    // This sets the value already set through setProperty, so the change signal must not fire a
    // second time.
    controller->setSubject(QStringLiteral("Plans"));  // the same value: no signal
    EXPECT_EQ(subject.count(), 1);
    EXPECT_EQ(names.count(), 1);
    EXPECT_EQ(mode.count(), 1);
    EXPECT_EQ(controller->property("subject").toString(), "Plans");
    EXPECT_EQ(controller->property("speakerNames").value<SpeakerNames>(),
              (SpeakerNames{{1, "Bo"}}));
    EXPECT_EQ(controller->property("meetingMode").value<MeetingMode>(), MeetingMode::transcription);
    EXPECT_FALSE(controller->property("isActive").toBool());
    EXPECT_TRUE(controller->property("segments").value<QList<TranscriptSegment>>().isEmpty());
    EXPECT_FALSE(controller->property("enhancedNotes").value<OptionalNotes>());

    // Every published property has a change signal.
    const QMetaObject* meta = controller->metaObject();
    // Counting begins at propertyOffset, which skips the properties inherited from QObject and
    // covers only the controller's own.
    for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i) {
        EXPECT_TRUE(meta->property(i).hasNotifySignal()) << meta->property(i).name();
    }
    // The nineteen published properties, the search's filtered list, the
    // e-mail in flight, the stop in progress, the save error, the lost parts,
    // the missing parts and their retry.
    EXPECT_EQ(meta->propertyCount() - meta->propertyOffset(), 26);
}

TEST_F(MeetingControllerTest, ChunksBecomeSegmentsInCuttingOrderWhateverOrderTheyAnswerIn) {
    // The first upload answers after the later ones.
    speech.delay = [](int n) { return n == 0 ? 6000ms : 500ms; };
    startMeeting();
    feed(3, kLoud);
    feed(1, 0.0f);  // cut 0
    feed(2.5, kLoud);
    feed(1, 0.0f);  // cut 1; the stop cuts the rest
    stopMeeting();

    // Segments are stored in arrival order. Each keeps the index of its cut, so the list reads 1,
    // 2, 0.
    EXPECT_EQ(segmentIndexes(), (QList<int>{1, 2, 0})) << "appended as they arrive";
    EXPECT_EQ(segmentTexts(),
              (QStringList{"Upload number 2", "Upload number 3", "Upload number 1"}));
    const TranscriptSegment& first = controller->segments()[2];
    // The timestamp is the chunk's cut time measured from the meeting start, not the time its
    // answer arrived.
    EXPECT_NEAR(first.timestamp, cutTimes[0], 0.011);
    EXPECT_EQ(first.speaker.label, "Speaker 1");
    EXPECT_FALSE(first.id.isNull());
    EXPECT_NE(first.id, controller->segments()[0].id);

    controller->setSubject(QStringLiteral("Launch"));
    controller->setSpeakerNames({{0, QStringLiteral("Ana")}});
    // Whatever their arrival order, plainTranscript lists the segments as "[m:ss] name: text" in
    // cutting order, after a Subject line. It uses the speaker name set for speaker 0 in place of
    // the numbered label.
    EXPECT_EQ(controller->plainTranscript(),
              QStringLiteral("Subject: Launch\n\n\n\n[0:03] Ana: Upload number 1\n\n[0:07] Ana: "
                             "Upload number 2\n\n[0:07] Ana: Upload number 3"));
    controller->setSubject(QString());
    controller->setSegments({});
    // With no subject and no segments there is nothing to export, and the result is an empty
    // string, not a bare header.
    EXPECT_EQ(controller->plainTranscript(), QString());
    EXPECT_TRUE(chunkFiles().isEmpty()) << "every chunk file goes once it is answered";
    EXPECT_TRUE(logLines().contains("[Pralo] Meeting segment 0 [Speaker 1]: 'Upload number 1'"));
}

TEST_F(MeetingControllerTest, FailedSilentAndFilteredChunksUseUpTheirIndex) {
    // Answers are chosen by upload number. Upload 0 fails. Uploads 1 and 2 hold only a stock
    // phrase or filler words and are dropped. Upload 3 loses its fillers, and upload 4 (the stop's
    // cut) is empty.
    speech.answer = [](int n) -> TranscriptionResult {
        switch (n) {
            case 0:
                return {std::nullopt, QStringLiteral("noAPIKey")};
            case 1:
                return {QStringLiteral("  Thank you.  "), {}};
            case 2:
                return {QStringLiteral("uh, um"), {}};
            case 3:
                return {QStringLiteral("Um, so, uh, we should ship"), {}};
            default:
                return {QString(), {}};
        }
    };
    startMeeting();
    // Four cycles of 2.5 s of sound and 1 s of pause cut chunks 0 to 3. The stop then cuts the
    // quiet rest as chunk 4.
    for (int i = 0; i < 4; ++i) {
        feed(2.5, kLoud);
        feed(1, 0.0f);
    }
    EXPECT_TRUE(controller->isActive()) << "no failure stops the meeting";
    stopMeeting();
    // Only chunk 3 survives, and it keeps index 3. A dropped or failed chunk still uses up its
    // index, so a surviving segment's index is never shifted.
    EXPECT_EQ(segmentIndexes(), QList<int>{3});
    EXPECT_EQ(segmentTexts(), QStringList{"so, we should ship"});
    const QStringList lines = logLines();
    EXPECT_TRUE(lines.contains("[Pralo] ERROR: Meeting chunk 0 transcription failed: noAPIKey"));
    EXPECT_TRUE(lines.contains("[Pralo] Meeting chunk 1 was silent/hallucination, skipping"));
    EXPECT_TRUE(lines.contains("[Pralo] Meeting chunk 2 was silent/hallucination, skipping"));
    EXPECT_TRUE(lines.contains("[Pralo] Meeting chunk 4 was silent/hallucination, skipping"));
    EXPECT_TRUE(chunkFiles().isEmpty()) << "a failed chunk's file goes too";
}

TEST_F(MeetingControllerTest, AChunkThatCannotBeWrittenIsLostAndTheMeetingGoesOn) {
    // The folder does not exist, so the chunk's WAV export fails. The chunk is lost before any
    // upload.
    controller->setChunkFolder(home.file("missing-folder"));
    startMeeting();
    feed(2.5, kLoud);
    feed(1, 0.0f);
    ASSERT_TRUE(waitUntil([&] { return controller->pendingChunks() == 0; }));
    EXPECT_TRUE(logLines().contains("[Pralo] Meeting chunk 0 WAV export failed"));
    EXPECT_TRUE(speech.uploads.empty());

    // With the folder restored, the next chunk is numbered 1, because the lost chunk kept index 0.
    controller->setChunkFolder(chunkFolder);
    feed(2.5, kLoud);
    stopMeeting();
    EXPECT_EQ(segmentIndexes(), QList<int>{1});
}

TEST_F(MeetingControllerTest, StopSavesAtOnceThenEachLateSegmentThenRecordsAndReloads) {
    RecordingArchive archive;
    PastMeeting saved;
    saved.id = QStringLiteral("meeting_2026-03-14_09-30-00.md");
    // The archive already holds one meeting. Setting it starts a load of past meetings, which is
    // awaited before the meeting begins.
    archive.meetings = {saved};
    controller->setArchive(&archive);
    ASSERT_TRUE(waitUntil([&] { return controller->pastMeetings().size() == 1; }));

    // The first chunk answers at once, the final one 3 s after the stop.
    speech.delay = [](int n) { return n == 0 ? 0ms : 3000ms; };
    controller->setSubject(QStringLiteral("Planning"));
    startMeeting();
    const QDateTime started = time.now();
    feed(3, kLoud);
    feed(1, 0.0f);   // one chunk cut and answered: the first checkpoint
    feed(2, kLoud);  // the final chunk
    ASSERT_TRUE(drive([&] { return controller->segments().size() == 1; }));
    ASSERT_EQ(archive.saved.size(), 1u) << "written at the first segment";
    QSignalSpy stopped(controller.get(), &MeetingModeController::stopped);
    // A second file is listed only now, so the reload after the stop can be seen to happen (two
    // past meetings).
    archive.meetings.append(saved);

    const double stopAt = time.monotonicSeconds();
    stopMeeting();

    EXPECT_FALSE(controller->isActive());
    EXPECT_FALSE(controller->isStopping());
    EXPECT_EQ(stopped.count(), 1);
    // At the stop, before any wait; then again when the late segment came.
    ASSERT_EQ(archive.saved.size(), 3u);
    EXPECT_NEAR(archive.saved[1].at, stopAt, 0.05) << "saved before waiting";
    EXPECT_EQ(archive.saved[1].segments.size(), 1);
    EXPECT_EQ(archive.saved[1].subject, "Planning");
    EXPECT_EQ(archive.saved[1].fileName, meetingFileName(started)) << "the checkpoint's file";
    EXPECT_NEAR(archive.saved[2].at, stopAt + 3.0, 0.1);
    EXPECT_EQ(archive.saved[2].segments.size(), 2) << "the late segment is saved too";
    // The first save leaves the file name empty for the archive to choose. Later saves name the
    // file derived from the start time, so every save of this meeting writes the same file.
    EXPECT_EQ(archive.saved[0].fileName, "") << "the first save names the file";
    EXPECT_EQ(archive.saved[0].startTime, started);
    EXPECT_EQ(logLinesStartingWith("[Pralo] Meeting transcript saved to ").size(), 2)
        << "the stop's saves are logged, the checkpoint is not";
    EXPECT_FALSE(controller->meetingStartTime()) << "cleared once saved";
    EXPECT_EQ(controller->pastMeetings().size(), 2) << "reloaded after the save";
    EXPECT_EQ(statsSyncs, 1);
    EXPECT_TRUE(controller->saveError().isEmpty());
    EXPECT_EQ(controller->failedChunks(), 0);

    const QList<HistoryEntry> history = historyEntries();
    ASSERT_EQ(history.size(), 1);
    EXPECT_TRUE(history[0].textPreview.startsWith(QStringLiteral("Meeting \u2014 2 segments, ")))
        << history[0].textPreview.toStdString();
    // The history row's duration is the fed audio (3 + 1 + 2 s), not the meeting's length
    // including the 3 s wait for the late answer.
    EXPECT_NEAR(history[0].duration, 6.0, 0.05) << "the meeting's length, not the wait";

    EXPECT_FALSE(recorder->isRecording());
    EXPECT_FALSE(recorder->isEngineRunning());
    EXPECT_FALSE(controller->hasRecorder());
    EXPECT_TRUE(chunkFiles().isEmpty());
    EXPECT_EQ(logLinesStartingWith("[Pralo] Meeting mode stopped"),
              QStringList{"[Pralo] Meeting mode stopped \u2014 2 segments, 0:05"});

    // The finished meeting stays on show until the next start.
    EXPECT_EQ(segmentTexts(), (QStringList{"Upload number 1", "Upload number 2"}));
    EXPECT_EQ(controller->subject(), "Planning");
}

TEST_F(MeetingControllerTest, CheckpointsFollowTheSegmentsAtMostEveryTenSeconds) {
    RecordingArchive archive;
    controller->setArchive(&archive);
    // The file of the running meeting is not listed while the meeting runs.
    startMeeting();
    // The archive lists the running meeting's own checkpoint file, so the test can check that
    // pastMeetings leaves it out until the meeting stops.
    PastMeeting running;
    running.id = meetingFileName(time.now());
    archive.meetings = {running};

    // A chunk about every 3.5 s, each answered 0.5 s after its cut.
    speech.delay = [](int) { return 500ms; };
    std::vector<double> arrivals;
    QObject::connect(controller.get(), &MeetingModeController::segmentsChanged,
                     [&] { arrivals.push_back(sinceStart()); });
    for (int i = 0; i < 12; ++i) {
        feed(2.5, kLoud);
        feed(1.0, 0.0f);
    }
    // After the last answer, time runs on for more than 10 s past the last arrival, so the
    // deferred final checkpoint falls due.
    ASSERT_TRUE(drive([&] { return controller->pendingChunks() == 0; }));
    ASSERT_GE(arrivals.size(), 10u);
    // The meeting goes on quietly: the last checkpoint falls due.
    ASSERT_TRUE(drive(
        [&] { return controller->pendingChunks() == 0 && sinceStart() > arrivals.back() + 10.5; }));
    ASSERT_GE(archive.saved.size(), 3u);

    // The first segment is written at once; writes are at least 10 s apart.
    EXPECT_NEAR(archive.saved[0].at - startedAt, arrivals[0], 0.05);
    // Consecutive writes are at least 10 s apart; 9.99 allows for floating-point error in the
    // clock. All of them write the file named after the first save's start time.
    for (size_t i = 1; i < archive.saved.size(); ++i) {
        EXPECT_GE(archive.saved[i].at - archive.saved[i - 1].at, 9.99) << i;
        EXPECT_EQ(archive.saved[i].fileName, meetingFileName(archive.saved[0].startTime))
            << "every checkpoint writes the same file";
    }
    // Every segment is on disk within 10 s of its arrival.
    for (size_t k = 0; k < arrivals.size(); ++k) {
        // A segment counts as written at the first save that holds more than k segments. That save
        // must come within 10 s of segment k's arrival.
        const auto written = std::find_if(archive.saved.begin(), archive.saved.end(), [&](auto& s) {
            return s.segments.size() > qsizetype(k);
        });
        ASSERT_NE(written, archive.saved.end()) << "segment " << k << " never written";
        EXPECT_LE(written->at - startedAt - arrivals[k], 10.0 + 1e-6) << "segment " << k;
    }
    EXPECT_TRUE(logLinesStartingWith("[Pralo] Meeting transcript saved").isEmpty())
        << "checkpoints are not logged";

    runTask(controller->loadPastMeetings());
    EXPECT_TRUE(controller->pastMeetings().isEmpty()) << "its own checkpoint is not listed";
    stopMeeting();
    EXPECT_EQ(controller->pastMeetings().size(), 1) << "listed once stopped";
}

TEST_F(MeetingControllerTest, AFailedWriteIsAnErrorAndEveryLaterSaveTriesAgain) {
    RecordingArchive archive;
    // Every write to this archive fails with this message. Each attempt is still recorded in
    // archive.saved.
    archive.failure = QStringLiteral("No space left on device");
    controller->setArchive(&archive);
    controller->setSubject(QStringLiteral("Full disk"));
    speech.delay = [](int n) { return n == 0 ? 0ms : 2000ms; };
    startMeeting();
    feed(3, kLoud);
    feed(1, 0.0f);
    ASSERT_TRUE(drive([&] { return controller->segments().size() == 1; }));
    EXPECT_EQ(controller->saveError(), "No space left on device") << "the checkpoint failed";
    feed(1, kLoud);
    stopMeeting();

    // The stop's save and the late segment's both tried and failed; never a
    // "saved" line, always the error.
    ASSERT_EQ(archive.saved.size(), 3u);
    for (const auto& save : archive.saved)
        EXPECT_EQ(save.whenMissing, MeetingArchive::WhenMissing::create);
    EXPECT_TRUE(logLinesStartingWith("[Pralo] Meeting transcript saved").isEmpty());
    const QString error = "[Pralo] ERROR: Meeting transcript could not be saved to /archive/" +
                          meetingFileName(archive.saved[0].startTime) + ": No space left on device";
    EXPECT_EQ(logLinesStartingWith(error).size(), 3)
        << "the first failed checkpoint and both of the stop's saves say so";
    EXPECT_EQ(controller->saveError(), "No space left on device");
    EXPECT_EQ(segmentTexts(), (QStringList{"Upload number 1", "Upload number 2"})) << "kept";
    // While the meeting is unsaved, clearing is refused, so the only copy of the transcript is not
    // thrown away.
    EXPECT_FALSE(controller->canClearMeeting());
    EXPECT_FALSE(controller->clearMeeting());
    EXPECT_EQ(controller->segments().size(), 2) << "not emptied before it is saved";

    // Trying again once there is room: the file is written, the list reloaded.
    const int loads = archive.loads;
    // A retry while the disk is still full adds a fourth failed attempt. Once the failure is
    // reset, the next retry writes, clears the error, logs the path and reloads the list.
    runTask(controller->retrySave());
    EXPECT_EQ(archive.saved.size(), 4u);
    EXPECT_EQ(archive.saved.back().segments.size(), 2) << "still failing";
    archive.failure.reset();
    runTask(controller->retrySave());
    EXPECT_TRUE(controller->saveError().isEmpty());
    EXPECT_EQ(archive.saved.back().segments.size(), 2);
    EXPECT_EQ(archive.saved.back().subject, "Full disk");
    EXPECT_EQ(logLinesStartingWith("[Pralo] Meeting transcript saved to /archive/").size(), 1);
    EXPECT_GT(archive.loads, loads);
    EXPECT_TRUE(controller->clearMeeting());
    EXPECT_TRUE(controller->segments().isEmpty());
}

TEST_F(MeetingControllerTest, AnUnsavedMeetingCanBeDiscardedAndItsLateWriteChangesNothing) {
    RecordingArchive archive;
    archive.failure = QStringLiteral("No space left on device");
    // Each write takes 2 s of simulated time, so a write can still be in flight when the meeting
    // is discarded.
    archive.writeTime = 2000ms;
    controller->setArchive(&archive);
    controller->setSubject(QStringLiteral("Full disk"));
    speech.delay = [](int n) { return n == 0 ? 0ms : 4000ms; };
    startMeeting();
    feed(3, kLoud);
    feed(1, 0.0f);
    feed(1, kLoud);
    bool stopped = false;
    // The stop runs as a coroutine, so the test can act while its save is still pending.
    auto stopping = [&]() -> QCoro::Task<> {
        co_await controller->stop();
        stopped = true;
    };
    QCoro::Task<> stop = stopping();
    ASSERT_TRUE(drive([&] { return !controller->saveError().isEmpty(); }));
    // While the stop is still finishing, the meeting does not count as unsaved and Discard is
    // refused.
    EXPECT_FALSE(controller->hasUnsavedMeeting()) << "not before the stop has finished";
    EXPECT_FALSE(controller->discardMeeting()) << "nothing is let go while the stop finishes";
    ASSERT_TRUE(drive([&] { return stopped; }));
    ASSERT_TRUE(controller->hasUnsavedMeeting());
    EXPECT_EQ(segmentTexts(), (QStringList{"Upload number 1", "Upload number 2"}));

    // "Try Again" still writing (and about to fail) when the meeting is let go.
    const size_t writes = archive.saved.size();
    // The retry's attempt is recorded at once, but its failure comes 2 s later, after the discard
    // below.
    QCoro::Task<> retry = controller->retrySave();
    ASSERT_EQ(archive.saved.size(), writes + 1);
    EXPECT_TRUE(controller->discardMeeting());
    EXPECT_TRUE(controller->segments().isEmpty());
    EXPECT_TRUE(controller->subject().isEmpty());
    EXPECT_TRUE(controller->saveError().isEmpty());
    EXPECT_FALSE(controller->hasUnsavedMeeting());
    EXPECT_TRUE(controller->canClearMeeting());
    EXPECT_EQ(logLinesStartingWith("[Pralo] Unsaved meeting discarded").size(), 1);
    // The retry's failure now arrives for a meeting that was let go. It must not set the error,
    // and nothing is queued to write again.
    time.advance(2500ms);
    QCoreApplication::processEvents();
    EXPECT_TRUE(controller->saveError().isEmpty()) << "the late failure is no meeting's";
    EXPECT_EQ(archive.saved.size(), writes + 1) << "nothing left to write";

    // The next meeting gets a file of its own once there is room.
    archive.failure.reset();
    // The next meeting writes at once and answers at once, so its save completes during
    // stopMeeting.
    archive.writeTime = 0ms;
    speech.delay = [](int) { return 0ms; };
    controller->setSubject(QStringLiteral("Next"));
    startMeeting();
    feed(3, kLoud);
    feed(1, 0.0f);
    stopMeeting();
    EXPECT_TRUE(controller->saveError().isEmpty());
    EXPECT_EQ(archive.saved.back().subject, "Next");
    ASSERT_GT(archive.saved.size(), writes + 1);
    // The new meeting's first save leaves the file name empty, so it gets its own file. It has its
    // own start time, not the discarded meeting's.
    EXPECT_TRUE(archive.saved[writes + 1].fileName.isEmpty())
        << "a file of its own, not the discarded one's";
    EXPECT_NE(archive.saved.back().startTime, archive.saved[writes].startTime);
    // A saved meeting's discard is just a clear: no line about losing it.
    EXPECT_TRUE(controller->discardMeeting());
    EXPECT_TRUE(controller->segments().isEmpty());
    EXPECT_EQ(logLinesStartingWith("[Pralo] Unsaved meeting discarded").size(), 1);
}

// "Try Again" still writing when the meeting is let go, and that write then
// succeeds: it leaves no file and no row. What a checkpoint wrote before the
// disk filled stays exactly as it was, and the meeting knows when that part
// was saved.
TEST_F(MeetingControllerTest, ALateWriteOfADiscardedMeetingLeavesNoFileAndNoRow) {
    // A checkpoint is written either before the disk fills, or never because the disk is full from
    // the start.
    struct Case {
        const char* name;
        bool checkpointFirst;
    };
    const Case cases[] = {
        {"the disk was full from the start", false},
        {"a checkpoint was written before the disk filled", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString dir = home.file(QStringLiteral("meetings-%1").arg(int(c.checkpointFirst)));
        // A folder on disk whose writes can fail, or be held until release. It records for each
        // write whether the result was kept.
        GatedFolder folder(dir);
        controller->setArchive(&folder);
        const QString full = QStringLiteral("No space left on device");
        if (!c.checkpointFirst) folder.failure = full;
        startMeeting();
        const QString fileName = meetingFileName(time.now());
        const QString path = dir + u'/' + fileName;
        feed(3, kLoud);
        feed(1, 0.0f);
        ASSERT_TRUE(drive([&] { return controller->segments().size() == 1; }));
        QByteArray part;
        std::optional<QDateTime> partTime;
        if (c.checkpointFirst) {
            // The checkpoint must reach disk before the disk is made full. Its bytes and time are
            // kept for comparison after the discard.
            ASSERT_TRUE(drive([&] { return controller->savedPartTime().has_value(); }));
            partTime = controller->savedPartTime();
            part = readAll(path);
            ASSERT_TRUE(part.contains(controller->segments()[0].text.toUtf8()));
            folder.failure = full;
        }
        feed(3, kLoud);
        feed(1, 0.0f);
        stopMeeting();
        ASSERT_TRUE(controller->hasUnsavedMeeting());
        ASSERT_GE(controller->segments().size(), 2);
        // After the failed stop, savedPartTime still reports the checkpoint's write, or nothing
        // when none succeeded.
        EXPECT_EQ(controller->savedPartTime(), partTime) << "the part on disk, if any";
        EXPECT_EQ(controller->pastMeetings().size(), c.checkpointFirst ? 1 : 0);

        // Room again; "Try Again" is held before it writes, the meeting is let
        // go, then the write goes ahead and succeeds.
        folder.failure.reset();
        // With room again, the retry's write is held at the folder's gate. This lets the discard
        // happen between the retry's start and its write.
        folder.holding = true;
        bool retried = false;
        auto retrying = [&]() -> QCoro::Task<> {
            co_await controller->retrySave();
            retried = true;
        };
        QCoro::Task<> retry = retrying();
        ASSERT_EQ(folder.waiting(), 1);
        EXPECT_TRUE(controller->discardMeeting());
        EXPECT_FALSE(controller->savedPartTime());
        folder.release();
        ASSERT_TRUE(drive([&] { return retried; }));
        QCoreApplication::processEvents();

        // The checkpoint's write was kept; only the held one was dropped, once
        // its content was written.
        ASSERT_EQ(folder.keepAnswers.size(), c.checkpointFirst ? 2u : 1u);
        EXPECT_TRUE(folder.keepAnswers.front().kept || !c.checkpointFirst);
        EXPECT_FALSE(folder.keepAnswers.back().kept);
        EXPECT_TRUE(folder.keepAnswers.back().writtenBeside);
        if (c.checkpointFirst) {
            // Only the checkpoint's file remains, byte for byte as it was before the disk filled.
            EXPECT_EQ(folder.entries(), QStringList{fileName});
            EXPECT_EQ(readAll(path), part) << "the checkpoint's part, nothing after it";
        } else {
            EXPECT_TRUE(folder.entries().isEmpty()) << folder.entries().join(' ').toStdString();
        }
        runTask(controller->loadPastMeetings());
        ASSERT_EQ(controller->pastMeetings().size(), c.checkpointFirst ? 1 : 0);
        if (c.checkpointFirst) {
            EXPECT_EQ(controller->pastMeetings()[0].segmentCount, 1);
        }
        EXPECT_TRUE(logLinesStartingWith("[Pralo] Meeting transcript saved").isEmpty());
        EXPECT_TRUE(controller->saveError().isEmpty());
        EXPECT_TRUE(controller->segments().isEmpty());
        // The archive is unset before the loop's GatedFolder goes out of scope.
        controller->setArchive(nullptr);
    }
}

// A stopped meeting enters the dictation history (and the statistics sync)
// once its file is written: at the stop when that write succeeds, at a "Try
// Again" or the quit that writes it later, and never for a meeting let go
// unsaved with Discard.
TEST_F(MeetingControllerTest, AStoppedMeetingEntersTheHistoryOnceItsFileIsWritten) {
    // Each case ends an unsaved meeting differently and gives the number of history rows, and
    // statistics syncs, expected afterwards.
    enum class Then { discard, tryAgain, quit };
    const struct {
        const char* name;
        Then then;
        int rows;
    } cases[] = {
        {"discarded", Then::discard, 0},
        {"saved by Try Again", Then::tryAgain, 1},
        {"saved at the quit", Then::quit, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The statistics file is removed first, so each case starts with empty history.
        QFile::remove(statsFilePath());
        RecordingArchive archive;
        archive.failure = QStringLiteral("Permission denied");
        // The failure carries an errno value as well as its message.
        archive.failureNumber = EACCES;
        controller->setArchive(&archive);
        const int syncsBefore = statsSyncs;
        startMeeting();
        feed(3, kLoud);
        feed(1, 0.0f);
        feed(2, kLoud);
        stopMeeting();
        ASSERT_TRUE(controller->hasUnsavedMeeting());
        ASSERT_EQ(controller->segments().size(), 2);
        EXPECT_TRUE(historyEntries().isEmpty()) << "not before its file is written";
        EXPECT_EQ(statsSyncs, syncsBefore);

        archive.failure.reset();
        switch (c.then) {
            case Then::discard:
                EXPECT_TRUE(controller->discardMeeting());
                break;
            case Then::tryAgain:
                runTask(controller->retrySave());
                // The second retry writes again but adds neither a history row nor a sync: the
                // meeting is recorded only once.
                runTask(controller->retrySave());  // a second write records nothing more
                break;
            case Then::quit:
                runTask(controller->finishForQuit());
                break;
        }
        ASSERT_TRUE(controller->saveError().isEmpty());
        const QList<HistoryEntry> history = historyEntries();
        ASSERT_EQ(history.size(), c.rows);
        EXPECT_EQ(statsSyncs, syncsBefore + c.rows);
        if (c.rows == 1) {
            EXPECT_TRUE(
                history[0].textPreview.startsWith(QStringLiteral("Meeting \u2014 2 segments, ")))
                << history[0].textPreview.toStdString();
            EXPECT_NEAR(history[0].duration, 6.0, 0.05) << "the meeting's length";
        }
        // The meeting is let go after the check. This only clears a saved meeting, whose history
        // row must remain.
        controller->discardMeeting();
        EXPECT_EQ(historyEntries().size(), c.rows) << "a saved meeting's row stays";
        controller->setArchive(nullptr);
    }
}

TEST_F(MeetingControllerTest, TheQuitSavesAndEndsWithinSecondsWhateverTheSpeechServiceDoes) {
    RecordingArchive archive;
    controller->setArchive(&archive);
    // The first upload answers at once. Every later one takes ten minutes, which is far longer
    // than any wait under test.
    speech.delay = [](int n) { return n == 0 ? 0ms : 600000ms; };  // then it stalls
    bool done = false;
    auto quitting = [&]() -> QCoro::Task<> {
        co_await controller->finishForQuit();
        done = true;
    };

    // A quit during a stop's long wait hurries it.
    startMeeting();
    feed(3, kLoud);
    feed(1, 0.0f);
    feed(2, kLoud);
    ASSERT_TRUE(drive([&] { return controller->segments().size() == 1; }));
    bool stopDone = false;
    auto stopping = [&]() -> QCoro::Task<> {
        co_await controller->stop();
        stopDone = true;
    };
    const double stopAt = time.monotonicSeconds();
    QCoro::Task<> stop = stopping();
    // The stop is left waiting for over 10 s of simulated time, advanced in 500 ms steps, before
    // the quit begins.
    ASSERT_TRUE(drive([&] { return time.monotonicSeconds() - stopAt > 10; }, 500ms));
    EXPECT_TRUE(controller->isStopping());
    const double quitAt = time.monotonicSeconds();
    QCoro::Task<> quit = quitting();
    // The quit cuts the stop's wait short. Both finish within 1.6 s, and the stalled chunk is kept
    // as a missing part in the saved file.
    ASSERT_TRUE(drive([&] { return done && stopDone; }, 100ms));
    EXPECT_LE(time.monotonicSeconds() - quitAt, 1.6);
    EXPECT_FALSE(controller->isStopping());
    ASSERT_FALSE(archive.saved.empty());
    EXPECT_EQ(archive.saved.back().segments.size(), 1);
    EXPECT_EQ(controller->missingParts(), 1) << "the stalled chunk is kept to be sent again";
    ASSERT_EQ(archive.saved.back().missingParts.size(), 1) << "and written with the meeting";
    EXPECT_EQ(archive.saved.back().missingParts[0].index, 1);
    EXPECT_EQ(historyEntries().size(), 1);

    // A quit while a meeting runs stops it with the same short wait.
    startMeeting();
    feed(3, kLoud);
    done = false;
    const double quit2At = time.monotonicSeconds();
    // A quit with a meeting still running stops it with the same short wait and records a second
    // history row.
    QCoro::Task<> quit2 = quitting();
    ASSERT_TRUE(drive([&] { return done; }, 100ms));
    EXPECT_LE(time.monotonicSeconds() - quit2At, 1.6);
    EXPECT_FALSE(controller->isActive());
    EXPECT_EQ(historyEntries().size(), 2);
}

TEST_F(MeetingControllerTest, StopRightAfterStartSavesTheShortMeetingOrSkipsAnEmptyChunk) {
    startMeeting();
    // With no audio since the start, the final chunk is empty: nothing is uploaded, yet the
    // meeting is still recorded.
    stopMeeting();
    EXPECT_TRUE(logLines().contains("[Pralo] Final chunk was empty, skipping"));
    EXPECT_TRUE(speech.uploads.empty());
    EXPECT_EQ(historyEntries().size(), 1) << "recorded all the same";

    startMeeting();
    // Half a second of sound is enough for the stop's cut to be uploaded, as chunk 0.
    feed(0.5, kLoud);
    stopMeeting();
    EXPECT_EQ(speech.uploads.size(), 1u);
    EXPECT_EQ(segmentIndexes(), QList<int>{0});
}

TEST_F(MeetingControllerTest, StopWaitIsBoundedAndAPartStillAnsweringIsKeptThenPlaced) {
    RecordingArchive archive;
    controller->setArchive(&archive);
    // Each answer takes 45 s, longer than the stop's 30 s limit on waiting.
    speech.delay = [](int) { return 45000ms; };  // longer than the stop waits
    startMeeting();
    feed(2, kLoud);

    const double before = time.monotonicSeconds();
    stopMeeting();
    // The stop returns after its 30 s limit, give or take 0.2 s, whatever the pending answer.
    EXPECT_NEAR(time.monotonicSeconds() - before, 30.0, 0.2);
    EXPECT_TRUE(logLines().contains(
        "[Pralo] Meeting stop: 1 chunk(s) still being transcribed, kept to be sent again"));
    EXPECT_EQ(controller->missingParts(), 1);
    EXPECT_EQ(controller->failedChunks(), 0) << "nothing is lost";
    // No words yet, but the part is: the meeting is written to keep it.
    ASSERT_FALSE(archive.saved.empty());
    // With no segments yet, the meeting is still written so the missing part is kept with it.
    EXPECT_TRUE(archive.saved.back().segments.isEmpty());
    ASSERT_EQ(archive.saved.back().missingParts.size(), 1);
    EXPECT_EQ(archive.saved.back().missingParts[0].index, 0);

    // The answer that comes later takes its place in the review and the file.
    const size_t writes = archive.saved.size();
    // The pending answer is allowed to arrive. It becomes a segment, the part is no longer missing
    // and the file is rewritten without it.
    ASSERT_TRUE(settle());
    ASSERT_TRUE(drive([&] { return archive.saved.size() > writes; }));
    EXPECT_EQ(segmentTexts(), QStringList{"Upload number 1"});
    EXPECT_EQ(controller->missingParts(), 0);
    EXPECT_EQ(archive.saved.back().segments.size(), 1);
    EXPECT_TRUE(archive.saved.back().missingParts.isEmpty());
    EXPECT_TRUE(chunkFiles().isEmpty());
}

TEST_F(MeetingControllerTest, MissingPartsAreCountedPerMeeting) {
    // Upload 1 times out; the rest answer with their upload number.
    speech.answer = [](int n) {
        return n == 1 ? TranscriptionResult{std::nullopt, QStringLiteral("timed out")}
                      : TranscriptionResult{QStringLiteral("Upload number %1").arg(n + 1), {}};
    };
    QSignalSpy changed(controller.get(), &MeetingModeController::missingPartsChanged);
    startMeeting();
    feed(2.5, kLoud);
    feed(1, 0.0f);
    feed(2.5, kLoud);
    feed(1, 0.0f);
    // The stop sends the missing part again: it answers this time.
    stopMeeting();
    // Chunk 1's timeout makes it missing. The stop sends it again and it answers, so indexes 0, 1
    // and 2 are all present. They are sorted because the resent answer arrives last.
    QList<int> indexes = segmentIndexes();
    std::sort(indexes.begin(), indexes.end());
    EXPECT_EQ(indexes, (QList<int>{0, 1, 2}));
    EXPECT_EQ(controller->missingParts(), 0);
    EXPECT_GE(changed.count(), 2) << "missing, then come";

    speech.answer = [](int) { return TranscriptionResult{std::nullopt, QStringLiteral("down")}; };
    startMeeting();
    // Only the stop's cut is heard here. It fails and leaves one missing part, which the next
    // start resets to zero.
    feed(1.5, kLoud);  // the stop's cut alone
    stopMeeting();
    EXPECT_EQ(controller->missingParts(), 1);
    startMeeting();
    EXPECT_EQ(controller->missingParts(), 0) << "a new meeting starts again";
    stopMeeting();
}

TEST_F(MeetingControllerTest, AnAnswerFromAnEarlierMeetingStaysOutOfTheNextOne) {
    // The first meeting's only upload answers after 60 s, so its stop gives up after 30 s. The
    // answer then arrives during the second meeting.
    speech.delay = [](int n) { return n == 0 ? 60000ms : 0ms; };
    startMeeting();
    feed(2, kLoud);
    stopMeeting();  // gives up on the chunk after 30 s

    startMeeting();
    feed(2.5, kLoud);
    feed(1, 0.0f);
    stopMeeting();
    ASSERT_TRUE(settle());
    // All three uploads are answered, but the first meeting's late answer is ignored. It is
    // neither placed in the second meeting nor counted as a failed chunk of it.
    EXPECT_EQ(speech.answered, 3);
    EXPECT_EQ(segmentTexts(), (QStringList{"Upload number 2", "Upload number 3"}));
    EXPECT_EQ(controller->failedChunks(), 0) << "the first meeting's chunk is not this one's";
    EXPECT_EQ(segmentIndexes(), (QList<int>{0, 1})) << "indexes start again";
    EXPECT_TRUE(chunkFiles().isEmpty());
}

TEST_F(MeetingControllerTest, StartIsRefusedWhileAStopIsSavingAndASecondStopWaitsForIt) {
    speech.delay = [](int) { return 5000ms; };
    startMeeting();
    feed(2, kLoud);

    bool firstDone = false, secondDone = false;
    // Kept alive for as long as their coroutines run.
    auto stopAndNote = [this](bool* done) -> QCoro::Task<> {
        // The stop's task is moved into the coroutine frame, so it lives as long as the coroutine
        // that awaits it.
        QCoro::Task<bool> stopping = controller->stop();
        co_await std::move(stopping);
        *done = true;
    };
    QCoro::Task<> first = stopAndNote(&firstDone);
    EXPECT_FALSE(controller->isActive());
    EXPECT_TRUE(controller->isStopping());
    // start returns false while the stop's save is pending, and the meeting stays inactive.
    EXPECT_FALSE(controller->start(*recorder)) << "the last meeting is still being saved";
    EXPECT_FALSE(controller->isActive());
    // A second stop does not start another save. It finishes only with the first, so one stop is
    // logged and one history row is added.
    QCoro::Task<> second = stopAndNote(&secondDone);
    EXPECT_FALSE(secondDone);

    ASSERT_TRUE(drive([&] { return firstDone && secondDone; }));
    EXPECT_EQ(logLinesStartingWith("[Pralo] Meeting mode stopped").size(), 1);
    EXPECT_EQ(historyEntries().size(), 1);
    EXPECT_TRUE(controller->start(*recorder));
    stopMeeting();
}

TEST_F(MeetingControllerTest, TranscriptionModeHasOneSpeakerAndNoVoiceAnalysis) {
    controller->setMeetingMode(MeetingMode::transcription);
    startMeeting();
    EXPECT_TRUE(logLines().contains("[Pralo] Transcription mode started"));
    // Two clearly different voices, 100 Hz and 290 Hz, are fed with pauses between them. In
    // transcription mode both are still given the first speaker.
    feedSignal(harmonicVoice(100, 16000, 1.0));
    feed(0.5, 0.0f);
    feedSignal(harmonicVoice(290, 16000, 1.8));
    feed(0.5, 0.0f);
    stopMeeting();
    ASSERT_GE(controller->segments().size(), 2);
    for (const TranscriptSegment& s : controller->segments()) {
        EXPECT_EQ(s.speaker.id, 0);
        EXPECT_EQ(s.speaker.label, "Speaker 1");
        EXPECT_EQ(s.speaker.initial, "A");
        EXPECT_EQ(s.speaker.color.name, "blue");
    }
    // No speaker profiles are built in this mode, which shows the voices were not analysed.
    EXPECT_TRUE(controller->speakerIdentifier().speakerProfiles().empty());
    EXPECT_EQ(logLinesStartingWith("[Pralo] Meeting mode stopped").size(), 1);
}

TEST_F(MeetingControllerTest, MeetingModeTellsVoicesApartAndStartsNumberingAgain) {
    const auto low = harmonicVoice(100, 3 * 16000, 1.0);
    const auto high = harmonicVoice(290, 3 * 16000, 1.8);
    for (int meeting = 0; meeting < 2; ++meeting) {
        SCOPED_TRACE(meeting);
        startMeeting();
        // The second meeting hears the high voice first.
        const auto voices =
            meeting == 0 ? std::vector{&low, &high, &low} : std::vector{&high, &low};
        for (size_t i = 0; i < voices.size(); ++i) {
            // The pause cuts the chunk before the next voice begins, so each chunk holds one
            // voice.
            if (i > 0) feed(1, 0.0f);  // a pause: the chunk so far is cut
            feedSignal(*voices[i]);
        }
        stopMeeting();  // the last voice is the final chunk
        QList<int> speakers;
        for (const auto& s : controller->segments()) speakers << s.speaker.id;
        EXPECT_EQ(speakers, meeting == 0 ? (QList<int>{0, 1, 0}) : (QList<int>{0, 1}));
        // With no name set, speaker 1 is shown by its numbered label, "Speaker 2".
        EXPECT_EQ(controller->speakerName(controller->segments()[1].speaker), "Speaker 2");
    }
}

// The computer's audio, delivered as the sound server would.
class SystemAudioMeetingTest : public MeetingTest {
protected:
    // The factory records the source it creates, so tests can play audio into it and inspect its
    // starts and stops. In slow mode the source's start waits for the test; failWith makes the
    // start fail.
    void SetUp() override {
        MeetingTest::SetUp();
        SystemAudioSource::setFactory([this] {
            if (slow) {
                auto gated = std::make_shared<SlowSystemAudioSource>();
                slowSource = gated.get();
                source = gated;
            } else {
                source = std::make_shared<FakeSystemAudioSource>();
            }
            source->failWith = failWith;
            return source;
        });
        controller->setCaptureSystemAudio(true);
    }
    void TearDown() override {
        MeetingTest::TearDown();
        // The factory is cleared after the base teardown has stopped the controller, so no later
        // meeting picks up this fixture's source.
        SystemAudioSource::setFactory(nullptr);
    }
    void play(const std::vector<float>& samples48k) {
        // The samples are handed over as raw bytes in the stated 48 kHz, one-channel float format,
        // the way a sound server would deliver them.
        source->deliver(samples48k.data(), samples48k.size() * sizeof(float),
                        SampleFormat{true, 32, 1, 48000});
    }

    std::shared_ptr<FakeSystemAudioSource> source;
    std::optional<SystemAudioSource::StartError> failWith;
    bool slow = false;  // the source's start waits for the test
    SlowSystemAudioSource* slowSource = nullptr;
};

TEST_F(SystemAudioMeetingTest, ComputerAudioIsMixedIntoEachChunkAndDrainedWithoutMicrophone) {
    startMeeting();
    EXPECT_TRUE(logLines().contains("[Pralo] Meeting mode started (with system audio)"));
    ASSERT_TRUE(
        waitUntil([&] { return logLines().contains("[Pralo] System audio capture started"); }));

    play(std::vector<float>(48000, 0.25f));  // 1 s
    // One second of computer audio at 0.25 plays under the first 3.5 s of microphone audio.
    feed(2.5, kLoud);
    feed(1, 0.0f);
    ASSERT_TRUE(waitUntil([&] { return speech.uploads.size() == 1; }));
    const auto& mixed = speech.uploads[0].samples;
    ASSERT_GT(mixed.size(), 16000u);
    // 0.6 x the microphone's square wave plus 0.6 x 0.25, then the microphone alone.
    EXPECT_NEAR(std::abs(mixed[8000] - 0.15f), 0.6f * kLoud, 1e-4);
    // Sample 8000 is 0.5 s in at 16 kHz, where both sources sound: 0.6 × 0.25 = 0.15 plus 0.6 ×
    // ±kLoud. At sample 24000 (1.5 s) the computer audio has ended, and only the scaled microphone
    // is left.
    EXPECT_NEAR(std::abs(mixed[24000]), 0.6f * kLoud, 1e-4);

    // The microphone gives nothing (its engine stopped), the computer plays on.
    input.engine()->stop();
    // With the microphone's engine stopped, half a second of computer audio at 48 kHz becomes 8000
    // samples at 0.6 × 0.5 = 0.3. A chunk is still cut and uploaded.
    play(std::vector<float>(24000, 0.5f));
    feed(3, 0.0f);
    ASSERT_TRUE(waitUntil([&] { return speech.uploads.size() == 2; }));
    EXPECT_EQ(speech.uploads[1].samples.size(), 8000u);
    EXPECT_NEAR(speech.uploads[1].samples[4000], 0.3f, 1e-6);

    stopMeeting();
    // The stream is closed on a worker thread.
    EXPECT_TRUE(waitUntil([&] { return source->stops >= 1; }));
    // After the meeting stops, the source has stopped and the controller holds no capture.
    // captureSystemAudio still reads true, because it stores the user's choice.
    EXPECT_FALSE(source->running);
    EXPECT_FALSE(controller->hasSystemCapture());
    EXPECT_TRUE(controller->captureSystemAudio()) << "the user's choice stays";
}

TEST_F(SystemAudioMeetingTest, CaptureThatCannotStartTurnsTheOptionOffAndTheMeetingGoesOn) {
    failWith = SystemAudioSource::StartError{false, QStringLiteral("Access denied")};
    QSignalSpy toggled(controller.get(), &MeetingModeController::captureSystemAudioChanged);
    startMeeting();
    // The failed start turns the option off, emitting its signal once and logging the error after
    // the start line. The meeting records on with the microphone alone.
    ASSERT_TRUE(waitUntil([&] { return !controller->captureSystemAudio(); }));
    EXPECT_EQ(toggled.count(), 1);
    const QStringList lines = logLines();
    const auto started = lines.indexOf("[Pralo] Meeting mode started (with system audio)");
    const auto failed = lines.indexOf("[Pralo] ERROR: System audio capture failed: Access denied");
    EXPECT_GE(started, 0);
    EXPECT_GT(failed, started);
    EXPECT_TRUE(controller->isActive());
    feed(2.5, kLoud);
    stopMeeting();
    EXPECT_EQ(segmentIndexes(), QList<int>{0});
}

TEST_F(SystemAudioMeetingTest, StopDuringTheCaptureStartCancelsIt) {
    slow = true;
    startMeeting();
    ASSERT_TRUE(slowSource);
    // Once this returns, the source's start is in progress and blocked. The meeting is stopped
    // before it is released.
    slowSource->entered.acquire();
    stopMeeting();
    slowSource->proceed.release();
    // The start that completes after the stop is followed by a close, so no stream stays open.
    ASSERT_TRUE(waitUntil([&] { return source->starts == 1 && source->stops >= 1; }));
    EXPECT_FALSE(source->running) << "the stream opened late is closed again";
    QCoreApplication::processEvents();
    EXPECT_FALSE(logLines().contains("[Pralo] System audio capture started"));
    // A start cancelled by the stop is not treated as a failure: the option is not turned off.
    EXPECT_TRUE(controller->captureSystemAudio()) << "a cancelled start is no failure";
    EXPECT_TRUE(logLines().contains("[Pralo] Meeting mode stopped \u2014 0 segments, 0:00"));
}

// The default path: chunks go to the shared transcriber and its speech service.
class SharedTranscriberMeetingTest : public MeetingTest {
protected:
    void SetUp() override {
        MeetingTest::SetUp();
        // The memory secret store and environment variables supply the key and point the speech
        // service at the fake server. setServices({}) makes the controller use its default shared
        // transcriber.
        setSecretStore(&secrets);
        qputenv("PRALO_GROQ_URL", groq.baseUrl().toUtf8());
        qputenv("GROQ_API_KEY", "test-key");
        controller->setServices({});  // the defaults
    }
    void TearDown() override {
        qunsetenv("PRALO_GROQ_URL");
        qunsetenv("GROQ_API_KEY");
        setSecretStore(nullptr);
        MeetingTest::TearDown();
    }
    FakeHttpServer groq;
    MemorySecretStore secrets;
};

TEST_F(SharedTranscriberMeetingTest, ChunksAreUploadedAndAnswered) {
    // The fake server answers every transcription request with this fixed text.
    groq.on("POST", "/openai/v1/audio/transcriptions",
            FakeReply::json(200, R"({"text": "hello from the meeting"})"));
    startMeeting();
    feedSignal(harmonicVoice(120, 2 * 16000, 1.0));
    // Real sockets: the answer comes in real time.
    auto stopping = [this]() -> QCoro::Task<> {
        QCoro::Task<bool> stop = controller->stop();
        co_await std::move(stop);
    };
    QCoro::Task<> stop = stopping();
    // The answer travels over real sockets, so the wait is in real time, up to 30 s. Each poll
    // also runs the simulated timers that are due.
    ASSERT_TRUE(waitUntil(
        [&] {
            time.runDue();
            return !controller->isStopping();
        },
        30s));
    ASSERT_EQ(groq.requestCount(), 1u);
    const QByteArray body = groq.lastRequest().body;
    const qsizetype riff = body.indexOf("RIFF");
    ASSERT_GE(riff, 0);
    // The upload's body holds a WAV file: four bytes after the "RIFF" size field comes the "WAVE"
    // tag.
    EXPECT_EQ(body.mid(riff + 8, 4), "WAVE");
    // The answer's first letter is capitalised. Both the transcriber's temporary audio and the
    // chunk files are removed after use.
    EXPECT_EQ(segmentTexts(), QStringList{"Hello from the meeting"});
    EXPECT_TRUE(QDir(Paths::tempAudioDir()).entryList(QDir::Files).isEmpty());
    EXPECT_TRUE(chunkFiles().isEmpty());
}

}  // namespace
}  // namespace pralo::test
