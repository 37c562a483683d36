/*
 * Builds the real meeting controller for the Meeting tab's review tests, with a temporary home,
 * virtual time, TZ forced to UTC, a signed-in address in an in-memory keychain and a device
 * registered on the fake backend. The members, including each ScopedEnv that points a service at a
 * loopback server, are built before the constructor body runs, so those variables are already set
 * when Config loads and the device registers. Helpers write model answers in the notes format,
 * seed a finished meeting, read the single meeting file, wait for panels and the export dialog,
 * and look up named children. The destructor clears the controller again and puts TZ back as it
 * was.
 */
#pragma once

#include <gtest/gtest.h>

#include <time.h>

#include <ostream>

#include <QAbstractButton>
#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QVariantAnimation>

#include "backend/backend_client.h"
#include "core/config.h"
#include "core/keychain.h"
#include "core/paths.h"
#include "meeting/meeting_folder.h"
#include "meeting/meeting_mode_controller.h"
#include "support/fake_backend.h"
#include "support/fake_http_server.h"
#include "support/manual_time_service.h"
#include "support/memory_secret_store.h"
#include "support/run_task.h"
#include "support/scoped_env.h"
#include "support/screenshots.h"
#include "support/temp_home.h"
#include "ui/home/home_style.h"
#include "ui/meeting_tab/meeting_review_controls.h"
#include "ui/meeting_tab/meeting_tab_state.h"

// googletest calls this to print a failing QString value as quoted text.
inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

namespace pralo::test {

// The path of a generateContent call on the loopback Gemini server, by which a test can pick out
// those requests.
inline const QByteArray kGeminiPath = "/v1beta/models/gemini-2.0-flash:generateContent";

// A model answer in the notes format.
inline QString notesAnswer(const QString& title, const QString& summary,
                           const QStringList& actions) {
    // Only the title, the summary and the action lines vary; the decisions, discussion points and
    // follow-ups are fixed, so actions {"A"} yield "ACTION ITEMS:\n- A\nDISCUSSION POINTS:…". With
    // no actions the ACTION ITEMS heading is followed directly by DISCUSSION POINTS.
    QString text = QStringLiteral("TITLE: ") + title + QStringLiteral("\nSUMMARY:\n") + summary +
                   QStringLiteral("\nKEY DECISIONS:\n- Ship on Friday\nACTION ITEMS:\n");
    for (const QString& action : actions) text += QStringLiteral("- ") + action + u'\n';
    text += QStringLiteral("DISCUSSION POINTS:\n- Test coverage\nFOLLOW-UPS:\n- Check in Monday\n");
    return text;
}

// Wraps the text as candidates[0].content.parts[0].text with role "model", the shape of a
// generateContent response body.
inline QByteArray geminiAnswer(const QString& text) {
    const QJsonObject part{{QStringLiteral("text"), text}};
    const QJsonObject candidate{{QStringLiteral("content"),
                                 QJsonObject{{QStringLiteral("parts"), QJsonArray{part}},
                                             {QStringLiteral("role"), QStringLiteral("model")}}}};
    return QJsonDocument(QJsonObject{{QStringLiteral("candidates"), QJsonArray{candidate}}})
        .toJson();
}

// The real meeting controller over a private ~/.pralo/meetings, a loopback
// Gemini (Groq unreachable), the fake backend with a registered device, an
// in-memory keychain with a signed-in user and virtual time.
class MeetingScreensTest : public ::testing::Test {
protected:
    static constexpr const char* kOwnAddress = "me@example.com";

