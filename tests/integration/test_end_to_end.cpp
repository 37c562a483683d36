// The real `tandril` program against the real desktop services of
// scripts/services (X server, sound server with a virtual microphone, Secret
// Service), loopback fakes of the speech service and the backend, and a
// separate editor window to type into. Keys are pressed through XTest and
// speech is played into the virtual microphone, as a person would.
#include <gtest/gtest.h>

#include <QDir>
#include <sys/stat.h>

#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "core/keychain.h"
#include "platform/secret/secret_service_store.h"
#include "support/editor_process.h"
#include "support/fake_backend.h"
#include "support/fake_http_server.h"

using namespace pralo;
using namespace pralo::test;

namespace {

bool integrationRun() {
    return qgetenv("PRALO_INTEGRATION") == "1";
}

bool servicesUp() {
    return !qgetenv("DISPLAY").isEmpty() && !qgetenv("PULSE_SERVER").isEmpty() &&
           !qgetenv("DBUS_SESSION_BUS_ADDRESS").isEmpty();
}

// Runs a helper program to its end; its exit code (-1 when it could not run).
int run(const QString& program, const QStringList& arguments, int timeoutMs = 20000) {
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start(program, arguments);
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished();
        return -1;
    }
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

void spin(int ms) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// The little-endian integer at `offset` of a byte array.
quint32 le32(const QByteArray& data, int offset) {
    quint32 v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | quint8(data[offset + i]);
    return v;
}
quint16 le16(const QByteArray& data, int offset) {
    return quint16(quint8(data[offset]) | (quint8(data[offset + 1]) << 8));
}

// The multipart part named "file" of an upload.
QByteArray uploadedFile(const RecordedRequest& request) {
    const int start = request.body.indexOf("RIFF");
    if (start < 0) return {};
    return request.body.mid(start);
}

class EndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        if (!servicesUp()) {
            if (!integrationRun()) GTEST_SKIP() << "needs scripts/services";
            FAIL() << "PRALO_INTEGRATION=1 but the desktop services are not reachable";
        }
        for (const char* tool : {"xdotool", "paplay", "espeak-ng"}) {
            ASSERT_FALSE(QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
                << tool << " is missing";
        }
        ASSERT_TRUE(home.isValid());
        QDir().mkpath(home.filePath("runtime"));
        QFile::setPermissions(home.filePath("runtime"),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QDir().mkpath(home.filePath(".pralo"));
        QFile marker(home.filePath(".pralo/.onboarded"));
        ASSERT_TRUE(marker.open(QIODevice::WriteOnly));
        marker.close();

        // The sign-in the application looks for, in the real Secret Service.
        setSecretStore(&secrets);
        keychainSave(QStringLiteral("google_refresh_token"), QStringLiteral("e2e-refresh"));
        ASSERT_TRUE(keychainLoad(QStringLiteral("google_refresh_token")).has_value());

        groq.on("POST", "/openai/v1/audio/transcriptions",
                [this](const RecordedRequest&) { return FakeReply::json(200, transcriptAnswer); });

        environment = QProcessEnvironment::systemEnvironment();
        environment.insert("HOME", home.path());
        environment.insert("XDG_CONFIG_HOME", home.filePath(".config"));
        environment.insert("XDG_DATA_HOME", home.filePath(".local/share"));
        environment.insert("XDG_STATE_HOME", home.filePath(".local/state"));
        environment.insert("XDG_RUNTIME_DIR", home.filePath("runtime"));
        environment.insert("PRALO_GROQ_URL", groq.baseUrl());
        environment.insert("PRALO_BACKEND_URL", backend.baseUrl());
        environment.insert("GROQ_API_KEY", "groq-e2e-key");
        environment.insert("QT_QPA_PLATFORM", "xcb");
        environment.remove("PRALO_GEMINI_URL");
    }

    void TearDown() override {
        spin(300);  // a paste chord still in flight ends first
        run("xdotool", {"keyup", "Control_L", "space"});
        stopApp();
        keychainDelete(QStringLiteral("google_refresh_token"));
        setSecretStore(nullptr);
    }

    // Starts `tandril` and waits for its "Ready." line.
    bool startApp() {
        app.setProcessEnvironment(environment);
        app.setProcessChannelMode(QProcess::SeparateChannels);
        QObject::connect(&app, &QProcess::readyReadStandardError,
                         [this] { appLog += QString::fromUtf8(app.readAllStandardError()); });
        app.start(QStringLiteral(PRALO_TANDRIL), {});
        if (!app.waitForStarted(10000)) return false;
        return waitForLog("[Pralo] Ready.\n", 20000) && waitForLog(" to dictate\n", 5000);
    }

    void stopApp() {
        if (app.state() == QProcess::NotRunning) return;
        app.terminate();  // SIGTERM: an orderly quit
        if (!app.waitForFinished(5000)) {
            app.kill();
            app.waitForFinished(3000);
        }
    }

    bool waitForLog(const QString& text, int timeoutMs) {
        QElapsedTimer clock;
        clock.start();
        while (!appLog.contains(text)) {
            if (clock.elapsed() > timeoutMs || app.state() == QProcess::NotRunning) {
                return appLog.contains(text);
            }
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            editor.waitFor([] { return false; }, 0);
        }
        return true;
    }

    // Visible windows of the application on the X server.
    int visibleAppWindows() {
        QProcess search;
        search.start("xdotool",
                     {"search", "--onlyvisible", "--pid", QString::number(app.processId())});
        search.waitForFinished(5000);
        return QString::fromUtf8(search.readAllStandardOutput())
            .split('\n', Qt::SkipEmptyParts)
            .size();
    }

    // Class, size and position of each visible window of the application.
    QString describeAppWindows() {
        QProcess search;
        search.start("xdotool",
                     {"search", "--onlyvisible", "--pid", QString::number(app.processId())});
        search.waitForFinished(5000);
        QString out;
        for (const QString& id :
             QString::fromUtf8(search.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts)) {
            QProcess info;
            info.start("xwininfo", {"-id", id});
            info.waitForFinished(5000);
            out += QString::fromUtf8(info.readAllStandardOutput()).simplified() + "\n";
        }
        return out;
    }

    bool waitForNoAppWindow(int timeoutMs) {
        QElapsedTimer clock;
        clock.start();
        while (visibleAppWindows() > 0) {
            if (clock.elapsed() > timeoutMs) return false;
            spin(100);
        }
        return true;
    }

    // Gives the keyboard focus back to the editor (the ready window took it,
    // and there is no window manager to hand it back).
    void focusEditor() {
        QProcess search;
        search.start("xdotool",
                     {"search", "--onlyvisible", "--pid", QString::number(editor.pid())});
        search.waitForFinished(5000);
        const QStringList ids =
            QString::fromUtf8(search.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
        ASSERT_FALSE(ids.isEmpty());
        ASSERT_EQ(run("xdotool", {"windowfocus", "--sync", ids.first()}), 0);
        spin(200);
    }

    // Starts the editor, then the application, and waits until its ready
    // window has gone and the editor has the focus again.
    void startEditorAndApp() {
        ASSERT_TRUE(editor.start(QStringLiteral(PRALO_TEST_EDITOR), {}, environment));
        ASSERT_TRUE(editor.copy(QStringLiteral("user clipboard")));
        ASSERT_TRUE(startApp()) << appLog.toStdString();
        // The ready window shows right after the "Ready." line, then closes by itself.
        QElapsedTimer clock;
        clock.start();
        while (visibleAppWindows() == 0 && clock.elapsed() < 5000) spin(50);
        ASSERT_GT(visibleAppWindows(), 0) << "the ready window shows";
        ASSERT_TRUE(waitForNoAppWindow(12000)) << "the ready window closes by itself";
        focusEditor();
    }

    // Speech in a WAV file made by espeak-ng.
    QString speech(const QString& words) {
        const QString path = home.filePath(QStringLiteral("speech-%1.wav").arg(speechCount++));
        EXPECT_EQ(run("espeak-ng", {"-w", path, words}), 0);
        return path;
    }

    // Holds left Control while the speech plays into the microphone.
    void dictate(const QString& words, const QStringList& whileHeld = {}) {
        const QString wav = speech(words);
        ASSERT_EQ(run("xdotool", {"keydown", "Control_L"}), 0);
        spin(400);  // the recorder's start and the context read
        QProcess player;
        player.start("paplay", {"-d", "mic", wav});
        // While the key is held the pill shows.
        pillSeen = false;
        while (player.state() != QProcess::NotRunning) {
            if (!pillSeen && visibleAppWindows() > 0) pillSeen = true;
            if (!whileHeld.isEmpty()) {
                run("xdotool", whileHeld);
            }
            player.waitForFinished(100);
            QCoreApplication::processEvents();
        }
        spin(300);
        ASSERT_EQ(run("xdotool", {"keyup", "Control_L"}), 0);
    }

    // After a dictation that went wrong, the next one goes through whole.
    void nextDictationWorks() {
        transcriptAnswer = R"({"text":"second try"})";
        dictate(QStringLiteral("second try"));
        EXPECT_TRUE(editor.waitForText(QStringLiteral("Second try"), 15000))
            << editor.text().toStdString() << "\n"
            << appLog.toStdString();
    }

    // The uploads to the speech service (the language model shares its host).
    std::vector<RecordedRequest> transcriptionRequests() {
        std::vector<RecordedRequest> uploads;
        for (const RecordedRequest& r : groq.requests()) {
            if (r.path == "/openai/v1/audio/transcriptions") uploads.push_back(r);
        }
        return uploads;
    }

    // Temporary audio files the application still holds.
    QStringList leftoverAudio() {
        QStringList files;
        QDirIterator it(home.filePath("runtime"), {"*.wav"}, QDir::Files,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) files << it.next();
        return files;
    }

    QJsonObject stats() {
        QFile file(home.filePath(".pralo/stats.json"));
        if (!file.open(QIODevice::ReadOnly)) return {};
        return QJsonDocument::fromJson(file.readAll()).object();
    }

    QTemporaryDir home;
    SecretServiceStore secrets;
    FakeHttpServer groq;
    FakeBackend backend;
    QByteArray transcriptAnswer = R"({"text":"hello comma this is a test period"})";
    QProcessEnvironment environment;
    QProcess app;
    QString appLog;
    EditorProcess editor;
    int speechCount = 0;
    bool pillSeen = false;
};

}  // namespace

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
    EXPECT_TRUE(leftoverAudio().isEmpty()) << leftoverAudio().join(", ").toStdString();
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

TEST_F(EndToEnd, ProviderFailureLeavesACleanStateAndTheNextDictationWorks) {
    groq.enqueue("POST", "/openai/v1/audio/transcriptions",
                 FakeReply::json(500, R"({"error":"down"})"));
    ASSERT_NO_FATAL_FAILURE(startEditorAndApp());
    dictate(QStringLiteral("first try"));
    EXPECT_TRUE(waitForLog("[Pralo] ERROR: Transcription error: ", 15000)) << appLog.toStdString();
    spin(500);
    EXPECT_TRUE(editor.text().isEmpty());
    EXPECT_TRUE(leftoverAudio().isEmpty());

    ASSERT_NO_FATAL_FAILURE(nextDictationWorks());
}

TEST_F(EndToEnd, ChordEndsADictationThatATricklingPeerHoldsAndTheNextOneWorks) {
    // One byte every two seconds: the idle time-out never fires, and the
    // whole answer would take minutes.
    FakeReply trickle = FakeReply::json(200, R"({"text":"far too slow to matter"})");
    trickle.chunkSize = 1;
    trickle.chunkDelay = std::chrono::milliseconds(2000);
    groq.enqueue("POST", "/openai/v1/audio/transcriptions", trickle);
    ASSERT_NO_FATAL_FAILURE(startEditorAndApp());
    dictate(QStringLiteral("first try"));
    QElapsedTimer clock;
    clock.start();
    while (transcriptionRequests().empty() && clock.elapsed() < 15000) spin(50);
    ASSERT_EQ(transcriptionRequests().size(), 1u) << appLog.toStdString();

    // The trigger key is ignored while processing; with another key it ends
    // the dictation at once.
    ASSERT_EQ(run("xdotool", {"keydown", "Control_L"}), 0);
    ASSERT_EQ(run("xdotool", {"key", "b"}), 0);
    ASSERT_EQ(run("xdotool", {"keyup", "Control_L"}), 0);
    EXPECT_TRUE(waitForLog("[Pralo] Chord detected \u2014 cancelling dictation\n", 5000))
        << appLog.toStdString();
    EXPECT_TRUE(waitForLog("[Pralo] Discarding result (cancelled)\n", 5000))
        << appLog.toStdString();
    EXPECT_FALSE(appLog.contains("Transcription error"));
    EXPECT_TRUE(waitForNoAppWindow(3000)) << describeAppWindows().toStdString();
    EXPECT_TRUE(leftoverAudio().isEmpty());

    ASSERT_NO_FATAL_FAILURE(nextDictationWorks());
    EXPECT_FALSE(editor.text().contains(QStringLiteral("slow")));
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
    QFile config(home.filePath(".pralo/config.json"));
    ASSERT_TRUE(config.open(QIODevice::WriteOnly));
    config.write(R"({"continuous_mode": true, "smart_rewrite": false})");
    config.close();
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
    groq.on("POST", "/openai/v1/chat/completions", [](const RecordedRequest& request) {
        const bool sawSelection = request.body.contains("hey there pal");
        return FakeReply::json(200, QByteArray(R"({"choices":[{"message":{"content":")") +
                                        (sawSelection ? "Good afternoon." : "no selection") +
                                        R"("}}]})");
    });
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
