// Dictations end to end: see end_to_end_fixture.h for what runs.
#include <sys/stat.h>

#include <QJsonArray>
#include <QRegularExpression>

#include "integration/end_to_end_fixture.h"

using namespace pralo;
using namespace pralo::test;

TEST_F(EndToEnd, SecondInstanceExitsWithItsLine) {
    ASSERT_TRUE(startApp()) << appLog.toStdString();
    QProcess second;
    second.setProcessEnvironment(environment);
    second.start(QStringLiteral(PRALO_TANDRIL), {});
    ASSERT_TRUE(second.waitForFinished(15000));
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_EQ(QString::fromUtf8(second.readAllStandardError()),
              "[Pralo] Another instance is already running. Exiting.\n");
    EXPECT_EQ(app.state(), QProcess::Running) << "the first instance runs on";
}

TEST_F(EndToEnd, StartUpLogsReadyAndQuitsInOrderOnSigterm) {
    ASSERT_TRUE(startApp()) << appLog.toStdString();
    EXPECT_TRUE(appLog.contains("[Pralo] Startup: needsLogin=false needsOnboarding=false\n"));
    EXPECT_TRUE(appLog.contains("[Pralo] Hold [Left Control] to dictate\n"));
    EXPECT_TRUE(QFile::exists(home.filePath(".config/autostart/tandril.desktop")));
    app.terminate();
    ASSERT_TRUE(app.waitForFinished(5000));
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app.exitCode(), 0);
}

TEST_F(EndToEnd, ChordCancelsWithoutTraces) {
    ASSERT_NO_FATAL_FAILURE(startEditorAndApp());
    dictate(QStringLiteral("this should never arrive"), {"key", "b"});
    spin(1500);
    EXPECT_TRUE(appLog.contains("[Pralo] Chord detected \u2014 cancelling recording silently\n"))
        << appLog.toStdString();
    EXPECT_TRUE(transcriptionRequests().empty());
    EXPECT_TRUE(editor.text().isEmpty()) << editor.text().toStdString();
    // The file written as it recorded goes once its writer, on a thread of
    // its own, has caught up with the cancel (a loaded disk can hold it up).
    EXPECT_TRUE(spinUntil([&] { return leftoverAudio().isEmpty(); }, 10000))
        << leftoverAudio().join(", ").toStdString();
}

TEST_F(EndToEnd, HeldKeyDictationIsTranscribedCleanedAndPasted) {
    ASSERT_NO_FATAL_FAILURE(startEditorAndApp());

    dictate(QStringLiteral("Hello, this is a test."));
    const QString expected = QStringLiteral("Hello, this is a test.");
    EXPECT_TRUE(editor.waitFor([&] { return editor.text().contains(expected); }, 15000))
        << editor.text().toStdString() << "\n"
        << appLog.toStdString();

    // The speech service got a valid 16 kHz WAV with speech in it.
    const std::vector<RecordedRequest> uploads = transcriptionRequests();
    ASSERT_EQ(uploads.size(), 1u);
    const QByteArray wav = uploadedFile(uploads.front());
    ASSERT_GE(wav.size(), 44);
    EXPECT_EQ(wav.mid(8, 4), "WAVE");
    EXPECT_EQ(le32(wav, 24), 16000u);
    EXPECT_EQ(le16(wav, 22), 1u);
    EXPECT_GT(wav.size(), 16000) << "more than half a second of audio";
    EXPECT_EQ(uploads.front().header("authorization"), "Bearer groq-e2e-key");

    EXPECT_TRUE(pillSeen) << "the pill was shown while recording";
    EXPECT_TRUE(waitForNoAppWindow(3000))
        << "and hidden afterwards: " << describeAppWindows().toStdString();

    // History, statistics and the restored clipboard.
    spin(1500);
    const QJsonObject recorded = stats();
    EXPECT_TRUE(QJsonDocument(recorded).toJson().contains("Hello, this is a test."));
    EXPECT_EQ(editor.clipboard("text/plain"), std::optional<QByteArray>("user clipboard"));
    EXPECT_TRUE(leftoverAudio().isEmpty());

    // A spoken command: "copy that" puts the last dictation on the clipboard.
    transcriptAnswer = R"({"text":"copy that"})";
    dictate(QStringLiteral("copy that"));
    EXPECT_TRUE(editor.waitFor(
        [&] {
            return editor.clipboard("text/plain", 500) ==
                   std::optional<QByteArray>("Hello, this is a test.");
        },
        15000))
        << appLog.toStdString();
    EXPECT_EQ(editor.text(), expected) << "a command alone pastes nothing";
    spin(1000);
    EXPECT_TRUE(QJsonDocument(stats()).toJson().contains("(command)"));
}