    // TZ is saved before it is overwritten, so the destructor can restore it or unset it if it was
    // absent; UTC makes local times in labels and files match the virtual clock.
    MeetingScreensTest() : savedTz_(qgetenv("TZ")), hadTz_(qEnvironmentVariableIsSet("TZ")) {
        qputenv("TZ", "UTC");
        // tzset makes the C library read the new TZ; without it the old zone would still be in
        // effect.
        tzset();
        // Replaces whatever configuration an earlier test left in the shared instance before
        // loading.
        Config::shared() = Config();
        Config::shared().load();
        keychainSave(QStringLiteral("google_user_email"), QString::fromLatin1(kOwnAddress));
        // runTask drives the registration to completion against the fake backend before any test
        // body runs.
        EXPECT_TRUE(runTask(BackendClient::shared().registerDevice()).has_value());
        folder = std::make_unique<MeetingFolder>(Paths::meetingsDir());
        // The archive is set before resetController, so that discardMeeting acts on this test's
        // folder.
        controller().setArchive(folder.get());
        resetController();
    }
    ~MeetingScreensTest() override {
        // The controller is cleared while its archive is still attached, and only then detached.
        resetController();
        controller().setArchive(nullptr);
        if (hadTz_)
            qputenv("TZ", savedTz_);
        else
            qunsetenv("TZ");
        tzset();
    }

    static MeetingModeController& controller() { return MeetingModeController::shared(); }

    static void resetController() {
        MeetingModeController& c = controller();
        // The controller outlives each test, and every test's clock starts at
        // the same minute: an earlier test's meeting would still be the
        // current one, under the name of this test's files.
        c.discardMeeting();
        c.cancelAutoSend();
        c.setAutoSendCancelled(false);
        c.setAutoSendCompleted(false);
        c.setSegments({});
        c.setSubject(QString());
        c.setUserNotes(QString());
        c.setEnhancedNotes(std::nullopt);
        c.setIsEnhancing(false);
        c.setAdditionalRecipients({});
        c.setSpeakerNames({});
        c.setBookmarks({});
        c.setMeetingMode(MeetingMode::meeting);
        c.setMeetingTemplate(MeetingTemplate::general);
    }

    static QList<TranscriptSegment> sampleSegments() {
        const char* texts[] = {"Let us look at the release plan for this week.",
                               "The build is green, so we can ship on Friday.",
                               "I will write the release notes by Thursday.",
                               "Then we meet again on Monday to check in."};
        QList<TranscriptSegment> segments;
        // Timestamps come out as 5, 17, 29 and 41 seconds, and the speakers alternate 0, 1, 0, 1.
        for (int i = 0; i < 4; ++i) {
            TranscriptSegment segment;
            segment.id = QUuid::createUuid();
            segment.index = i;
            segment.timestamp = 5.0 + 12.0 * i;
            segment.text = QString::fromLatin1(texts[i]);
            segment.speaker = Speaker::numbered(i % 2);
            segments << segment;
        }
        return segments;
    }

    static EnhancedMeetingNotes sampleNotes() {
        EnhancedMeetingNotes notes;
        notes.title = QStringLiteral("Release Planning");
        notes.summary = QStringLiteral(
            "The team agreed to ship the release on Friday once the notes are written.");
        notes.keyDecisions = {QStringLiteral("Ship on Friday")};
        notes.actionItems = {QStringLiteral("Ann writes the release notes by Thursday"),
                             QStringLiteral("Bob checks the build")};
        notes.discussionPoints = {QStringLiteral("Build health")};
        notes.followUps = {QStringLiteral("Check in on Monday")};
        return notes;
    }

    // A finished meeting held by the controller and saved to its file, as
    // after a stop.
    void seedFinishedMeeting() {
        MeetingModeController& c = controller();
        c.setSubject(QStringLiteral("Weekly Sync"));
        // Padded with newlines and spaces around the text.
        c.setUserNotes(QStringLiteral("\n  Remember the changelog  \n"));
        c.setSegments(sampleSegments());
        // runTask waits for the save, so the file exists once this returns.
        runTask(c.saveMeeting());
    }

    static QString meetingFilePath() {
        const QStringList files = QDir(Paths::meetingsDir()).entryList(QDir::Files);
        // Empty when the folder holds no file or more than one, rather than picking one of
        // several.
        return files.size() == 1 ? Paths::meetingsDir() + u'/' + files.first() : QString();
    }
    static QString meetingFileText() { return QString::fromUtf8(readAll(meetingFilePath())); }

    static QJsonObject bodyOf(const RecordedRequest& request) {
        return QJsonDocument::fromJson(request.body).object();
    }

