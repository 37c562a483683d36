// Tandril on GNOME 43 (the headless session of scripts/services --gnome), the
// desktop without a shortcut portal whose RemoteDesktop asks at every start:
// the desktop's question comes in front of every window of the program with
// the program's own words beside it; a refusal is asked again from the pill;
// one click adds the shortcuts that gsd-media-keys then runs, for dictation
// and for AI commands; and a first run on this road ends with a pasted
// dictation.
#include <linux/input-event-codes.h>
#include <sys/mount.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <iostream>
#include <optional>
#include <thread>

#include <glib.h>

#include <QElapsedTimer>
#include <QFileInfo>
#include <QRegularExpression>
#include <QScopeGuard>

#include "core/stats_store.h"
#include "integration/gnome_tandril_fixture.h"
#include "integration/sign_in_kit.h"
#include "meeting/meeting_file.h"
#include "support/fake_browser.h"
#include "support/fake_google.h"
#include "support/scoped_env.h"
#include "ui/onboarding/practice_step.h"

namespace pralo::test {
namespace {

const QString kQuestion = QStringLiteral("Remote desktop");
const QString kNoTrayLine = QStringLiteral(
    "This desktop shows no tray icon: start Tandril again from your applications to "
    "open its window, with Settings and Quit.");
const QString kMediaKeys = QStringLiteral("org.gnome.settings-daemon.plugins.media-keys");

// The screenshots of this session, where people look for them.
void shot(const QString& name) {
    saveShot(gnomeScreenshot(), QStringLiteral("gnome"), name);
}

// Waits until the last thing heard from Tandril on the accessibility bus is
// one of its windows activated or deactivated (`kind`): the bus tells it a
// while after the window system, and a window's show and each activation can
// be heard twice. Returns how many events were heard by then.
std::optional<std::size_t> heardLast(GnomeHeardEvents& heard, const QString& kind) {
    std::size_t count = 0;
    const bool heardIt = spinUntil(
        [&] {
            const std::vector<GnomeHeardEvents::Event>& events = heard.events();
            count = events.size();
            return !events.empty() && events.back().kind == kind;
        },
        10000);
    if (!heardIt) return std::nullopt;
    return count;
}

// The windows of Tandril heard activated (`window:activate`) from event
// `from` on; every event heard is printed, as a screen reader receives it
// (those counted marked).
QStringList activatedSince(GnomeHeardEvents& heard, std::size_t from) {
    QStringList activated;
    const std::vector<GnomeHeardEvents::Event>& events = heard.events();
    for (std::size_t i = 0; i < events.size(); ++i) {
        const GnomeHeardEvents::Event& event = events[i];
        std::cout << "   heard: " << event.kind.toStdString() << " '" << event.name.toStdString()
                  << "'" << (i >= from ? " (counted)" : "") << "\n";
        if (i >= from && event.kind == QStringLiteral("window:activate")) activated << event.name;
    }
    return activated;
}

class GnomeSession : public GnomeTandril {
protected:
    // The desktop's question is open, above every window of the program and
    // with the keyboard, and the program's card is beside it (just below it,
    // uncovered), never with the keyboard.
    void expectQuestionInFront() {
        ASSERT_TRUE(waitForRemoteDesktopQuestion()) << describeWindows().toStdString();
        EXPECT_TRUE(spinUntil([this] { return questionAboveTheProgram(); }))
            << describeWindows().toStdString();
        EXPECT_TRUE(spinUntil([this] { return focused(kQuestion); }))
            << "the question has the keyboard\n"
            << describeWindows().toStdString();
        // The card of the program's own that says what it is for, just below
        // it: its window holds the question in room at its top, or begins
        // below it; where the question stands at the bottom of the screen
        // (asked from the pill there), the card ends just above it.
        const auto beside = [this] {
            const auto question = gnomeWindow(kQuestion);
            if (!question) return false;
            const QRect asked = question->frame;
            for (const GnomeWindow& window : appWindows()) {
                const QRect card = window.frame;
                const bool below =
                    card.bottom() > asked.bottom() + 40 && card.top() <= asked.bottom() + 24;
                const bool above = card.bottom() < asked.top() && card.bottom() >= asked.top() - 24;
                if (card.width() == 520 && !window.focused && (below || above) &&
                    std::abs(card.center().x() - asked.center().x()) <= 24) {
                    return true;
                }
            }
            return false;
        };
        EXPECT_TRUE(spinUntil(beside)) << describeWindows().toStdString();
    }

    // The person shares the keyboard in the desktop's question, and the
    // program says its keys now go through the desktop.
    void allowKeys() {
        ASSERT_TRUE(answerRemoteDesktopQuestion(true)) << describeWindows().toStdString();
        ASSERT_TRUE(waitForLog(
            "[Pralo] Keys are pressed through the desktop (RemoteDesktop portal)\n", 10000));
    }

    // A start beside the editor the user types in, the desktop's question
    // in front and then answered.
    void startBesideTheEditor() {
        ASSERT_NO_FATAL_FAILURE(startEditor());
        ASSERT_TRUE(startApp()) << appLog.toStdString();
        ASSERT_NO_FATAL_FAILURE(expectQuestionInFront());
        ASSERT_NO_FATAL_FAILURE(allowKeys());
    }

    // Escape, pressed on the seat's keyboard once the question takes input.
    void escapeTheQuestion() {
        ASSERT_TRUE(questionTakingInput()) << describeWindows().toStdString();
        ASSERT_TRUE(keyboard.tap(KEY_ESC));
    }

    // Runs a command the way the desktop runs a custom shortcut's.
    bool command(const QString& option) {
        return runInGnome(QStringLiteral(PRALO_TANDRIL), {option}) == 0;
    }

    // Presses and releases a chord on the seat's keyboard.
    void press(const QList<int>& chord) { ASSERT_TRUE(keyboard.chord(chord)); }

    // Watches for `ms` that no window of the program takes the keyboard,
    // running `look` at every look (it may act: answer a question, type);
    // false at the first window of the program that has it.
    bool programNeverTakesTheKeyboard(int ms, const std::function<void()>& look = {}) {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < ms) {
            for (const GnomeWindow& window : appWindows()) {
                if (window.focused) {
                    ADD_FAILURE() << "took the keyboard after " << clock.elapsed() << " ms\n"
                                  << describeWindows().toStdString();
                    return false;
                }
            }
            if (look) look();
            spin(100);
        }
        return true;
    }

    // The ready notice as mutter has it (the small window of the program).
    std::optional<GnomeWindow> readyNotice() {
        for (const GnomeWindow& window : appWindows()) {
            if (window.frame.width() < 450 && window.frame.height() < 450) return window;
        }
        return std::nullopt;
    }

    const QList<int> dictateChord = {KEY_LEFTCTRL, KEY_LEFTALT, KEY_SPACE};
    const QList<int> commandChord = {KEY_LEFTCTRL, KEY_LEFTALT, KEY_LEFTSHIFT, KEY_SPACE};
};

// At a start the question comes first, with the keyboard and the program's
// words below it, and nothing else of the program: the ready notice waits for
// the answer, however long it takes, so nothing covers the question and
// nothing stands under it. Once answered the notice shows, says what holds
// and how to open the program's window without a tray, and stays its whole
// time counted from then; when it goes nothing opens by itself: launched
// again, Tandril opens its home window, with the keyboard and the tray menu's
// Quit.
TEST_F(GnomeSession, TheQuestionComesFirstAndTheReadyNoticeOnceItIsAnswered) {
    markOnboarded();
    ASSERT_TRUE(startApp()) << appLog.toStdString();
    ASSERT_NO_FATAL_FAILURE(expectQuestionInFront());
    EXPECT_TRUE(appLog.contains(
        "[Pralo] The desktop's consent to press keys is not given yet \u2014 asking...\n"));
    EXPECT_FALSE(appLog.contains("Accessibility"));
    EXPECT_FALSE(appLog.contains("Xwayland's clipboard")) << "GNOME passes it on";
    spin(1000);
    shot(QStringLiteral("question_in_front_at_start"));
    EXPECT_EQ(appWindows().size(), 1u) << "only the card beside the question\n"
                                       << describeWindows().toStdString();

    // Past the tray's grace and a notice's time: still nothing above it or
    // under it.
    spin(10000);
    EXPECT_TRUE(questionAboveTheProgram()) << describeWindows().toStdString();
    EXPECT_TRUE(appLog.contains("No system tray found")) << appLog.toStdString();
    ASSERT_EQ(appWindows().size(), 1u) << "the card beside the question, no notice under it\n"
                                       << describeWindows().toStdString();

    ASSERT_NO_FATAL_FAILURE(allowKeys());
    // The card goes with the question; the notice comes, alone, and says
    // how to open the window.
    QElapsedTimer seen;
    const auto noticeAlone = [&] {
        const std::vector<GnomeWindow> windows = appWindows();
        return windows.size() == 1 && windows.front().frame.width() != 520 &&
               !gnomeWindow(kQuestion).has_value();
    };
    ASSERT_TRUE(spinUntil(noticeAlone, 5000)) << describeWindows().toStdString();
    seen.start();
    QString box;
    EXPECT_EQ(gnomeAccessibility({QStringLiteral("--pid"), QString::number(app.processId())},
                                 {QStringLiteral("find"), kNoTrayLine}, &box, 5000),
              0)
        << accessibleDump().toStdString();
    spin(500);
    shot(QStringLiteral("ready_notice_no_tray"));
    EXPECT_TRUE(noticeAlone()) << "nothing of the program's over it\n"
                               << describeWindows().toStdString();
    EXPECT_TRUE(spinUntil([&] { return appWindows().empty(); }, 20000))
        << "the notice goes in its time\n"
        << describeWindows().toStdString();
    const qint64 shown = seen.elapsed();
    std::cout << "the ready notice showed " << shown << " ms\n";
    EXPECT_GE(shown, 11500) << "its whole time, from when it was seen";
    EXPECT_LE(shown, 14000);
    spin(2000);
    EXPECT_FALSE(homeWindow().has_value()) << "nothing opens by itself\n"
                                           << describeWindows().toStdString();

    ASSERT_TRUE(launchAgain());
    ASSERT_TRUE(spinUntil([&] { return homeWindow().has_value(); }, 10000))
        << describeWindows().toStdString();
    EXPECT_TRUE(spinUntil([&] { return homeWindow() && homeWindow()->focused; }))
        << "asked for, it has the keyboard\n"
        << describeWindows().toStdString();
    EXPECT_EQ(gnomeAccessibility({QStringLiteral("--pid"), QString::number(app.processId())},
                                 {QStringLiteral("find"), QStringLiteral("Quit Tandril"),
                                  QStringLiteral("push button")},
                                 &box, 5000),
              0);
    spin(1000);
    shot(QStringLiteral("home_window_without_tray_with_quit"));
}

// The card beside the desktop's question, as a screen reader meets it: one
// notification, named by what it is about, whose words follow its name, told
// once as it appears; it never takes the keyboard, and no window of
// Tandril's is activated while the question holds it (a screen reader would
// say that window and leave the question).
TEST_F(GnomeSession, TheCardBesideTheQuestionIsToldOnceAndNothingOfTandrilsIsActivated) {
    markOnboarded();
    ASSERT_TRUE(launchApp());
    GnomeHeardEvents heard(app.processId(),
                           {QStringLiteral("object:state-changed:showing"),
                            QStringLiteral("window:activate"), QStringLiteral("focus:")});
    ASSERT_TRUE(heard.listening());
    ASSERT_TRUE(waitForLog(QStringLiteral("[Pralo] Ready.\n"), 20000)) << appLog.toStdString();
    ASSERT_NO_FATAL_FAILURE(expectQuestionInFront());
    const QString title = QStringLiteral("Tandril is asking your desktop");
    const QString words = QStringLiteral(
        "Your desktop asks whether Tandril may press keys: turn on \u201CAllow remote "
        "interaction\u201D, then click Share. Tandril presses keys only to paste what you "
        "dictate (Ctrl+V) and to copy the selection for an AI command.");
    // Everything that told the card, as a screen reader tells a notification
    // or an alert that shows: its name and the texts shown in it.
    const auto tellings = [&] {
        std::vector<GnomeHeardEvents::Event> found;
        for (const GnomeHeardEvents::Event& event : heard.events()) {
            if (event.kind == QStringLiteral("object:state-changed:showing") && event.detail == 1 &&
                (event.role == QStringLiteral("notification") ||
                 event.role == QStringLiteral("alert")) &&
                (event.told.contains(title) || event.told.contains(words)))
                found.push_back(event);
        }
        return found;
    };
    EXPECT_TRUE(spinUntil([&] { return !tellings().empty(); }, 5000)) << "its words are told";
    QString box;
    EXPECT_EQ(gnomeAccessibility({QStringLiteral("--pid"), QString::number(app.processId())},
                                 {QStringLiteral("find"), title, QStringLiteral("notification")},
                                 &box, 5000),
              0)
        << "a notification named by what it is about\n"
        << accessibleDump().toStdString();
    // The question keeps the keyboard a while: nothing more is told, and
    // nothing of Tandril's is activated.
    EXPECT_TRUE(programNeverTakesTheKeyboard(2000));
    for (const GnomeHeardEvents::Event& event : heard.events()) {
        std::cout << "   heard: " << event.kind.toStdString() << " " << event.role.toStdString()
                  << " '" << event.name.left(60).toStdString() << "' " << event.detail << " | "
                  << event.told.toStdString() << "\n";
        EXPECT_NE(event.kind, QStringLiteral("window:activate"))
            << "activated while the question has the keyboard: " << event.name.toStdString();
    }
    const std::vector<GnomeHeardEvents::Event> told = tellings();
    ASSERT_EQ(told.size(), 1u) << "once";
    EXPECT_EQ(told.front().role, QStringLiteral("notification"));
    EXPECT_EQ(told.front().told, title + u' ' + words);
    EXPECT_TRUE(focused(kQuestion)) << "the question keeps the keyboard\n"
                                    << describeWindows().toStdString();
    shot(QStringLiteral("card_beside_the_question_told"));
    ASSERT_NO_FATAL_FAILURE(allowKeys());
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
        waitForLog("[Pralo] You did not let Tandril press keys (the desktop's question "
                   "was cancelled)",
                   10000));
    ASSERT_TRUE(activateGnomeWindow(kEditorTitle));

