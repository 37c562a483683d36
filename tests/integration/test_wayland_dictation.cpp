// Dictation on a Wayland desktop (the headless KDE Plasma session of
// scripts/services --wayland), with the real `tandril`: the trigger is the
// chord bound through the desktop's shortcut portal, pressed through the
// test's own RemoteDesktop keyboard; the speech plays into the virtual
// microphone; the text reaches a native Wayland editor through the Wayland
// clipboard and the paste keys the program presses through its own
// RemoteDesktop session.
#include <linux/input-event-codes.h>

#include <atomic>
#include <memory>

#include <QElapsedTimer>
#include <QJsonArray>

#include "integration/accessible_tree.h"
#include "integration/wayland_end_to_end_fixture.h"
#include "integration/wayland_relay.h"
#include "platform/wayland/portal_key_injector.h"

namespace pralo::test {
namespace {

class WaylandDictation : public WaylandEndToEnd {
protected:
    WaylandDictation() {
        // What the program asks the desktop for, under the token it always uses.
        triggerChord = {KEY_LEFTCTRL, KEY_LEFTALT, KEY_SPACE};
        shortcutToken = QStringLiteral("tandril");
    }

    // Types lower-case letters and spaces on the test's keyboard.
    void type(const QString& text) {
        for (const QChar c : text) {
            ASSERT_TRUE(keyboard.tap(evdevKeyFor(c))) << keyboard.error().toStdString();
        }
    }