TEST_F(EndToEnd, VoiceIsolatedDictationIsTranscribedAndLeavesNoAudio) {
    ASSERT_TRUE(makeVoiceProfile());
    ASSERT_NO_FATAL_FAILURE(writeSettings(R"({"voice_isolation": true, "smart_rewrite": false})"));
    ASSERT_NO_FATAL_FAILURE(startEditorAndApp());

    // The silence before and after the speech does not sound like the user,
    // the speech does: part of the recording is kept.
    dictate(QStringLiteral("Hello, this is a test."));
    EXPECT_TRUE(editor.waitFor(
        [&] { return editor.text().contains(QStringLiteral("Hello, this is a test.")); }, 20000))
        << editor.text().toStdString() << "\n"
        << appLog.toStdString();
    const QRegularExpressionMatch kept =
        QRegularExpression(
            QStringLiteral("\\[Pralo\\] Voice isolation: kept (\\d+)/(\\d+) frames\n"))
            .match(appLog);
    ASSERT_TRUE(kept.hasMatch()) << appLog.toStdString();
    EXPECT_GT(kept.captured(1).toInt(), 0);
    EXPECT_LT(kept.captured(1).toInt(), kept.captured(2).toInt());
    EXPECT_TRUE(appLog.contains(
        QRegularExpression(QStringLiteral("\\[Pralo\\] Transcribing chunk 1/1 \\([0-9.]+s total\\) "
                                          "\\(voice-isolated\\)\\.\\.\\.\n"))))
        << appLog.toStdString();
    ASSERT_EQ(transcriptionRequests().size(), 1u);
    spin(500);
    EXPECT_TRUE(leftoverAudio().isEmpty()) << leftoverAudio().join(", ").toStdString();
    EXPECT_EQ(app.state(), QProcess::Running) << appLog.toStdString();

    // And again: the second road through isolation works the same.
    transcriptAnswer = R"({"text":"second try"})";
    dictate(QStringLiteral("Second try."));
    EXPECT_TRUE(
        editor.waitFor([&] { return editor.text().endsWith(QStringLiteral("Second try")); }, 20000))
        << editor.text().toStdString() << "\n"
        << appLog.toStdString();
    EXPECT_EQ(appLog.count(QStringLiteral("(voice-isolated)...")), 2) << appLog.toStdString();
    EXPECT_EQ(app.state(), QProcess::Running);
}

