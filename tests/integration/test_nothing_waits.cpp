// Nothing on the main thread waits on another program, with the real
// `tandril` (end_to_end_fixture.h): an accessibility registry that never
// answers (a stand-in on a bus of the test's own) holds up neither the start
// nor the trigger nor the quit, on X11; on the KDE Wayland session a desktop
// portal that stops answering the key presses (a stand-in in the real
// portal's place) leaves the program responsive and the dictation on the
// clipboard, with the pill saying how to paste it; and a spoken correction
// of a 300-character dictation selects it through the real portal and
// replaces it. A sound server that stops answering (stopped with SIGSTOP)
// at the press, or before the program starts, is told on the pill, the quit
// stays prompt, and once it answers again the next press records.
#include <signal.h>

#include <linux/input-event-codes.h>

#include <algorithm>
#include <map>

#include <QDBusConnection>
#include <QElapsedTimer>
#include <QJsonArray>

#include "integration/accessible_tree.h"
#include "integration/end_to_end_fixture.h"
#include "integration/silent_registry.h"
#include "integration/wayland_end_to_end_fixture.h"
#include "support/fake_portal.h"

namespace pralo::test {
namespace {

// SIGTERM: the program quits in order (exit code 0, not ended by the
// signal) within a second. The second is the program's promise; the check
// allows nothing more.
void expectQuitAtOnce(QProcess& app, const QString& log) {
    ASSERT_EQ(app.state(), QProcess::Running) << log.toStdString();
    app.terminate();
    EXPECT_TRUE(spinUntil([&] { return app.state() == QProcess::NotRunning; }, 1000))
        << "SIGTERM answered within a second\n"
        << log.toStdString();
    app.waitForFinished(10000);
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit) << log.toStdString();
    EXPECT_EQ(app.exitCode(), 0);
    EXPECT_FALSE(log.contains("could not take the request to quit")) << log.toStdString();
}

// ---- a silent accessibility registry (X11) ---------------------------------------------------

class SilentRegistryX11 : public EndToEnd {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(EndToEnd::SetUp());
        if (IsSkipped()) return;
        ASSERT_TRUE(registry.isReady()) << "dbus-daemon is needed";
        environment.insert(QStringLiteral("AT_SPI_BUS_ADDRESS"), registry.address());
    }

    // The program has asked the registry for the focus events, which it
    // never answers: the accessibility set-up ran into it.
    void awaitUnansweredRegistration() {
        EXPECT_TRUE(spinUntil(
            [&] { return registry.calls().contains(QStringLiteral("RegisterEvent")); }, 5000))
            << registry.calls().join(u',').toStdString() << "\n"
            << appLog.toStdString();
    }

    SilentRegistry registry;
};

TEST_F(SilentRegistryX11, TheStartReachesReadyAndQuitsAtOnceThoughTheRegistryNeverAnswers) {
    ASSERT_TRUE(startApp()) << appLog.toStdString();
    awaitUnansweredRegistration();
    expectQuitAtOnce(app, appLog);
}

// The trigger starts the recorder at once, the context read gives up on the
// registry by its deadline, the dictation reaches the speech service, and the
// quit after it is as prompt.
TEST_F(SilentRegistryX11, ATriggerPressStillStartsTheRecorderAndTheDictationGoesThrough) {
    transcriptAnswer = R"({"text":"the registry says nothing"})";
    ASSERT_TRUE(startApp()) << appLog.toStdString();
    awaitUnansweredRegistration();
    ASSERT_NO_FATAL_FAILURE(pressTrigger());
    EXPECT_TRUE(waitForLog(QStringLiteral("[Pralo] Recording at"), 2500))
        << "the recorder starts at the press\n"
        << appLog.toStdString();
    const QString wav = speech(QStringLiteral("the registry says nothing"));
    ASSERT_EQ(run("paplay", {"-d", "mic", wav}), 0);
    spin(300);
    ASSERT_NO_FATAL_FAILURE(releaseTrigger());
    EXPECT_TRUE(spinUntil([&] { return transcriptionRequests().size() == 1; }, 15000))
        << appLog.toStdString();
    EXPECT_TRUE(waitForLog(QStringLiteral("[Pralo] Clipboard set to: "), 15000))
        << appLog.toStdString();
    expectQuitAtOnce(app, appLog);
}

// ---- a sound server that stops answering at the press (X11) ----------------------------------