    // Waits until every opening or closing panel under `root` has come to rest.
    static void settleReveals(QWidget* root) {
        for (RevealBox* box : root->findChildren<RevealBox*>()) {
            // Boxes already at rest are skipped; each moving one gets a spy and waits for its
            // settled signal.
            if (!box->isAnimating()) continue;
            QSignalSpy settled(box, &RevealBox::settled);
            // A box that never settles is reported by its object name.
            EXPECT_TRUE(settled.wait()) << box->objectName().toStdString();
        }
    }

    // A picture of `widget` once its panels are at rest.
    static void screenshot(QWidget* widget, const QString& name) {
        settleReveals(widget);
        saveScreenshot(widget, QStringLiteral("meeting_tab"), name);
    }

    // The export's save dialog once it is open.
    static QFileDialog* openSaveDialog() {
        QFileDialog* found = nullptr;
        waitUntil(
            [&] {
                for (QWidget* w : QApplication::topLevelWidgets()) {
                    // Polls every top-level widget for up to ten seconds; if several dialogs are
                    // visible, the last one found is kept, and nullptr is returned if none
                    // appears.
                    if (auto* d = qobject_cast<QFileDialog*>(w); d && d->isVisible()) found = d;
                }
                return found != nullptr;
            },
            std::chrono::seconds(10));
        return found;
    }
    // Saves through the open dialog into the temporary home; the file's text.
    QString exportThrough(QFileDialog* dialog, const QString& name) {
        const QString target = home.file(QStringLiteral("exports/") + name);
        // The exports directory is created first, so the chosen path can be written.
        QDir().mkpath(QFileInfo(target).path());
        dialog->selectFile(target);
        // accept is called by name as a slot, the same as pressing Save.
        QMetaObject::invokeMethod(dialog, "accept");
        // Waits up to five seconds for the file to appear before reading it.
        EXPECT_TRUE(waitUntil([&] { return QFile::exists(target); }, std::chrono::seconds(5)));
        return QString::fromUtf8(readAll(target));
    }

    // A surface of the tab's size in the window's background.
    static std::unique_ptr<QWidget> pageFrame() {
        auto frame = std::make_unique<QWidget>();
        // The size and background of the tab as hosted, so screenshots match the home window.
        frame->resize(520, 560);
        QPalette palette = frame->palette();
        palette.setColor(QPalette::Window, HomePalette::bg());
        frame->setPalette(palette);
        frame->setAutoFillBackground(true);
        return frame;
    }

    template <typename T>
    static T* child(QWidget* root, const char* name) {
        T* found = root->findChild<T*>(QString::fromLatin1(name));
        // Records a failure naming the child but still returns, so the caller gets nullptr rather
        // than the test stopping here.
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    // Whether a widget is shown within its window (its ancestors included).
    static bool shown(QWidget* widget) { return widget && widget->isVisible(); }

    TempHome home;
    MemorySecretStore secrets;
    ScopedSecretStore secretScope{&secrets};
    // Every test's clock starts at the same moment, which is why resetController must discard any
    // earlier meeting.
    ManualTimeService time{QDateTime(QDate(2026, 3, 14), QTime(9, 30), Qt::UTC)};
    FakeBackend backend;
    ScopedEnv backendUrl{"PRALO_BACKEND_URL", backend.baseUrl().toUtf8()};
    FakeHttpServer gemini;
    ScopedEnv geminiUrl{"PRALO_GEMINI_URL", gemini.baseUrl().toUtf8()};
    ScopedEnv geminiKey{"GEMINI_API_KEY", QByteArray("gem-test-key")};
    // The Groq key is removed, and its URL points at an unused loopback port, so any Groq call
    // fails to connect.
    ScopedEnv groqKey{"GROQ_API_KEY", std::nullopt};
    ScopedEnv groqUrl{"PRALO_GROQ_URL",
                      QByteArray("http://127.0.0.1:") + QByteArray::number(unusedLoopbackPort())};
    // Built in the constructor and set as the controller's archive.
    std::unique_ptr<MeetingFolder> folder;

private:
    QByteArray savedTz_;
    bool hadTz_;
};

}  // namespace pralo::test