TEST_F(EndToEnd, LeftoversOfAKilledRunAreRemovedAtTheNextStart) {
    ASSERT_NO_FATAL_FAILURE(startEditorAndApp());
    dictate(QStringLiteral("Hello, this is a test."));
    ASSERT_TRUE(editor.waitFor(
        [&] { return editor.text().contains(QStringLiteral("Hello, this is a test.")); }, 20000))
        << appLog.toStdString();
    const QStringList folders =
        QDir(home.filePath(".pralo/audio")).entryList({"run-*"}, QDir::Dirs);
    ASSERT_EQ(folders.size(), 1) << "the run's own audio folder, on the disk";
    spin(1500);  // the paste chord and the clipboard restore are over
    app.kill();  // no orderly quit: the folder stays
    ASSERT_TRUE(app.waitForFinished(5000));
    // Whatever the killed program may still have held down is let go.
    run("xdotool", {"keyup", "Control_L", "Control_R", "Shift_L", "v"});
    ASSERT_TRUE(QFileInfo::exists(home.filePath(".pralo/audio/" + folders.first())));
    // A save cut short, and a file of the user's that merely looks similar.
    const QString unfinished = home.filePath(".pralo/.stats.json.tmp-W3xY9z");
    const QString usersOwn = home.filePath(".pralo/stats.json.tmp-W3xY9z");
    for (const QString& path : {unfinished, usersOwn}) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("{\"half\":");
    }

    appLog.clear();
    app.close();
    ASSERT_TRUE(startApp()) << appLog.toStdString();
    EXPECT_FALSE(QFileInfo::exists(unfinished));
    EXPECT_TRUE(QFileInfo::exists(usersOwn));
    EXPECT_TRUE(
        appLog.contains("[Pralo] Removed what interrupted runs left behind: 1 unfinished save(s)\n"))
        << appLog.toStdString();
    // The dictation's text was in History, its audio gone with it: the
    // killed run's folder held no recording to keep.
    EXPECT_TRUE(waitForLog("[Pralo] Went through 1 audio folder(s) that ended runs left: 0 "
                           "recording(s) kept for another try, 0 already in History, 0 file(s) "
                           "set aside, 0 other file(s) removed\n",
                           10000))
        << appLog.toStdString();
    EXPECT_FALSE(QFileInfo::exists(home.filePath(".pralo/audio/" + folders.first())));
}

TEST_F(EndToEnd, ProviderFailureLeavesACleanStateAndTheNextDictationWorks) {
    // Down for all three tries of the upload.
    for (int i = 0; i < 3; ++i) {
        groq.enqueue("POST", "/openai/v1/audio/transcriptions",
                     FakeReply::json(500, R"({"error":"down"})"));
    }
    ASSERT_NO_FATAL_FAILURE(startEditorAndApp());
    dictate(QStringLiteral("first try"));
    EXPECT_TRUE(waitForLog("[Pralo] ERROR: Transcription error: ", 20000)) << appLog.toStdString();
    EXPECT_EQ(transcriptionRequests().size(), 3u);
    spin(500);
    EXPECT_TRUE(editor.text().isEmpty());
    EXPECT_TRUE(leftoverAudio().isEmpty());

    ASSERT_NO_FATAL_FAILURE(nextDictationWorks());
}

TEST_F(EndToEnd, AShortcutWhileASlowPeerHoldsADictationThrowsNothingAway) {
    // The speech service takes its time; meanwhile the user presses Ctrl+S
    // (with the trigger key, a chord).
    FakeReply slow = FakeReply::json(200, R"({"text":"slow but sure"})");
    slow.delay = std::chrono::milliseconds(4000);
    groq.enqueue("POST", "/openai/v1/audio/transcriptions", slow);
    ASSERT_NO_FATAL_FAILURE(startEditorAndApp());
    dictate(QStringLiteral("slow but sure"));
    QElapsedTimer clock;
    clock.start();
    while (transcriptionRequests().empty() && clock.elapsed() < 15000) spin(50);
    ASSERT_EQ(transcriptionRequests().size(), 1u) << appLog.toStdString();

    ASSERT_EQ(run("xdotool", {"keydown", "Control_L"}), 0);
    ASSERT_EQ(run("xdotool", {"key", "s"}), 0);
    ASSERT_EQ(run("xdotool", {"keyup", "Control_L"}), 0);
    EXPECT_TRUE(waitForLog("[Pralo] Chord detected (hotkey + key), cancelling recording\n", 5000))
        << "the listener saw the chord\n"
        << appLog.toStdString();
    EXPECT_TRUE(editor.waitForText(QStringLiteral("Slow but sure"), 15000))
        << editor.text().toStdString() << "\n"
        << appLog.toStdString();
    EXPECT_FALSE(appLog.contains("Discarding result")) << appLog.toStdString();
    spin(1500);  // the paste chord and the clipboard restore are over
    EXPECT_TRUE(QJsonDocument(stats()).toJson().contains("Slow but sure"));
    EXPECT_TRUE(leftoverAudio().isEmpty());
}