// The test services' sound server is stopped (SIGSTOP) once the program is
// ready, and always let go again at the end.
class StoppedSoundServerX11 : public EndToEnd {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(EndToEnd::SetUp());
        if (IsSkipped()) return;
        QFile pidFile(qEnvironmentVariable("XDG_RUNTIME_DIR") + QStringLiteral("/pulse/pid"));
        ASSERT_TRUE(pidFile.open(QIODevice::ReadOnly)) << "the services' sound server's pid";
        server = pid_t(pidFile.readAll().trimmed().toInt());
        ASSERT_GT(server, 0);
    }
    void TearDown() override {
        resumeServer();
        EndToEnd::TearDown();
    }

    void stopServer() {
        ASSERT_EQ(::kill(server, SIGSTOP), 0);
        stopped = true;
    }
    void resumeServer() {
        if (stopped) ::kill(server, SIGCONT);
        stopped = false;
    }

    // The press, with the server stopped.
    void pressAndAwaitTheWord() {
        ASSERT_TRUE(startAccessibilityClient());
        ASSERT_NO_FATAL_FAILURE(stopServer());
        ASSERT_NO_FATAL_FAILURE(pressTrigger());
        awaitTheWord();
    }
    // The pill says that the microphone is not answering (the program's
    // limit is a second; the wait here is only a guard against a hang).
    void awaitTheWord() {
        QElapsedTimer sincePress;
        sincePress.start();
        EXPECT_TRUE(spinUntil(
            [&] {
                return findAccessible(app.processId(),
                                      QStringLiteral("The microphone is not answering"))
                    .has_value();
            },
            10000))
            << "the pill says it\n"
            << appLog.toStdString();
        // How long it took, seen from outside (for the record, not judged
        // here: a loaded machine may take longer to show it).
        RecordProperty("press_to_words_ms", int(sincePress.elapsed()));
        EXPECT_TRUE(waitForLog(
            QStringLiteral("[Pralo] ERROR: The sound server has not answered within 0.8 s; the "
                           "recording takes the audio once it does\n"),
            5000))
            << appLog.toStdString();
    }

    pid_t server = 0;
    bool stopped = false;
};

// The press is told, its recording (which never heard anything) is dropped
// at the release, and after the server answers again the next press records
// and its dictation goes through.
TEST_F(StoppedSoundServerX11, APressIsToldThePillAndTheNextPressAfterTheServerRecords) {
    transcriptAnswer = R"({"text":"the sound server is back"})";
    ASSERT_TRUE(startApp()) << appLog.toStdString();
    ASSERT_NO_FATAL_FAILURE(pressAndAwaitTheWord());
    ASSERT_NO_FATAL_FAILURE(releaseTrigger());
    EXPECT_TRUE(waitForLog(
        QStringLiteral("[Pralo] The microphone never answered; the recording is dropped\n"), 5000))
        << appLog.toStdString();
    EXPECT_TRUE(transcriptionRequests().empty());

    resumeServer();
    const qsizetype before = appLog.size();
    dictate(QStringLiteral("the sound server is back"));
    EXPECT_TRUE(spinUntil([&] { return transcriptionRequests().size() == 1; }, 15000))
        << appLog.toStdString();
    EXPECT_TRUE(waitForLog(QStringLiteral("[Pralo] Clipboard set to: "), 15000))
        << appLog.toStdString();
    EXPECT_FALSE(appLog.mid(before).contains("has not answered")) << appLog.toStdString();
    expectQuitAtOnce(app, appLog);
}

