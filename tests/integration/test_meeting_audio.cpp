// A real meeting on the sound server of scripts/services: one voice speaks
// into the virtual microphone, another one plays through the default output
// (the computer's own audio), and every chunk goes through the real
// transcriber to a loopback stand-in of the speech service that answers with
// the upload's number.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>

#include <QCoreApplication>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QStandardPaths>

#include "backend/backend_client.h"
#include "core/keychain.h"
#include "core/log.h"
#include "core/paths.h"
#include "meeting/meeting_folder.h"
#include "meeting/meeting_mode_controller.h"
#include "meeting/speaker_identifier.h"
#include "platform/pulse/pulse_audio_input.h"
#include "platform/pulse/pulse_system_audio_source.h"
#include "speech/audio_recorder.h"
#include "speech/wav_file.h"
#include "support/fake_backend.h"
#include "support/fake_http_server.h"
#include "support/memory_secret_store.h"
#include "support/programs.h"
#include "support/run_task.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"

// Readable text in failure messages.
static void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

namespace pralo::test {
namespace {

// Two voices far apart: a low man's voice and a high woman's voice.
const QStringList kLowVoice = {"-v", "en+m3", "-p", "20"};
const QStringList kHighVoice = {"-v", "en+f4", "-p", "99"};

struct Upload {
    double seconds = 0;
    float rms = 0;
    float tailRms = 0;  // the last 0.3 s
    bool valid = false;
};

class MeetingAudioTest : public TempHomeTest {
protected:
    void SetUp() override {
        const bool required = qgetenv("PRALO_INTEGRATION") == "1";
        if (run({"pactl", "info"}) != 0) {
            if (required) FAIL() << "PulseAudio is not running (scripts/services start DIR)";
            GTEST_SKIP() << "PulseAudio test services are not running";
        }
        for (const char* tool : {"espeak-ng", "paplay"}) {
            ASSERT_FALSE(QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
                << tool << " is missing";
        }
        ASSERT_EQ(run({"pactl", "set-default-source", "mic.monitor"}), 0);
        ASSERT_EQ(run({"pactl", "set-default-sink", "speakers"}), 0);

        // The speech service: "Upload number <n>" for the n-th upload.
        speech.on("POST", "/openai/v1/audio/transcriptions", [this](const RecordedRequest&) {
            const int n = ++uploads;
            return FakeReply::json(
                200, QByteArray(R"({"text": "Upload number )") + QByteArray::number(n) + "\"}");
        });
        qputenv("PRALO_GROQ_URL", speech.baseUrl().toUtf8());
        qputenv("GROQ_API_KEY", "meeting-test-key");
        setSecretStore(&secrets);

        AudioInput::setShared(&input);
        SystemAudioSource::setFactory([connection = input.connection()] {
            return std::make_shared<PulseSystemAudioSource>(connection);
        });
        recorder = std::make_unique<AudioRecorder>(&input);
        recorder->setupEngine();
        controller = std::make_unique<MeetingModeController>();
        controller->setCaptureSystemAudio(true);
    }
    void TearDown() override {
        controller.reset();
        recorder.reset();
        SystemAudioSource::setFactory(nullptr);
        AudioInput::setShared(nullptr);
        setSecretStore(nullptr);
        qunsetenv("PRALO_GROQ_URL");
        qunsetenv("GROQ_API_KEY");
    }

    static int run(const QStringList& command) { return runProgram(command); }
    // Waits until the system-audio capture runs.
    static bool captureStarted() {
        return waitUntil(
            [] {
                return QString::fromUtf8(readAll(Paths::logFile()))
                    .contains("[Pralo] System audio capture started");
            },
            std::chrono::seconds(5));
    }

    // Speech in a voice, as a WAV file.
    QString say(const QStringList& voice, const QString& text) {
        const QString file = home.file(QStringLiteral("say%1.wav").arg(++files));
        EXPECT_EQ(run(QStringList{"espeak-ng"} + voice + QStringList{"-w", file, text}), 0);
        return file;
    }
    // Plays into a sink while the event loop keeps going, until the end.
    void play(const QString& sink, const QString& file) {
        ASSERT_EQ(run({"paplay", "-d", sink, file}), 0);
    }
    // Waits for the chunk cut after the one with `index`.
    void waitForCut(int index) {
        ASSERT_TRUE(
            waitUntil([&] { return controller->segmentIndex() > index; }, std::chrono::seconds(8)))
            << "no cut after chunk " << index;
    }
    void stopMeeting() { runTask(controller->stop(), std::chrono::seconds(60)); }

    // What each upload held, in the order they arrived.
    std::vector<Upload> uploaded() const {
        std::vector<Upload> out;
        int n = 0;
        for (const RecordedRequest& request : speech.requests()) {
            Upload upload;
            const qsizetype riff = request.body.indexOf("RIFF");
            const QString file = home.file(QStringLiteral("upload%1.wav").arg(++n));
            writeAll(file, riff >= 0 ? request.body.mid(riff) : QByteArray());
            const auto audio = WavFile::read(file);
            if (audio) {
                upload.valid = audio->sampleRate == 16000 && audio->channels == 1;
                upload.seconds = double(audio->frames()) / 16000;
                auto rms = [&](size_t from) {
                    double sum = 0;
                    for (size_t i = from; i < audio->samples.size(); ++i) {
                        sum += double(audio->samples[i]) * audio->samples[i];
                    }
                    const size_t count = audio->samples.size() - from;
                    return count ? float(std::sqrt(sum / double(count))) : 0.0f;
                };
                upload.rms = rms(0);
                const size_t tail = 16000 * 3 / 10;
                upload.tailRms =
                    rms(audio->samples.size() > tail ? audio->samples.size() - tail : 0);
            }
            out.push_back(upload);
        }
        return out;
    }
    // The meeting's pieces (in the runtime folder) and the copies made for
    // sending them (in the run's audio folder) still there.
    QStringList tempAudio() const {
        return QDir(Paths::runtimeAudioDir()).entryList(QDir::Files) +
               QDir(Paths::tempAudioDir()).entryList(QDir::Files);
    }

    FakeHttpServer speech;
    std::atomic<int> uploads{0};
    MemorySecretStore secrets;
    PulseAudioInput input;
    std::unique_ptr<AudioRecorder> recorder;
    std::unique_ptr<MeetingModeController> controller;
    int files = 0;
};

TEST_F(MeetingAudioTest, TwoVoicesOnTwoSourcesAreCutAtPausesAndToldApart) {
    const QStringList low = {
        say(kLowVoice, "We should ship the release on Friday afternoon"),
        say(kLowVoice, "The budget for the next quarter looks good"),
        say(kLowVoice, "Let us meet again next week to review it"),
    };
    const QStringList high = {say(kHighVoice, "Seven eight nine"),
                              say(kHighVoice, "Sounds good to me")};

    ASSERT_TRUE(controller->start(*recorder));
    ASSERT_TRUE(captureStarted());
    // Low, high, low, high, low: each answer comes after a pause, which cuts
    // the chunk (the high voice is not on the microphone: its chunks end when
    // the microphone has been quiet long enough).
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        if (i % 2 == 0) {
            play("mic", low[i / 2]);
        } else {
            play("speakers", high[i / 2]);
        }
        if (i < 4) waitForCut(i);
    }
    stopMeeting();  // right after the last words: they are the final chunk

