// The paste into the applications people use, with the real `tandril`
// (end_to_end_fixture.h): terminals that read the clipboard over a
// connection of their own (Alacritty) or paste only the primary selection
// (xterm) get the text once and no control character, the paste is judged
// taken and the user's clipboard (and selection) given back; letters the user
// types around the paste keys arrive as typed; a clipboard owner that hands
// each format over slowly gets every format back; an application that is
// stopped is said to be not responding, and gets the text once it goes on.
#include <signal.h>

#include <linux/input-event-codes.h>

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QStandardPaths>

#include "core/paste.h"
#include "integration/accessible_tree.h"
#include "integration/end_to_end_fixture.h"
#include "integration/wayland_end_to_end_fixture.h"

// Xlib last: its macros break Qt's headers.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace pralo::test {
namespace {

const QString kDictated = QStringLiteral("Hello, this is a test.");

using namespace std::chrono_literals;

// The speech service takes this long, so that the test is watching when the
// text goes onto the clipboard.
constexpr std::chrono::milliseconds kAnswerDelay{400};

// Waits, spinning the event loop finely, for `text` in the program's log;
// the time it showed on `clock`, or -1.
qint64 whenLogged(const QString& text, const QString& log, const QElapsedTimer& clock,
                  int timeoutMs) {
    const qint64 until = clock.elapsed() + timeoutMs;
    while (clock.elapsed() < until) {
        if (log.contains(text)) return clock.elapsed();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    return log.contains(text) ? clock.elapsed() : -1;
}

// The letter keys of the test's own, pressed through XTest as a keyboard would.
class X11Letters {
public:
    X11Letters() : display_(XOpenDisplay(nullptr)) {}
    ~X11Letters() {
        if (display_) XCloseDisplay(display_);
    }
    bool isOpen() const { return display_ != nullptr; }
    void tap(KeySym sym) {
        const unsigned int code = XKeysymToKeycode(display_, sym);
        XTestFakeKeyEvent(display_, code, True, CurrentTime);
        XTestFakeKeyEvent(display_, code, False, CurrentTime);
        XFlush(display_);
    }

private:
    Display* display_;
};

class PasteTargets : public EndToEnd {
protected:
    void TearDown() override {
        for (QProcess* process : {&terminal, &selection}) {
            if (process->state() == QProcess::NotRunning) continue;
            process->kill();
            process->waitForFinished(3000);
        }
        EndToEnd::TearDown();
    }

    // The user's clipboard held by the editor (with its text, or as
    // `beforeEditor` leaves it), then `program` with `arguments` in the
    // foreground, then the program; the window with the focus at the end is
    // `program`'s.
    void startTargetAndApp(const QString& program, const QStringList& arguments) {
        ASSERT_TRUE(editor.start(QStringLiteral(PRALO_TEST_EDITOR), editorArguments, environment));
        ASSERT_TRUE(editor.copy(QStringLiteral("user clipboard")));
        terminal.setProcessEnvironment(environment);
        terminal.start(program, arguments);
        ASSERT_TRUE(terminal.waitForStarted(10000)) << program.toStdString();
        ASSERT_TRUE(
            spinUntil([&] { return !visibleWindows(terminal.processId()).isEmpty(); }, 15000))
            << program.toStdString() << " shows no window";
        ASSERT_TRUE(startApp()) << appLog.toStdString();
        QElapsedTimer clock;
        clock.start();
        while (visibleAppWindows() == 0 && clock.elapsed() < 5000) spin(50);
        ASSERT_TRUE(waitForNoAppWindow(15000)) << appLog.toStdString();
        const QString window = visibleWindows(terminal.processId()).first();
        ASSERT_EQ(run("xdotool", {"windowfocus", "--sync", window}), 0);
        spin(300);
    }

    // Another program selects `text` (the primary selection) and holds it.
    void selectElsewhere(const QByteArray& text) {
        selection.start(
            QStringLiteral("xclip"),
            {QStringLiteral("-quiet"), QStringLiteral("-selection"), QStringLiteral("primary")});
        ASSERT_TRUE(selection.waitForStarted());
        selection.write(text);
        selection.closeWriteChannel();
        ASSERT_TRUE(spinUntil([&] { return primarySelection() == text; }, 5000));
    }

    QByteArray primarySelection() {
        QString out;
        runTool(QStringLiteral("xclip"),
                {QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("primary")},
                &out, 5000);
        return out.toUtf8();
    }

    // What a terminal that runs `cat` in raw mode received, byte for byte.
    QByteArray received() const {
        QFile file(capture.filePath(QStringLiteral("received")));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    QString rawCat() const {
        return QStringLiteral("stty raw -echo; exec cat > '%1'")
            .arg(capture.filePath(QStringLiteral("received")));
    }

    // One dictation into the terminal: the text (`expected`) arrives once and
    // alone, the paste is judged taken, and the user's clipboard comes back.
    void dictateIntoTerminal(const QByteArray& expected) {
        dictate(kDictated);
        ASSERT_TRUE(spinUntil([&] { return received().contains(expected); }, 15000))
            << "received: " << received().toStdString() << "\n"
            << appLog.toStdString();
        spin(1500);  // the restore, and any second paste that would follow
        EXPECT_EQ(received(), expected) << "once, and nothing else";
        EXPECT_FALSE(received().contains('\x16')) << "no ^V";
        EXPECT_TRUE(appLog.contains("[Pralo] CGEvent paste OK\n")) << appLog.toStdString();
        EXPECT_FALSE(appLog.contains("No application took")) << appLog.toStdString();
        EXPECT_EQ(editor.clipboard(QStringLiteral("text/plain")),
                  std::optional<QByteArray>("user clipboard"))
            << "the clipboard given back";
    }

    QTemporaryDir capture;
    QProcess terminal;
    QProcess selection;
};

// Alacritty reads the clipboard over an X connection apart from its window's.
TEST_F(PasteTargets, AlacrittyGetsTheTextOnceAndThePasteIsJudgedTaken) {
    const QString alacritty = QStandardPaths::findExecutable(QStringLiteral("alacritty"));
    ASSERT_FALSE(alacritty.isEmpty()) << "alacritty is missing (scripts/install-deps)";
    ASSERT_NO_FATAL_FAILURE(startTargetAndApp(
        alacritty, {QStringLiteral("-e"), QStringLiteral("sh"), QStringLiteral("-c"), rawCat()}));
    // A developer's tool: not capitalised.
    ASSERT_NO_FATAL_FAILURE(dictateIntoTerminal("hello, this is a test."));
}

// xterm passes Ctrl+Shift+V on as ^V: it gets the text on the primary
// selection and Shift+Insert, and the selection that was there comes back.
TEST_F(PasteTargets, XtermGetsTheTextThroughThePrimarySelectionAndNoControlCharacter) {
    const QString xterm = QStandardPaths::findExecutable(QStringLiteral("xterm"));
    ASSERT_FALSE(xterm.isEmpty()) << "xterm is missing (scripts/install-deps)";
    ASSERT_NO_FATAL_FAILURE(selectElsewhere("user selection"));
    ASSERT_NO_FATAL_FAILURE(startTargetAndApp(
        xterm, {QStringLiteral("-e"), QStringLiteral("sh"), QStringLiteral("-c"), rawCat()}));
    ASSERT_NO_FATAL_FAILURE(dictateIntoTerminal(kDictated.toUtf8()));
    EXPECT_EQ(primarySelection(), QByteArray("user selection")) << "the selection given back";
}

// Letters typed through the paste, one every 10 ms from before the keys to
// after them (the paste waits for a pause only so long): each arrives as
// the letter, none with the paste's Control, and the text lands once.
TEST_F(PasteTargets, LettersTypedAroundThePasteKeysArriveAsTyped) {
    X11Letters letters;
    ASSERT_TRUE(letters.isOpen());
    ASSERT_NO_FATAL_FAILURE(startEditorAndApp());
    const QString dictated = kDictated;
    FakeReply slow = FakeReply::json(200, transcriptAnswer);
    slow.delay = kAnswerDelay;
    groq.enqueue("POST", "/openai/v1/audio/transcriptions", slow);
    dictate(dictated);
    ASSERT_FALSE(appLog.contains(QStringLiteral("[Pralo] Clipboard set to: ")));
    QElapsedTimer clock;
    clock.start();
    const qint64 set =
        whenLogged(QStringLiteral("[Pralo] Clipboard set to: "), appLog, clock, 15000);
    ASSERT_GE(set, 0) << appLog.toStdString();
    // From 50 ms before the keys would go without typing, to well past the
    // longest wait for a pause.
    const qint64 first = (PasteTiming::clipboardSettle - 50ms).count();
    const qint64 last = (PasteTiming::clipboardSettle + PasteTiming::typingWait + 200ms).count();
    int typed = 0;
    for (qint64 at = set + first; at <= set + last; at += 10) {
        while (clock.elapsed() < at) QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        letters.tap(XK_x);
        ++typed;
    }
    ASSERT_TRUE(editor.waitFor(
        [&] {
            return editor.text().count(QLatin1Char('x')) == typed &&
                   editor.text().contains(dictated);
        },
        10000))
        << editor.text().toStdString() << "\n"
        << appLog.toStdString();
    EXPECT_EQ(editor.text().count(dictated), 1);
    const QStringList keys = editor.keys();
    EXPECT_EQ(keys.count(QStringLiteral("X")), typed) << keys.join(' ').toStdString();
    EXPECT_EQ(keys.filter(QRegularExpression(QStringLiteral("\\+X$"))), QStringList())
        << "no letter with a modifier";
    EXPECT_EQ(keys.count(QStringLiteral("Ctrl+V")), 1);
    EXPECT_TRUE(appLog.contains("[Pralo] CGEvent paste OK\n")) << appLog.toStdString();
}

// An owner that hands each format over 300 ms late (a busy application):
// read from the press on, every format is back after the paste; the context
// has its text from that read, and the owner is not called silent.
TEST_F(PasteTargets, AClipboardOwnerThatAnswersSlowlyGetsEveryFormatBack) {
    EditorProcess owner;
    ASSERT_TRUE(owner.start(QStringLiteral(PRALO_TEST_EDITOR),
                            {QStringLiteral("--slow-formats"), QStringLiteral("300"),
                             QStringLiteral("--title"), QStringLiteral("Slow owner")},
                            environment));
    const QByteArray html = "<b>the user's</b> words";
    const QByteArray png = QByteArray("\x89PNG\r\n\x1a\n", 8) + QByteArray(4096, 'p');
    ASSERT_TRUE(owner.copyRich(QStringLiteral("the user's words"), html, png));
    ASSERT_TRUE(editor.start(QStringLiteral(PRALO_TEST_EDITOR), {}, environment));
    ASSERT_TRUE(startApp()) << appLog.toStdString();
    ASSERT_TRUE(waitForNoAppWindow(15000));
    focusEditor();

    dictate(kDictated);
    ASSERT_TRUE(editor.waitForText(kDictated, 15000)) << appLog.toStdString();
    spin(1500);  // the restore
    EXPECT_FALSE(appLog.contains("could not be read")) << appLog.toStdString();
    EXPECT_TRUE(appLog.contains(QRegularExpression(
        QStringLiteral("\\[Pralo\\] Context: app=[^\\n]* clipboard=16chars\\n"))))
        << "the context has the owner's text\n"
        << appLog.toStdString();
    EXPECT_FALSE(appLog.contains(Clipboard::ownerSilentLine())) << appLog.toStdString();
    EXPECT_EQ(editor.clipboard(QStringLiteral("text/plain")),
              std::optional<QByteArray>("the user's words"));
    EXPECT_EQ(editor.clipboard(QStringLiteral("text/html")), std::optional<QByteArray>(html));
    EXPECT_EQ(editor.clipboard(QStringLiteral("image/png")), std::optional<QByteArray>(png));
}

// The focused editor is stopped when the text comes: it neither reads the
// text nor answers the window system, so the pill says that it is not
// responding (and asks for no paste); the text waits on the clipboard, and
// the editor, going on, pastes it: once.
TEST_F(PasteTargets, AStoppedApplicationIsToldNotRespondingAndGetsTheTextOnce) {
    ASSERT_NO_FATAL_FAILURE(startEditorAndApp());
    const QString wav = speech(kDictated);
    ASSERT_NO_FATAL_FAILURE(pressTrigger());
    spin(400);
    ASSERT_EQ(run("paplay", {"-d", "mic", wav}), 0);
    spin(300);
    ASSERT_NO_FATAL_FAILURE(releaseTrigger());
    ASSERT_EQ(::kill(pid_t(editor.pid()), SIGSTOP), 0);
    const bool told =
        waitForLog(QStringLiteral(" is not responding; the text stays on the clipboard\n"), 15000);
    // Whatever came, the editor goes on.
    QRegularExpressionMatch named;
    if (told) {
        named = QRegularExpression(QStringLiteral("\\[Pralo\\] ERROR: (.+) is not responding; the "
                                                  "text stays on the clipboard\n"))
                    .match(appLog);
    }
    bool pillSays = false;
    if (told && named.hasMatch() && startAccessibilityClient()) {
        pillSays = spinUntil(
            [&] {
                return findAccessible(app.processId(),
                                      named.captured(1) +
                                          QStringLiteral(" is not responding \u2014 the text is on "
                                                         "the clipboard"))
                    .has_value();
            },
            3000);
    }
    ASSERT_EQ(::kill(pid_t(editor.pid()), SIGCONT), 0);
    ASSERT_TRUE(told) << appLog.toStdString();
    EXPECT_TRUE(pillSays) << "the pill says so";
    EXPECT_FALSE(appLog.contains("No application took")) << appLog.toStdString();
    EXPECT_TRUE(editor.waitForText(kDictated, 10000))
        << "the editor pastes it once it goes on: " << editor.text().toStdString();
    spin(1500);
    EXPECT_EQ(editor.text(), kDictated) << "once";
}

// --- KDE Plasma (Wayland) ------------------------------------------------------

class PasteTargetsKde : public WaylandEndToEnd {
protected:
    PasteTargetsKde() {
        triggerChord = {KEY_LEFTCTRL, KEY_LEFTALT, KEY_SPACE};
        shortcutToken = QStringLiteral("tandril");
    }
};

// A letter typed about 10 ms before the paste keys and one about 10 ms after
// them (on the desktop's own keyboard state, which the paste's Control
// shares): both arrive as the letter, and the text lands once. The keys wait
// for a pause in the typing, as KWin tells it: they go no sooner than that
// pause after the first letter.
TEST_F(PasteTargetsKde, ALetterTypedJustBeforeAndAfterThePasteKeysArrivesAsTyped) {
    PortalKeyWatch watch;
    ASSERT_TRUE(watch.start()) << "dbus-monitor watches the portal's keys";
    ASSERT_NO_FATAL_FAILURE(startEditorAndApp());
    FakeReply slow = FakeReply::json(200, transcriptAnswer);
    slow.delay = kAnswerDelay;
    groq.enqueue("POST", "/openai/v1/audio/transcriptions", slow);
    dictate(kDictated);
    ASSERT_FALSE(appLog.contains(QStringLiteral("[Pralo] Clipboard set to: ")));
    QElapsedTimer clock;
    clock.start();
    const qint64 set =
        whenLogged(QStringLiteral("[Pralo] Clipboard set to: "), appLog, clock, 15000);
    ASSERT_GE(set, 0) << appLog.toStdString();
    // The keys go PasteTiming::clipboardSettle after the text (the desktop
    // shows no typing to wait for): one letter just before them, and one
    // 10 ms after the editor has seen them, however late a busy machine
    // makes them.
    const qint64 keysAt = set + PasteTiming::clipboardSettle.count();
    while (clock.elapsed() < keysAt - 10) QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    ASSERT_TRUE(keyboard.tap(KEY_X)) << keyboard.error().toStdString();
    ASSERT_TRUE(editor.waitFor(
        [&] {
            return !editor.keys().filter(QRegularExpression(QStringLiteral("\\+V$"))).isEmpty();
        },
        10000))
        << editor.keys().join(' ').toStdString() << "\n"
        << appLog.toStdString();
    const qint64 seen = clock.elapsed();
    while (clock.elapsed() < seen + 10) QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    ASSERT_TRUE(keyboard.tap(KEY_X)) << keyboard.error().toStdString();
    ASSERT_TRUE(editor.waitFor(
        [&] {
            return editor.text().count(QLatin1Char('x')) == 2 && editor.text().contains(kDictated);
        },
        10000))
        << editor.text().toStdString() << "\n"
        << appLog.toStdString();
    EXPECT_EQ(editor.text(), QStringLiteral("x") + kDictated + QStringLiteral("x"))
        << "before, the text, after";
    std::optional<qint64> letter;
    std::optional<qint64> control;
    for (const PortalKeyWatch::Key& key : watch.keys()) {
        if (!key.pressed) continue;
        // The program's keys go to the portal or straight to its back end.
        if (key.session.contains(QStringLiteral("/tandril_keys"))) {
            if (key.code == KEY_LEFTCTRL && letter && !control) control = key.atUs;
        } else if (!key.toBackEnd && key.code == KEY_X && !letter) {
            letter = key.atUs;
        }
    }
    ASSERT_TRUE(letter && control) << "the letter and the paste keys on the bus";
    EXPECT_GE(
        *control - *letter,
        std::chrono::duration_cast<std::chrono::microseconds>(PasteTiming::typingPause).count())
        << "the paste keys waited for a pause in the typing";
    const QStringList keys = editor.keys();
    EXPECT_EQ(keys.count(QStringLiteral("X")), 2) << keys.join(' ').toStdString();
    EXPECT_EQ(keys.filter(QRegularExpression(QStringLiteral("\\+X$"))), QStringList());
}

// A letter typed 2 ms after the program's paste keys went out (its Control
// seen on the bus), over 20 pastes: each arrives as the letter, as Control
// is down for one burst of the chord's keys rather than for a round trip to
// the portal a key; and every paste lands.
TEST_F(PasteTargetsKde, ALetterTypedTwoMillisecondsAfterThePasteKeysArrivesPlainEveryTime) {
    PortalKeyWatch watch;
    ASSERT_TRUE(watch.start()) << "dbus-monitor watches the portal's keys";
    ASSERT_NO_FATAL_FAILURE(startEditorAndApp());
    const auto programsControl = [](const PortalKeyWatch::Key& key) {
        return key.session.contains(QStringLiteral("/tandril_keys")) && key.code == KEY_LEFTCTRL &&
               key.pressed;
    };
    constexpr int kPastes = 20;
    QList<qint64> lateUs;
    for (int paste = 1; paste <= kPastes; ++paste) {
        SCOPED_TRACE(paste);
        const qsizetype seen = watch.keys().size();
        // Speech enough to be sent (a lone "Hello" may read as silence).
        ASSERT_NO_FATAL_FAILURE(dictate(QStringLiteral("Hello, this is a test of the paste")));
        const std::optional<qint64> control = watch.waitFor(seen, programsControl);
        ASSERT_TRUE(control) << appLog.toStdString();
        while (PortalKeyWatch::nowUs() < *control + 2000) {
        }
        lateUs << PortalKeyWatch::nowUs() - *control;
        ASSERT_TRUE(keyboard.tap(KEY_X)) << keyboard.error().toStdString();
        ASSERT_TRUE(editor.waitFor(
            [&] {
                const QStringList keys = editor.keys();
                return keys.filter(QRegularExpression(QStringLiteral("X$"))).size() == paste &&
                       keys.count(QStringLiteral("Ctrl+V")) == paste;
            },
            10000))
            << editor.keys().join(' ').toStdString() << "\n"
            << appLog.toStdString();
        // The restore, before the next dictation's press.
        spin(1200);
    }
    const QStringList keys = editor.keys();
    EXPECT_EQ(keys.count(QStringLiteral("X")), kPastes)
        << keys.join(' ').toStdString() << "\ntyped this long after Control (us): " << [&] {
               QStringList out;
               for (qint64 us : lateUs) out << QString::number(us);
               return out.join(' ').toStdString();
           }();
    EXPECT_EQ(keys.filter(QRegularExpression(QStringLiteral("\\+X$"))), QStringList())
        << "no letter with the paste's Control";
    EXPECT_EQ(editor.text().count(QStringLiteral("this is a test")), kPastes)
        << editor.text().toStdString();
}

// xterm on Xwayland passes Ctrl+Shift+V on as ^V: the portal's keys are
// Shift+Insert there, the text goes onto Xwayland's primary selection, and
// the paste is judged taken by xterm's read of it.
TEST_F(PasteTargetsKde, XtermOnXwaylandGetsTheTextThroughThePrimarySelectionAndNoControlCharacter) {
    const QString xterm = QStandardPaths::findExecutable(QStringLiteral("xterm"));
    ASSERT_FALSE(xterm.isEmpty()) << "xterm is missing (scripts/install-deps)";
    ASSERT_TRUE(editor.start(QStringLiteral(PRALO_TEST_EDITOR), {}, environment));
    ASSERT_TRUE(editor.copy(QStringLiteral("user clipboard")));
    QTemporaryDir capture;
    const QString received = capture.filePath(QStringLiteral("received"));
    const auto arrived = [&received] {
        QFile file(received);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    QProcess terminal;
    terminal.setProcessEnvironment(environment);
    terminal.start(xterm, {QStringLiteral("-e"), QStringLiteral("sh"), QStringLiteral("-c"),
                           QStringLiteral("stty raw -echo; exec cat > '%1'").arg(received)});
    ASSERT_TRUE(terminal.waitForStarted(10000));
    ASSERT_TRUE(spinUntil([&] { return !kwinWindowsOf(terminal.processId()).isEmpty(); }, 15000))
        << "xterm shows no window";
    ASSERT_TRUE(startApp()) << appLog.toStdString();
    ASSERT_TRUE(waitForNoAppWindow(15000)) << appLog.toStdString();
    ASSERT_TRUE(activateWindowOf(terminal.processId())) << describeAppWindows().toStdString();
    spin(300);

    dictate(kDictated);
    const QByteArray expected = kDictated.toUtf8();
    EXPECT_TRUE(spinUntil([&] { return arrived().contains(expected); }, 15000))
        << "received: " << arrived().toPercentEncoding(" ,.").toStdString() << "\n"
        << appLog.toStdString();
    spin(1500);  // the restore, and any second paste that would follow
    EXPECT_EQ(arrived(), expected) << "once, and nothing else";
    EXPECT_FALSE(arrived().contains('\x16')) << "no ^V";
    EXPECT_TRUE(appLog.contains("[Pralo] CGEvent paste OK\n")) << appLog.toStdString();
    EXPECT_EQ(waylandClipboard(), std::optional<QByteArray>("user clipboard"))
        << "the clipboard given back";
    terminal.kill();
    terminal.waitForFinished(3000);
}
}  // namespace
}  // namespace pralo::test