    transcriptAnswer = R"({"text":"waiting on the clipboard"})";
    ASSERT_TRUE(command(QStringLiteral("--toggle-dictation"))) << appLog.toStdString();
    spin(400);
    sayThenStop(QStringLiteral("waiting on the clipboard"),
                [&] { ASSERT_TRUE(command(QStringLiteral("--toggle-dictation"))); });
    ASSERT_TRUE(
        waitForLog("[Pralo] ERROR: Paste skipped: the desktop has not allowed Tandril to "
                   "press keys; the text is on the clipboard\n",
                   20000))
        << appLog.toStdString();
    // The pill is a notification a screen reader speaks, its "Allow Pasting"
    // a button of its own.
    const QString pill =
        QStringLiteral("On the clipboard \u2014 press Ctrl+V \u00b7 Allow Pasting");
    QString box;
    ASSERT_EQ(gnomeAccessibility({QStringLiteral("--pid"), QString::number(app.processId())},
                                 {QStringLiteral("find"), pill, QStringLiteral("notification")},
                                 &box, 5000),
              0)
        << accessibleDump().toStdString();
    spin(300);
    shot(QStringLiteral("pill_after_refusal"));
    EXPECT_TRUE(editor.text().isEmpty()) << "nothing was pasted";

    ASSERT_TRUE(click(QStringLiteral("Allow Pasting"), QStringLiteral("push button")))
        << accessibleDump().toStdString();
    ASSERT_NO_FATAL_FAILURE(expectQuestionInFront());
    spin(800);
    shot(QStringLiteral("question_asked_again_from_the_pill"));
    ASSERT_NO_FATAL_FAILURE(allowKeys());

    ASSERT_TRUE(activateGnomeWindow(kEditorTitle));
    transcriptAnswer = R"({"text":"pasted at last"})";
    ASSERT_TRUE(command(QStringLiteral("--toggle-dictation")));
    spin(400);
    sayThenStop(QStringLiteral("pasted at last"),
                [&] { ASSERT_TRUE(command(QStringLiteral("--toggle-dictation"))); });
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
    ASSERT_NO_FATAL_FAILURE(startBesideTheEditor());

    // Without a tray, the home window is opened by launching Tandril again;
    // its Settings, at the Hotkey card.
    ASSERT_NO_FATAL_FAILURE(openSettingsAt(QStringLiteral("Add Shortcuts")));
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
    sayThenStop(
        QStringLiteral("dictated by the chord"), [&] { press(dictateChord); },
        [&] { return appLog.count("[Pralo] Dictation toggled by command\n") == 2; });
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
    sayThenStop(
        QStringLiteral("make it formal"), [&] { press(commandChord); },
        [&] { return appLog.count("[Pralo] AI command toggled by command\n") == 2; });
    EXPECT_TRUE(editor.waitForText(QStringLiteral("Formally dictated."), 20000))
        << editor.text().toStdString() << "\n"
        << appLog.toStdString();
    EXPECT_EQ(appLog.count("[Pralo] AI command toggled by command\n"), 2);
}

// Without a tray, with the user's editor focused: the desktop's question,
// asked at the start, has the keyboard; once answered, the editor has it
// again by itself. Nothing that comes by itself then takes it: not the ready
// notice, not its news that there is no tray, not the end of the tray's
// grace during a dictation; the dictation lands in the editor, and a key
// typed after the paste, and later when all is idle, lands there too. No
// library complains on standard error meanwhile.
TEST_F(GnomeSession, WithoutATrayNothingTakesTheKeyboardFromTheUsersEditor) {
    markOnboarded();
    ASSERT_NO_FATAL_FAILURE(startBesideTheEditor());
    EXPECT_TRUE(spinUntil([this] { return focused(kEditorTitle); }, 5000))
        << "the editor has the keyboard again, by itself\n"
        << describeWindows().toStdString();

    // A dictation across the end of the tray's grace, the notice on screen.
    transcriptAnswer = R"({"text":"nothing took the keys"})";
    ASSERT_TRUE(command(QStringLiteral("--toggle-dictation"))) << appLog.toStdString();
    spin(400);
    say(QStringLiteral("nothing took the keys"));
    ASSERT_TRUE(waitForLog("No system tray found", 10000)) << appLog.toStdString();
    EXPECT_TRUE(focused(kEditorTitle)) << describeWindows().toStdString();
    ASSERT_TRUE(command(QStringLiteral("--toggle-dictation")));
    ASSERT_TRUE(editor.waitForText(QStringLiteral("Nothing took the keys"), 20000))
        << editor.text().toStdString() << "\n"
        << appLog.toStdString();
    spin(500);
    ASSERT_TRUE(type(QStringLiteral(" ok")));
    EXPECT_TRUE(editor.waitForText(QStringLiteral("Nothing took the keys ok"), 5000))
        << "a key typed after the paste lands in the editor: " << editor.text().toStdString()
        << "\n"
        << describeWindows().toStdString();

    // Idle: the notice has gone and nothing came in its place.
    ASSERT_TRUE(spinUntil([&] { return appWindows().empty(); }, 15000))
        << describeWindows().toStdString();
    spin(3000);
    EXPECT_TRUE(appWindows().empty()) << describeWindows().toStdString();
    ASSERT_TRUE(type(QStringLiteral(" still")));
    EXPECT_TRUE(editor.waitForText(QStringLiteral("Nothing took the keys ok still"), 5000))
        << editor.text().toStdString() << "\n"
        << describeWindows().toStdString();
    EXPECT_FALSE(appLog.contains(QStringLiteral("CRITICAL"))) << appLog.toStdString();
}

// The desktop's question has the keyboard whenever it is open, not only at a
// first run: at a start over the user's editor, and asked again from the home
// window's Settings (Allow Pasting) over the program's own window. Escape
// answers it, as a Cancel the user gave (no error), and the keyboard goes back
// where it was.
TEST_F(GnomeSession, TheQuestionHasTheKeyboardAndEscapeAnswersIt) {
    markOnboarded();
    ASSERT_NO_FATAL_FAILURE(startEditor());
    ASSERT_TRUE(startApp()) << appLog.toStdString();
    ASSERT_NO_FATAL_FAILURE(expectQuestionInFront());
    spin(800);
    shot(QStringLiteral("question_with_the_keyboard"));
    ASSERT_NO_FATAL_FAILURE(escapeTheQuestion());
    const QString cancelled = QStringLiteral(
        "[Pralo] You did not let Tandril press keys (the desktop's question was cancelled); "
        "dictated text stays on the clipboard\n");
    ASSERT_TRUE(waitForLog(cancelled, 10000)) << appLog.toStdString();
    EXPECT_FALSE(appLog.contains(QStringLiteral("ERROR: The desktop did not allow")));
    EXPECT_TRUE(spinUntil([this] { return !gnomeWindow(kQuestion).has_value(); }));
    EXPECT_TRUE(spinUntil([this] { return focused(kEditorTitle); }, 5000))
        << describeWindows().toStdString();

    // Asked again from Settings' Allow Pasting, in the window the user opened.
    GnomeHeardEvents heard(
        app.processId(), {QStringLiteral("window:activate"), QStringLiteral("window:deactivate")});
    ASSERT_TRUE(heard.listening());
    ASSERT_TRUE(launchAgain());
    ASSERT_TRUE(spinUntil([&] { return homeWindow() && homeWindow()->focused; }, 10000))
        << describeWindows().toStdString();
    ASSERT_TRUE(click(QStringLiteral("Settings"), QStringLiteral("page tab")));
    // While the question is open, the home window it was asked from is not
    // activated again (a screen reader would leave the question for it).
    ASSERT_TRUE(heardLast(heard, QStringLiteral("window:activate")))
        << "Tandril sees its home window with the keyboard";
    ASSERT_EQ(gnomeAccessibility(
                  {QStringLiteral("--pid"), QString::number(app.processId())},
                  {QStringLiteral("act"), QStringLiteral("Allow Pasting"), QStringLiteral("Press")},
                  nullptr, 5000),
              0)
        << accessibleDump().toStdString();
    ASSERT_NO_FATAL_FAILURE(expectQuestionInFront());
    spin(800);
    shot(QStringLiteral("question_asked_again_with_the_keyboard"));
    ASSERT_TRUE(focused(kQuestion)) << describeWindows().toStdString();
    // From the moment the question took the keyboard from the home window
    // (Tandril hears its window deactivated) until it is answered.
    const auto withTheQuestion = heardLast(heard, QStringLiteral("window:deactivate"));
    ASSERT_TRUE(withTheQuestion) << "the home window gave the question the keyboard";
    EXPECT_TRUE(activatedSince(heard, *withTheQuestion).isEmpty());
    ASSERT_NO_FATAL_FAILURE(escapeTheQuestion());
    ASSERT_TRUE(spinUntil([&] { return appLog.count(cancelled) == 2; }, 10000))
        << appLog.toStdString();
    EXPECT_TRUE(spinUntil([&] { return homeWindow() && homeWindow()->focused; }, 5000))
        << "back to the window it was asked from\n"
        << describeWindows().toStdString();
}