    const std::vector<Upload> got = uploaded();
    ASSERT_EQ(got.size(), 5u);
    for (size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(got[i].valid) << "a 16 kHz mono WAV file";
        EXPECT_GT(got[i].seconds, 1.0);
        EXPECT_GT(got[i].rms, 0.02f) << "holds speech";
        if (i < 4) {
            EXPECT_LT(got[i].tailRms, 0.01f) << "cut in a pause, not in a word";
        }
    }
    const QStringList cuts = QString::fromUtf8(readAll(Paths::logFile()))
                                 .split('\n')
                                 .filter(QStringLiteral("Meeting chunk triggered"));
    EXPECT_EQ(cuts.size(), 4);
    for (const QString& cut : cuts) EXPECT_TRUE(cut.contains("(silence, ")) << cut.toStdString();

    // Answers came in order, each with its own chunk.
    QList<int> indexes, speakers;
    QStringList texts;
    for (const TranscriptSegment& s : controller->segments()) {
        indexes << s.index;
        speakers << s.speaker.id;
        texts << s.text;
    }
    EXPECT_EQ(indexes, (QList<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(texts, (QStringList{"Upload number 1", "Upload number 2", "Upload number 3",
                                  "Upload number 4", "Upload number 5"}));
    EXPECT_EQ(speakers, (QList<int>{0, 1, 0, 1, 0})) << "the two voices, two speakers";
    EXPECT_TRUE(tempAudio().isEmpty()) << tempAudio().join(", ").toStdString();
    EXPECT_FALSE(recorder->isRecording());
}

TEST_F(MeetingAudioTest, TranscriptionModeGivesEveryChunkTheOneSpeaker) {
    const QString lowWords = say(kLowVoice, "We should ship the release on Friday afternoon");
    const QString highWords = say(kHighVoice, "Sounds good to me");
    controller->setMeetingMode(MeetingMode::transcription);
    ASSERT_TRUE(controller->start(*recorder));
    ASSERT_TRUE(captureStarted());
    play("mic", lowWords);
    play("speakers", highWords);
    play("mic", lowWords);
    stopMeeting();

    const std::vector<Upload> got = uploaded();
    ASSERT_GE(got.size(), 4u) << "short chunks";
    for (size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(got[i].valid);
        EXPECT_LE(got[i].seconds, 2.2) << "at most 2 s and one tick";
    }
    ASSERT_EQ(controller->segments().size(), qsizetype(got.size()));
    for (const TranscriptSegment& s : controller->segments()) {
        EXPECT_EQ(s.speaker.id, 0);
        EXPECT_EQ(s.speaker.label, "Speaker 1");
    }
    EXPECT_TRUE(controller->speakerIdentifier().speakerProfiles().empty());
    EXPECT_TRUE(tempAudio().isEmpty());
}

}  // namespace
}  // namespace pralo::test

namespace pralo::test {
namespace {

// The whole road after the stop, on real time: the meeting file, AI notes from
// a loopback Gemini, the re-saved file and, sixty seconds later, the notes
// e-mail at a loopback backend.
TEST_F(MeetingAudioTest, StoppedMeetingIsSavedGetsNotesAndIsMailedAfterTheCountdown) {
    FakeHttpServer gemini;
    FakeBackend backend;
    const QString answer = QStringLiteral(
        "TITLE: Release plan\n\nSUMMARY:\nThe release ships on Friday.\n\n"
        "ACTION ITEMS:\n- Prepare the release notes");
    const QJsonObject part{{"text", answer}};
    const QJsonObject candidate{{"content", QJsonObject{{"parts", QJsonArray{part}}}}};
    gemini.on("POST", "/v1beta/models/gemini-2.0-flash:generateContent",
              FakeReply::json(
                  200, QJsonDocument(QJsonObject{{"candidates", QJsonArray{candidate}}}).toJson()));
    ScopedEnv geminiUrl("PRALO_GEMINI_URL", gemini.baseUrl().toUtf8());
    ScopedEnv geminiKey("GEMINI_API_KEY", QByteArray("meeting-test-gemini-key"));
    ScopedEnv backendUrl("PRALO_BACKEND_URL", backend.baseUrl().toUtf8());
    keychainSave(QStringLiteral("google_user_email"), QStringLiteral("me@example.com"));
    keychainSettle(std::chrono::seconds(20));  // in the keyring before the program looks
    ASSERT_TRUE(runTask(BackendClient::shared().registerDevice()));
    MeetingFolder folder(Paths::meetingsDir());
    controller->setArchive(&folder);
    controller->setCaptureSystemAudio(false);
    controller->setSubject(QStringLiteral("Release"));

    const QString words = say(kLowVoice, "We should ship the release on Friday afternoon");
    ASSERT_TRUE(controller->start(*recorder));
    play("mic", words);
    stopMeeting();
    ASSERT_FALSE(controller->segments().isEmpty());

    // The file of the stop: private, in the private meetings folder.
    ASSERT_TRUE(controller->lastSavedMeetingDate());
    const QDateTime started = *controller->lastSavedMeetingDate();
    const QString path = Paths::meetingsDir() + '/' + meetingFileName(started);
    EXPECT_EQ(modeOf(Paths::meetingsDir()), 0700);
    EXPECT_EQ(modeOf(path), 0600);
    const QString saved = QString::fromUtf8(readAll(path));
    EXPECT_TRUE(saved.startsWith("# Release\n\n**Date:** " + meetingDateText(started) +
                                 "  \n**Duration:** " + controller->formattedElapsedTime() +
                                 "  \n**Attendees:** Speaker 1  \n\n## Transcript\n\n**[0:"))
        << saved.toStdString();
    EXPECT_TRUE(saved.contains(":** Upload number 1\n\n"));
    EXPECT_TRUE(saved.endsWith(
        "\n\n<!-- PRALO_META\nsubject: Release\nduration: " + controller->formattedElapsedTime() +
        "\nsegments: " + QString::number(controller->segments().size()) +
        "\nspeakers: 1\ntemplate: general\nmode: meeting\n"
        "PRALO_META -->\n"))
        << saved.toStdString();

    runTask(controller->generateEnhancedNotes());
    ASSERT_TRUE(controller->enhancedNotes());
    const QString resaved = QString::fromUtf8(readAll(path));
    EXPECT_TRUE(resaved.startsWith("# Release plan\n\n**Date:** " + meetingDateText(started)));
    EXPECT_TRUE(
        resaved.contains("## Summary\n\nThe release ships on Friday.\n\n## Action "
                         "Items\n\n- [ ] Prepare the release notes\n\n## Transcript"))
        << resaved.toStdString();
    EXPECT_EQ(modeOf(path), 0600);
    EXPECT_EQ(controller->autoSendCountdown(), 60);

    // Waited out once, on the real clock.
    EXPECT_TRUE(
        waitUntil([&] { return controller->autoSendCountdown() <= 58; }, std::chrono::seconds(10)));
    EXPECT_TRUE(backend.meetingEmails().isEmpty()) << "not before the countdown ends";
    ASSERT_TRUE(
        waitUntil([&] { return controller->autoSendCompleted(); }, std::chrono::seconds(90)));
    ASSERT_EQ(backend.meetingEmails().size(), 1);
    const QJsonObject email = backend.meetingEmails().first();
    EXPECT_EQ(email["email"].toString(), "me@example.com");
    EXPECT_EQ(email["subject"].toString(), "Meeting Notes: Release");
    EXPECT_EQ(email["meeting_date"].toString(), meetingDateText(started));
    EXPECT_EQ(email["duration"].toString(), controller->formattedElapsedTime());
    EXPECT_EQ(email["notes"].toObject()["title"].toString(), "Release plan");
    EXPECT_FALSE(email.contains("additional_recipients"));
}

}  // namespace
}  // namespace pralo::test
