// The real program killed (kill -9, as a crash ends it) while a dictation's
// words are not in History yet, then the computer restarted (the session's
// services end, the runtime folders are emptied, fresh services start; see
// computer_restart.h), then the program started again with the same home:
// the recording is kept as not transcribed, all of it that reached the disk,
// and Try Again in History brings its words there exactly once. Killed
// during a held recording, after the upload while the speech service hangs,
// and with two dictations on their way.
#include <gtest/gtest.h>

#include <csignal>
#include <memory>

#include <QDirIterator>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryFile>

#include "integration/computer_restart.h"
#include "integration/tandril_process.h"
#include "speech/wav_file.h"
#include "support/fake_http_server.h"
#include "support/spin.h"

namespace pralo::test {
namespace {

constexpr const char* kSpeechPath = "/openai/v1/audio/transcriptions";
const QString kKeyringTool = QStringLiteral("secret-tool");
const QStringList kSignIn = {
    QStringLiteral("xdg:schema"), QStringLiteral("com.pralo.voicetotext.Secret"),
    QStringLiteral("service"),    QStringLiteral("com.pralo.voicetotext"),
    QStringLiteral("account"),    QStringLiteral("google_refresh_token")};

// Runs a program to its end (see runTool); its exit code.
int run(const QString& program, const QStringList& arguments, const QByteArray& input = {},
        QString* output = nullptr, const QProcessEnvironment& environment = {}) {
    return runTool(program, arguments, output, 30000, environment, input);
}

// How long the audio an upload carries lasts, as the one WAV reader reads it.
double uploadedSeconds(const RecordedRequest& request) {
    const qsizetype start = request.body.indexOf("RIFF");
    if (start < 0) return 0;
    QTemporaryFile file;
    if (!file.open()) return 0;
    file.write(request.body.mid(start));
    file.flush();
    WavFile::Reader reader;
    if (!reader.open(file.fileName())) return 0;
    return double(reader.frames()) / reader.sampleRate();
}

class AcrossARestart : public ::testing::Test {
protected:
    void SetUp() override {
        if (servicesSet().isEmpty() || qEnvironmentVariableIsEmpty("DISPLAY")) {
            if (qgetenv("PRALO_INTEGRATION") != "1") GTEST_SKIP() << "needs scripts/services";
            FAIL() << "PRALO_INTEGRATION=1 but no set of services to restart";
        }
        for (const char* tool : {"xdotool", "paplay", "espeak-ng", "secret-tool"}) {
            ASSERT_FALSE(QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
                << tool << " is missing";
        }
        QFile config(app.dataFolder() + "/config.json");
        ASSERT_TRUE(config.open(QIODevice::WriteOnly));
        config.write(R"({"smart_rewrite": false})");
        config.close();
        // The sign-in the program looks for, in the keyring the restart keeps.
        ASSERT_EQ(run(kKeyringTool, QStringList{"store", "--label=Tandril"} + kSignIn,
                      "restart-test-refresh"),
                  0);
        app.environment().insert("PRALO_GROQ_URL", groq.baseUrl());
        app.environment().insert("GROQ_API_KEY", "groq-restart-key");
        app.environment().remove("PRALO_GEMINI_URL");
    }

    void TearDown() override {
        run("xdotool", {"keyup", "Control_L"});
        app.stop();
        if (!servicesSet().isEmpty()) run(kKeyringTool, QStringList{"clear"} + kSignIn);
    }

    // Starts the program, and waits until it takes the trigger key.
    void start() {
        app.clearLog();
        ASSERT_TRUE(app.start()) << app.log().toStdString();
        ASSERT_TRUE(app.waitForLog(" to dictate\n", 10000)) << app.log().toStdString();
    }
    void kill() {
        ASSERT_EQ(::kill(pid_t(app.pid()), SIGKILL), 0);
        ASSERT_TRUE(spinUntil([&] { return !app.isRunning(); }, 5000));
    }

    QString speech(const QString& words) {
        const QString path = app.home() + QStringLiteral("/speech-%1.wav").arg(speechCount_++);
        EXPECT_EQ(run("espeak-ng", {"-w", path, words}), 0);
        return path;
    }
    // Holds the trigger while the words play into the microphone.
    void dictate(const QString& words) {
        const QString wav = speech(words);
        const qsizetype recordings = app.log().count("[Pralo] Recording at ");
        ASSERT_EQ(run("xdotool", {"keydown", "Control_L"}), 0);
        ASSERT_TRUE(
            spinUntil([&] { return app.log().count("[Pralo] Recording at ") > recordings; }, 5000))
            << app.log().toStdString();
        ASSERT_EQ(run("paplay", {"-d", "mic", wav}), 0);
        spin(300);
        ASSERT_EQ(run("xdotool", {"keyup", "Control_L"}), 0);
    }

    // The service answers with how much audio it got.
    void echoTheAudio() {
        groq.on("POST", kSpeechPath, [](const RecordedRequest& request) {
            const QByteArray said =
                "kept " + QByteArray::number(uploadedSeconds(request), 'f', 1) + " seconds";
            return FakeReply::json(200, R"({"text":")" + said + R"("})");
        });
    }
    // The service takes the upload and never answers.
    void hangs() {
        groq.on("POST", kSpeechPath, [](const RecordedRequest&) {
            FakeReply reply = FakeReply::json(200, R"({"text":"never sent"})");
            reply.delay = std::chrono::minutes(10);  // cut short when the server stops
            return reply;
        });
    }
    size_t uploads() const {
        size_t count = 0;
        for (const RecordedRequest& r : groq.requests()) count += r.path == kSpeechPath;
        return count;
    }

    // The files of the dictations on the disk, wherever the program keeps them.
    QStringList audioOnTheDisk() const {
        QStringList files;
        QDirIterator it(app.dataFolder() + "/audio", {"*.wav"}, QDir::Files,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) files << it.next();
        return files;
    }

    // The restart, then the program started again with the same home; it
    // has gone through what the killed run left once it says so.
    void restartAndStartAgain(int recordings) {
        ASSERT_NO_FATAL_FAILURE(restartTheComputer(app.environment(), {app.home() + "/runtime"}));
        EXPECT_TRUE(QDir(app.home() + "/runtime").isEmpty()) << "the runtime folder is empty";
        echoTheAudio();
        ASSERT_NO_FATAL_FAILURE(start());
        ASSERT_TRUE(app.waitForLog(QStringLiteral("[Pralo] Went through 1 audio folder(s) that "
                                                  "ended runs left: %1 recording(s) kept for "
                                                  "another try")
                                       .arg(recordings),
                                   15000))
            << app.log().toStdString();
    }

    QJsonObject stats() const {
        QFile file(app.dataFolder() + "/stats.json");
        if (!file.open(QIODevice::ReadOnly)) return {};
        return QJsonDocument::fromJson(file.readAll()).object();
    }
    QStringList historyTexts() const {
        QStringList texts;
        for (const QJsonValue& record : stats().value("history").toArray())
            texts << record.toObject().value("full_text").toString();
        return texts;
    }
    // The descriptions of the recordings kept for another try.
    QList<QJsonObject> kept() const {
        QList<QJsonObject> found;
        const QDir folder(app.dataFolder() + "/untranscribed");
        for (const QString& name : folder.entryList({"*.json"}, QDir::Files)) {
            QFile file(folder.filePath(name));
            if (file.open(QIODevice::ReadOnly))
                found << QJsonDocument::fromJson(file.readAll()).object();
        }
        return found;
    }

    // Runs the accessibility reader on the program (see gnome_a11y_main.cpp).
    int accessible(const QStringList& command, QString* output = nullptr) {
        return run(QStringLiteral(PRALO_GNOME_A11Y),
                   QStringList{"--pid", QString::number(app.pid()), "--wait", "15000"} + command,
                   {}, output);
    }
    // Opens History in the home window (a second launch hands over to the
    // running copy, which opens it) and presses Try Again on a row not
    // transcribed; the service is back by then.
    void tryAgainInHistory(int rows) {
        ASSERT_EQ(run(QStringLiteral(PRALO_TANDRIL), {}, {}, nullptr, app.environment()), 0)
            << "the second launch hands over";
        ASSERT_EQ(accessible({"act", "History", "Press", "page tab"}), 0)
            << "the home window's History tab";
        // The rows as the list shows them now, the one tried before gone:
        // each a "Not transcribed" group with its Try Again.
        QString tree;
        ASSERT_TRUE(spinUntil(
            [&] {
                tree.clear();
                accessible({"dump"}, &tree);
                return tree.count("filler\tNot transcribed \u2014 ") == rows &&
                       tree.count("push button\tTry Again") == rows;
            },
            10000))
            << tree.toStdString();
        ASSERT_EQ(accessible({"act", "Try Again", "Press"}), 0) << tree.toStdString();
    }

    // Try Again on each kept recording brings its words into History, each
    // once, and a start after that adds nothing.
    void eachTriedAgainOnce(int recordings) {
        for (int done = 1; done <= recordings; ++done) {
            ASSERT_NO_FATAL_FAILURE(tryAgainInHistory(recordings - done + 1));
            ASSERT_TRUE(spinUntil([&] { return historyTexts().size() == done; }, 20000))
                << historyTexts().join('|').toStdString() << app.log().toStdString();
            ASSERT_TRUE(spinUntil([&] { return int(kept().size()) == recordings - done; }, 5000));
        }
        const QStringList texts = historyTexts();
        for (const QString& text : texts)
            EXPECT_TRUE(text.startsWith("Kept ")) << text.toStdString();
        app.stop();
        ASSERT_NO_FATAL_FAILURE(start());
        EXPECT_EQ(historyTexts(), texts) << "exactly once";
        EXPECT_FALSE(app.log().contains("[Pralo] Went through ")) << "nothing left to go through";
        EXPECT_TRUE(kept().isEmpty());
    }

    TandrilProcess app;
    FakeHttpServer groq;
    int speechCount_ = 0;
};

// Killed about three seconds into a held recording (counted from its first
// audio: how soon the microphone answers is not the kill's doing), then the
// restart: all but at most a second of it is kept, and all that was on the
// disk.
TEST_F(AcrossARestart, AKillDuringARecordingKeepsAllButASecondOfIt) {
    echoTheAudio();
    ASSERT_NO_FATAL_FAILURE(start());
    QProcess player;
    player.start("paplay", {"-d", "mic",
                            speech("one two three four five six seven eight nine ten eleven "
                                   "twelve")});
    QElapsedTimer clock;
    clock.start();
    ASSERT_EQ(run("xdotool", {"keydown", "Control_L"}), 0);
    ASSERT_TRUE(app.waitForLog("[Pralo] Recording at ", 5000)) << app.log().toStdString();
    // The recording's first audio, as its file on the disk shows it: the
    // samples already there came before the moment they are seen.
    QString live;
    qint64 size = 0;
    ASSERT_TRUE(spinUntil(
        [&] {
            const QStringList files = audioOnTheDisk().filter(".live.wav");
            live = files.value(0);
            size = live.isEmpty() ? 0 : QFileInfo(live).size();
            return size > 44;
        },
        10000))
        << app.log().toStdString();
    const double seen = double(clock.elapsed()) / 1000.0;
    WavFile::Reader first;
    ASSERT_TRUE(first.open(live, nullptr, WavFile::Reader::End::AtTheFilesEnd));
    const double firstAudio = seen - double(first.frames()) / first.sampleRate();
    // About three seconds of audio in, at any moment between two of the
    // recording's writes, the way a crash would end it.
    const double killAt = firstAudio + 3.0 + QRandomGenerator::global()->bounded(0.25);
    while (double(clock.elapsed()) / 1000.0 < killAt) spin(10);
    const double recorded = double(clock.elapsed()) / 1000.0 - firstAudio;
    ASSERT_NO_FATAL_FAILURE(kill());
    run("xdotool", {"keyup", "Control_L"});
    player.kill();
    player.waitForFinished();
    // What is on the disk: the live file, with how much of the recording.
    ASSERT_EQ(audioOnTheDisk().filter(".live.wav"), QStringList{live});
    WavFile::Reader reader;
    ASSERT_TRUE(reader.open(live, nullptr, WavFile::Reader::End::AtTheFilesEnd));
    const double onTheDisk = double(reader.frames()) / reader.sampleRate();

    ASSERT_NO_FATAL_FAILURE(restartAndStartAgain(1));
    const QList<QJsonObject> recordings = kept();
    ASSERT_EQ(recordings.size(), 1);
    EXPECT_EQ(recordings.first().value("reason").toString(), "endedBeforeTranscribed");
    const double keptSeconds = recordings.first().value("duration").toDouble();
    // What bench/killed_recording.sh reads.
    std::printf(
        "audio lost by the kill and the restart: %.2f s (%.2f s kept of %.2f s recorded "
        "from its first audio; %.2f s were on the disk at the kill)\n",
        std::max(0.0, recorded - keptSeconds), keptSeconds, recorded, onTheDisk);
    EXPECT_NEAR(keptSeconds, onTheDisk, 0.01) << "everything on the disk is kept";
    EXPECT_GE(keptSeconds, recorded - 1.0) << "all but at most a second";
    EXPECT_TRUE(historyTexts().isEmpty());
    ASSERT_NO_FATAL_FAILURE(eachTriedAgainOnce(1));
}

// Killed once the upload reached the speech service, which never answers:
// the recording is kept whole.
TEST_F(AcrossARestart, AKillAfterTheUploadWhileTheServiceHangsKeepsTheRecording) {
    hangs();
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NO_FATAL_FAILURE(dictate("said before the crash"));
    ASSERT_TRUE(spinUntil([&] { return uploads() == 1; }, 15000)) << app.log().toStdString();
    ASSERT_NO_FATAL_FAILURE(kill());
    // The samples the stop had, at the rate they came.
    const double rate =
        app.log().section("[Pralo] Recording at ", 1).section("Hz", 0, 0).toDouble();
    const double samples =
        app.log().section("[Pralo] Stop: ", 1).section(" samples", 0, 0).toDouble();
    ASSERT_GT(rate, 0) << app.log().toStdString();
    const double recorded = samples / rate;
    ASSERT_GT(recorded, 1.0) << app.log().toStdString();

    ASSERT_NO_FATAL_FAILURE(restartAndStartAgain(1));
    const QList<QJsonObject> recordings = kept();
    ASSERT_EQ(recordings.size(), 1);
    EXPECT_EQ(recordings.first().value("reason").toString(), "endedBeforeTranscribed");
    EXPECT_NEAR(recordings.first().value("duration").toDouble(), recorded, 0.001) << "whole";
    ASSERT_NO_FATAL_FAILURE(eachTriedAgainOnce(1));
}

// Two dictations back to back, both uploaded and neither answered: both are
// kept, each once.
TEST_F(AcrossARestart, TwoDictationsOnTheirWayAreBothKeptEachOnce) {
    hangs();
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NO_FATAL_FAILURE(dictate("the first sentence"));
    spin(100);
    ASSERT_NO_FATAL_FAILURE(dictate("the second one"));
    ASSERT_TRUE(spinUntil([&] { return uploads() == 2; }, 15000)) << app.log().toStdString();
    ASSERT_NO_FATAL_FAILURE(kill());

    ASSERT_NO_FATAL_FAILURE(restartAndStartAgain(2));
    EXPECT_EQ(kept().size(), 2);
    ASSERT_NO_FATAL_FAILURE(eachTriedAgainOnce(2));
}

}  // namespace
}  // namespace pralo::test