// Without a tray, the home window's Quit Tandril ends the program, in order,
// as the tray menu's Quit does: reached with the keyboard (Tab, Enter) or
// pressed by a screen reader's action.
TEST_F(GnomeSession, QuitFromTheHomeWindowByKeyboardOrAccessibleActionEndsTheProgram) {
    markOnboarded();
    for (const bool byKeyboard : {true, false}) {
        SCOPED_TRACE(byKeyboard ? "keyboard" : "accessible action");
        appLog.clear();
        ASSERT_TRUE(startApp()) << appLog.toStdString();
        ASSERT_NO_FATAL_FAILURE(expectQuestionInFront());
        ASSERT_NO_FATAL_FAILURE(escapeTheQuestion());
        ASSERT_TRUE(spinUntil([this] { return !gnomeWindow(kQuestion).has_value(); }))
            << describeWindows().toStdString() << appLog.toStdString();
        ASSERT_TRUE(launchAgain());
        ASSERT_TRUE(spinUntil([&] { return homeWindow() && homeWindow()->focused; }, 10000))
            << describeWindows().toStdString();
        if (byKeyboard) {
            ASSERT_TRUE(tabTo(QStringLiteral("Quit Tandril"))) << accessibleDump().toStdString();
            ASSERT_TRUE(keyboard.tap(KEY_ENTER));
        } else {
            ASSERT_EQ(
                gnomeAccessibility({QStringLiteral("--pid"), QString::number(app.processId())},
                                   {QStringLiteral("act"), QStringLiteral("Quit Tandril"),
                                    QStringLiteral("Press")},
                                   nullptr, 5000),
                0)
                << accessibleDump().toStdString();
        }
        ASSERT_TRUE(spinUntil([&] { return app.state() == QProcess::NotRunning; }, 5000))
            << "the program ends\n"
            << appLog.toStdString();
        EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(app.exitCode(), 0);
        EXPECT_FALSE(appLog.contains(QStringLiteral("Quit took too long")));
        app.disconnect();  // the next start reads its own log
    }
}

// The user has the home window open, goes back to the editor and types
// there; started again from the shell's applications, Tandril brings its
// window forward with the keyboard within 3 s (the launch carries the startup
// id the shell's launcher gave it, with the time of the click), and the
// shell's startup feedback for that launch ends. Started from a terminal
// (no id), the window is raised and asked for as before: GNOME keeps the
// keyboard in the editor the user typed in last.
TEST_F(GnomeSession, ALaunchFromTheShellGivesTheOpenWindowTheKeyboardWithin3Seconds) {
    markOnboarded();
    ASSERT_NO_FATAL_FAILURE(startBesideTheEditor());
    ASSERT_TRUE(click(QStringLiteral("Got it"), QStringLiteral("push button")));
    ASSERT_TRUE(launchAgain());
    ASSERT_TRUE(spinUntil([&] { return homeWindow() && homeWindow()->focused; }, 10000))
        << describeWindows().toStdString();

    // Back to the editor, typing there.
    ASSERT_TRUE(activateGnomeWindow(kEditorTitle));
    ASSERT_TRUE(editor.waitUntilFocused()) << describeWindows().toStdString();
    ASSERT_TRUE(type(QStringLiteral("notes")));
    ASSERT_TRUE(editor.waitForText(QStringLiteral("notes"), 5000)) << editor.text().toStdString();

    // From a terminal: no proof that the user asked.
    ASSERT_TRUE(launchAgain());
    spin(2000);
    EXPECT_TRUE(focused(kEditorTitle)) << describeWindows().toStdString();
    ASSERT_TRUE(homeWindow().has_value());
    EXPECT_FALSE(homeWindow()->focused);

    // From the shell's applications.
    const QString launch = gnomeLaunchToken(QStringLiteral(PRALO_TANDRIL));
    ASSERT_FALSE(launch.isEmpty()) << "the shell gave no startup id";
    EXPECT_TRUE(spinUntil(
        [&] { return gnomeStartupSequences().value_or(QStringList()).contains(launch); }, 3000))
        << "the shell shows its startup feedback";
    QProcessEnvironment fromTheShell;
    fromTheShell.insert(QStringLiteral("DESKTOP_STARTUP_ID"), launch);
    QElapsedTimer clock;
    clock.start();
    ASSERT_EQ(runInGnome(QStringLiteral(PRALO_TANDRIL), {}, nullptr, 15000, fromTheShell), 0);
    EXPECT_TRUE(spinUntil([&] { return homeWindow() && homeWindow()->focused; },
                          int(std::max<qint64>(0, 3000 - clock.elapsed()))))
        << "the keyboard within 3 s of the launch\n"
        << describeWindows().toStdString();
    std::cout << "launch to keyboard: " << clock.elapsed() << " ms\n";
    EXPECT_FALSE(focused(kEditorTitle));
    ASSERT_TRUE(type(QStringLiteral("x")));
    spin(500);
    EXPECT_EQ(editor.text(), QStringLiteral("notes")) << "the key went to Tandril's window";
    EXPECT_TRUE(spinUntil(
        [&] { return !gnomeStartupSequences().value_or(QStringList{launch}).contains(launch); },
        3000))
        << "the launch ended the shell's startup feedback";
    spin(500);
    shot(QStringLiteral("launch_brings_the_home_window_forward"));
}

// Where there is no tray, a start from the applications opens the home window
// in front, with the keyboard, and no notice over it. Tandril has quit; the
// user types in the editor; a click in the shell's applications starts it
// with the startup id the shell's launch context gives it. The desktop's
// question comes after, over the window, at a pause; answered, it gives the
// keyboard back to the window.
TEST_F(GnomeSession, WithoutATrayALaunchFromTheApplicationsOpensTheHomeWindowWithTheKeyboard) {
    markOnboarded();
    ASSERT_NO_FATAL_FAILURE(startBesideTheEditor());
    stopApp();  // Quit
    app.disconnect();
    appLog.clear();
    ASSERT_TRUE(activateGnomeWindow(kEditorTitle));
    ASSERT_TRUE(editor.waitUntilFocused()) << describeWindows().toStdString();
    ASSERT_TRUE(type(QStringLiteral("notes")));
    ASSERT_TRUE(editor.waitForText(QStringLiteral("notes"), 5000)) << editor.text().toStdString();

    const QString launch = gnomeLaunchToken(QStringLiteral(PRALO_TANDRIL));
    ASSERT_FALSE(launch.isEmpty()) << "the shell gave no startup id";
    environment.insert(QStringLiteral("DESKTOP_STARTUP_ID"), launch);
    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(launchApp({}));
    GnomeHeardEvents windowsHeard(
        app.processId(), {QStringLiteral("window:activate"), QStringLiteral("window:deactivate")});
    ASSERT_TRUE(windowsHeard.listening());
    ASSERT_TRUE(waitForLog(QStringLiteral("[Pralo] Ready.\n"), 20000)) << appLog.toStdString();
    const qint64 ready = clock.elapsed();
    // The home window, with the keyboard, before the desktop's question (which
    // waits for it, however late the desktop tells that it has no tray): it
    // is activated even where the question follows at once.
    const auto activated = [&] {
        const std::vector<GnomeHeardEvents::Event>& events = windowsHeard.events();
        return std::any_of(events.begin(), events.end(), [](const auto& event) {
            return event.kind == QStringLiteral("window:activate");
        });
    };
    ASSERT_TRUE(spinUntil(activated, 10000))
        << "the home window, with the keyboard, before the desktop's question\n"
        << describeWindows().toStdString() << appLog.toStdString();
    ASSERT_TRUE(homeWindow().has_value()) << describeWindows().toStdString();
    std::cout << "launch to the home window with the keyboard: " << clock.elapsed()
              << " ms (to \"Ready.\": " << ready << " ms)\n";
    EXPECT_TRUE(appLog.contains("[Pralo] No system tray found")) << appLog.toStdString();
    ASSERT_TRUE(type(QStringLiteral("x")));
    spin(300);
    EXPECT_EQ(editor.text(), QStringLiteral("notes")) << "the key went to Tandril's window";
    EXPECT_FALSE(readyNotice().has_value()) << "no notice over the window\n"
                                            << describeWindows().toStdString();
    EXPECT_TRUE(spinUntil(
        [&] { return !gnomeStartupSequences().value_or(QStringList{launch}).contains(launch); },
        3000))
        << "the launch ended the shell's startup feedback";
    shot(QStringLiteral("launch_without_tray_opens_the_home_window"));

    // The desktop's question, over the window; answered, the window has the
    // keyboard again, and no notice comes after.
    ASSERT_NO_FATAL_FAILURE(expectQuestionInFront());
    // Nothing of Tandril's is activated while the question has it.
    const auto withTheQuestion = heardLast(windowsHeard, QStringLiteral("window:deactivate"));
    ASSERT_TRUE(withTheQuestion) << "the home window gave the question the keyboard";
    EXPECT_TRUE(activatedSince(windowsHeard, *withTheQuestion).isEmpty());
    ASSERT_NO_FATAL_FAILURE(allowKeys());
    EXPECT_TRUE(spinUntil([&] { return homeWindow() && homeWindow()->focused; }, 5000))
        << describeWindows().toStdString();
    EXPECT_FALSE(spinUntil([&] { return readyNotice().has_value(); }, 3000))
        << describeWindows().toStdString();
    shot(QStringLiteral("launch_without_tray_after_the_question"));
}

