// Tandril on GNOME 43 (the headless session of scripts/services --gnome), the
// desktop without a shortcut portal whose RemoteDesktop asks at every start:
// the desktop's question comes in front of every window of the program with
// the program's own words beside it; a refusal is asked again from the pill;
// one click adds the shortcuts that gsd-media-keys then runs, for dictation
// and for AI commands; and a first run on this road ends with a pasted
// dictation.
#include <linux/input-event-codes.h>

#include <QFileInfo>
#include <QRegularExpression>

#include "integration/gnome_tandril_fixture.h"

namespace pralo::test {
namespace {

const QString kQuestion = QStringLiteral("Remote desktop");
const QString kMediaKeys = QStringLiteral("org.gnome.settings-daemon.plugins.media-keys");

// The screenshots of this session, where people look for them.
void shot(const QString& name) {
    saveShot(gnomeScreenshot(), QStringLiteral("gnome"), name);
}

class GnomeSession : public GnomeTandril {
protected:
    // The desktop's question is open and above every window of the program,
    // with the program's card beside it (below it, uncovered).
    void expectQuestionInFront() {
        ASSERT_TRUE(waitForRemoteDesktopQuestion()) << describeWindows().toStdString();
        EXPECT_TRUE(spinUntil([this] { return questionAboveTheProgram(); }))
            << describeWindows().toStdString();
        // The card of the program's own that says what it is for, just below it.
        const auto beside = [this] {
            const auto question = gnomeWindow(kQuestion);
            if (!question) return false;
            for (const GnomeWindow& window : appWindows()) {
                if (window.frame.width() == 520 &&
                    window.frame.bottom() > question->frame.bottom() + 60 &&
                    window.frame.top() < question->frame.top()) {
                    return true;
                }
            }
            return false;
        };
        EXPECT_TRUE(spinUntil(beside)) << describeWindows().toStdString();
    }

    // Runs a command the way the desktop runs a custom shortcut's.
    bool command(const QString& option) {
        return runInGnome(QStringLiteral(PRALO_TANDRIL), {option}) == 0;
    }

    // Presses and releases a chord on the seat's keyboard.
    void press(const QList<int>& chord) { ASSERT_TRUE(keyboard.chord(chord)); }

