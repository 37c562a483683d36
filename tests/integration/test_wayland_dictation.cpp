// Dictation on a Wayland desktop (the headless KDE Plasma session of
// scripts/services --wayland), with the real `tandril`: the trigger is the
// chord bound through the desktop's shortcut portal, pressed through the
// test's own RemoteDesktop keyboard; the speech plays into the virtual
// microphone; the text reaches a native Wayland editor through the Wayland
// clipboard and the paste keys the program presses through its own
// RemoteDesktop session.
#include <linux/input-event-codes.h>

#include "integration/accessible_tree.h"
#include "integration/wayland_end_to_end_fixture.h"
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
        static const int letters[] = {KEY_A, KEY_B, KEY_C, KEY_D, KEY_E, KEY_F, KEY_G, KEY_H, KEY_I,
                                      KEY_J, KEY_K, KEY_L, KEY_M, KEY_N, KEY_O, KEY_P, KEY_Q, KEY_R,
                                      KEY_S, KEY_T, KEY_U, KEY_V, KEY_W, KEY_X, KEY_Y, KEY_Z};
        for (const QChar c : text) {
            const int key = c == u' ' ? KEY_SPACE : letters[c.toLatin1() - 'a'];
            ASSERT_TRUE(keyboard.tap(key)) << keyboard.error().toStdString();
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
                app.processId(), QStringLiteral("Hold [Ctrl+Alt+Space], speak, release \u2014 "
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
    const QList<KWinWindow> windows = kwinWindowsOf(app.processId());
    ASSERT_EQ(windows.size(), 1) << describeAppWindows().toStdString();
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
