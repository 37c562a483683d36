// A real meeting on the sound server of scripts/services, continued through
// the meeting tab's review: the notes come from a loopback language model,
// the recipients typed into the review are stored as the defaults, and
// "Email Now" reaches the fake backend.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QStandardPaths>
#include <QTest>

#include "backend/backend_client.h"
#include "core/config.h"
#include "core/keychain.h"
#include "core/paths.h"
#include "meeting/meeting_folder.h"
#include "meeting/meeting_mode_controller.h"
#include "platform/pulse/pulse_audio_input.h"
#include "speech/audio_recorder.h"
#include "support/fake_backend.h"
#include "support/fake_http_server.h"
#include "support/memory_secret_store.h"
#include "support/programs.h"
#include "support/run_task.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"
#include "ui/meeting_tab/meeting_review_view.h"
#include "ui/meeting_tab/meeting_tab_state.h"
#include "ui/meeting_tab/meeting_tab_style.h"

namespace pralo::test {
namespace {

// Builds a reply shaped like a Gemini generateContent response, with the notes text at
// candidates[0].content.parts[0].text; its TITLE line becomes the review title checked below, and
// its action item is later looked for in the saved meeting file.
QByteArray geminiNotes() {
    const QString text = QStringLiteral(
        "TITLE: Release Friday\nSUMMARY:\nThe release ships on Friday.\n"
        "ACTION ITEMS:\n- Ann writes the notes\n");
    const QJsonObject part{{QStringLiteral("text"), text}};
    const QJsonObject candidate{
        {QStringLiteral("content"), QJsonObject{{QStringLiteral("parts"), QJsonArray{part}}}}};
    return QJsonDocument(QJsonObject{{QStringLiteral("candidates"), QJsonArray{candidate}}})
        .toJson();
}

class MeetingReviewFlowTest : public TempHomeTest {
protected:
    void SetUp() override {
        // With PRALO_INTEGRATION=1, a missing sound server fails the test; otherwise the test is
        // skipped.
        const bool required = qgetenv("PRALO_INTEGRATION") == "1";
        if (runProgram({"pactl", "info"}) != 0) {
            if (required) FAIL() << "PulseAudio is not running (scripts/services start DIR)";
            GTEST_SKIP() << "PulseAudio test services are not running";
        }
        ASSERT_FALSE(QStandardPaths::findExecutable(QStringLiteral("espeak-ng")).isEmpty());
        // Makes the monitor of the "mic" sink the default source, so what paplay plays into "mic"
        // is what the recorder captures.
        ASSERT_EQ(runProgram({"pactl", "set-default-source", "mic.monitor"}), 0);

        // The transcription endpoint gives the same text whatever audio is uploaded.
        speech.on("POST", "/openai/v1/audio/transcriptions",
                  FakeReply::json(200, R"({"text": "We ship the release on Friday"})"));
        gemini.on("POST", "/v1beta/models/gemini-2.0-flash:generateContent",
                  FakeReply::json(200, geminiNotes()));
        // Secrets stay in memory for the test; the address saved here is the one expected as the
        // email's "email" field at the end.
        setSecretStore(&secrets);
        keychainSave(QStringLiteral("google_user_email"), QStringLiteral("me@example.com"));
        keychainSettle(std::chrono::seconds(20));  // in the keyring before the program looks
        // The device is registered with the fake backend before anything is sent to it.
        ASSERT_TRUE(runTask(BackendClient::shared().registerDevice()).has_value());
        // Replaces the shared config with a default one, then loads it from the temporary home.
        Config::shared() = Config();
        Config::shared().load();

        // The shared input is set before the recorder is built on it, and TearDown clears it
        // again.
        AudioInput::setShared(&input);
        recorder = std::make_unique<AudioRecorder>(&input);
        recorder->setupEngine();
        folder = std::make_unique<MeetingFolder>(Paths::meetingsDir());
        controller = std::make_unique<MeetingModeController>();
        controller->setArchive(folder.get());
    }
    void TearDown() override {
        // Releases objects in the reverse of SetUp's order: the controller first, then the
        // recorder, and the shared input pointer last.
        controller.reset();
        recorder.reset();
        AudioInput::setShared(nullptr);
        setSecretStore(nullptr);
    }

