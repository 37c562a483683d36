// The real program against a speech service on loopback that fails: a
// passing failure is tried again by itself; one that lasts is told on the
// pill with Try Again, its recording kept in the data folder, across a
// restart; and a text that came is in History before its paste keys, so a
// kill right after the transcription loses nothing. A stop while the service
// hangs, and a logout during a recording, keep the words too; dictations
// back to back land in the order spoken. See end_to_end_fixture.h for what
// runs.
#include <atomic>
#include <csignal>
#include <memory>
#include <vector>

#include <QRandomGenerator>

#include "integration/failed_speech_fixture.h"

using namespace pralo;
using namespace pralo::test;

namespace {

struct Outage {
    const char* name;
    FakeReply reply;
    bool toggled;
    QString told = kFailedText;  // what the pill says
    size_t tries = 3;            // the uploads before the user is told
};

const QString kBusyText = QStringLiteral("Couldn't transcribe: the speech service is busy");

FakeReply dropped() {
    FakeReply reply;
    reply.drop = true;
    return reply;
}

class FailedSpeechOutage : public FailedSpeech, public ::testing::WithParamInterface<Outage> {};

void PrintTo(const Outage& outage, std::ostream* out) {
    *out << outage.name;
}

TEST_P(FailedSpeechOutage, ThePillTellsTheRecordingIsKeptAndTryAgainBringsTheTextOnce) {
    const Outage& outage = GetParam();
    ASSERT_NO_FATAL_FAILURE(
        writeSettings(outage.toggled ? R"({"continuous_mode": true, "smart_rewrite": false})"
                                     : R"({"smart_rewrite": false})"));
    serviceDown(outage.reply);
    ASSERT_NO_FATAL_FAILURE(startEditorAndApp());

    ASSERT_NO_FATAL_FAILURE(dictateWhileDown(outage.toggled, QStringLiteral("kept for later")));
    // Three tries (1 s and 3 s apart), two when both ran out of time, then
    // the failure.
    EXPECT_TRUE(waitForLog("[Pralo] ERROR: Transcription error: ", 30000)) << appLog.toStdString();
    EXPECT_EQ(transcriptionRequests().size(), outage.tries);
    EXPECT_EQ(appLog.count("[Pralo] Request failed ("), static_cast<int>(outage.tries) - 1);
    const std::optional<AccessibleNode> tryAgain = failurePillButton(outage.told);
    ASSERT_TRUE(tryAgain) << "the failure pill with Try Again is on the accessibility bus\n"
                          << appLog.toStdString();
    EXPECT_TRUE(tryAgain->actions().contains("Press"));
    EXPECT_EQ(keptRecordings().size(), 1);
    EXPECT_TRUE(leftoverAudio().isEmpty()) << "kept in the data folder, not the temporary one";
    EXPECT_TRUE(editor.text().isEmpty());
    EXPECT_TRUE(historyTexts().isEmpty());
    spin(2000);
    EXPECT_GT(visibleAppWindows(), 0) << "the pill stays until the user acts";
    saveShot(grabScreen(QRect(0, 0, 1280, 160)), QStringLiteral("integration"),
             QStringLiteral("failed_speech_pill_%1").arg(outage.name));

    // The service is back; the user is still in the editor.
    serviceBack("kept for later");
    ASSERT_TRUE(tryAgain->doAction("Press"));
    EXPECT_TRUE(editor.waitForText(QStringLiteral("Kept for later"), 20000))
        << editor.text().toStdString() << "\n"
        << appLog.toStdString();
    // The failed dictation, then the one tried again.
    ASSERT_TRUE(waitForRunsEnded(2, 20000)) << appLog.toStdString();
    EXPECT_EQ(editor.text(), QStringLiteral("Kept for later")) << "pasted once";
    EXPECT_EQ(historyTexts(), QStringList{"Kept for later"});
    EXPECT_TRUE(keptRecordings().isEmpty());
    EXPECT_TRUE(QDir(home.filePath(".pralo/untranscribed")).isEmpty(QDir::Files));
}

INSTANTIATE_TEST_SUITE_P(
    Outages, FailedSpeechOutage,
    ::testing::Values(
        Outage{"Held503", FakeReply::text(503, "Service Unavailable"), false, kBusyText},
        Outage{"Toggled503", FakeReply::text(503, "Service Unavailable"), true, kBusyText},
        Outage{"HeldDropped", dropped(), false}, Outage{"ToggledDropped", dropped(), true},
        Outage{"HeldNeverAnswered", silent(), false, kFailedText, 2}),
    [](const ::testing::TestParamInfo<Outage>& info) { return std::string(info.param.name); });

TEST_F(FailedSpeech, OnePassingFailureIsTriedAgainAndTheTextLandsWithoutAWord) {
    ASSERT_NO_FATAL_FAILURE(writeSettings(R"({"smart_rewrite": false})"));
    groq.enqueue("POST", kSpeechPath, FakeReply::text(503, "Service Unavailable"));
    transcriptAnswer = R"({"text":"second time lucky"})";
    ASSERT_NO_FATAL_FAILURE(startEditorAndApp());
    dictate(QStringLiteral("second time lucky"));
    EXPECT_TRUE(editor.waitForText(QStringLiteral("Second time lucky"), 20000))
        << editor.text().toStdString() << "\n"
        << appLog.toStdString();
    EXPECT_EQ(transcriptionRequests().size(), 2u);
    EXPECT_TRUE(
        appLog.contains("[Pralo] Request failed (status 503); trying again in 1.0 s (1 of 2)\n"));
    EXPECT_FALSE(appLog.contains("Transcription error"));
    EXPECT_TRUE(
        waitUntil([&] { return historyTexts() == QStringList{"Second time lucky"}; }, 5000));
    EXPECT_TRUE(keptRecordings().isEmpty());
}

TEST_F(FailedSpeech, AKeptRecordingOutlivesARestartAndTryAgainInHistoryBringsItsText) {
    ASSERT_NO_FATAL_FAILURE(writeSettings(R"({"smart_rewrite": false})"));
    serviceDown(FakeReply::text(503, "Service Unavailable"));
    ASSERT_NO_FATAL_FAILURE(startEditorAndApp());
    dictate(QStringLiteral("after the restart"));
    ASSERT_TRUE(waitForLog("[Pralo] The recording is kept for another try", 30000))
        << appLog.toStdString();
    stopApp();  // SIGTERM
    ASSERT_EQ(keptRecordings().size(), 1);

    serviceBack("after the restart");
    appLog.clear();
    ASSERT_TRUE(startApp()) << appLog.toStdString();
    const std::optional<AccessibleNode> window =
        openHomeTab(tray, app.processId(), QStringLiteral("History"));
    ASSERT_TRUE(window);
    const auto row = waitForNode(
        *window,
        [](const AccessibleNode& n) { return n.name().startsWith("Not transcribed \u2014 "); },
        10000);
    ASSERT_TRUE(row) << "the History tab lists what was not transcribed";
    EXPECT_EQ(row->description(), QStringLiteral("the speech service is busy"));
    const auto button = row->find([](const AccessibleNode& n) {
        return n.isButton() && n.name() == QStringLiteral("Try Again");
    });
    ASSERT_TRUE(button);
    EXPECT_TRUE(row->find([](const AccessibleNode& n) {
        return n.isButton() && n.name() == QStringLiteral("Delete");
    }));
    spin(500);
    saveShot(grabScreen(QRect(0, 0, 1280, 800)), QStringLiteral("integration"),
             QStringLiteral("history_not_transcribed_after_restart"));
    ASSERT_TRUE(button->doAction("Press"));
    ASSERT_TRUE(waitForRunsEnded(1, 20000)) << appLog.toStdString();
    EXPECT_EQ(historyTexts(), QStringList{"After the restart"}) << "exactly once";
    EXPECT_TRUE(waitUntil(
        [&] {
            return editor.clipboard("text/plain").value_or(QByteArray()) == "After the restart";
        },
        5000))
        << "and on the clipboard";
    EXPECT_TRUE(editor.text().isEmpty()) << "nothing pasted from History";
    EXPECT_TRUE(waitUntil([&] { return keptRecordings().isEmpty(); }, 5000));
    EXPECT_TRUE(waitUntil(
        [&] {
            return !window->find([](const AccessibleNode& n) {
                return n.name().startsWith("Not transcribed \u2014 ");
            });
        },
        5000))
        << "the row went";
}

// The text is in History before its paste keys go: a kill at the first sign
// that they went (the paste's verdict in the log, the text in the editor)
// finds it there, and a new start reads each back once.
TEST_F(FailedSpeech, AKillRightAfterThePasteKeysLeavesTheTextInHistory) {
    ASSERT_NO_FATAL_FAILURE(writeSettings(R"({"smart_rewrite": false})"));
    struct Moment {
        const char* what;
        QString text;
        std::function<bool()> came;
    };
    const Moment moments[] = {
        {"the paste's verdict", QStringLiteral("killed at the verdict"),
         [this] { return appLog.contains("[Pralo] CGEvent paste OK\n"); }},
        {"the text in the editor", QStringLiteral("killed at the editor"),
         [this] { return editor.text().contains("Killed at the editor"); }},
    };
    bool first = true;
    for (const Moment& moment : moments) {
        SCOPED_TRACE(moment.what);
        serviceBack(moment.text.toUtf8());
        if (first) {
            ASSERT_NO_FATAL_FAILURE(startEditorAndApp());
        } else {
            ASSERT_NO_FATAL_FAILURE(restartApp());
        }
        first = false;
        dictate(moment.text);
        ASSERT_TRUE(waitUntil(moment.came, 20000)) << appLog.toStdString();
        ::kill(static_cast<pid_t>(app.processId()), SIGKILL);
        ASSERT_TRUE(app.waitForFinished(5000));
        QString expected = moment.text;
        expected[0] = expected[0].toUpper();
        EXPECT_TRUE(historyTexts().contains(expected))
            << historyTexts().join('|').toStdString() << "\n"
            << appLog.toStdString();
    }
    // A new start reads them back, each once.
    appLog.clear();
    ASSERT_TRUE(startApp()) << appLog.toStdString();
    EXPECT_EQ(historyTexts(), (QStringList{"Killed at the verdict", "Killed at the editor"}));
}

TEST_F(FailedSpeech, AKillDuringTheRewriteLeavesTheTextInHistoryOnceAfterARestart) {
    ASSERT_NO_FATAL_FAILURE(
        writeSettings(R"({"smart_rewrite": true, "smart_rewrite_model": "groq"})"));
    transcriptAnswer = R"({"text":"held through the rewrite"})";
    std::atomic<bool> asked{false};
    groq.on("POST", "/openai/v1/chat/completions", [&asked](const RecordedRequest&) {
        asked = true;
        FakeReply slow =
            FakeReply::json(200, R"({"choices":[{"message":{"content":"Never polished."}}]})");
        slow.delay = std::chrono::seconds(60);
        return slow;
    });
    ASSERT_NO_FATAL_FAILURE(startEditorAndApp());
    dictate(QStringLiteral("held through the rewrite"));
    ASSERT_TRUE(waitUntil([&] { return asked.load(); }, 20000)) << appLog.toStdString();
    // The text is held beside the request: killed once it is.
    ASSERT_TRUE(waitUntil([&] { return keptRecordings().size() == 1; }, 10000));
    ::kill(static_cast<pid_t>(app.processId()), SIGKILL);
    ASSERT_TRUE(app.waitForFinished(5000));
    EXPECT_TRUE(historyTexts().isEmpty());
    EXPECT_EQ(keptRecordings().size(), 1) << "the text is held in the data folder";

    appLog.clear();
    ASSERT_TRUE(startApp()) << appLog.toStdString();
    EXPECT_TRUE(
        waitUntil([&] { return historyTexts() == QStringList{"Held through the rewrite"}; }, 10000))
        << historyTexts().join('|').toStdString() << "\n"
        << appLog.toStdString();
    EXPECT_TRUE(keptRecordings().isEmpty());
    stopApp();
    // What the last run left is settled before the start says "Ready.".
    ASSERT_TRUE(startApp()) << appLog.toStdString();
    EXPECT_EQ(historyTexts(), QStringList{"Held through the rewrite"}) << "exactly once";
    EXPECT_TRUE(editor.text().isEmpty()) << "nothing pasted after the fact";
}

// A service that takes the upload and never answers: the pill's "tap to
// stop" ends the wait at once and keeps the recording as not transcribed;
// Try Again in History, once the service answers, brings its words once.
TEST_F(FailedSpeech, TapToStopWhileTheServiceHangsKeepsTheRecording) {
    ASSERT_NO_FATAL_FAILURE(writeSettings(R"({"smart_rewrite": false})"));
    // Longer than the request may wait here: only the stop ends it.
    environment.insert("PRALO_TRANSCRIPTION_TIMEOUT_MS", "120000");
    groq.on("POST", kSpeechPath, [](const RecordedRequest&) {
        FakeReply hangs = FakeReply::json(200, R"({"text":"never sent"})");
        hangs.delay = std::chrono::seconds(100);
        return hangs;
    });
    ASSERT_NO_FATAL_FAILURE(startEditorAndApp());
    dictate(QStringLiteral("stopped while it hangs"));
    ASSERT_TRUE(waitUntil([&] { return transcriptionRequests().size() == 1; }, 15000));
    const std::optional<AccessibleNode> stop = awaitNamed(QStringLiteral("tap to stop"));
    ASSERT_TRUE(stop) << "the pill offers to stop\n" << appLog.toStdString();
    ASSERT_TRUE(stop->doAction("Press"));
    ASSERT_TRUE(waitForRunsEnded(1, 5000)) << "the wait ends at once\n" << appLog.toStdString();
    EXPECT_TRUE(appLog.contains("[Pralo] Cancelled by user\n"));
    EXPECT_TRUE(appLog.contains(
        "[Pralo] Stopped while waiting for the speech service; the recording is kept\n"));
    EXPECT_EQ(keptReasons(), QStringList{"stoppedWaiting"});
    EXPECT_TRUE(leftoverAudio().isEmpty());
    EXPECT_TRUE(historyTexts().isEmpty());
    EXPECT_TRUE(editor.text().isEmpty());

    serviceBack("stopped while it hangs");
    ASSERT_NO_FATAL_FAILURE(
        tryAgainInHistory(QStringLiteral("stopped while waiting for the speech service")));
    ASSERT_TRUE(waitForRunsEnded(2, 20000)) << appLog.toStdString();
    EXPECT_EQ(historyTexts(), QStringList{"Stopped while it hangs"}) << "exactly once";
    EXPECT_TRUE(keptRecordings().isEmpty());
    EXPECT_TRUE(editor.text().isEmpty()) << "nothing pasted from History";
}

// A first dictation the service never answers and a second one it answers
// at once: the second's pill says that it waits for the one before; "tap to
// stop" ends the first one's wait (kept as not transcribed) and the second
// lands in the editor at once; the pill then says that the recording is
// kept, with its Try Again, and Try Again in History brings its words.
TEST_F(FailedSpeech, AStopWhileATextWaitsForAHungOneEndsThatWaitAndTheTextLands) {
    ASSERT_NO_FATAL_FAILURE(writeSettings(R"({"smart_rewrite": false})"));
    // The first answer's limit lies far beyond the test: only the stop ends it.
    environment.insert("PRALO_ANSWER_WAIT_MS", "600000");
    auto asked = std::make_shared<std::atomic<int>>(0);
    groq.on("POST", kSpeechPath, [asked](const RecordedRequest&) {
        if (++*asked == 1) {
            FakeReply hangs = FakeReply::json(200, R"({"text":"never sent"})");
            hangs.delay = std::chrono::minutes(10);  // cut short when the server stops
            return hangs;
        }
        return FakeReply::json(200, R"({"text":"the second one."})");
    });
    ASSERT_NO_FATAL_FAILURE(startEditorAndApp());
    dictate(QStringLiteral("the first sentence"));
    ASSERT_TRUE(waitUntil([&] { return transcriptionRequests().size() == 1; }, 15000));
    dictate(QStringLiteral("the second one"));
    ASSERT_TRUE(waitUntil([&] { return transcriptionRequests().size() == 2; }, 15000));
    EXPECT_TRUE(awaitNamed(QStringLiteral("Waiting for the dictation before")))
        << "the pill says what the text waits for\n"
        << appLog.toStdString();
    const std::optional<AccessibleNode> stop = awaitNamed(QStringLiteral("tap to stop"));
    ASSERT_TRUE(stop) << appLog.toStdString();
    saveShot(grabScreen(QRect(0, 0, 1280, 160)), QStringLiteral("integration"),
             QStringLiteral("failed_speech_waiting_for_the_one_before"));
    EXPECT_TRUE(editor.text().isEmpty()) << "nothing lands before the first text";
    ASSERT_TRUE(stop->doAction("Press"));

    EXPECT_TRUE(editor.waitForText(QStringLiteral("The second one"), 10000))
        << editor.text().toStdString() << "\n"
        << appLog.toStdString();
    const std::optional<AccessibleNode> kept =
        awaitNamed(QStringLiteral("Stopped \u2014 the recording is kept in History"), 10000);
    EXPECT_TRUE(kept) << "the pill says where the recording is\n" << appLog.toStdString();
    if (kept) {
        EXPECT_TRUE(kept->find([](const AccessibleNode& n) {
            return n.isButton() && n.name() == QStringLiteral("Try Again");
        }));
    }
    ASSERT_TRUE(waitForRunsEnded(2, 10000)) << appLog.toStdString();
    EXPECT_TRUE(appLog.contains(
        "[Pralo] Stopped while waiting for the speech service; the recording is kept\n"));
    EXPECT_EQ(keptReasons(), QStringList{"stoppedWaiting"});
    EXPECT_EQ(historyTexts(), QStringList{"The second one"});
    EXPECT_EQ(transcriptionRequests().size(), 2u);
    EXPECT_TRUE(leftoverAudio().isEmpty());

    serviceBack("the first sentence");
    ASSERT_NO_FATAL_FAILURE(
        tryAgainInHistory(QStringLiteral("stopped while waiting for the speech service")));
    ASSERT_TRUE(waitForRunsEnded(3, 20000)) << appLog.toStdString();
    QStringList texts = historyTexts();
    texts.sort();
    EXPECT_EQ(texts, (QStringList{"The first sentence", "The second one"})) << "each once";
    EXPECT_TRUE(keptRecordings().isEmpty());
}

// A logout during a held recording: its signals end the program (SIGTERM,
// SIGHUP, or systemd's SIGTERM with SIGHUP right after it), and the recording
// is kept before the program goes, whatever comes meanwhile; after a restart
// Try Again in History brings its words, once.
struct Logout {
    const char* name;
    std::vector<int> sent;  // 50 ms apart
};

void PrintTo(const Logout& logout, std::ostream* out) {
    *out << logout.name;
}

class LogoutDuringARecording : public FailedSpeech, public ::testing::WithParamInterface<Logout> {};

TEST_P(LogoutDuringARecording, TheHeldRecordingIsKeptAndTryAgainBringsItsTextOnce) {
    ASSERT_NO_FATAL_FAILURE(writeSettings(R"({"smart_rewrite": false})"));
    serviceBack("said before the logout");
    ASSERT_NO_FATAL_FAILURE(startEditorAndApp());
    const qsizetype before = appLog.size();
    ASSERT_NO_FATAL_FAILURE(pressTrigger());
    ASSERT_TRUE(
        waitUntil([&] { return appLog.indexOf("[Pralo] Hotkey pressed\n", before) >= 0; }, 5000));
    // The words go into the microphone while the key is held.
    ASSERT_EQ(run("paplay", {"-d", "mic", speech(QStringLiteral("said before the logout"))}), 0);
    for (size_t i = 0; i < GetParam().sent.size(); ++i) {
        if (i > 0) spin(50);
        ASSERT_EQ(::kill(static_cast<pid_t>(app.processId()), GetParam().sent[i]), 0);
    }
    ASSERT_TRUE(app.waitForFinished(5000));
    ASSERT_NO_FATAL_FAILURE(releaseTrigger());
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit) << "no signal ended it\n"
                                                      << appLog.toStdString();
    EXPECT_EQ(app.exitCode(), 0);
    EXPECT_TRUE(
        appLog.contains("[Pralo] Tandril quits during a recording; it is kept for another try\n"))
        << appLog.toStdString();
    EXPECT_FALSE(appLog.contains("Quit took too long"));
    EXPECT_EQ(keptReasons(), QStringList{"quitBeforeTranscribed"});
    EXPECT_TRUE(transcriptionRequests().empty()) << "nothing was sent";
    EXPECT_TRUE(historyTexts().isEmpty());
    EXPECT_TRUE(leftoverAudio().isEmpty()) << "its audio moved into the kept recording";