// A start at login runs the autostart entry's command, which carries the
// option of a start at login: nothing of Tandril takes the keyboard from the
// editor the user types in (the desktop's own question does, at a pause, and
// gives it back), and the ready notice comes without it and says how to open
// the window. The entry an older version wrote (its command without the
// option) was brought up to date at the start before.
TEST_F(GnomeSession, TheAutostartEntrysCommandStartsWithoutTakingTheKeyboard) {
    markOnboarded();
    const QString entry = environment.value(QStringLiteral("XDG_CONFIG_HOME")) +
                          QStringLiteral("/autostart/tandril.desktop");
    // The session's entry as it was, put back after.
    QFile kept(entry);
    const std::optional<QByteArray> before =
        kept.open(QIODevice::ReadOnly) ? std::optional(kept.readAll()) : std::nullopt;
    kept.close();
    const auto restore = qScopeGuard([&] {
        QFile::remove(entry);
        if (!before) return;
        QFile back(entry);
        if (back.open(QIODevice::WriteOnly)) back.write(*before);
    });
    const QString program = QFileInfo(QStringLiteral(PRALO_TANDRIL)).canonicalFilePath();
    {
        QDir().mkpath(QFileInfo(entry).absolutePath());
        QFile older(entry);
        ASSERT_TRUE(older.open(QIODevice::WriteOnly | QIODevice::Truncate));
        older.write("[Desktop Entry]\nType=Application\nName=Tandril\nExec=\"" + program.toUtf8() +
                    "\"\nX-GNOME-Autostart-enabled=true\n");
    }
    ASSERT_TRUE(startApp()) << appLog.toStdString();
    EXPECT_TRUE(appLog.contains("[Pralo] Launch at login: updated to start without a window\n"))
        << appLog.toStdString();
    stopApp();
    app.disconnect();
    appLog.clear();

    // The command as the desktop reads it from the entry.
    QStringList command;
    {
        GKeyFile* file = g_key_file_new();
        gchar* exec = nullptr;
        if (g_key_file_load_from_file(file, QFile::encodeName(entry).constData(), G_KEY_FILE_NONE,
                                      nullptr)) {
            exec = g_key_file_get_string(file, "Desktop Entry", "Exec", nullptr);
        }
        gchar** argv = nullptr;
        if (exec && g_shell_parse_argv(exec, nullptr, &argv, nullptr)) {
            for (gchar** argument = argv; *argument; ++argument) {
                command << QString::fromUtf8(*argument);
            }
        }
        g_strfreev(argv);
        g_free(exec);
        g_key_file_free(file);
    }
    ASSERT_EQ(command, (QStringList{program, QStringLiteral("--at-login")}));

    // The user types in the editor as the session starts Tandril.
    ASSERT_NO_FATAL_FAILURE(startEditor());
    ASSERT_TRUE(type(QStringLiteral("abc")));
    ASSERT_TRUE(editor.waitForText(QStringLiteral("abc"), 5000));
    app.setProcessEnvironment(environment);
    app.setProcessChannelMode(QProcess::SeparateChannels);
    QObject::connect(&app, &QProcess::readyReadStandardError,
                     [this] { appLog += QString::fromUtf8(app.readAllStandardError()); });
    app.start(command.first(), command.mid(1));
    ASSERT_TRUE(app.waitForStarted(10000));

    // Until the notice has shown: the question is answered when it comes,
    // the editor has the keyboard back, and what is typed lands there.
    bool answered = false;
    bool noticeSeen = false;
    QString typed = QStringLiteral("abc");
    EXPECT_TRUE(programNeverTakesTheKeyboard(20000, [&] {
        if (!answered && gnomeWindow(kQuestion) && questionTakingInput()) {
            answered = answerRemoteDesktopQuestion(true);
            return;
        }
        if (answered && !noticeSeen && readyNotice() && focused(kEditorTitle)) {
            noticeSeen = true;
            shot(QStringLiteral("autostart_ready_notice_without_the_keyboard"));
            EXPECT_EQ(
                gnomeAccessibility({QStringLiteral("--pid"), QString::number(app.processId())},
                                   {QStringLiteral("find"), kNoTrayLine}, nullptr, 2000),
                0)
                << "it says how to open the window\n"
                << accessibleDump().toStdString();
            typed += QStringLiteral(" def");
            type(QStringLiteral(" def"));
        }
    }));
    EXPECT_TRUE(answered) << describeWindows().toStdString();
    EXPECT_TRUE(noticeSeen) << describeWindows().toStdString() << appLog.toStdString();
    EXPECT_TRUE(editor.waitForText(typed, 5000)) << editor.text().toStdString();
    EXPECT_FALSE(homeWindow().has_value()) << "a start at login opens no window";
    EXPECT_TRUE(appLog.contains("[Pralo] No system tray found")) << appLog.toStdString();
}

// While the user types in the editor, Tandril starts (a login): every key
// lands in the editor, nothing of the program takes one, and the desktop's
// question comes only once the typing pauses, with the keyboard.
TEST_F(GnomeSession, KeysTypedWhileTandrilStartsLandInTheEditorAndTheQuestionWaitsForAPause) {
    markOnboarded();
    ASSERT_NO_FATAL_FAILURE(startEditor());
    app.setProcessEnvironment(environment);
    app.setProcessChannelMode(QProcess::SeparateChannels);
    QObject::connect(&app, &QProcess::readyReadStandardError,
                     [this] { appLog += QString::fromUtf8(app.readAllStandardError()); });
    app.start(QStringLiteral(PRALO_TANDRIL), {QStringLiteral("--at-login")});
    ASSERT_TRUE(app.waitForStarted(10000));

    // About ten keys a second for eight seconds, through the start.
    const QString words = QStringLiteral("the quick brown fox jumps over the lazy dog ");
    QString typed;
    bool questionWhileTyping = false;
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; clock.elapsed() < 8000; ++i) {
        const QChar c = words.at(i % words.size());
        ASSERT_TRUE(keyboard.tap(evdevKeyFor(c)));
        typed += c;
        spin(90);
        questionWhileTyping = questionWhileTyping || gnomeWindow(kQuestion).has_value();
    }
    const qint64 lastKey = clock.elapsed();
    ASSERT_TRUE(appLog.contains(QStringLiteral("[Pralo] Ready.\n"))) << "it started meanwhile\n"
                                                                     << appLog.toStdString();
    EXPECT_FALSE(questionWhileTyping) << "no question while the user types";
    EXPECT_TRUE(editor.waitForText(typed, 5000))
        << "every key in the editor: " << editor.text().toStdString() << " / "
        << typed.toStdString();
    ASSERT_TRUE(waitForRemoteDesktopQuestion(10000)) << describeWindows().toStdString();
    const qint64 asked = clock.elapsed();
    EXPECT_GE(asked - lastKey, 1300) << "after a pause in the typing";
    std::cout << typed.size() << " keys typed during the start; question " << asked - lastKey
              << " ms after the last\n";
    EXPECT_TRUE(spinUntil([this] { return focused(kQuestion); }))
        << "the question has the keyboard\n"
        << describeWindows().toStdString();
    spin(800);
    shot(QStringLiteral("question_after_the_pause"));
}