    const QList<int> dictateChord = {KEY_LEFTCTRL, KEY_LEFTALT, KEY_SPACE};
    const QList<int> commandChord = {KEY_LEFTCTRL, KEY_LEFTALT, KEY_LEFTSHIFT, KEY_SPACE};
};

// At a start the question comes over the ready notice, with the program's
// words below it; nothing of the program covers it while it is open, however
// long (the notice waits, the home window that opens without a tray waits);
// once answered the notice says what holds, and when it goes the home window
// opens.
TEST_F(GnomeSession, TheQuestionComesInFrontOfEveryWindowOfTheProgramWithItsOwnLineBesideIt) {
    markOnboarded();
    ASSERT_TRUE(startApp()) << appLog.toStdString();
    ASSERT_NO_FATAL_FAILURE(expectQuestionInFront());
    EXPECT_TRUE(appLog.contains(
        "[Pralo] The desktop's consent to press keys is not given yet \u2014 asking...\n"));
    EXPECT_FALSE(appLog.contains("Accessibility"));
    EXPECT_FALSE(appLog.contains("Xwayland's clipboard")) << "GNOME passes it on";
    spin(1000);
    shot(QStringLiteral("question_in_front_at_start"));

    // Past the tray's grace and the notice's time: still nothing above it.
    spin(10000);
    EXPECT_TRUE(questionAboveTheProgram()) << describeWindows().toStdString();
    EXPECT_TRUE(appLog.contains("No system tray found")) << appLog.toStdString();
    const size_t before = appWindows().size();
    ASSERT_EQ(before, 2u) << "the ready notice and the card beside the question\n"
                          << describeWindows().toStdString();

    ASSERT_TRUE(answerRemoteDesktopQuestion(true));
    ASSERT_TRUE(
        waitForLog("[Pralo] Keys are pressed through the desktop (RemoteDesktop portal)\n", 10000));
    // The card beside the question goes with it; the notice stays.
    EXPECT_TRUE(spinUntil([&] { return appWindows().size() == before - 1; }))
        << describeWindows().toStdString();
    // The home window comes after the notice, in place of the tray.
    EXPECT_TRUE(spinUntil([&] { return homeWindow().has_value(); }, 15000))
        << describeWindows().toStdString();
    spin(1000);
    shot(QStringLiteral("answered_home_window"));
}

// Refused: the dictation waits on the clipboard, and the pill says so with
// "Allow Pasting"; its click asks again, beside the pill; shared, the next
// dictation pastes.
TEST_F(GnomeSession, ARefusalIsAskedAgainFromThePillAndThenTheDictationPastes) {
    markOnboarded();
    ASSERT_NO_FATAL_FAILURE(startEditor());
    ASSERT_TRUE(startApp()) << appLog.toStdString();
    ASSERT_NO_FATAL_FAILURE(expectQuestionInFront());
    ASSERT_TRUE(answerRemoteDesktopQuestion(false)) << describeWindows().toStdString();
    ASSERT_TRUE(
        waitForLog("[Pralo] ERROR: The desktop did not allow Tandril to press keys", 10000));
    ASSERT_TRUE(activateGnomeWindow(kEditorTitle));

    transcriptAnswer = R"({"text":"waiting on the clipboard"})";
    ASSERT_TRUE(command(QStringLiteral("--toggle-dictation"))) << appLog.toStdString();
    spin(400);
    say(QStringLiteral("waiting on the clipboard"));
    ASSERT_TRUE(command(QStringLiteral("--toggle-dictation")));
    ASSERT_TRUE(
        waitForLog("[Pralo] ERROR: Paste skipped: the desktop has not allowed Tandril to "
                   "press keys; the text is on the clipboard\n",
                   20000))
        << appLog.toStdString();
    const QString pill = QStringLiteral("On the clipboard \u2014 press Ctrl+V. Allow Pasting");
    QString box;
    ASSERT_EQ(gnomeAccessibility({QStringLiteral("--pid"), QString::number(app.processId())},
                                 {QStringLiteral("find"), pill}, &box, 5000),
              0);
    spin(300);
    shot(QStringLiteral("pill_after_refusal"));
    EXPECT_TRUE(editor.text().isEmpty()) << "nothing was pasted";

    ASSERT_TRUE(click(pill));
    ASSERT_NO_FATAL_FAILURE(expectQuestionInFront());
    spin(800);
    shot(QStringLiteral("question_asked_again_from_the_pill"));
    ASSERT_TRUE(answerRemoteDesktopQuestion(true));
    ASSERT_TRUE(
        waitForLog("[Pralo] Keys are pressed through the desktop (RemoteDesktop portal)\n", 10000));

    ASSERT_TRUE(activateGnomeWindow(kEditorTitle));
    transcriptAnswer = R"({"text":"pasted at last"})";
    ASSERT_TRUE(command(QStringLiteral("--toggle-dictation")));
    spin(400);
    say(QStringLiteral("pasted at last"));
    ASSERT_TRUE(command(QStringLiteral("--toggle-dictation")));
    EXPECT_TRUE(editor.waitForText(QStringLiteral("Pasted at last"), 20000))
        << editor.text().toStdString() << "\n"
        << appLog.toStdString();
}

// One click in Settings adds the shortcuts to GNOME's keyboard settings (by
// the program's full path) and says what it added; gsd-media-keys then runs
// them on their chords: Ctrl+Alt+Space dictates into the focused Wayland
// window, Ctrl+Alt+Shift+Space runs an AI command on its selection.
TEST_F(GnomeSession, OneClickAddsTheShortcutsWhoseChordsDictateAndRunAnAICommand) {
    markOnboarded();
    ASSERT_NO_FATAL_FAILURE(startEditor());
    ASSERT_TRUE(startApp()) << appLog.toStdString();
    ASSERT_NO_FATAL_FAILURE(expectQuestionInFront());
    ASSERT_TRUE(answerRemoteDesktopQuestion(true));
    ASSERT_TRUE(
        waitForLog("[Pralo] Keys are pressed through the desktop (RemoteDesktop portal)\n", 10000));

    // The home window opens in place of a tray once the notice is dismissed;
    // its Settings, at the Hotkey card.
    ASSERT_TRUE(click(QStringLiteral("Got it"), QStringLiteral("push button")));
    ASSERT_TRUE(spinUntil([this] { return homeWindow().has_value(); }, 15000))
        << describeWindows().toStdString();
    spin(500);
    ASSERT_TRUE(click(QStringLiteral("Settings"), QStringLiteral("page tab")))
        << accessibleDump().toStdString();
    ASSERT_TRUE(tabTo(QStringLiteral("Add Shortcuts"))) << accessibleDump().toStdString();
    spin(500);
    shot(QStringLiteral("settings_before_one_click"));
    EXPECT_EQ(gnomeSetting(kMediaKeys, QStringLiteral("custom-keybindings")),
              QStringLiteral("@as []"))
        << "nothing is added before the click";

    ASSERT_TRUE(click(QStringLiteral("Add Shortcuts")));
    const QString program = QFileInfo(QStringLiteral(PRALO_TANDRIL)).canonicalFilePath();
    ASSERT_TRUE(spinUntil([] {
        const auto list = gnomeSetting(kMediaKeys, QStringLiteral("custom-keybindings"));
        return list && list->count(QStringLiteral("custom-keybindings/custom")) == 2;
    }));
    const QString path =
        QStringLiteral("/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/");
    const QString entry =
        QStringLiteral("org.gnome.settings-daemon.plugins.media-keys.custom-keybinding:") + path;
    EXPECT_EQ(gnomeSetting(entry + "custom0/", QStringLiteral("command")),
              QStringLiteral("'%1 --toggle-dictation'").arg(program));
    EXPECT_EQ(gnomeSetting(entry + "custom0/", QStringLiteral("binding")),
              QStringLiteral("'<Control><Alt>space'"));
    EXPECT_EQ(gnomeSetting(entry + "custom1/", QStringLiteral("command")),
              QStringLiteral("'%1 --toggle-command'").arg(program));
    EXPECT_TRUE(waitForLog("[Pralo] Added the GNOME keyboard shortcut Ctrl+Alt+Space: " + program +
                               " --toggle-dictation\n",
                           5000));
    QString said;
    EXPECT_EQ(
        gnomeAccessibility({QStringLiteral("--pid"), QString::number(app.processId())},
                           {QStringLiteral("find"), QStringLiteral("Trigger Key: Ctrl+Alt+Space")},
                           &said, 5000),
        0)
        << accessibleDump().toStdString();
    spin(800);
    shot(QStringLiteral("settings_after_one_click"));

    // The chord dictates: gsd-media-keys runs the command, which reaches the program.
    ASSERT_TRUE(activateGnomeWindow(kEditorTitle));
    transcriptAnswer = R"({"text":"dictated by the chord"})";
    press(dictateChord);
    ASSERT_TRUE(waitForLog("[Pralo] Dictation toggled by command\n", 10000))
        << appLog.toStdString();
    spin(400);
    say(QStringLiteral("dictated by the chord"));
    press(dictateChord);
    EXPECT_TRUE(editor.waitForText(QStringLiteral("Dictated by the chord"), 20000))
        << editor.text().toStdString() << "\n"
        << appLog.toStdString();
    EXPECT_TRUE(spinUntil([this] { return waylandClipboardOf() == "user clipboard"; }, 5000))
        << "the clipboard comes back";

    // The AI command's chord, on the selection.
    groq.on("POST", "/openai/v1/chat/completions", [](const RecordedRequest& r) {
        const QByteArray content =
            r.body.contains("Dictated by the chord") ? "Formally dictated." : "no selection";
        return FakeReply::json(
            200, QByteArray(R"({"choices":[{"message":{"content":")") + content + R"("}}]})");
    });
    ASSERT_TRUE(keyboard.chord({KEY_LEFTCTRL, KEY_A}));
    spin(300);
    transcriptAnswer = R"({"text":"make it formal"})";
    press(commandChord);
    ASSERT_TRUE(waitForLog("[Pralo] Switched to AI command mode\n", 10000)) << appLog.toStdString();
    spin(600);
    say(QStringLiteral("make it formal"));
    press(commandChord);
    EXPECT_TRUE(editor.waitForText(QStringLiteral("Formally dictated."), 20000))
        << editor.text().toStdString() << "\n"
        << appLog.toStdString();
    EXPECT_EQ(appLog.count("[Pralo] AI command toggled by command\n"), 2);
}

}  // namespace
}  // namespace pralo::test