    FakeHttpServer speech;
    FakeHttpServer gemini;
    FakeBackend backend;
    // Members are initialized in declaration order, so the servers above already exist and have a
    // base URL when these variables are set.
    ScopedEnv groqUrl{"PRALO_GROQ_URL", speech.baseUrl().toUtf8()};
    ScopedEnv groqKey{"GROQ_API_KEY", QByteArray("meeting-test-key")};
    ScopedEnv geminiUrl{"PRALO_GEMINI_URL", gemini.baseUrl().toUtf8()};
    ScopedEnv geminiKey{"GEMINI_API_KEY", QByteArray("gem-test-key")};
    ScopedEnv backendUrl{"PRALO_BACKEND_URL", backend.baseUrl().toUtf8()};
    MemorySecretStore secrets;
    PulseAudioInput input;
    std::unique_ptr<AudioRecorder> recorder;
    std::unique_ptr<MeetingFolder> folder;
    std::unique_ptr<MeetingModeController> controller;
};

TEST_F(MeetingReviewFlowTest, NotesRecipientsAndEmailAfterARealMeeting) {
    const QString words = home.file(QStringLiteral("words.wav"));
    ASSERT_EQ(runProgram({"espeak-ng", "-w", words, "We ship the release on Friday afternoon"}), 0);
    controller->setSubject(QStringLiteral("Release"));
    ASSERT_TRUE(controller->start(*recorder));
    ASSERT_EQ(runProgram({"paplay", "-d", "mic", words}), 0);
    // The stop may have to wait for transcription, so it gets up to 60 s.
    runTask(controller->stop(), std::chrono::seconds(60));
    ASSERT_FALSE(controller->segments().isEmpty());

    // What the application does after a stop in meeting mode.
    runTask(controller->generateEnhancedNotes(), std::chrono::seconds(30));

    MeetingTabState state;
    MeetingReviewView review(*controller, state);
    review.resize(520, 560);
    review.show();
    QCoreApplication::processEvents();
    auto* title = review.findChild<QLabel*>(QStringLiteral("reviewTitle"));
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->text(), QStringLiteral("Release Friday"));
    // Exactly one file should be in the meetings folder, the meeting saved by the stop, and it
    // should hold the generated notes.
    const QStringList files = QDir(Paths::meetingsDir()).entryList(QDir::Files);
    ASSERT_EQ(files.size(), 1);
    EXPECT_TRUE(QString::fromUtf8(readAll(Paths::meetingsDir() + u'/' + files.first()))
                    .contains(QStringLiteral("Ann writes the notes")));

    // The summary button reveals the recipient field; Return commits the typed address before the
    // defaults are saved.
    review.findChild<FlatButton*>(QStringLiteral("recipientsSummary"))->click();
    auto* field = review.findChild<QLineEdit*>(QStringLiteral("recipientField"));
    ASSERT_NE(field, nullptr);
    QTest::keyClicks(field, QStringLiteral("ann@example.com"));
    QTest::keyClick(field, Qt::Key_Return);
    review.findChild<FlatButton*>(QStringLiteral("saveDefaultsButton"))->click();
    // A fresh Config loaded from disk shows the recipients were written out, not only kept in the
    // shared instance.
    Config saved;
    saved.load();
    EXPECT_EQ(saved.meetingEmailRecipients, QStringList{QStringLiteral("ann@example.com")});

    review.findChild<FlatButton*>(QStringLiteral("emailNowButton"))->click();
    // The email is sent asynchronously, so the test polls the tab state until it reports sent.
    ASSERT_TRUE(waitUntil([&] { return state.reviewEmailStatus() == ReviewEmailStatus::sent; }));
    ASSERT_EQ(backend.meetingEmails().size(), 1);
    const QJsonObject email = backend.meetingEmails().first();
    // The keychain address goes out as the main recipient, and the address typed in the review
    // goes out as the only additional recipient.
    EXPECT_EQ(email.value(QStringLiteral("email")).toString(), QStringLiteral("me@example.com"));
    EXPECT_EQ(email.value(QStringLiteral("additional_recipients")).toArray(),
              QJsonArray{QStringLiteral("ann@example.com")});
}

}  // namespace
}  // namespace pralo::test