// Check for Updates from the home window's foot keeps the keyboard on its
// button while it checks (titled Checking…); Enter pressed then and after
// checks again at most, and never quits. The outcome is a status line a
// screen reader reads.
TEST_F(GnomeSession, EnterAfterCheckForUpdatesDoesNotQuit) {
    markOnboarded();
    // A feed that takes its time, as over a slow network: it answers once the
    // test has seen the check under way and pressed Enter during it.
    std::atomic<bool> answer{false};
    FakeHttpServer feed;
    feed.on("GET", "/feed.json", [&answer](const RecordedRequest&) {
        for (int waited = 0; !answer && waited < 30000; waited += 10) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return FakeReply::json(200, R"({"version":"0.0.1","url":"https://example.org/"})");
    });
    environment.insert("PRALO_UPDATE_FEED_URL", feed.baseUrl() + "/feed.json");
    ASSERT_TRUE(startApp()) << appLog.toStdString();
    ASSERT_NO_FATAL_FAILURE(expectQuestionInFront());
    ASSERT_NO_FATAL_FAILURE(escapeTheQuestion());
    ASSERT_TRUE(spinUntil([this] { return !gnomeWindow(kQuestion).has_value(); }));
    ASSERT_TRUE(launchAgain());
    ASSERT_TRUE(spinUntil([&] { return homeWindow() && homeWindow()->focused; }, 10000))
        << describeWindows().toStdString();
    ASSERT_TRUE(tabTo(QStringLiteral("Check for Updates..."))) << accessibleDump().toStdString();
    // Its outcome is told when it comes, where the keyboard is.
    GnomeHeardEvents heard(app.processId(), {QStringLiteral("object:state-changed:showing")});
    ASSERT_TRUE(heard.listening());
    ASSERT_TRUE(keyboard.tap(KEY_ENTER));
    ASSERT_TRUE(spinUntil([&] { return feed.requestCount() == 1; }, 5000));
    QString dump;
    EXPECT_TRUE(spinUntil(
        [&] {
            dump = accessibleDump();
            return dump.contains(QStringLiteral("\tChecking\u2026\t"));
        },
        10000))
        << dump.toStdString();
    bool focusedWhileChecking = false;
    for (const QString& line : dump.split(u'\n')) {
        const QStringList columns = line.trimmed().split(u'\t');
        if (columns.value(1) == QStringLiteral("Checking\u2026") &&
            columns.value(2).contains(QStringLiteral("focused"))) {
            focusedWhileChecking = true;
        }
    }
    EXPECT_TRUE(focusedWhileChecking) << "the keyboard stays on the button\n" << dump.toStdString();
    shot(QStringLiteral("home_window_foot_checking"));
    ASSERT_TRUE(keyboard.tap(KEY_ENTER));  // while it checks
    answer = true;
    ASSERT_TRUE(spinUntil(
        [&] {
            return gnomeAccessibility(
                       {QStringLiteral("--pid"), QString::number(app.processId())},
                       {QStringLiteral("find"),
                        QStringLiteral("Tandril " PRALO_VERSION " is the newest version."),
                        QStringLiteral("notification")},
                       nullptr, 500) == 0;
        },
        10000))
        << accessibleDump().toStdString();
    EXPECT_TRUE(spinUntil(
        [&] {
            for (const GnomeHeardEvents::Event& event :
                 heard.of(QStringLiteral("object:state-changed:showing"),
                          QStringLiteral("notification"))) {
                if (event.detail == 1 && event.name == QStringLiteral("Tandril " PRALO_VERSION
                                                                      " is the newest version."))
                    return true;
            }
            return false;
        },
        5000))
        << "the outcome is told";
    ASSERT_TRUE(keyboard.tap(KEY_ENTER));  // after it
    spin(3000);
    EXPECT_EQ(app.state(), QProcess::Running) << "Enter never quits by itself\n"
                                              << appLog.toStdString();
    EXPECT_LE(feed.requestCount(), 2u) << "at most the check asked for again";
    EXPECT_TRUE(homeWindow() && homeWindow()->focused) << describeWindows().toStdString();
    shot(QStringLiteral("home_window_foot_after_check"));
}

// The home window is open behind the editor the user types in, and the data
// folder's disk is full: the dictation lands in the editor; the notice that
// it could not be saved shows in the home window, which does not take the
// keyboard, and since that window is not the one in use, the desktop tells it
// too, in one notification (nothing else of Tandril's in the shell's list).
// The next key the user types lands in the editor; the notice waits in the
// home window until it is let go there.
TEST_F(GnomeSession, AFullDiskBehindTheEditorIsOneNotificationBesideTheWindowsOwnNotice) {
    const QString small = home.filePath(QStringLiteral("small"));
    QDir().mkpath(small);
    if (::mount("tmpfs", QFile::encodeName(small).constData(), "tmpfs", 0, "size=2m,mode=0700") !=
        0) {
        GTEST_SKIP() << "cannot mount a tmpfs here (" << std::strerror(errno) << ")";
    }
    const auto unmount = qScopeGuard([&] { ::umount2(QFile::encodeName(small), MNT_DETACH); });
    QDir().mkpath(small + QStringLiteral("/.pralo"));
    QFile marker(small + QStringLiteral("/.pralo/.onboarded"));
    ASSERT_TRUE(marker.open(QIODevice::WriteOnly));
    marker.close();
    environment.insert(QStringLiteral("HOME"), small);

    // Nothing of an earlier run's in the shell's list, before or after.
    ASSERT_TRUE(clearGnomeNotifications());
    const auto cleared = qScopeGuard([] { clearGnomeNotifications(); });
    ASSERT_NO_FATAL_FAILURE(startBesideTheEditor());
    // Once the notice has said that there is no tray.
    ASSERT_TRUE(waitForLog("No system tray found", 10000)) << appLog.toStdString();
    ASSERT_TRUE(click(QStringLiteral("Got it"), QStringLiteral("push button")));
    ASSERT_TRUE(launchAgain());
    ASSERT_TRUE(spinUntil([&] { return homeWindow() && homeWindow()->focused; }, 10000))
        << describeWindows().toStdString();
    // What a screen reader hears from here on: once Tandril has seen its
    // window lose the keyboard to the editor (the bridge tells it when the
    // program gets to it), nothing of Tandril's is activated until the user
    // goes back to it.
    GnomeHeardEvents heard(
        app.processId(), {QStringLiteral("object:state-changed:showing"),
                          QStringLiteral("window:activate"), QStringLiteral("window:deactivate")});
    ASSERT_TRUE(heard.listening());
    ASSERT_TRUE(activateGnomeWindow(kEditorTitle));
    ASSERT_TRUE(editor.waitUntilFocused()) << describeWindows().toStdString();
    const auto workingElsewhere = heardLast(heard, QStringLiteral("window:deactivate"));
    ASSERT_TRUE(workingElsewhere) << "Tandril sees its window lose the keyboard";

    QFile filler(small + QStringLiteral("/filler"));
    ASSERT_TRUE(filler.open(QIODevice::WriteOnly));
    const QByteArray block(64 * 1024, 'x');
    while (filler.write(block) == block.size()) {
    }
    filler.close();

    transcriptAnswer = R"({"text":"nowhere to keep it"})";
    const QString notSaved = QStringLiteral("Dictation not yet in History");
    ASSERT_TRUE(command(QStringLiteral("--toggle-dictation"))) << appLog.toStdString();
    spin(400);
    sayThenStop(QStringLiteral("nowhere to keep it"),
                [&] { ASSERT_TRUE(command(QStringLiteral("--toggle-dictation"))); });
    ASSERT_TRUE(editor.waitForText(QStringLiteral("Nowhere to keep it"), 20000))
        << editor.text().toStdString() << "\n"
        << appLog.toStdString();
    ASSERT_TRUE(spinUntil(
        [&] {
            return gnomeAccessibility({QStringLiteral("--pid"), QString::number(app.processId())},
                                      {QStringLiteral("find"), notSaved, QStringLiteral("alert")},
                                      nullptr, 500) == 0 ||
                   accessibleDump().contains(QStringLiteral("\t") + notSaved +
                                             QStringLiteral(": "));
        },
        10000))
        << accessibleDump().toStdString();
    // The desktop tells it too: one notification of Tandril's.
    const QString told =
        QStringLiteral("[Pralo] Told through the desktop's notifications: ") + notSaved;
    ASSERT_TRUE(waitForLog(told, 10000)) << appLog.toStdString();
    // Tandril's notifications in the shell's list (not the shell's own word
    // that a window of Tandril's "is ready", which a launch can leave).
    const auto tandrils = [] {
        std::vector<GnomeNotification> mine;
        for (const GnomeNotification& n :
             gnomeNotifications().value_or(std::vector<GnomeNotification>{})) {
            if (n.source == QStringLiteral("Tandril") &&
                n.body != QStringLiteral("\u201CTandril\u201D is ready"))
                mine.push_back(n);
        }
        return mine;
    };
    ASSERT_TRUE(spinUntil([&] { return !tandrils().empty(); }, 10000));
    EXPECT_EQ(tandrils().size(), 1u);
    EXPECT_EQ(tandrils().front().title, notSaved);
    EXPECT_EQ(tandrils().front().body,
              QStringLiteral("The disk is full. The text is on the clipboard."));
    spin(500);
    EXPECT_TRUE(focused(kEditorTitle)) << "the editor keeps the keyboard\n"
                                       << describeWindows().toStdString();
    ASSERT_TRUE(type(QStringLiteral(" ok")));
    EXPECT_TRUE(editor.waitForText(QStringLiteral("Nowhere to keep it ok"), 5000))
        << editor.text().toStdString();
    spin(300);
    shot(QStringLiteral("save_notice_not_focused"));
    // Nothing of Tandril's was activated while the user worked elsewhere.
    EXPECT_TRUE(activatedSince(heard, *workingElsewhere).isEmpty());
    // Reached from the home window when the user goes there.
    ASSERT_TRUE(homeWindow().has_value());
    ASSERT_TRUE(gnomeClick(homeWindow()->frame.bottomRight() - QPoint(40, 40)));
    ASSERT_TRUE(spinUntil([&] { return homeWindow() && homeWindow()->focused; }, 5000));
    ASSERT_TRUE(tabTo(QStringLiteral("OK"))) << accessibleDump().toStdString();
    spin(300);
    shot(QStringLiteral("save_notice_in_the_home_window"));
    ASSERT_TRUE(keyboard.tap(KEY_ENTER));
    EXPECT_TRUE(spinUntil([&] { return !accessibleDump().contains(notSaved); }, 5000))
        << "let go from the keyboard\n"
        << accessibleDump().toStdString();
    EXPECT_EQ(app.state(), QProcess::Running);
    // Told once: one notification, and the window's notice heard once.
    EXPECT_EQ(appLog.count(told), 1) << appLog.toStdString();
    EXPECT_EQ(tandrils().size(), 1u);
    int alerts = 0;
    for (const GnomeHeardEvents::Event& event : heard.events()) {
        std::cout << "   heard: " << event.kind.toStdString() << " " << event.role.toStdString()
                  << " '" << event.name.toStdString() << "' " << event.detail << " | "
                  << event.told.toStdString() << "\n";
        if (event.role == QStringLiteral("alert") && event.detail == 1 &&
            event.name.startsWith(notSaved)) {
            ++alerts;
            // Its lines name it: said once, as its name.
            EXPECT_EQ(event.told, event.name);
        }
    }
    EXPECT_EQ(alerts, 1) << "the window's own notice is heard once";
    for (const GnomeNotification& n :
         gnomeNotifications().value_or(std::vector<GnomeNotification>{})) {
        std::cout << "   the shell's list: " << n.source.toStdString() << " | "
                  << n.title.toStdString() << " | " << n.body.toStdString() << "\n";
    }
}

// What a screen reader hears of the program's expanding parts at one press of
// Space on the seat's keyboard: state changes of "expanded" (and anything
// told as "checked" or as a new description), as "role 'name' state detail".
QStringList expansionHeardAtSpace(qint64 pid, GnomeKeyboard& keyboard) {
    GnomeHeardEvents heard(pid, {QStringLiteral("object:state-changed:expanded"),
                                 QStringLiteral("object:state-changed:checked"),
                                 QStringLiteral("object:property-change:accessible-description")});
    if (!heard.listening()) return {QStringLiteral("(no listener)")};
    if (!keyboard.tap(KEY_SPACE)) return {QStringLiteral("(no key)")};
    spinUntil([&] { return !heard.events().empty(); }, 5000);
    spin(800);  // a second event would come meanwhile
    QStringList told;
    for (const GnomeHeardEvents::Event& event : heard.events()) {
        told << event.role + QStringLiteral(" '") + event.name + QStringLiteral("' ") +
                    event.kind.section(u':', -1) + u' ' + QString::number(event.detail);
    }
    return told;
}

// The History's long entry and a saved meeting's Full Transcript, opened and
// closed from the keyboard: a screen reader hears each change once, as the
// state "expanded" of the element the keyboard is on, never as a check box
// or a new description; collapsed, the entry's text ends at a word with an
// ellipsis (photographed).
TEST_F(GnomeSession, TheHistorysRowAndTheFullTranscriptAreHeardOpeningAndClosing) {
    markOnboarded();
    const QString longText = QStringLiteral(
        "Please move the design review to Thursday morning so that the whole team can join us "
        "before the launch of the new onboarding flow");
    {
        // Written by the program's own store, the longer one the newer (on top).
        ScopedEnv homeFolder("HOME", home.path().toUtf8());
        const QDateTime now = QDateTime::currentDateTimeUtc();
        ASSERT_TRUE(recordDictation(QStringLiteral("Buy milk and bread on the way home"), 4.0,
                                    now.addSecs(-300)));
        ASSERT_TRUE(recordDictation(longText, 8.0, now));
    }
    MeetingRecord meeting;
    meeting.subject = QStringLiteral("Design sync");
    meeting.date = QDateTime(QDate(2026, 3, 13), QTime(10, 0));
    meeting.elapsedTime = 900;
    for (const char* said :
         {"We start with the budget.", "The launch moves to Thursday.", "Ann writes the notes."}) {
        TranscriptSegment segment;
        segment.id = QUuid::createUuid();
        segment.text = QString::fromLatin1(said);
        segment.speaker = Speaker::numbered(0);
        meeting.segments << segment;
    }
    const QString meetings = home.filePath(".pralo/meetings");
    ASSERT_TRUE(QDir().mkpath(meetings));
    QFile file(meetings + u'/' + meetingFileName(meeting.date));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(meetingFileContent(meeting).toUtf8());
    file.close();

    ASSERT_TRUE(startApp()) << appLog.toStdString();
    ASSERT_NO_FATAL_FAILURE(expectQuestionInFront());
    ASSERT_NO_FATAL_FAILURE(allowKeys());
    ASSERT_TRUE(click(QStringLiteral("Got it"), QStringLiteral("push button")));
    ASSERT_TRUE(launchAgain());
    ASSERT_TRUE(spinUntil([&] { return homeWindow() && homeWindow()->focused; }, 15000))
        << describeWindows().toStdString();
    spin(500);
    ASSERT_TRUE(click(QStringLiteral("History"), QStringLiteral("page tab")))
        << accessibleDump().toStdString();
    ASSERT_TRUE(tabTo(longText)) << accessibleDump().toStdString();
    spin(500);
    shot(QStringLiteral("history_long_row_collapsed"));

    const QString row = QStringLiteral("list item '") + longText + QStringLiteral("' expanded ");
    for (const int opens : {1, 0}) {
        const QStringList told = expansionHeardAtSpace(app.processId(), keyboard);
        std::cout << "   History row, Space: " << told.join(" | ").toStdString() << "\n";
        EXPECT_EQ(told, QStringList{row + QString::number(opens)});
        if (opens) shot(QStringLiteral("history_long_row_expanded"));
    }

    // A saved meeting, its transcript's disclosure reached with Tab.
    ASSERT_TRUE(click(QStringLiteral("Meeting"), QStringLiteral("page tab")))
        << accessibleDump().toStdString();
    ASSERT_TRUE(click(QStringLiteral("Design sync"))) << accessibleDump().toStdString();
    ASSERT_EQ(
        gnomeAccessibility({QStringLiteral("--pid"), QString::number(app.processId())},
                           {QStringLiteral("find"), QStringLiteral("Full Transcript (3 segments)")},
                           nullptr, 10000),
        0)
        << accessibleDump().toStdString();
    ASSERT_TRUE(tabTo(QStringLiteral("Full Transcript (3 segments)")))
        << accessibleDump().toStdString();
    const QString disclosure =
        QStringLiteral("push button 'Full Transcript (3 segments)' expanded ");
    for (const int opens : {1, 0}) {
        const QStringList told = expansionHeardAtSpace(app.processId(), keyboard);
        std::cout << "   Full Transcript, Space: " << told.join(" | ").toStdString() << "\n";
        EXPECT_EQ(told, QStringList{disclosure + QString::number(opens)});
        if (opens) shot(QStringLiteral("saved_meeting_transcript_expanded"));
    }
}

// A first start on GNOME: a fresh home and no sign-in. The person signs in
// with Google (the test is the browser that follows the consent page's
// redirect), walks every step with the seat's pointer, answers the desktop's
// question when it comes over the keys card, adds the shortcuts there with one
// click, passes the practice and the voice profile with the chord as
// gsd-media-keys runs it (press, speak, press), and at the end the chord
// dictates into a Wayland window. Every click and key press is counted.
class GnomeFirstRun : public GnomeSession {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(GnomeSession::SetUp());
        for (const QString& account : kSignInItems) forgetKeychainItem(account);
        ASSERT_NE(runInGnome(QStringLiteral("secret-tool"),
                             {QStringLiteral("lookup"), QStringLiteral("service"),
                              QStringLiteral("com.pralo.voicetotext"), QStringLiteral("account"),
                              QStringLiteral("google_refresh_token")}),
                  0)
            << "no sign-in is stored";
        ASSERT_TRUE(useRecordingBrowser(home.path(), environment, google,
                                        QStringLiteral("0123456789-gnome.apps.example"),
                                        QStringLiteral("GOCSPX-gnome-first-run")));
    }
    void TearDown() override {
        GnomeSession::TearDown();
        for (const QString& account : kSignInItems) forgetKeychainItem(account);
    }

    // (secret-tool says nothing was there with a non-zero exit.)
    void forgetKeychainItem(const QString& account) {
        storeKeychainItem(gnomeSessionEnvironment(), account, {});
    }

    // Whether the program shows an element of that name now.
    bool showing(const QString& name, int waitMs = 15000) {
        return gnomeAccessibility({QStringLiteral("--pid"), QString::number(app.processId())},
                                  {QStringLiteral("find"), name}, nullptr, waitMs) == 0;
    }
    // The names of everything the program shows now.
    QStringList shownNames() {
        QStringList names;
        for (const QString& line : accessibleDump().split(u'\n')) {
            const QStringList columns = line.trimmed().split(u'\t');
            if (columns.value(2).contains(QStringLiteral("showing")) && !columns.value(1).isEmpty())
                names << columns.value(1);
        }
        return names;
    }
    // Every text the step shows speaks of pressing: nothing held or released,
    // no stand-in for the key, no permission that does not exist here.
    void expectPressTexts(const QString& step) {
        for (const QString& name : shownNames()) {
            for (const QString& wrong :
                 {QStringLiteral("hold"), QStringLiteral("release"),
                  QStringLiteral("your dictation key"), QStringLiteral("Accessibility")}) {
                EXPECT_FALSE(name.contains(wrong, Qt::CaseInsensitive))
                    << step.toStdString() << ": \"" << name.toStdString() << "\"";
            }
        }
    }
    // The chord pressed and let go, as a person taps it; counted.
    void pressChord() {
        ASSERT_TRUE(keyboard.chord(dictateChord));
        ++keyPresses;
    }
    // Press, the words into the microphone once the program listens (as a
    // person speaks once the pill shows), press: a dictation by the command
    // that gsd-media-keys runs on the chord. `whileRecording` runs once the
    // program listens, before the words.
    void pressSayPress(const QString& words, const std::function<void()>& whileRecording = {}) {
        const QString wav = speech(words);
        const QString toggled = QStringLiteral("[Pralo] Dictation toggled by command\n");
        const QString listening = QStringLiteral("[Pralo] Recording at");
        const int toggles = appLog.count(toggled);
        const int recordings = appLog.count(listening);
        ASSERT_NO_FATAL_FAILURE(pressChord());
        ASSERT_TRUE(spinUntil([&] { return appLog.count(listening) == recordings + 1; }, 10000))
            << appLog.toStdString();
        if (whileRecording) {
            ASSERT_NO_FATAL_FAILURE(whileRecording());
        }
        spin(400);
        QProcess player;
        player.start(QStringLiteral("paplay"), {QStringLiteral("-d"), QStringLiteral("mic"), wav});
        ASSERT_TRUE(player.waitForStarted(5000));
        ASSERT_TRUE(spinUntil([&] { return player.state() == QProcess::NotRunning; }, 120000));
        spin(400);
        ASSERT_NO_FATAL_FAILURE(pressChord());
        ASSERT_TRUE(spinUntil([&] { return appLog.count(toggled) == toggles + 2; }, 10000))
            << appLog.toStdString();
    }

    // What the notifications heard told as they showed, in order.
    static QStringList toldBy(GnomeHeardEvents& heard) {
        QStringList told;
        for (const GnomeHeardEvents::Event& event : heard.of(
                 QStringLiteral("object:state-changed:showing"), QStringLiteral("notification"))) {
            if (event.detail == 1) told << event.name;
        }
        return told;
    }
    // Where the keyboard went, as "role: name", in order.
    static QStringList focusedBy(GnomeHeardEvents& heard) {
        QStringList focused;
        for (const GnomeHeardEvents::Event& event : heard.events()) {
            if (event.kind == QStringLiteral("object:state-changed:focused") && event.detail == 1)
                focused << event.role + QStringLiteral(": ") + event.name;
        }
        return focused;
    }
    static QStringList toldAndFocused() {
        return {QStringLiteral("object:state-changed:showing"),
                QStringLiteral("object:state-changed:focused")};
    }

    // The desktop's question and the card beside it stand beside the
    // onboarding window, over none of its controls.
    bool questionBesideTheOnboarding() {
        const auto question = gnomeWindow(kQuestion);
        if (!question) return false;
        std::optional<GnomeWindow> onboarding;
        std::optional<GnomeWindow> card;
        for (const GnomeWindow& window : appWindows()) {
            if (window.frame.height() >= 700) onboarding = window;
            if (window.frame.width() == 520) card = window;
        }
        return onboarding && card && !onboarding->frame.intersects(question->frame) &&
               !onboarding->frame.intersects(card->frame.adjusted(0, 0, 0, -1));
    }
    // Signs in with Google and walks to the keys card.
    void walkToTheKeysCard() {
        // Started from the applications, as a first run is.
        ASSERT_TRUE(
            startApp(QStringLiteral("[Pralo] Not authenticated \u2014 showing login\n"), {}))
            << appLog.toStdString();
        ASSERT_TRUE(showing(QStringLiteral("Continue with Google")));
        ASSERT_TRUE(click(QStringLiteral("Continue with Google")));
        ASSERT_TRUE(spinUntil([&] { return !openedUrls(home.path()).isEmpty(); }, 15000))
            << appLog.toStdString();
        browser.visit(QUrl(openedUrls(home.path()).first()));
        ASSERT_TRUE(waitForLog(QStringLiteral("[Pralo] Logged in as ada@example.com\n"), 20000))
            << appLog.toStdString();
        ASSERT_TRUE(showing(QStringLiteral("Get Started")));
        ASSERT_TRUE(click(QStringLiteral("Get Started")));
        ASSERT_TRUE(showing(QStringLiteral("What do you do?")));
        for (const QString& choice :
             {QStringLiteral("Developer"), QStringLiteral("Continue"), QStringLiteral("Python"),
              QStringLiteral("Continue"), QStringLiteral("Writing Code"),
              QStringLiteral("Continue"), QStringLiteral("Personal")}) {
            spin(500);
            ASSERT_TRUE(click(choice)) << choice.toStdString();
        }
        ASSERT_TRUE(showing(QStringLiteral("Switch in the home window")));
        spin(500);
        ASSERT_TRUE(click(QStringLiteral("Got it")));
        ASSERT_TRUE(showing(QStringLiteral("Two Quick Permissions")));
    }

    FakeGoogle google{QStringLiteral("0123456789-gnome.apps.example"),
                      QStringLiteral("GOCSPX-gnome-first-run")};
    FakeBrowser browser;
    int keyPresses = 0;
};

