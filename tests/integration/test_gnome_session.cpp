// Tandril on GNOME 43 (the headless session of scripts/services --gnome), the
// desktop without a shortcut portal whose RemoteDesktop asks at every start:
// the desktop's question comes in front of every window of the program with
// the program's own words beside it; a refusal is asked again from the pill;
// one click adds the shortcuts that gsd-media-keys then runs, for dictation
// and for AI commands; and a first run on this road ends with a pasted
// dictation.
#include <linux/input-event-codes.h>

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
// once answered the home window opens and the notice says what holds.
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

    ASSERT_TRUE(answerRemoteDesktopQuestion(true));
    ASSERT_TRUE(
        waitForLog("[Pralo] Keys are pressed through the desktop (RemoteDesktop portal)\n", 10000));
    EXPECT_TRUE(spinUntil([&] { return appWindows().size() > before - 1; }));
    // The home window comes now, in place of the tray.
    EXPECT_TRUE(spinUntil([&] {
        for (const GnomeWindow& window : appWindows()) {
            if (window.frame.height() > 500) return true;
        }
        return false;
    })) << describeWindows().toStdString();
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

}  // namespace
}  // namespace pralo::test