    appLog.clear();
    ASSERT_TRUE(startApp()) << appLog.toStdString();
    ASSERT_NO_FATAL_FAILURE(
        tryAgainInHistory(QStringLiteral("Tandril quit before it was transcribed")));
    EXPECT_FALSE(appLog.contains("[Pralo] Went through ")) << "nothing kept twice";
    ASSERT_TRUE(waitForRunsEnded(1, 20000)) << appLog.toStdString();
    EXPECT_EQ(historyTexts(), QStringList{"Said before the logout"});
    EXPECT_EQ(transcriptionRequests().size(), 1u);
    EXPECT_TRUE(keptRecordings().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Signals, LogoutDuringARecording,
                         ::testing::Values(Logout{"Sigterm", {SIGTERM}}, Logout{"Sighup", {SIGHUP}},
                                           Logout{"SigtermThenSighup", {SIGTERM, SIGHUP}}),
                         [](const ::testing::TestParamInfo<Logout>& info) {
                             return std::string(info.param.name);
                         });

// The length of the audio an upload carries, in seconds (its WAV header).
double uploadedSeconds(const RecordedRequest& request) {
    const QByteArray wav = uploadedFile(request);
    int at = 12;
    double rate = 0;
    int bytesPerFrame = 0;
    while (at + 8 <= wav.size()) {
        const QByteArray id = wav.mid(at, 4);
        const quint32 size = le32(wav, at + 4);
        if (id == "fmt ") {
            rate = le32(wav, at + 12);
            bytesPerFrame = le16(wav, at + 20);
        } else if (id == "data") {
            return rate > 0 && bytesPerFrame > 0 ? double(size) / bytesPerFrame / rate : 0;
        }
        at += 8 + int(size) + int(size & 1);
    }
    return 0;
}

// A run killed (SIGKILL, as a crash or a lost session ends it) with a
// dictation's words not yet in History: the next start keeps the recording
// as not transcribed, and Try Again in History brings its text once. The
// service says how much audio it got.
class KilledRun : public FailedSpeech {
protected:
    void SetUp() override {
        FailedSpeech::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        ASSERT_NO_FATAL_FAILURE(writeSettings(R"({"smart_rewrite": false})"));
    }
    void echoTheAudio() {
        groq.on("POST", kSpeechPath, [](const RecordedRequest& request) {
            const QByteArray said =
                "kept " + QByteArray::number(uploadedSeconds(request), 'f', 1) + " seconds";
            return FakeReply::json(200, R"({"text":")" + said + R"("})");
        });
    }
    void kill() {
        ::kill(static_cast<pid_t>(app.processId()), SIGKILL);
        ASSERT_TRUE(app.waitForFinished(5000));
    }
    // The lengths written in the descriptions of the kept recordings.
    QList<double> keptDurations() {
        QList<double> durations;
        for (const QString& name : keptRecordings()) {
            QFile file(home.filePath(".pralo/untranscribed/" + name));
            if (!file.open(QIODevice::ReadOnly)) continue;
            durations
                << QJsonDocument::fromJson(file.readAll()).object().value("duration").toDouble();
        }
        return durations;
    }
    // Starts again with the same home (its ready window comes and goes, and
    // its tray icon takes the place of the killed run's), until the start has
    // gone through what the killed run left (its last word on it).
    void restartAfterTheKill() {
        echoTheAudio();
        ASSERT_NO_FATAL_FAILURE(restartApp());
        ASSERT_TRUE(
            waitForLog("[Pralo] Went through 1 audio folder(s) that ended runs left: 1 "
                       "recording(s) kept for another try",
                       10000))
            << appLog.toStdString();
    }
    // The recording is kept as not transcribed, and Try Again in History
    // brings its text there; a start after that adds nothing.
    void keptAndTriedAgain() {
        EXPECT_EQ(keptReasons(), QStringList{"endedBeforeTranscribed"});
        EXPECT_TRUE(historyTexts().isEmpty());
        EXPECT_TRUE(leftoverAudio().isEmpty()) << leftoverAudio().join(", ").toStdString();
        ASSERT_NO_FATAL_FAILURE(
            tryAgainInHistory(QStringLiteral("Tandril stopped before it was transcribed")));
        ASSERT_TRUE(waitForRunsEnded(1, 20000)) << appLog.toStdString();
        const QStringList texts = historyTexts();
        ASSERT_EQ(texts.size(), 1) << texts.join('|').toStdString();
        EXPECT_TRUE(texts.first().startsWith("Kept ")) << texts.first().toStdString();
        EXPECT_TRUE(waitUntil([&] { return keptRecordings().isEmpty(); }, 5000));
        stopApp();
        appLog.clear();
        ASSERT_TRUE(startApp()) << appLog.toStdString();
        EXPECT_EQ(historyTexts(), texts) << "exactly once";
        EXPECT_FALSE(appLog.contains("[Pralo] Went through ")) << "nothing was left to go through";
        EXPECT_TRUE(keptRecordings().isEmpty());
    }
};

// Killed 3 s into a held recording: the seconds before the kill are kept, up
// to the last moment the recording reached the disk.
TEST_F(KilledRun, AKillDuringAHeldRecordingKeepsItsFirstSeconds) {
    ASSERT_NO_FATAL_FAILURE(startEditorAndApp());
    QProcess player;
    player.start("paplay",
                 {"-d", "mic",
                  speech(QStringLiteral("one two three four five six seven eight nine ten "
                                        "eleven twelve"))});
    QElapsedTimer held;
    ASSERT_NO_FATAL_FAILURE(pressTrigger());
    held.start();
    ASSERT_TRUE(waitForLog("[Pralo] Recording at ", 5000)) << appLog.toStdString();
    // About three seconds into the recording, the way a crash would end it
    // (at any moment between two of the recording's writes).
    const qint64 killAt = 3000 + QRandomGenerator::global()->bounded(250);
    while (held.elapsed() < killAt) spin(10);
    const double recorded = double(held.elapsed()) / 1000.0;
    const QDateTime killed = QDateTime::currentDateTimeUtc();
    ASSERT_NO_FATAL_FAILURE(kill());
    // The recording as written when the kill came: its last write, and the
    // buffer the sound server had not handed over yet (4096 frames).
    const QStringList live = leftoverAudio().filter(".live.wav");
    ASSERT_EQ(live.size(), 1) << leftoverAudio().join(", ").toStdString();
    QFile liveFile(live.first());
    ASSERT_TRUE(liveFile.open(QIODevice::ReadOnly));
    const QByteArray head = liveFile.read(44);
    ASSERT_EQ(head.size(), 44);
    const double lastWrite =
        double(QFileInfo(live.first()).lastModified().msecsTo(killed)) / 1000.0;
    const double lost = lastWrite + 4096.0 / le32(head, 24);
    ASSERT_NO_FATAL_FAILURE(releaseTrigger());
    player.kill();
    player.waitForFinished();
    EXPECT_TRUE(transcriptionRequests().empty());

    ASSERT_NO_FATAL_FAILURE(restartAfterTheKill());
    const QList<double> durations = keptDurations();
    ASSERT_EQ(durations.size(), 1);
    // For a person reading the run (bench/killed_recording.sh measures the
    // kill followed by a restart of the computer).
    std::printf("audio lost by the kill: %.2f s (last written %.2f s before it; %.2f s kept of "
                "%.2f s held from the press)\n",
                lost, lastWrite, durations.first(), recorded);
    EXPECT_GT(durations.first(), 1.0) << "the first seconds are kept";
    EXPECT_LE(durations.first(), recorded);
    ASSERT_NO_FATAL_FAILURE(keptAndTriedAgain());
}

// Killed half a second after the release while the speech service has not
// answered: the recording is kept whole.
TEST_F(KilledRun, AKillAfterTheReleaseWhileTheServiceHangsKeepsTheRecording) {
    groq.on("POST", kSpeechPath, [](const RecordedRequest&) {
        FakeReply hangs = FakeReply::json(200, R"({"text":"never sent"})");
        hangs.delay = std::chrono::seconds(100);
        return hangs;
    });
    ASSERT_NO_FATAL_FAILURE(startEditorAndApp());
    dictate(QStringLiteral("said before the crash"));
    QElapsedTimer released;
    released.start();
    while (released.elapsed() < 500) spin(10);
    ASSERT_NO_FATAL_FAILURE(kill());
    EXPECT_TRUE(historyTexts().isEmpty());
    EXPECT_FALSE(leftoverAudio().isEmpty()) << "the recording is on disk";
    ASSERT_NO_FATAL_FAILURE(restartAfterTheKill());
    ASSERT_NO_FATAL_FAILURE(keptAndTriedAgain());
    EXPECT_TRUE(editor.text().isEmpty()) << "nothing pasted after the fact";
}

// Two sentences dictated back to back, the second press 100 ms after the
// first release, while the service takes 800 ms to answer: both land once
// each, in the order spoken.
TEST_F(FailedSpeech, TwoSentencesBackToBackLandInTheOrderSpoken) {
    ASSERT_NO_FATAL_FAILURE(writeSettings(R"({"smart_rewrite": false})"));
    auto asked = std::make_shared<std::atomic<int>>(0);
    groq.on("POST", kSpeechPath, [asked](const RecordedRequest&) {
        const int n = ++*asked;
        FakeReply reply = FakeReply::json(
            200, n == 1 ? R"({"text":"the first sentence."})" : R"({"text":"the second one."})");
        reply.delay = std::chrono::milliseconds(800);
        return reply;
    });
    ASSERT_NO_FATAL_FAILURE(startEditorAndApp());
    dictate(QStringLiteral("the first sentence"));
    spin(100);
    dictate(QStringLiteral("the second one"));
    ASSERT_TRUE(waitForRunsEnded(2, 30000)) << appLog.toStdString();
    // The editor reads the pasted text on its own time.
    EXPECT_TRUE(waitUntil(
        [&] {
            const QString now = editor.text();
            return now.contains(QStringLiteral("The first sentence")) &&
                   now.contains(QStringLiteral("The second one"));
        },
        10000))
        << editor.text().toStdString();
    const QString text = editor.text();
    EXPECT_EQ(text.count(QStringLiteral("The first sentence")), 1) << text.toStdString();
    EXPECT_EQ(text.count(QStringLiteral("The second one")), 1) << text.toStdString();
    EXPECT_LT(text.indexOf(QStringLiteral("first")), text.indexOf(QStringLiteral("second")))
        << text.toStdString();
    EXPECT_EQ(historyTexts(), (QStringList{"The first sentence", "The second one"}));
    EXPECT_EQ(transcriptionRequests().size(), 2u);
}

}  // namespace