TEST_F(GnomeFirstRun, TheCommandRoadRunsFromAFreshStartToAPastedDictation) {
    // Started from the applications, as a first run is.
    ASSERT_TRUE(startApp(QStringLiteral("[Pralo] Not authenticated \u2014 showing login\n"), {}))
        << appLog.toStdString();
    EXPECT_TRUE(
        appLog.contains(QStringLiteral("[Pralo] Startup: needsLogin=true needsOnboarding=true\n")));

    // The sign-in: the consent page goes to the desktop's browser.
    ASSERT_TRUE(showing(QStringLiteral("Continue with Google")));
    spin(800);
    shot(QStringLiteral("first_run_01_sign_in"));
    ASSERT_TRUE(click(QStringLiteral("Continue with Google")));
    ASSERT_TRUE(spinUntil([&] { return !openedUrls(home.path()).isEmpty(); }, 15000))
        << appLog.toStdString();
    browser.visit(QUrl(openedUrls(home.path()).first()));
    ASSERT_TRUE(waitForLog(QStringLiteral("[Pralo] Logged in as ada@example.com\n"), 20000))
        << appLog.toStdString();

    // The welcome demo says the chord is pressed (its key cap names the chord
    // the keys card will add: seen on the screenshot).
    ASSERT_TRUE(showing(QStringLiteral("Get Started")));
    EXPECT_TRUE(showing(QStringLiteral("Press a key. Speak. Press again."), 5000))
        << shownNames().join(" | ").toStdString();
    spin(1500);
    shot(QStringLiteral("first_run_02_welcome"));
    expectPressTexts(QStringLiteral("welcome"));
    ASSERT_TRUE(click(QStringLiteral("Get Started")));

    // The profession, its questions and the modes.
    ASSERT_TRUE(showing(QStringLiteral("What do you do?")));
    spin(500);
    shot(QStringLiteral("first_run_03_profession"));
    for (const QString& choice :
         {QStringLiteral("Developer"), QStringLiteral("Continue"), QStringLiteral("Python"),
          QStringLiteral("Continue"), QStringLiteral("Writing Code"), QStringLiteral("Continue"),
          QStringLiteral("Personal")}) {
        spin(500);  // the step comes in
        ASSERT_TRUE(click(choice)) << choice.toStdString() << "\n"
                                   << shownNames().join(" | ").toStdString();
    }
    ASSERT_TRUE(showing(QStringLiteral("Switch in the home window")))
        << shownNames().join(" | ").toStdString();
    spin(500);
    shot(QStringLiteral("first_run_04_modes"));
    GnomeHeardEvents windowsHeard(
        app.processId(), {QStringLiteral("window:activate"), QStringLiteral("window:deactivate")});
    ASSERT_TRUE(windowsHeard.listening());
    ASSERT_TRUE(click(QStringLiteral("Got it")));

    // The keys card: the desktop's question comes over it at once, with the
    // program's words beside it; the person allows it (switch, Share). From
    // the moment the question takes the keyboard from the onboarding window
    // until it is answered, no window of Tandril's is activated.
    ASSERT_TRUE(showing(QStringLiteral("Two Quick Permissions")));
    ASSERT_NO_FATAL_FAILURE(expectQuestionInFront());
    EXPECT_TRUE(spinUntil([&] { return questionBesideTheOnboarding(); }, 5000))
        << "beside the onboarding window, not over its controls\n"
        << describeWindows().toStdString();
    spin(800);
    shot(QStringLiteral("first_run_05_keys_card_question_in_front"));
    // What to answer is said once on the screen: by the card beside the
    // question, not again by the keys card.
    const QStringList whatToAnswer = shownNames().filter(QStringLiteral("then click Share"));
    EXPECT_EQ(whatToAnswer.size(), 1) << whatToAnswer.join(" | ").toStdString();
    const auto withTheQuestion = heardLast(windowsHeard, QStringLiteral("window:deactivate"));
    EXPECT_TRUE(withTheQuestion) << "the onboarding window gave the question the keyboard";
    if (withTheQuestion) {
        EXPECT_TRUE(activatedSince(windowsHeard, *withTheQuestion).isEmpty());
    }
    ASSERT_NO_FATAL_FAILURE(allowKeys());
    clicks += 2;
    ASSERT_TRUE(showing(QStringLiteral("Add Shortcuts")));
    spin(800);
    shot(QStringLiteral("first_run_06_keys_card_before_one_click"));
    EXPECT_EQ(gnomeSetting(kMediaKeys, QStringLiteral("custom-keybindings")),
              QStringLiteral("@as []"))
        << "nothing is added before the click";

    // Continue before a chord is bound: the card holds it, and the click is
    // answered with what is missing and what to do.
    ASSERT_TRUE(click(QStringLiteral("Continue")));
    spin(300);
    EXPECT_TRUE(showing(QStringLiteral("Two Quick Permissions"), 2000)) << "still the keys card";
    EXPECT_TRUE(showing(QStringLiteral("No shortcut starts Tandril yet: click Add Shortcuts above, "
                                       "or Bind them by hand instead"),
                        2000))
        << shownNames().join(" | ").toStdString();
    EXPECT_TRUE(showing(QStringLiteral("Bind them by hand instead"), 2000))
        << "the secondary way on";
    EXPECT_FALSE(showing(QStringLiteral("Press and Speak"), 500));
    shot(QStringLiteral("first_run_06b_keys_card_holds_continue"));

    // What the click did is told once, and the keyboard goes from the button
    // that goes straight on to Continue, through nothing else that goes.
    GnomeHeardEvents keysCard(app.processId(), toldAndFocused());
    ASSERT_TRUE(keysCard.listening());
    ASSERT_TRUE(click(QStringLiteral("Add Shortcuts")));
    ASSERT_TRUE(spinUntil([] {
        const auto list = gnomeSetting(kMediaKeys, QStringLiteral("custom-keybindings"));
        return list && list->count(QStringLiteral("custom-keybindings/custom")) == 2;
    }));
    const QString program = QFileInfo(QStringLiteral(PRALO_TANDRIL)).canonicalFilePath();
    EXPECT_TRUE(waitForLog("[Pralo] Added the GNOME keyboard shortcut Ctrl+Alt+Space: " + program +
                               " --toggle-dictation\n",
                           5000));
    const QString added = QStringLiteral(
        "Added to GNOME's keyboard shortcuts: Ctrl+Alt+Space dictates, Ctrl+Alt+Shift+Space "
        "starts an AI command.");
    EXPECT_TRUE(spinUntil(
        [&] { return !toldBy(keysCard).filter(QStringLiteral("Added to GNOME")).isEmpty(); },
        5000));
    EXPECT_TRUE(
        spinUntil([&] { return focusedBy(keysCard).contains("push button: Continue"); }, 5000));
    spin(1500);  // anything told twice, or a focus moving on, is heard meanwhile
    const QStringList keysCardTold = toldBy(keysCard);
    const QStringList keysCardFocus = focusedBy(keysCard);
    std::cout << "   Add Shortcuts, told: " << keysCardTold.join(" | ").toStdString()
              << "\n   Add Shortcuts, focus: " << keysCardFocus.join(" > ").toStdString() << "\n";
    ASSERT_EQ(keysCardTold.size(), 1) << keysCardTold.join(" | ").toStdString();
    EXPECT_TRUE(keysCardTold.first().startsWith(added)) << keysCardTold.first().toStdString();
    // The click's own focus on the button, then Continue.
    EXPECT_EQ(keysCardFocus.filter(QStringLiteral("Bind them by hand")), QStringList());
    EXPECT_EQ(keysCardFocus.last(), QStringLiteral("push button: Continue"));
    EXPECT_LE(keysCardFocus.size(), 2) << keysCardFocus.join(" > ").toStdString();
    shot(QStringLiteral("first_run_07_keys_card_after_one_click"));
    expectPressTexts(QStringLiteral("keys card"));
    ASSERT_TRUE(click(QStringLiteral("Continue")));

    // The practice: the chord, pressed, as gsd-media-keys runs its command.
    ASSERT_TRUE(showing(QStringLiteral("Press and Speak")))
        << shownNames().join(" | ").toStdString();
    EXPECT_TRUE(showing(QStringLiteral("Press Ctrl+Alt+Space, speak, then press it again"), 2000))
        << shownNames().join(" | ").toStdString();
    // (A hidden label stays in the tree: what shows is what counts.)
    EXPECT_FALSE(shownNames().contains(
        QStringLiteral("Press once to start, talk \u2014 press again when done")))
        << "the instruction is said once";
    spin(800);
    shot(QStringLiteral("first_run_08_practice"));
    expectPressTexts(QStringLiteral("practice"));
    transcriptAnswer = R"({"text":"practice makes perfect"})";
    GnomeHeardEvents practice(app.processId(), toldAndFocused());
    ASSERT_TRUE(practice.listening());
    ASSERT_NO_FATAL_FAILURE(pressSayPress(QStringLiteral("practice makes perfect")));
    ASSERT_TRUE(showing(QStringLiteral("Practice makes perfect"), 20000))
        << shownNames().join(" | ").toStdString() << "\n"
        << appLog.toStdString();
    EXPECT_TRUE(
        spinUntil([&] { return toldBy(practice).contains(QStringLiteral("nice!")); }, 5000));
    spin(1000);
    // Each message of the try is told once, as it shows, the transcript too;
    // the words said while the speech service works only where its answer
    // took a moment (this one answers at once).
    QStringList practiceTold = toldBy(practice);
    std::cout << "   practice, told: " << practiceTold.join(" | ").toStdString() << "\n";
    if (practiceTold.size() == 4 && practiceProcessingTexts().contains(practiceTold[1]))
        practiceTold.removeAt(1);
    EXPECT_EQ(practiceTold,
              QStringList({QStringLiteral("listening... speak, then press again!"),
                           QStringLiteral("Practice makes perfect"), QStringLiteral("nice!")}));
    spin(500);
    shot(QStringLiteral("first_run_09_practice_done"));
    ASSERT_TRUE(click(QStringLiteral("Continue")));

    // The voice profile, from a longer passage between two presses.
    ASSERT_TRUE(showing(QStringLiteral("Create Your Voice Profile")));
    spin(800);
    shot(QStringLiteral("first_run_10_voice_profile"));
    expectPressTexts(QStringLiteral("voice profile"));
    EXPECT_TRUE(showing(QStringLiteral("to start"), 2000))
        << shownNames().join(" | ").toStdString();
    GnomeHeardEvents voice(app.processId(), toldAndFocused());
    ASSERT_TRUE(voice.listening());
    ASSERT_NO_FATAL_FAILURE(pressSayPress(
        QStringLiteral(
            "The morning light filters through the window as the city slowly wakes up below. "
            "Coffee brews in the kitchen, filling the room with a warm familiar scent. Outside the "
            "birds have already started their chorus, and a gentle breeze moves through the trees "
            "lining the quiet street."),
        [&] {
            // While it records, the words say what the next press does.
            EXPECT_TRUE(showing(QStringLiteral("to stop"), 5000))
                << shownNames().join(" | ").toStdString();
            EXPECT_FALSE(shownNames().contains(QStringLiteral("to start")));
            shot(QStringLiteral("first_run_10b_voice_profile_recording"));
        }));
    ASSERT_TRUE(showing(QStringLiteral("Voice Profile Created"), 30000))
        << shownNames().join(" | ").toStdString() << "\n"
        << appLog.toStdString();
    spin(1000);
    // Each state of the recording is told once, the result with all it says.
    const QStringList voiceTold = toldBy(voice);
    std::cout << "   voice profile, told: " << voiceTold.join(" | ").toStdString() << "\n";
    // ("listening..." gives way to "keep reading..." within a thirtieth of a
    // second: not told.)
    QStringList expectedVoice = {QStringLiteral("keep reading..."),
                                 QStringLiteral("enough captured! press it again or keep going"),
                                 QStringLiteral("creating voice profile...")};
    // Enough is told only where the passage gave ten seconds of speech, and
    // the profile's making only where it took a moment.
    for (const QString& optional : expectedVoice.mid(1)) {
        if (!voiceTold.contains(optional)) expectedVoice.removeAll(optional);
    }
    ASSERT_EQ(voiceTold.size(), expectedVoice.size() + 1) << voiceTold.join(" | ").toStdString();
    EXPECT_EQ(voiceTold.mid(0, expectedVoice.size()), expectedVoice);
    EXPECT_TRUE(voiceTold.last().startsWith(QStringLiteral("Voice Profile Created. ")))
        << voiceTold.last().toStdString();
    EXPECT_TRUE(QFile::exists(home.filePath(QStringLiteral(".pralo/voice_profile.json"))));
    spin(500);
    shot(QStringLiteral("first_run_11_voice_profile_created"));
    ASSERT_TRUE(click(QStringLiteral("Continue")));

    ASSERT_TRUE(showing(QStringLiteral("Tandril adapts to you")));
    spin(500);
    shot(QStringLiteral("first_run_12_features"));
    ASSERT_TRUE(click(QStringLiteral("Continue")));

    // The end; dictation starts in the same run, and the desktop is not
    // asked a second time.
    ASSERT_TRUE(showing(QStringLiteral("You're All Set!")))
        << shownNames().join(" | ").toStdString();
    spin(800);
    shot(QStringLiteral("first_run_13_done"));
    expectPressTexts(QStringLiteral("done"));
    ASSERT_TRUE(click(QStringLiteral("Start Voice Typing")));
    ASSERT_TRUE(waitForLog(QStringLiteral("[Pralo] Setup complete\n"), 20000))
        << appLog.toStdString();
    ASSERT_TRUE(waitForLog(QStringLiteral("[Pralo] Ready.\n"), 20000)) << appLog.toStdString();
    EXPECT_TRUE(waitForLog(
        QStringLiteral("[Pralo] Press [Ctrl+Alt+Space] to start dictating, and again to stop\n"),
        5000));
    spin(1500);
    shot(QStringLiteral("first_run_14_ready"));
    EXPECT_FALSE(waitForRemoteDesktopQuestion(3000));

    // Without a tray the notice says how to open the window; nothing opens
    // by itself (see the test that binds by hand).
    EXPECT_TRUE(showing(kNoTrayLine, 5000)) << shownNames().join(" | ").toStdString();

    // The person's editor, a Wayland window; the chord dictates into it.
    ASSERT_NO_FATAL_FAILURE(startEditor());
    transcriptAnswer = R"({"text":"hello from the first run, café at 5 €"})";
    ASSERT_NO_FATAL_FAILURE(pressSayPress(QStringLiteral("hello from the first run")));
    EXPECT_TRUE(editor.waitForText(
        QStringLiteral("Hello from the first run, caf\u00e9 at 5 \u20ac"), 20000))
        << editor.text().toStdString() << "\n"
        << appLog.toStdString();
    EXPECT_TRUE(spinUntil([this] { return waylandClipboardOf() == "user clipboard"; }, 5000))
        << "the clipboard comes back";
    // Nothing opened by itself on the way: no home window, and the editor
    // keeps the keyboard.
    EXPECT_FALSE(homeWindow().has_value()) << describeWindows().toStdString();
    EXPECT_TRUE(focused(kEditorTitle)) << describeWindows().toStdString();

    EXPECT_FALSE(appLog.contains("Accessibility")) << appLog.toStdString();
    // The GNOME road's own clicks: Add Shortcuts, the switch, Share; no typing.
    std::cout << "clicks from a fresh start to the first paste: " << clicks
              << " (the browser's consent page not counted); chord presses: " << keyPresses << "\n";
}