// The sound server is stopped before the program starts: the start says
// that it waits for the server (nothing was denied), a press is told on the
// pill instead of a recording that runs on without audio, its release drops
// it with a word in the log, and once the server answers the next press
// records and its dictation goes through.
TEST_F(StoppedSoundServerX11, AStartBeforeTheServerAnswersWaitsForItAndAPressIsTold) {
    transcriptAnswer = R"({"text":"the sound server answers now"})";
    ASSERT_NO_FATAL_FAILURE(stopServer());
    ASSERT_TRUE(startApp()) << appLog.toStdString();
    EXPECT_TRUE(waitForLog(QStringLiteral("[Pralo] Microphone: waiting for the sound server, which "
                                          "has not answered yet\n"),
                           5000))
        << appLog.toStdString();
    ASSERT_TRUE(startAccessibilityClient());
    ASSERT_NO_FATAL_FAILURE(pressTrigger());
    awaitTheWord();
    EXPECT_FALSE(findAccessible(app.processId(), QStringLiteral("Recording")).has_value())
        << "nothing says it records";
    ASSERT_NO_FATAL_FAILURE(releaseTrigger());
    EXPECT_TRUE(waitForLog(
        QStringLiteral("[Pralo] The microphone never answered; the recording is dropped\n"), 5000))
        << appLog.toStdString();
    EXPECT_TRUE(transcriptionRequests().empty());

    resumeServer();
    EXPECT_TRUE(waitForLog(QStringLiteral("[Pralo] Audio engine prepared at "), 10000))
        << "the recorder takes the microphone once the server answers\n"
        << appLog.toStdString();
    const qsizetype before = appLog.size();
    dictate(QStringLiteral("the sound server answers now"));
    EXPECT_TRUE(spinUntil([&] { return transcriptionRequests().size() == 1; }, 15000))
        << appLog.toStdString();
    EXPECT_TRUE(waitForLog(QStringLiteral("[Pralo] Clipboard set to: "), 15000))
        << appLog.toStdString();
    EXPECT_FALSE(appLog.mid(before).contains("has not answered")) << appLog.toStdString();
    EXPECT_FALSE(appLog.contains("access denied")) << appLog.toStdString();
    EXPECT_FALSE(appLog.contains("Stop called but engine is nil")) << appLog.toStdString();
    expectQuitAtOnce(app, appLog);
}

// SIGTERM while the press waits for the stopped server.
TEST_F(StoppedSoundServerX11, ASigtermWhileTheServerIsStoppedQuitsAtOnce) {
    ASSERT_TRUE(startApp()) << appLog.toStdString();
    ASSERT_NO_FATAL_FAILURE(pressAndAwaitTheWord());
    expectQuitAtOnce(app, appLog);
}

// ---- a desktop portal that stops answering the key presses (KDE Wayland) --------------------

// The stand-in takes the real portal's name on the session bus for the test
// (the bus starts the real one again at the next call after it). It binds
// the program's shortcuts as KDE does, the test plays the user's chord on
// it, and it opens the key session; the key presses are what it stops
// answering.
class SilentPortalKde : public WaylandEndToEnd {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(WaylandEndToEnd::SetUp());
        if (IsSkipped()) return;
        ASSERT_TRUE(stopDesktopPortal());
        portalBus = QDBusConnection::connectToBus(QDBusConnection::SessionBus,
                                                  QStringLiteral("silent-portal-standin"));
        ASSERT_TRUE(portal.serve(portalBus)) << "the portal's name is free";
    }

    void TearDown() override {
        portal.stop();
        QDBusConnection::disconnectFromBus(QStringLiteral("silent-portal-standin"));
        WaylandEndToEnd::TearDown();
    }

    void pressTrigger() override { portal.activate(QStringLiteral("dictate")); }
    void releaseTrigger() override { portal.deactivate(QStringLiteral("dictate")); }

    // The program runs with its key session open on the stand-in, which
    // has stopped answering key presses.
    void startWithSilentKeys() {
        ASSERT_TRUE(startApp()) << appLog.toStdString();
        ASSERT_TRUE(waitForLog(
            QStringLiteral("[Pralo] Keys are pressed through the desktop (RemoteDesktop portal)\n"),
            5000))
            << appLog.toStdString();
        portal.keysUnanswered = true;
    }

    QDBusConnection portalBus{QString()};
    FakePortal portal;
};

// The keys go unanswered: by the program's own limit the paste gives up,
// the dictation waits on the Wayland clipboard, the pill says which keys
// paste it, History keeps it, and the program quits at once when asked.
TEST_F(SilentPortalKde, TheDictationWaitsOnTheClipboardAndThePillSaysHowToPasteIt) {
    transcriptAnswer = R"({"text":"Nothing presses these keys"})";
    ASSERT_NO_FATAL_FAILURE(startWithSilentKeys());
    dictate(QStringLiteral("Nothing presses these keys"));
    ASSERT_TRUE(waitForLog(
        QStringLiteral("[Pralo] ERROR: The desktop did not take the key presses (no answer in "
                       "time)\n"),
        15000))
        << appLog.toStdString();
    EXPECT_FALSE(appLog.contains("paste OK"));
    EXPECT_FALSE(portal.received().keys.empty()) << "the keys went to the stand-in";
    EXPECT_EQ(waylandClipboard(), QByteArray("Nothing presses these keys"));
    ASSERT_TRUE(startAccessibilityClient());
    EXPECT_TRUE(spinUntil(
        [&] {
            return findAccessible(app.processId(),
                                  QStringLiteral("On the clipboard \u2014 press Ctrl+V"))
                .has_value();
        },
        5000))
        << "the pill says it\n"
        << appLog.toStdString();
    const QJsonArray history = stats().value(QStringLiteral("history")).toArray();
    ASSERT_EQ(history.size(), 1);
    EXPECT_EQ(history.first().toObject().value(QStringLiteral("full_text")).toString(),
              QStringLiteral("Nothing presses these keys"));
    expectQuitAtOnce(app, appLog);
}

