// The Meeting tab of the home window on the real sound server, speech service
// client and meetings folder: a transcription started from the start panel by
// its accessible name, speech into the virtual microphone, live text, stop,
// and the exported Markdown against the saved meeting file.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QStandardPaths>
#include <QTest>
#include <QTextEdit>

#include "core/keychain.h"
#include "core/paths.h"
#include "meeting/meeting_folder.h"
#include "meeting/meeting_mode_controller.h"
#include "platform/pulse/pulse_audio_input.h"
#include "speech/audio_recorder.h"
#include "support/fake_http_server.h"
#include "support/memory_secret_store.h"
#include "support/programs.h"
#include "support/run_task.h"
#include "support/screenshots.h"
#include "support/temp_home.h"
#include "ui/home/home_tab.h"
#include "ui/home/home_view.h"
#include "ui/meeting_tab/live_view.h"
#include "ui/meeting_tab/meeting_tab.h"
#include "ui/meeting_tab/review_frame.h"

namespace pralo::test {
namespace {

// The first accessible node under `node` with this role and name.
QAccessibleInterface* findAccessible(QAccessibleInterface* node, QAccessible::Role role,
                                     const QString& name) {
    // Searches depth-first and checks a node before its children, so the match nearest the top of
    // the tree, and among equals the earliest child, wins; a null child simply yields nothing and
    // the search goes on with its siblings.
    if (!node) return nullptr;
    if (node->role() == role && node->text(QAccessible::Name) == name) return node;
    for (int i = 0; i < node->childCount(); ++i) {
        if (QAccessibleInterface* found = findAccessible(node->child(i), role, name)) return found;
    }
    return nullptr;
}

class MeetingTabLiveTest : public TempHomeTest {
protected:
    void SetUp() override {
        // With PRALO_INTEGRATION=1 a missing service fails the test; otherwise it is skipped.
        const bool required = qgetenv("PRALO_INTEGRATION") == "1";
        if (runProgram({"pactl", "info"}) != 0) {
            if (required) FAIL() << "PulseAudio is not running (scripts/services start DIR)";
            GTEST_SKIP() << "PulseAudio test services are not running";
        }
        if (QGuiApplication::platformName() == "offscreen") {
            if (required) FAIL() << "needs the X display of scripts/services";
            GTEST_SKIP() << "no X display";
        }
        for (const char* tool : {"espeak-ng", "paplay"}) {
            ASSERT_FALSE(QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
                << tool << " is missing";
        }
        // In PulseAudio's naming, mic.monitor is the monitor source of the sink "mic", so what
        // paplay later plays into "mic" is what the recorder hears.
        ASSERT_EQ(runProgram({"pactl", "set-default-source", "mic.monitor"}), 0);

        // The speech service: one sentence per upload.
        speech.on("POST", "/openai/v1/audio/transcriptions", [this](const RecordedRequest&) {
            // The counter numbers the uploads from 1, so the first upload answers "Sentence 1 of
            // the talk." and the second "Sentence 2 of the talk.", and the test can tell which
            // segment it sees.
            const int n = ++uploads;
            return FakeReply::json(200, QByteArray(R"({"text": "Sentence )") +
                                            QByteArray::number(n) + " of the talk.\"}");
        });
        // Both variables are removed again in TearDown.
        qputenv("PRALO_GROQ_URL", speech.baseUrl().toUtf8());
        qputenv("GROQ_API_KEY", "meeting-tab-test-key");
        setSecretStore(&secrets);
        // The shared input is set before the recorder is built on it, and TearDown clears it only
        // after the recorder is gone.
        AudioInput::setShared(&input);
        recorder = std::make_unique<AudioRecorder>(&input);
        recorder->setupEngine();
        // The folder lives under the temporary home's meetings directory, the one the test later
        // lists for the saved file.
        folder = std::make_unique<MeetingFolder>(Paths::meetingsDir());
        controller = std::make_unique<MeetingModeController>();
        controller->setArchive(folder.get());
        // The tab is chosen before the view is built, so the home window opens on the Meeting tab
        // that the test looks for.
        TabNavigation::shared().setSelectedTab(HomeTab::Meeting);
    }
    void TearDown() override {
        // The order is the reverse of the dependencies: the view goes before the controller it
        // calls, and the controller goes before the folder it was given as its archive.
        view.reset();
        controller.reset();
        folder.reset();
        recorder.reset();
        AudioInput::setShared(nullptr);
        setSecretStore(nullptr);
        // This puts the shared navigation back on Dashboard, so the selection does not stay on
        // Meeting after the test.
        TabNavigation::shared().setSelectedTab(HomeTab::Dashboard);
        qunsetenv("PRALO_GROQ_URL");
        qunsetenv("GROQ_API_KEY");
    }

    bool press(QAccessible::Role role, const QString& name) {
        // The search starts from the view's accessible root, so only controls of the home window
        // count.
        QAccessibleInterface* node =
            findAccessible(QAccessible::queryAccessibleInterface(view.get()), role, name);
        // A false return lets the caller fail with an ASSERT instead of crashing on a missing node
        // or action.
        if (!node || !node->actionInterface()) return false;
        node->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        return true;
    }

    FakeHttpServer speech;
    std::atomic<int> uploads{0};
    MemorySecretStore secrets;
    PulseAudioInput input;
    std::unique_ptr<AudioRecorder> recorder;
    std::unique_ptr<MeetingFolder> folder;
    std::unique_ptr<MeetingModeController> controller;
    std::unique_ptr<HomeView> view;
    // The connection to the controller's stopped signal sets this flag.
    bool stopped = false;
};

TEST_F(MeetingTabLiveTest, ATranscriptionFromTheStartPanelExportsWhatWasSaved) {
    const QString words = home.file("words.wav");
    ASSERT_EQ(runProgram({"espeak-ng", "-w", words,
                          "We will ship the release on Friday. Then we take a long weekend."}),
              0);
    controller->setMeetingMode(MeetingMode::transcription);
    controller->setSubject(QStringLiteral("Release plan"));
    QObject::connect(controller.get(), &MeetingModeController::stopped, [this] { stopped = true; });
    HomeTabPages pages = HomeTabPages::builtIn();
    MeetingModeController* meeting = controller.get();
    // The factory captures the raw controller pointer rather than `this`, and hands the page a
    // reference to the controller on each call.
    pages.set(HomeTab::Meeting,
              MeetingTab::pageFactory([meeting]() -> MeetingModeController& { return *meeting; }));
    view = std::make_unique<HomeView>(
        pages, HomeServices{}, [this] { controller->start(*recorder); },
        [this] { controller->stop(); });
    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    auto* tab = view->findChild<MeetingTab*>();
    ASSERT_TRUE(tab) << "the home window opens on the Meeting tab";

    ASSERT_TRUE(press(QAccessible::Button, "Start Transcription"));
    ASSERT_TRUE(waitUntil([&] { return controller->isActive(); }));
    ASSERT_EQ(tab->screen(), MeetingScreen::live);
    saveScreenshot(view.get(), "meeting_tab", "integration_live_listening");
    ASSERT_EQ(runProgram({"paplay", "-d", "mic", words}), 0);

    auto* live = qobject_cast<LiveView*>(tab->screenWidget());
    ASSERT_TRUE(live);
    // The text widget is null until the first segment arrives, so its existence is awaited before
    // its contents are read.
    ASSERT_TRUE(waitUntil([&] { return live->transcriptionText() != nullptr; }))
        << "no live segment appeared";
    ASSERT_TRUE(waitUntil([&] {
        return live->transcriptionText()->toPlainText().startsWith("Sentence 1 of the talk");
    }));
    saveScreenshot(view.get(), "meeting_tab", "integration_live_segments");

    ASSERT_TRUE(press(QAccessible::Button, "Stop Transcription"));
    // Stopping may wait for the last uploads to finish, so it gets a longer limit of 60 seconds.
    ASSERT_TRUE(waitUntil([&] { return stopped; }, std::chrono::seconds(60)));
    ASSERT_TRUE(waitUntil([&] { return tab->screen() == MeetingScreen::review; }));
    // Exactly one meeting_*.md file must exist; further files would make files.first() ambiguous.
    const QStringList files = QDir(Paths::meetingsDir()).entryList({"meeting_*.md"}, QDir::Files);
    ASSERT_EQ(files.size(), 1) << "the meeting was saved";
    const QString saved =
        QString::fromUtf8(readAll(Paths::meetingsDir() + QLatin1Char('/') + files.first()));

    ASSERT_TRUE(press(QAccessible::Button, "Export .md"));
    QFileDialog* dialog = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        // The loop keeps the last visible QFileDialog found among the top-level widgets.
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (auto* d = qobject_cast<QFileDialog*>(w); d && d->isVisible()) dialog = d;
        }
        return dialog != nullptr;
    }));
    // The proposed name comes from the subject: "Release plan" becomes release_plan.md.
    EXPECT_EQ(QFileInfo(dialog->selectedFiles().value(0)).fileName(), "release_plan.md");
    const QString target = home.file("exported/release_plan.md");
    QDir().mkpath(QFileInfo(target).path());
    dialog->selectFile(target);
    // accept is a slot, so it can be invoked by name; the dialog then writes to the chosen target
    // path.
    QMetaObject::invokeMethod(dialog, "accept");
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(target); }));
    const QString exported = QString::fromUtf8(readAll(target));

    // The saved file is the exported body followed by its metadata block.
    ASSERT_FALSE(exported.isEmpty());
    EXPECT_TRUE(exported.contains("## Transcript"));
    EXPECT_TRUE(exported.contains("Sentence 1 of the talk"));
    ASSERT_TRUE(saved.startsWith(exported)) << "saved:\n"
                                            << saved.toStdString() << "\nexported:\n"
                                            << exported.toStdString();
    EXPECT_TRUE(saved.mid(exported.size()).trimmed().startsWith("<!--"));
}

}  // namespace
}  // namespace pralo::test