TEST_F(EndToEnd, PipesInPlaceOfDataFilesHangNothing) {
    // Named pipes where the settings and the snippets belong: start-up still
    // gets ready, the settings are moved aside, a dictation reads no snippet.
    for (const char* name : {".pralo/config.json", ".pralo/snippets.json"}) {
        ASSERT_EQ(::mkfifo(QFile::encodeName(home.filePath(name)).constData(), 0600), 0) << name;
    }
    transcriptAnswer = R"({"text":"my address"})";
    ASSERT_NO_FATAL_FAILURE(startEditorAndApp());
    EXPECT_TRUE(appLog.contains("[Pralo] ERROR: config.json could not be read; moved it to " +
                                home.filePath(".pralo/config.json.bad-")))
        << appLog.toStdString();
    EXPECT_TRUE(QFileInfo(home.filePath(".pralo/config.json")).isFile());

    dictate(QStringLiteral("my address"));
    EXPECT_TRUE(editor.waitForText(QStringLiteral("My address"), 15000))
        << editor.text().toStdString() << "\n"
        << appLog.toStdString();
    app.terminate();  // an orderly quit, not stuck in a read
    ASSERT_TRUE(app.waitForFinished(5000));
    EXPECT_EQ(app.exitCode(), 0);
}

TEST_F(EndToEnd, ToggleModeStartsAndStopsWithTwoPresses) {
    ASSERT_NO_FATAL_FAILURE(writeSettings(R"({"continuous_mode": true, "smart_rewrite": false})"));
    transcriptAnswer = R"({"text":"toggled words"})";
    ASSERT_NO_FATAL_FAILURE(startEditorAndApp());

    ASSERT_EQ(run("xdotool", {"key", "Control_L"}), 0);  // press and release: starts
    spin(400);
    ASSERT_EQ(run("paplay", {"-d", "mic", speech(QStringLiteral("toggled words"))}), 0);
    spin(300);
    EXPECT_TRUE(transcriptionRequests().empty()) << "the release did not stop the recording";
    ASSERT_EQ(run("xdotool", {"key", "Control_L"}), 0);  // stops
    EXPECT_TRUE(editor.waitForText(QStringLiteral("Toggled words"), 15000))
        << editor.text().toStdString() << "\n"
        << appLog.toStdString();
}

TEST_F(EndToEnd, CommandModeReplacesTheSelection) {
    transcriptAnswer = R"({"text":"make this formal"})";
    answerCommands("hey there pal", "Good afternoon.");
    ASSERT_NO_FATAL_FAILURE(startEditorAndApp());
    ASSERT_EQ(run("xdotool", {"type", "--delay", "20", "hey there pal"}), 0);
    ASSERT_TRUE(editor.waitForText(QStringLiteral("hey there pal"), 5000));
    ASSERT_EQ(run("xdotool", {"key", "ctrl+a"}), 0);
    spin(300);

    const QString wav = speech(QStringLiteral("make this formal"));
    ASSERT_EQ(run("xdotool", {"keydown", "Control_L"}), 0);
    spin(300);
    ASSERT_EQ(run("xdotool", {"key", "space"}), 0);
    spin(500);  // the selection is copied
    ASSERT_EQ(run("paplay", {"-d", "mic", wav}), 0);
    spin(300);
    ASSERT_EQ(run("xdotool", {"keyup", "Control_L"}), 0);
    EXPECT_TRUE(editor.waitForText(QStringLiteral("Good afternoon."), 15000))
        << editor.text().toStdString() << "\n"
        << appLog.toStdString();
    EXPECT_TRUE(appLog.contains("[Pralo] Switched to AI command mode\n"));
}
