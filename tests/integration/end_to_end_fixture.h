#pragma once

// The real `tandril` program against the real desktop services of
// scripts/services (X server, sound server with a virtual microphone, Secret
// Service, accessibility bus), loopback fakes of the speech service and the
// backend, and a separate editor window to type into. Keys are pressed through
// XTest and speech is played into the virtual microphone, as a person would.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "core/keychain.h"
#include "integration/desktop_kit.h"
#include "integration/tandril_process.h"
#include "integration/tray_host.h"
#include "platform/secret/secret_service_store.h"
#include "speech/audio_recorder.h"
#include "speech/voice_profile.h"
#include "speech/wav_file.h"
#include "support/editor_process.h"
#include "support/environment_guard.h"
#include "support/fake_backend.h"
#include "support/fake_http_server.h"

namespace pralo::test {

// Runs a helper program to its end; its exit code (-1 when it could not run).
inline int run(const QString& program, const QStringList& arguments, int timeoutMs = 20000) {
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

// The little-endian integer at `offset` of a byte array.
inline quint32 le32(const QByteArray& data, int offset) {
    quint32 v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | quint8(data[offset + i]);
    return v;
}
inline quint16 le16(const QByteArray& data, int offset) {
    return quint16(quint8(data[offset]) | (quint8(data[offset + 1]) << 8));
}

// The multipart part named "file" of an upload.
inline QByteArray uploadedFile(const RecordedRequest& request) {
    const int start = request.body.indexOf("RIFF");
    if (start < 0) return {};
    return request.body.mid(start);
}

// The speech service answers two dictations at a time: the first with
// `first`, 1.5 s after its upload (so that the second is pressed and its
// text ready while the first is on its way), the second with `second` at
// once; and so on, pair after pair.
inline void answerInPairs(FakeHttpServer& service, const QByteArray& first,
                          const QByteArray& second) {
    auto asked = std::make_shared<std::atomic<int>>(0);
    service.on("POST", "/openai/v1/audio/transcriptions",
               [asked, first, second](const RecordedRequest&) {
                   const bool isFirst = (*asked)++ % 2 == 0;
                   FakeReply reply = FakeReply::json(200, isFirst ? first : second);
                   if (isFirst) reply.delay = std::chrono::milliseconds(1500);
                   return reply;
               });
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
        // A desktop with a system tray, as most have: the tray menu is where
        // everything is reached, so nothing else opens by itself.
        ASSERT_TRUE(tray.isUp()) << "the session bus gave no tray host name";
        QDir().mkpath(home.filePath(".pralo"));
        QFile marker(home.filePath(".pralo/.onboarded"));
        ASSERT_TRUE(marker.open(QIODevice::WriteOnly));
        marker.close();

        // The sign-in the application looks for, in the real Secret Service.
        setSecretStore(&secrets);
        keychainSave(QStringLiteral("google_refresh_token"), QStringLiteral("e2e-refresh"));
        ASSERT_TRUE(keychainLoadBlocking(QStringLiteral("google_refresh_token")).has_value());

        groq.on("POST", "/openai/v1/audio/transcriptions",
                [this](const RecordedRequest&) { return FakeReply::json(200, transcriptAnswer); });

        environment = privateHomeEnvironment(home.path());
        environment.insert("PRALO_GROQ_URL", groq.baseUrl());
        environment.insert("PRALO_BACKEND_URL", backend.baseUrl());
        environment.insert("GROQ_API_KEY", "groq-e2e-key");
        environment.remove("PRALO_GEMINI_URL");
    }

    void TearDown() override {
        spin(300);  // a paste chord still in flight ends first
        run("xdotool", {"keyup", "Control_L", "space"});
        if (dictationKey != "Control_L") run("xdotool", {"keyup", dictationKey});
        stopApp();
        keychainDelete(QStringLiteral("google_refresh_token"));
        setSecretStore(nullptr);
    }

    // The settings the program finds at its start.
    void writeSettings(const QByteArray& json) {
        QFile config(home.filePath(".pralo/config.json"));
        ASSERT_TRUE(config.open(QIODevice::WriteOnly));
        config.write(json);
    }

    // Starts `tandril` and waits for its "Ready." line.
    // Started as from a terminal, or with `arguments` (--at-login: as a login
    // starts it).
    bool startApp(const QStringList& arguments = {}) {
        app.setProcessEnvironment(environment);
        app.setProcessChannelMode(QProcess::SeparateChannels);
        QObject::connect(&app, &QProcess::readyReadStandardError,
                         [this] { appLog += QString::fromUtf8(app.readAllStandardError()); });
        app.start(QStringLiteral(PRALO_TANDRIL), arguments);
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
    virtual int visibleAppWindows() { return visibleWindows(app.processId()).size(); }

    // Class, size and position of each visible window of the application.
    virtual QString describeAppWindows() {
        QString out;
        for (const QString& id : visibleWindows(app.processId())) {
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
    virtual void focusEditor() {
        const QStringList ids = visibleWindows(editor.pid());
        ASSERT_FALSE(ids.isEmpty());
        ASSERT_EQ(run("xdotool", {"windowfocus", "--sync", ids.first()}), 0);
        spin(200);
    }

    // Starts the editor, then the application, and waits until its ready
    // window has gone and the editor has the focus again.
    void startEditorAndApp() {
        ASSERT_TRUE(editor.start(QStringLiteral(PRALO_TEST_EDITOR), editorArguments, environment));
        ASSERT_TRUE(editor.copy(QStringLiteral("user clipboard")));
        ASSERT_TRUE(startApp()) << appLog.toStdString();
        // The ready window shows right after the "Ready." line, then closes by
        // itself; the tray icon is no window of ours on this desktop.
        QElapsedTimer clock;
        clock.start();
        while (visibleAppWindows() == 0 && clock.elapsed() < 5000) spin(50);
        ASSERT_GT(visibleAppWindows(), 0) << "the ready window shows";
        ASSERT_TRUE(waitForNoAppWindow(15000))
            << "the ready window closes by itself\n"
            << describeAppWindows().toStdString() << appLog.toStdString();
        focusEditor();
    }

    // Speech in a WAV file made by espeak-ng.
    QString speech(const QString& words) {
        const QString path = home.filePath(QStringLiteral("speech-%1.wav").arg(speechCount++));
        EXPECT_EQ(run("espeak-ng", {"-w", path, words}), 0);
        return path;
    }

    // The user's voice profile, built from a passage in the same synthetic
    // voice that later speaks into the microphone.
    bool makeVoiceProfile() {
        const QString passage = speech(QStringLiteral(
            "This is my voice. I read a few sentences aloud, so that the program learns how I "
            "sound when I dictate my letters and notes."));
        QString error;
        const auto audio = WavFile::read(passage, &error);
        if (!audio || audio->channels != 1) return false;
        const std::vector<float> resampled =
            AudioRecorder::resample(audio->samples, audio->sampleRate, 16000);
        const QString converted = home.filePath("passage-16k.wav");
        if (!WavFile::writeFloat(converted, resampled.data(), resampled.size(), 16000))
            return false;
        // The profile goes where the application will look for it.
        EnvironmentGuard environment;
        environment.setPath("HOME", home.path());
        return VoiceProfileData::createProfile(converted).has_value();
    }

    // Presses and releases the dictation key (left Control unless a test
    // chose another), as a person does.
    virtual void pressTrigger() { ASSERT_EQ(run("xdotool", {"keydown", dictationKey}), 0); }
    virtual void releaseTrigger() { ASSERT_EQ(run("xdotool", {"keyup", dictationKey}), 0); }

    // Holds the dictation key while the speech plays into the microphone;
    // `whileHeld` (xdotool arguments) runs meanwhile, again and again.
    void dictate(const QString& words, const QStringList& whileHeld = {}) {
        ASSERT_NO_FATAL_FAILURE(dictateSpeech(speech(words), whileHeld));
    }
    // The same with speech made before (`wav`, speech()).
    void dictateSpeech(const QString& wav, const QStringList& whileHeld = {}) {
        ASSERT_NO_FATAL_FAILURE(pressTrigger());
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
        ASSERT_NO_FATAL_FAILURE(releaseTrigger());
    }

    // Two sentences dictated into `field`, "Hello, this is a test." and then
    // "Second try", the speech service answering in pairs (answerInPairs):
    // back to back (the second pressed 0.2 s after the first's release,
    // while the first is still on its way), or one after the other (the
    // second once the first stands in the field and the clipboard is back).
    void twoSentences(EditorProcess& field, bool backToBack) {
        twoSentences(backToBack ? std::function<void()>() : [&] {
            ASSERT_TRUE(field.waitForText(QStringLiteral("Hello, this is a test."), 15000))
                << field.text().toStdString() << "\n"
                << appLog.toStdString();
            spin(1500);  // the clipboard's restore
        });
    }
    // The same, `between` the two dictations; back to back where there is
    // none (for a target that is no EditorProcess, such as a terminal).
    void twoSentences(const std::function<void()>& between = {}) {
        answerInPairs(groq, R"({"text":"hello comma this is a test period"})",
                      R"({"text":"second try"})");
        const QString first = speech(QStringLiteral("Hello, this is a test."));
        const QString second = speech(QStringLiteral("Second try."));
        ASSERT_NO_FATAL_FAILURE(dictateSpeech(first));
        if (between) {
            ASSERT_NO_FATAL_FAILURE(between());
        } else {
            spin(200);
        }
        ASSERT_NO_FATAL_FAILURE(dictateSpeech(second));
    }

    // The two sentences back to back into a target whose text so far is
    // `arrived` (a terminal's bytes): both land once, in order, as
    // `expected`, each paste judged taken, none said to go unread.
    void twoSentencesBackToBackInto(const std::function<QByteArray()>& arrived,
                                    const QByteArray& expected) {
        const QByteArray before = arrived();
        const auto taken = [this] {
            return appLog.count(QStringLiteral("[Pralo] CGEvent paste OK\n"));
        };
        const qsizetype takenBefore = taken();
        ASSERT_NO_FATAL_FAILURE(twoSentences());
        EXPECT_TRUE(spinUntil(
            [&] {
                return taken() == takenBefore + 2 &&
                       arrived().size() >= before.size() + expected.size();
            },
            20000))
            << "received: " << arrived().toPercentEncoding(" ,.").toStdString() << "\n"
            << appLog.toStdString();
        spin(1500);  // the restore, and any further paste that would follow
        EXPECT_EQ(arrived().toPercentEncoding(" ,."), (before + expected).toPercentEncoding(" ,."))
            << "each once, in order, and nothing else\n"
            << appLog.toStdString();
        EXPECT_EQ(taken(), takenBefore + 2) << appLog.toStdString();
        EXPECT_FALSE(appLog.contains("No application took")) << appLog.toStdString();
    }

    // The language model answers an AI command with `answer` when the request
    // carries `selection` (the text the command works on), else with "no
    // selection".
    void answerCommands(const QByteArray& selection, const QByteArray& answer) {
        groq.on(
            "POST", "/openai/v1/chat/completions", [selection, answer](const RecordedRequest& r) {
                const QByteArray content = r.body.contains(selection) ? answer : "no selection";
                return FakeReply::json(200, QByteArray(R"({"choices":[{"message":{"content":")") +
                                                content + R"("}}]})");
            });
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

    // Audio files of its runs the application still holds: on the disk in
    // the data folder, and in the runtime folder where the disk did not take
    // them.
    QStringList leftoverAudio() {
        QStringList files;
        for (const QString& folder : {home.filePath(".pralo/audio"), home.filePath("runtime")}) {
            QDirIterator it(folder, {"*.wav"}, QDir::Files, QDirIterator::Subdirectories);
            while (it.hasNext()) files << it.next();
        }
        return files;
    }

    QJsonObject stats() {
        QFile file(home.filePath(".pralo/stats.json"));
        if (!file.open(QIODevice::ReadOnly)) return {};
        return QJsonDocument::fromJson(file.readAll()).object();
    }

    QTemporaryDir home;
    TrayHost tray;
    SecretServiceStore secrets;
    FakeHttpServer groq;
    FakeBackend backend;
    QByteArray transcriptAnswer = R"({"text":"hello comma this is a test period"})";
    QProcessEnvironment environment;
    QProcess app;
    QString appLog;
    EditorProcess editor;
    QStringList editorArguments;  // the editor's options (test_editor_main.cpp)
    int speechCount = 0;
    bool pillSeen = false;
    QString dictationKey = QStringLiteral("Control_L");  // an X key name for xdotool
};

}  // namespace pralo::test