    const QList<int> commandChord = {KEY_LEFTCTRL, KEY_LEFTALT, KEY_LEFTSHIFT, KEY_SPACE};
};

// The ready notice opens centred, a little above the middle, as on X11 (KWin
// keeps the position an Xwayland window asks for), and says the desktop's
// chord; the log says what works here.
TEST_F(WaylandDictation, TheReadyNoticeIsCentredAndNamesTheDesktopsChord) {
    ASSERT_TRUE(startApp()) << appLog.toStdString();
    EXPECT_TRUE(appLog.contains(
        "[Pralo] Wayland session: dictate with the desktop shortcut Ctrl+Alt+Space (hold it, or "
        "press it twice in toggle mode); an AI command runs from one press of "
        "Ctrl+Alt+Shift+Space to the next. Change them in System Settings \u203A Shortcuts.\n"))
        << appLog.toStdString();
    EXPECT_TRUE(appLog.contains("[Pralo] Hold [Ctrl+Alt+Space] to dictate\n"));
    EXPECT_FALSE(appLog.contains("X11")) << "nothing says the keys reach only X11 apps";
    ASSERT_TRUE(startAccessibilityClient());
    ASSERT_TRUE(spinUntil(
        [&] {
            const auto hint = findAccessible(
                app.processId(), QStringLiteral("Hold Ctrl+Alt+Space, speak, release \u2014 "
                                                "text appears"));
            return hint && hint->isShowing();
        },
        15000))
        << describeAppWindows().toStdString();
    const auto note = findAccessible(
        app.processId(), QStringLiteral("AI command: press Ctrl+Alt+Shift+Space, speak, press it "
                                        "again. Change the shortcuts in System Settings \u203A "
                                        "Shortcuts."));
    EXPECT_TRUE(note && note->isShowing());
    // The window the desktop's question would hang from goes with KDE's
    // answer (drawn never: KDE asks nothing); the notice stays alone.
    QList<KWinWindow> windows;
    ASSERT_TRUE(spinUntil(
        [&] {
            windows = kwinWindowsOf(app.processId());
            return windows.size() == 1;
        },
        5000))
        << describeAppWindows().toStdString();
    // 1280 x 800: centred across, its own centre 100 above the screen's.
    const QRect placed = windows.first().geometry;
    EXPECT_EQ(placed.width(), 380);
    EXPECT_EQ(placed.x(), (1280 - 380) / 2) << describeAppWindows().toStdString();
    EXPECT_EQ(placed.y(), (800 - placed.height()) / 2 - 100) << describeAppWindows().toStdString();
}

TEST_F(WaylandDictation, AHeldChordPastesTheSentenceOnceAndPutsTheClipboardBack) {
    transcriptAnswer = R"({"text":"Rendez-vous au café à midi, ça marche"})";
    ASSERT_NO_FATAL_FAILURE(startEditorAndApp());
    EXPECT_TRUE(
        appLog.contains("[Pralo] Desktop shortcuts bound: dictate=Ctrl+Alt+Space, "
                        "command=Ctrl+Alt+Shift+Space\n"))
        << appLog.toStdString();
    // The desktop's consent stands for the accessibility permission here.
    EXPECT_TRUE(
        appLog.contains("[Pralo] Keys are pressed through the desktop (RemoteDesktop "
                        "portal)\n"));
    EXPECT_FALSE(appLog.contains("Accessibility"));
    EXPECT_EQ(editor.runningOn(), QStringLiteral("wayland"));

    dictate(QStringLiteral("Rendez-vous au café à midi, ça marche"));
    const QString expected = QStringLiteral("Rendez-vous au café à midi, ça marche");
    EXPECT_TRUE(editor.waitForText(expected, 15000)) << editor.text().toStdString() << "\n"
                                                     << appLog.toStdString();
    // The clipboard's own content comes back a second after the paste; the
    // text was pasted once.
    EXPECT_TRUE(spinUntil([] { return waylandClipboard() == QByteArray("user clipboard"); }, 5000))
        << waylandClipboard().value_or("(empty)").toStdString();
    spin(500);
    EXPECT_EQ(editor.text(), expected);
    EXPECT_EQ(transcriptionRequests().size(), 1u);
}

// Two sentences dictated back to back, the second chord 100 ms after the
// first release, while the service takes 800 ms to answer: both land once
// each, in the order spoken (the first waits until the chord is let go).
TEST_F(WaylandDictation, TwoSentencesBackToBackLandInTheOrderSpoken) {
    ASSERT_NO_FATAL_FAILURE(writeSettings(R"({"smart_rewrite": false})"));
    auto asked = std::make_shared<std::atomic<int>>(0);
    groq.on("POST", "/openai/v1/audio/transcriptions", [asked](const RecordedRequest&) {
        const int n = ++*asked;
        FakeReply reply = FakeReply::json(
            200, n == 1 ? R"({"text":"the first sentence"})" : R"({"text":"the second one"})");
        reply.delay = std::chrono::milliseconds(800);
        return reply;
    });
    ASSERT_NO_FATAL_FAILURE(startEditorAndApp());
    dictate(QStringLiteral("the first sentence"));
    spin(100);
    dictate(QStringLiteral("the second one"));
    ASSERT_TRUE(spinUntil(
        [&] { return appLog.count(QStringLiteral("[Pralo] Dictation ended\n")) >= 2; }, 30000))
        << appLog.toStdString();
    // The editor reads the pasted text on its own time.
    EXPECT_TRUE(editor.waitFor(
        [&] {
            const QString now = editor.text();
            return now.contains(QStringLiteral("The first sentence")) &&
                   now.contains(QStringLiteral("The second one"));
        },
        15000))
        << editor.text().toStdString();
    const QString text = editor.text();
    EXPECT_EQ(text.count(QStringLiteral("The first sentence")), 1) << text.toStdString() << "\n"
                                                                   << appLog.toStdString();
    EXPECT_EQ(text.count(QStringLiteral("The second one")), 1) << text.toStdString();
    EXPECT_LT(text.indexOf(QStringLiteral("first")), text.indexOf(QStringLiteral("second")))
        << text.toStdString();
    EXPECT_EQ(transcriptionRequests().size(), 2u);
}

// foot takes no part in accessibility; KWin's word on the active window
// tells the program it is a terminal, which pastes with Ctrl+Shift+V (Ctrl+V
// would type a control character there). The sentence arrives once, its
// non-ASCII letters whole, and the clipboard comes back. A Qt window in the
// same run still gets Ctrl+V.
TEST_F(WaylandDictation, ATerminalOffTheAccessibilityBusGetsItsPasteKeysAndOtherWindowsCtrlV) {
    transcriptAnswer = R"({"text":"Rendez-vous au café à midi, ça marche"})";
    ASSERT_NO_FATAL_FAILURE(startEditorAndApp());
    FootTerminal foot;
    ASSERT_TRUE(foot.start()) << describeAppWindows().toStdString();
    ASSERT_TRUE(waitForLog("[Pralo] The active window comes from KWin\n", 5000))
        << appLog.toStdString();

    dictate(QStringLiteral("Rendez-vous au café à midi, ça marche"));
    // Written as the program writes for a terminal.
    const QByteArray sentence = QStringLiteral("rendez-vous au café à midi ça marche").toUtf8();
    EXPECT_TRUE(spinUntil([&] { return foot.received() == sentence; }, 15000))
        << foot.received().toStdString() << "\n"
        << appLog.toStdString();
    EXPECT_TRUE(spinUntil([] { return waylandClipboard() == QByteArray("user clipboard"); }, 5000))
        << waylandClipboard().value_or("(empty)").toStdString();
    spin(500);
    EXPECT_EQ(foot.received(), sentence) << "pasted once, and nothing else typed";
    EXPECT_EQ(appLog.count("[Pralo] CGEvent paste OK\n"), 1);

    // Back in the editor: Ctrl+V.
    focusEditor();
    transcriptAnswer = R"({"text":"Back in the editor"})";
    dictate(QStringLiteral("Back in the editor"));
    EXPECT_TRUE(editor.waitForText(QStringLiteral("Back in the editor"), 15000))
        << editor.text().toStdString() << "\n"
        << appLog.toStdString() << describeAppWindows().toStdString();
    EXPECT_TRUE(editor.keys().contains(QStringLiteral("Ctrl+V")))
        << editor.keys().join(u',').toStdString();
    EXPECT_EQ(foot.received(), sentence) << "the terminal got nothing more";
    EXPECT_TRUE(spinUntil([&] { return appLog.count("[Pralo] CGEvent paste OK\n") == 2; }, 3000))
        << appLog.toStdString();
}

// The paste keys reach a window that takes no text: nothing reads the
// clipboard after them, so the dictation stays there (the old content is not
// put back over it), the pill says which keys paste it, nothing claims a
// paste, and History keeps the dictation.
TEST_F(WaylandDictation, APasteThatLandsWhereNothingPastesStaysOnTheClipboardAndThePillSaysSo) {
    editorArguments = {QStringLiteral("--read-only"), QStringLiteral("--text"),
                       QStringLiteral("A page to read")};
    transcriptAnswer = R"({"text":"Nothing takes this sentence"})";
    ASSERT_NO_FATAL_FAILURE(startEditorAndApp());
    dictate(QStringLiteral("Nothing takes this sentence"));
    ASSERT_TRUE(
        waitForLog("[Pralo] ERROR: No application took the pasted text; it stays on the "
                   "clipboard (Ctrl+V pastes it)\n",
                   15000))
        << appLog.toStdString();
    EXPECT_TRUE(editor.keys().contains(QStringLiteral("Ctrl+V")))
        << "the keys went: " << editor.keys().join(u',').toStdString();
    EXPECT_FALSE(appLog.contains("paste OK"));
    // The notice shows over the screen's top while the text waits.
    QRect pill;
    ASSERT_TRUE(spinUntil(
        [&] {
            const QList<QRect> windows = xwaylandWindowsOf(app.processId());
            if (windows.size() != 1) return false;
            pill = windows.first();
            return true;
        },
        3000))
        << appLog.toStdString();
    EXPECT_LT(pill.top(), 100) << pill.y();
    spin(300);  // its fade-in
    const QImage shot = kwinScreenshot(pill.adjusted(-40, -20, 40, 20));
    ASSERT_FALSE(shot.isNull()) << "KWin's screenshot service answers";
    saveShot(shot, QStringLiteral("wayland"), QStringLiteral("pill_paste_not_taken"));
    ASSERT_TRUE(startAccessibilityClient());
    EXPECT_TRUE(
        findAccessible(app.processId(), QStringLiteral("On the clipboard \u2014 press Ctrl+V"))
            .has_value())
        << "the pill says it";

    spin(2000);  // past the restore a taken paste would have had
    // Spaced for where it was to land, after the page's last word.
    EXPECT_EQ(waylandClipboard(), QByteArray(" Nothing takes this sentence"));
    EXPECT_TRUE(editor.text().isEmpty())
        << "the page never changed: " << editor.text().toStdString();
    EXPECT_EQ(transcriptionRequests().size(), 1u);
    // Kept in History like any other dictation, where the user finds it again.
    const QJsonArray history = stats().value(QStringLiteral("history")).toArray();
    ASSERT_EQ(history.size(), 1);
    EXPECT_EQ(history.first().toObject().value(QStringLiteral("full_text")).toString(),
              QStringLiteral("Nothing takes this sentence"));
}

TEST_F(WaylandDictation, ToggleModeStartsAndStopsWithTwoPressesOfTheChord) {
    QFile config(home.filePath(".pralo/config.json"));
    ASSERT_TRUE(config.open(QIODevice::WriteOnly));
    config.write(R"({"continuous_mode": true, "smart_rewrite": false})");
    config.close();
    transcriptAnswer = R"({"text":"toggled words"})";
    ASSERT_NO_FATAL_FAILURE(startEditorAndApp());

    ASSERT_TRUE(keyboard.chord(triggerChord));  // starts
    spin(400);
    ASSERT_EQ(run("paplay", {"-d", "mic", speech(QStringLiteral("toggled words"))}), 0);
    spin(300);
    EXPECT_TRUE(transcriptionRequests().empty()) << "the release did not stop the recording";
    // Held a while, as a person presses: the desktop repeats the chord.
    ASSERT_TRUE(keyboard.hold(triggerChord, 600));  // stops
    EXPECT_TRUE(editor.waitForText(QStringLiteral("Toggled words"), 15000))
        << editor.text().toStdString() << "\n"
        << appLog.toStdString();
    spin(1500);
    EXPECT_EQ(transcriptionRequests().size(), 1u) << "one recording, whatever the repeats";
}

TEST_F(WaylandDictation, TheCommandChordReplacesTheSelectionAndEndsWithItsNextPress) {
    transcriptAnswer = R"({"text":"make this formal"})";
    answerCommands("hey there pal", "Good afternoon.");
    ASSERT_NO_FATAL_FAILURE(startEditorAndApp());
    ASSERT_NO_FATAL_FAILURE(type(QStringLiteral("hey there pal")));
    ASSERT_TRUE(editor.waitForText(QStringLiteral("hey there pal"), 5000))
        << editor.text().toStdString();
    ASSERT_TRUE(keyboard.chord({KEY_LEFTCTRL, KEY_A}));
    spin(300);

    const QString wav = speech(QStringLiteral("make this formal"));
    ASSERT_TRUE(keyboard.hold(commandChord, 300));  // the command starts; the selection is copied
    spin(500);
    ASSERT_EQ(run("paplay", {"-d", "mic", wav}), 0);
    spin(300);
    EXPECT_TRUE(transcriptionRequests().empty()) << "the chord's release does not end a command";
    ASSERT_TRUE(keyboard.chord(commandChord));  // ends it
    EXPECT_TRUE(editor.waitForText(QStringLiteral("Good afternoon."), 15000))
        << editor.text().toStdString() << "\n"
        << appLog.toStdString();
    EXPECT_TRUE(appLog.contains("[Pralo] Switched to AI command mode\n"));
}

// A desktop without a tray, the user's editor active: nothing the program
// shows by itself takes the keyboard from it, neither the ready notice nor,
// while the user dictates across it, the end of the tray's grace. The
// dictation lands in the editor, and so does a key typed after the paste,
// and later when all is idle.
TEST_F(WaylandDictation, WithoutATrayNothingTakesTheKeyboardFromTheEditor) {
    tray.withdraw();
    // Toggle mode: the dictation runs across the end of the tray's grace
    // without a chord held all that while.
    writeSettings(R"({"continuous_mode": true, "smart_rewrite": false})");
    transcriptAnswer = R"({"text":"Written while nothing takes the keys"})";
    ASSERT_TRUE(editor.start(QStringLiteral(PRALO_TEST_EDITOR), {}, environment));
    ASSERT_TRUE(editor.copy(QStringLiteral("user clipboard")));
    ASSERT_NO_FATAL_FAILURE(focusEditor());
    const auto editorActive = [this] {
        for (const KWinWindow& window : kwinWindowsOf(editor.pid()))
            if (window.active) return true;
        return false;
    };
    ASSERT_TRUE(editorActive());
    // As a login starts it: a launch from the applications would open the
    // home window, with the keyboard.
    ASSERT_TRUE(startApp({QStringLiteral("--at-login")})) << appLog.toStdString();
    ASSERT_TRUE(spinUntil([&] { return visibleAppWindows() == 1; }, 5000));
    spin(300);
    EXPECT_TRUE(editorActive()) << "the ready notice leaves the keyboard alone\n"
                                << describeAppWindows().toStdString();
    const QImage notice = kwinScreenshot();
    ASSERT_FALSE(notice.isNull());
    saveShot(notice, QStringLiteral("wayland"), QStringLiteral("ready_notice_no_tray"));

    const QString wav = speech(QStringLiteral("Written while nothing takes the keys"));
    ASSERT_TRUE(keyboard.chord(triggerChord));  // starts
    ASSERT_TRUE(waitForLog("[Pralo] Recording at", 5000)) << appLog.toStdString();
    spin(400);
    ASSERT_EQ(run("paplay", {"-d", "mic", wav}), 0);
    ASSERT_TRUE(waitForLog("[Pralo] No system tray found", 8000)) << appLog.toStdString();
    spin(500);
    EXPECT_TRUE(editorActive()) << describeAppWindows().toStdString();
    ASSERT_TRUE(keyboard.hold(triggerChord, 300));  // stops
    EXPECT_TRUE(editor.waitForText(QStringLiteral("Written while nothing takes the keys"), 15000))
        << editor.text().toStdString() << "\n"
        << appLog.toStdString() << describeAppWindows().toStdString();
    EXPECT_TRUE(waitForLog("[Pralo] CGEvent paste OK\n", 5000)) << appLog.toStdString();
    spin(1500);  // the clipboard comes back
    ASSERT_NO_FATAL_FAILURE(type(" ok"));
    EXPECT_TRUE(editor.waitForText(QStringLiteral("Written while nothing takes the keys ok"), 5000))
        << "a key typed after the paste lands in the editor: " << editor.text().toStdString()
        << "\n"
        << describeAppWindows().toStdString();

    // Idle: the notice goes, and nothing comes in its place.
    ASSERT_TRUE(spinUntil([&] { return visibleAppWindows() == 0; }, 15000))
        << describeAppWindows().toStdString();
    spin(2000);
    EXPECT_EQ(visibleAppWindows(), 0) << describeAppWindows().toStdString();
    EXPECT_TRUE(editorActive());
    ASSERT_NO_FATAL_FAILURE(type(" still"));
    EXPECT_TRUE(
        editor.waitForText(QStringLiteral("Written while nothing takes the keys ok still"), 5000))
        << editor.text().toStdString();
}

// A StatusNotifier panel gives the place of a click on the item with its
// Activate: the menu opens there, wherever the pointer is (the program,
// on Xwayland, sees the pointer only where it last crossed an X window).
TEST_F(WaylandDictation, TheTrayMenuOpensWhereThePanelSaysItsItemWasClicked) {
    ASSERT_TRUE(startApp()) << appLog.toStdString();
    const std::optional<QString> item = tray.waitForItemOf(app.processId(), 10000);
    ASSERT_TRUE(item.has_value()) << "no item registered";
    const QPoint click(1280 - 40, 12);  // a panel along the top, the item at its right end
    ASSERT_TRUE(tray.activate(*item, click.x(), click.y()));
    // The menu is the window that comes at the click (the ready notice
    // stands in the middle, and the pill, when it shows, at the top centre).
    QRect menu;
    QStringList seen;
    const bool opened = spinUntil(
        [&] {
            seen.clear();
            for (const QRect& window : xwaylandWindowsOf(app.processId())) {
                seen << QStringLiteral("%1,%2 %3x%4")
                            .arg(window.x())
                            .arg(window.y())
                            .arg(window.width())
                            .arg(window.height());
                if (window.adjusted(-2, -2, 2, 2).contains(click)) menu = window;
            }
            return !menu.isEmpty();
        },
        5000);
    ASSERT_TRUE(opened) << "the menu opens at the panel's place; the program's windows: "
                        << seen.join(" | ").toStdString() << "\n"
                        << appLog.toStdString();
    spin(300);
    const QImage shot = kwinScreenshot(menu.united(QRect(click, QSize(1, 1)))
                                           .adjusted(-60, -12, 12, 12)
                                           .intersected(QRect(0, 0, 1280, 800)));
    ASSERT_FALSE(shot.isNull());
    saveShot(shot, QStringLiteral("wayland"), QStringLiteral("tray_menu_on_activate"));
    EXPECT_TRUE(tray.waitForMenuEntry(*item, QStringLiteral("Quit Tandril")));
}

// An update restarts the desktop portal: the shortcuts it held are gone, and
// so is the key session. The program notices, binds the shortcuts again under
// the same token and asks for a new key session (KDE asks nothing), and the
// chord dictates again into the editor.
TEST_F(WaylandDictation, AfterThePortalRestartsTheChordDictatesAgain) {
    transcriptAnswer = R"({"text":"After the restart"})";
    ASSERT_NO_FATAL_FAILURE(startEditorAndApp());
    ASSERT_TRUE(stopDesktopPortal());
    ASSERT_TRUE(
        waitForLog("[Pralo] The desktop shortcuts were lost (the desktop portal went "
                   "away); binding them again\n",
                   5000))
        << appLog.toStdString();
    EXPECT_TRUE(
        waitForLog("[Pralo] ERROR: The desktop portal went away with Tandril's key "
                   "session; asking for a new one\n",
                   1000))
        << appLog.toStdString();
    // A moment later it asks for the portal, which the bus starts anew.
    ASSERT_TRUE(spinUntil(
        [&] {
            return appLog.count(
                       "[Pralo] Desktop shortcuts bound: dictate=Ctrl+Alt+Space, "
                       "command=Ctrl+Alt+Shift+Space\n") == 2;
        },
        15000))
        << appLog.toStdString();

    ASSERT_TRUE(spinUntil(
        [&] {
            return appLog.count(
                       "[Pralo] Keys are pressed through the desktop (RemoteDesktop portal)\n") ==
                   2;
        },
        15000))
        << appLog.toStdString();

    // The test's own keyboard went with the portal as well.
    ASSERT_TRUE(keyboard.reopen()) << keyboard.error().toStdString();
    focusEditor();
    dictate(QStringLiteral("After the restart"));
    EXPECT_TRUE(spinUntil([&] { return transcriptionRequests().size() == 1; }, 15000))
        << "the chord started and stopped a recording\n"
        << appLog.toStdString();
    EXPECT_TRUE(editor.waitForText(QStringLiteral("After the restart"), 15000))
        << editor.text().toStdString() << "\n"
        << appLog.toStdString();
    EXPECT_FALSE(appLog.contains("Paste skipped")) << appLog.toStdString();
}

// KDE's portal back end (xdg-desktop-portal-kde) restarts between two
// pastes, as an update or a crash restarts it: the key session and the
// shortcuts went with it, and the portal says nothing (keys sent for the old
// session would go nowhere). The program notices, binds the shortcuts again
// and asks for a new key session (KDE asks nothing): the next paste lands,
// and no key stays held (a letter typed after it arrives plain).
TEST_F(WaylandDictation, AfterThePortalBackEndRestartsTheNextPasteLands) {
    transcriptAnswer = R"({"text":"Before the restart"})";
    ASSERT_NO_FATAL_FAILURE(startEditorAndApp());
    dictate(QStringLiteral("Before the restart"));
    ASSERT_TRUE(editor.waitForText(QStringLiteral("Before the restart"), 15000))
        << editor.text().toStdString() << "\n"
        << appLog.toStdString();
    spin(1200);  // the restore

    ASSERT_TRUE(restartPortalBackEnd());
    ASSERT_TRUE(
        waitForLog("[Pralo] ERROR: The desktop's key service "
                   "(org.freedesktop.impl.portal.desktop.kde) went away with Tandril's "
                   "key session; asking for a new one\n",
                   10000))
        << appLog.toStdString();
    ASSERT_TRUE(spinUntil(
        [&] {
            return appLog.count(
                       "[Pralo] Keys are pressed through the desktop (RemoteDesktop portal)\n") ==
                       2 &&
                   appLog.count(
                       "[Pralo] Desktop shortcuts bound: dictate=Ctrl+Alt+Space, "
                       "command=Ctrl+Alt+Shift+Space\n") == 2;
        },
        15000))
        << appLog.toStdString();
    // The test's own keyboard went with the back end as well.
    ASSERT_TRUE(keyboard.reopen()) << keyboard.error().toStdString();
    focusEditor();
    transcriptAnswer = R"({"text":"After the restart"})";
    dictate(QStringLiteral("After the restart"));
    EXPECT_TRUE(editor.waitFor(
        [&] {
            return editor.text().startsWith(QStringLiteral("Before the restart")) &&
                   editor.text().count(QStringLiteral("After the restart")) == 1;
        },
        15000))
        << editor.text().toStdString() << "\n"
        << appLog.toStdString();
    EXPECT_TRUE(spinUntil([&] { return appLog.count("[Pralo] CGEvent paste OK\n") == 2; }, 3000))
        << "the second paste was taken\n"
        << appLog.toStdString();
    spin(1200);
    ASSERT_TRUE(keyboard.tap(KEY_X)) << keyboard.error().toStdString();
    EXPECT_TRUE(editor.waitFor([&] { return editor.keys().endsWith(QStringLiteral("X")); }, 5000))
        << "no key of the paste stays down: " << editor.keys().join(u' ').toStdString();
}

// The compositor may end the program's own Wayland connection while it runs
// (a protocol error does). The log says so and what holds now, and the next
// dictation reaches an Xwayland window through Xwayland's clipboard instead
// of a clipboard that is gone.
TEST_F(WaylandDictation, ALostWaylandConnectionIsToldAndTheClipboardGoesOnThroughXwayland) {
    WaylandRelay relay;
    ASSERT_TRUE(relay.isReady());
    environment.insert(QStringLiteral("WAYLAND_DISPLAY"), relay.socketPath());
    editor.setPlatform(QStringLiteral("xcb"));
    transcriptAnswer = R"({"text":"After the cut"})";
    ASSERT_NO_FATAL_FAILURE(startEditorAndApp());
    ASSERT_GE(relay.connections(), 1) << "the program's clipboard goes through the relay";
    EXPECT_FALSE(appLog.contains("Wayland connection was lost"));

    relay.cut();
    EXPECT_TRUE(
        waitForLog("[Pralo] ERROR: The Wayland connection was lost; the clipboard now goes "
                   "through Xwayland, which reaches Wayland apps only where the desktop "
                   "passes it on\n",
                   5000))
        << appLog.toStdString();
    focusEditor();
    dictate(QStringLiteral("After the cut"));
    EXPECT_TRUE(editor.waitForText(QStringLiteral("After the cut"), 15000))
        << editor.text().toStdString() << "\n"
        << appLog.toStdString();
    EXPECT_EQ(appLog.count("Wayland connection was lost"), 1) << "told once";
}

// The paste keys as the program presses them, into a native Wayland text
// field, again and again: each chord arrives as Ctrl+V. (Key events sent to
// the portal without waiting for each other reached the field as a plain "v"
// in about one chord of four.)
TEST(WaylandPasteKeys, EveryPasteChordReachesAWaylandFieldAsCtrlV) {
    PRALO_REQUIRE_WAYLAND();
    EditorProcess editor;
    editor.setPlatform(QStringLiteral("wayland"));
    ASSERT_TRUE(editor.start(QStringLiteral(PRALO_TEST_EDITOR), {}, waylandSessionEnvironment()));
    ASSERT_TRUE(activateWindowOf(editor.pid()));
    WaylandClipboardOwner owner;
    ASSERT_TRUE(owner.set("x"));
    PortalKeyInjector injector;
    injector.ask(QString());
    ASSERT_TRUE(spinUntil([&] { return injector.isAvailable(); }));
    for (int i = 0; i < 30; ++i) {
        SCOPED_TRACE(i);
        const QString before = editor.text();
        ASSERT_TRUE(injector.pressChord(KeyChord::Paste));
        spin(50);
        ASSERT_TRUE(injector.releaseChord(KeyChord::Paste));
        ASSERT_TRUE(editor.waitFor([&] { return editor.text() != before; }, 3000));
        ASSERT_EQ(editor.text().mid(before.size()), QStringLiteral("x"));
    }
}

}  // namespace
}  // namespace pralo::test