// A first run on GNOME whose user binds the commands by hand: Continue on the
// keys card before anything is bound says what to do; past it, the practice
// and the voice profile are skipped, and the last step, with nothing bound,
// offers Add Shortcuts (never speaking of "your shortcut"); one click binds
// it, and the offer goes.
TEST_F(GnomeFirstRun, BoundByHandTheLastStepOffersTheShortcutItsTipsSpeakOf) {
    ASSERT_NO_FATAL_FAILURE(walkToTheKeysCard());
    ASSERT_NO_FATAL_FAILURE(expectQuestionInFront());
    EXPECT_TRUE(spinUntil([&] { return questionBesideTheOnboarding(); }, 5000))
        << describeWindows().toStdString();
    spin(800);
    shot(QStringLiteral("first_run_question_beside_the_onboarding"));
    ASSERT_NO_FATAL_FAILURE(allowKeys());

    ASSERT_TRUE(showing(QStringLiteral("Add Shortcuts")));
    ASSERT_TRUE(click(QStringLiteral("Continue")));
    ASSERT_TRUE(showing(QStringLiteral("No shortcut starts Tandril yet: click Add Shortcuts "
                                       "above, or Bind them by hand instead"),
                        3000))
        << shownNames().join(" | ").toStdString();
    spin(150);  // the line still lit
    shot(QStringLiteral("keys_card_after_a_click_on_continue"));
    ASSERT_TRUE(click(QStringLiteral("Bind them by hand instead")));
    spin(500);
    ASSERT_TRUE(click(QStringLiteral("Continue")));
    ASSERT_TRUE(showing(QStringLiteral("Press and Speak")));
    spin(500);
    ASSERT_TRUE(click(QStringLiteral("Skip")));
    ASSERT_TRUE(showing(QStringLiteral("Create Your Voice Profile")));
    spin(500);
    ASSERT_TRUE(click(QStringLiteral("Skip")));
    ASSERT_TRUE(showing(QStringLiteral("Tandril adapts to you")));
    spin(500);
    ASSERT_TRUE(click(QStringLiteral("Continue")));

    ASSERT_TRUE(showing(QStringLiteral("You're All Set!")))
        << shownNames().join(" | ").toStdString();
    EXPECT_TRUE(showing(QStringLiteral("No shortcut starts Tandril yet: add one to start "
                                       "dictating."),
                        3000))
        << shownNames().join(" | ").toStdString();
    for (const QString& name : shownNames()) {
        EXPECT_FALSE(name.contains(QStringLiteral("your shortcut"))) << name.toStdString();
    }
    spin(800);
    shot(QStringLiteral("done_with_nothing_bound"));

    GnomeHeardEvents added(app.processId(), toldAndFocused());
    ASSERT_TRUE(added.listening());
    ASSERT_TRUE(click(QStringLiteral("Add Shortcuts")));
    ASSERT_TRUE(spinUntil([] {
        const auto list = gnomeSetting(kMediaKeys, QStringLiteral("custom-keybindings"));
        return list && list->count(QStringLiteral("custom-keybindings/custom")) == 2;
    }));
    EXPECT_TRUE(
        spinUntil([&] { return !shownNames().contains(QStringLiteral("Add Shortcuts")); }, 5000))
        << "a chord runs it now: nothing more is offered\n"
        << shownNames().join(" | ").toStdString();
    // What it added is said in the offer's place, told once.
    EXPECT_TRUE(spinUntil([&] { return !toldBy(added).isEmpty(); }, 5000));
    spin(1000);
    std::cout << "   Add Shortcuts on the last step, told: "
              << toldBy(added).join(" | ").toStdString() << "\n";
    ASSERT_EQ(toldBy(added).size(), 1) << toldBy(added).join(" | ").toStdString();
    EXPECT_TRUE(toldBy(added).first().startsWith(
        QStringLiteral("Added to GNOME's keyboard shortcuts: Ctrl+Alt+Space dictates")))
        << toldBy(added).first().toStdString();
    shot(QStringLiteral("done_after_add_shortcuts"));

    // The user's editor is open behind; the last button, clicked in the
    // onboarding window, closes it and the editor has the keyboard. For 20 s
    // no window of Tandril takes it: the ready notice comes without it, says
    // how to open the window from its first frame, is told once to a screen
    // reader with all it says, and stays its whole time; nothing opens later.
    std::optional<GnomeWindow> onboarding;
    for (const GnomeWindow& window : appWindows()) {
        if (window.frame.height() >= 700) onboarding = window;
    }
    ASSERT_TRUE(onboarding.has_value()) << describeWindows().toStdString();
    ASSERT_NO_FATAL_FAILURE(startEditor());
    ASSERT_TRUE(gnomeClick(onboarding->frame.topLeft() + QPoint(onboarding->frame.width() / 2, 8)));
    ASSERT_TRUE(spinUntil([&] {
        for (const GnomeWindow& window : appWindows())
            if (window.focused && window.frame.height() >= 700) return true;
        return false;
    })) << describeWindows().toStdString();
    GnomeHeardEvents heard(app.processId(),
                           {QStringLiteral("object:state-changed:showing"),
                            QStringLiteral("object:property-change:accessible-name")});
    ASSERT_TRUE(heard.listening());
    ASSERT_TRUE(click(QStringLiteral("Start Voice Typing")));
    ASSERT_TRUE(waitForLog(QStringLiteral("[Pralo] Setup complete\n"), 20000))
        << appLog.toStdString();
    QElapsedTimer clock;
    clock.start();
    std::optional<qint64> noticeFrom;
    std::optional<qint64> noticeGone;
    bool noticeShot = false;
    std::optional<qint64> editorSince;
    QString typed;
    EXPECT_TRUE(programNeverTakesTheKeyboard(20000, [&] {
        const bool up = readyNotice().has_value();
        if (up && !noticeFrom) noticeFrom = clock.elapsed();
        // Once the shell has drawn it in (mapped is not yet painted).
        if (up && !noticeShot && clock.elapsed() - *noticeFrom > 1000) {
            noticeShot = true;
            shot(QStringLiteral("ready_notice_after_the_first_run"));
        }
        if (!up && noticeFrom && !noticeGone) noticeGone = clock.elapsed();
        // The user types once the editor has had the keyboard a moment.
        if (!editorSince && focused(kEditorTitle)) editorSince = clock.elapsed();
        if (noticeFrom && typed.isEmpty() && editorSince && clock.elapsed() - *editorSince > 500) {
            typed = QStringLiteral(" ok");
            type(typed);
        }
    }));
    ASSERT_FALSE(typed.isEmpty()) << "the editor had the keyboard\n"
                                  << describeWindows().toStdString();
    EXPECT_TRUE(editor.waitFor([&] { return editor.text().endsWith(typed); }))
        << "typed into the editor: " << editor.text().toStdString();
    ASSERT_TRUE(noticeFrom.has_value()) << describeWindows().toStdString();
    std::cout << "the ready notice came " << *noticeFrom << " ms after the last button\n";
    if (!noticeGone) {
        EXPECT_TRUE(spinUntil([&] { return !readyNotice().has_value(); }, 20000));
        noticeGone = clock.elapsed();
    }
    std::cout << "the ready notice stayed " << *noticeGone - *noticeFrom << " ms\n";
    EXPECT_GE(*noticeGone - *noticeFrom, 11500) << "at least 12 s";
    EXPECT_FALSE(homeWindow().has_value()) << "nothing opens by itself\n"
                                           << describeWindows().toStdString();

    // Told once, whole, as it appeared; nothing of it said later.
    QStringList told;
    QStringList heardAll;
    bool renamedAfter = false;
    for (const GnomeHeardEvents::Event& event : heard.events()) {
        heardAll << event.kind + u' ' + event.role + QStringLiteral(" '") + event.name + u'\'';
        if (event.kind == QStringLiteral("object:state-changed:showing") &&
            event.role == QStringLiteral("notification") && event.detail == 1) {
            told << event.told;
        } else if (!told.isEmpty() &&
                   event.kind == QStringLiteral("object:property-change:accessible-name") &&
                   (event.role == QStringLiteral("label") ||
                    event.role == QStringLiteral("notification"))) {
            renamedAfter = true;
        }
    }
    ASSERT_EQ(told.size(), 1) << heardAll.join(u'\n').toStdString();
    std::cout << "a screen reader is told: " << told.first().toStdString() << "\n";
    for (const QString& part : {QStringLiteral("Tandril is running"),
                                QStringLiteral("Press Ctrl+Alt+Space"), kNoTrayLine}) {
        EXPECT_EQ(told.first().count(part), 1) << part.toStdString();
    }
    EXPECT_FALSE(renamedAfter) << "nothing filled in later\n" << heardAll.join(u'\n').toStdString();
}

}  // namespace
}  // namespace pralo::test