// A quit asked for while a key press waits for the portal's answer, with
// Control down and V pressed: the program quits at once, and lets go of both
// on its way out, as the portal sees.
TEST_F(SilentPortalKde, ASigtermWhileTheKeysWaitForThePortalQuitsAtOnceAndLetsGoOfThem) {
    transcriptAnswer = R"({"text":"Quit in the middle"})";
    ASSERT_TRUE(startApp()) << appLog.toStdString();
    ASSERT_TRUE(waitForLog(
        QStringLiteral("[Pralo] Keys are pressed through the desktop (RemoteDesktop portal)\n"),
        5000))
        << appLog.toStdString();
    // The user's eight modifiers let go, and Control pressed, are answered;
    // nothing after.
    constexpr int kUpToControl = 9;
    portal.keysLeftToAnswer = kUpToControl;
    dictate(QStringLiteral("Quit in the middle"));
    const FakePortal::Key vDown{KEY_V, true};
    ASSERT_TRUE(spinUntil(
        [&] {
            const auto keys = portal.received().keys;
            return std::find(keys.begin(), keys.end(), vDown) != keys.end();
        },
        15000))
        << appLog.toStdString();
    EXPECT_FALSE(appLog.contains("did not take the key presses")) << "the key still waits";
    expectQuitAtOnce(app, appLog);
    std::map<int, bool> down;
    for (const FakePortal::Key& key : portal.received().keys) down[key.code] = key.pressed;
    EXPECT_EQ(down[KEY_LEFTCTRL], false) << "Control let go";
    EXPECT_EQ(down[KEY_V], false) << "V let go";
    EXPECT_TRUE(std::none_of(down.begin(), down.end(), [](const auto& key) { return key.second; }))
        << "no key left down";
}

// ---- a spoken correction of a long dictation (KDE Wayland, the real portal) ------------------

class LongCorrectionKde : public WaylandEndToEnd {
protected:
    LongCorrectionKde() {
        triggerChord = {KEY_LEFTCTRL, KEY_LEFTALT, KEY_SPACE};
        shortcutToken = QStringLiteral("tandril");
    }
};

// 300 characters are selected backwards with Shift held once, through the
// portal one key after the other's answer, and the correction replaces them
// all: the editor holds the correction alone.
TEST_F(LongCorrectionKde, ACorrectionReplacesA300CharacterDictation) {
    const QString dictated = QStringLiteral(
        "Our quarterly review covers revenue, hiring, and the product roadmap for next year. "
        "Sales grew in every region except the north, where two large customers paused their "
        "orders. We hired eleven engineers and opened an office in Lisbon. The roadmap adds "
        "offline sync, shared folders and a quicker search");
    ASSERT_EQ(dictated.size(), 300);
    transcriptAnswer = QJsonDocument(QJsonObject{{QStringLiteral("text"), dictated}})
                           .toJson(QJsonDocument::Compact);
    ASSERT_NO_FATAL_FAILURE(startEditorAndApp());
    dictate(QStringLiteral("Our quarterly review"));
    ASSERT_TRUE(editor.waitForText(dictated, 15000)) << editor.text().toStdString() << "\n"
                                                     << appLog.toStdString();

    // Spoken at once: the correction counts within five seconds of the paste.
    transcriptAnswer = R"({"text":"no I meant the short version goes here"})";
    dictate(QStringLiteral("no I meant the short version goes here"));
    const QString corrected = QStringLiteral("the short version goes here");
    EXPECT_TRUE(editor.waitForText(corrected, 20000)) << editor.text().toStdString() << "\n"
                                                      << appLog.toStdString();
    EXPECT_TRUE(appLog.contains(QStringLiteral("' \u2192 '%1'\n").arg(corrected)))
        << appLog.toStdString();
    EXPECT_FALSE(appLog.contains("did not take the key presses")) << appLog.toStdString();
}

}  // namespace
}  // namespace pralo::test
