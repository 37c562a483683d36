// The paste into the applications people use, with the real `tandril`
// (end_to_end_fixture.h): terminals that read the clipboard over a
// connection of their own (Alacritty) or paste only the primary selection
// (xterm) get the text once and no control character, the paste is judged
// taken and the user's clipboard (and selection) given back; letters the user
// types around the paste keys arrive as typed; a clipboard owner that hands
// each format over slowly gets every format back; an application that is
// stopped is said to be not responding, and gets the text once it goes on.
// Two dictations back to back into a terminal each land once, in order,
// with no space put between them (a terminal is given none).
// A dictation is joined to the text around the cursor by a space where the
// field tells that text (Qt, GTK), or where it does not (Tk) to Tandril's
// own paste there, also for dictations back to back, on X11 and on KDE's
// Wayland session.
#include <signal.h>

#include <linux/input-event-codes.h>

#include <iostream>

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
    twoSentencesBackToBackInto([this] { return received(); }, "hello, this is a test.second try");
}

// xterm passes Ctrl+Shift+V on as ^V: it gets the text on the primary
// selection and Shift+Insert, and the selection that was there comes back.
// Known by its desktop entry (debian-xterm), it is a terminal to the
// clean-up too: not capitalised.
TEST_F(PasteTargets, XtermGetsTheTextThroughThePrimarySelectionAndNoControlCharacter) {
    const QString xterm = QStandardPaths::findExecutable(QStringLiteral("xterm"));
    ASSERT_FALSE(xterm.isEmpty()) << "xterm is missing (scripts/install-deps)";
    ASSERT_NO_FATAL_FAILURE(selectElsewhere("user selection"));
    ASSERT_NO_FATAL_FAILURE(startTargetAndApp(
        xterm, {QStringLiteral("-e"), QStringLiteral("sh"), QStringLiteral("-c"), rawCat()}));
    ASSERT_NO_FATAL_FAILURE(dictateIntoTerminal("hello, this is a test."));
    EXPECT_TRUE(appLog.contains("[Pralo] Context: app=XTerm bundle=debian-xterm "))
        << appLog.toStdString();
    EXPECT_EQ(primarySelection(), QByteArray("user selection")) << "the selection given back";
    twoSentencesBackToBackInto([this] { return received(); }, "hello, this is a test.second try");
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

// --- Where dictated text meets text ---------------------------------------------

// A text field of one toolkit, run as a separate program that reports its
// text as the test editor does: the test editor (Qt), a GTK 3 text view, a
// Tk text widget. `cursor` is where its cursor starts (-1: at the end).
struct FieldProgram {
    QString program;
    QStringList arguments;
};

FieldProgram fieldOf(const QString& toolkit, const QString& text, int cursor) {
    const QString at = QString::number(cursor < 0 ? text.size() : cursor);
    if (toolkit == QLatin1String("GTK")) {
        return {QStringLiteral("/usr/bin/python3"),
                {QStringLiteral(PRALO_GTK_EDITOR), QStringLiteral("--text"), text,
                 QStringLiteral("--cursor"), at}};
    }
    if (toolkit == QLatin1String("Tk")) {
        return {QStringLiteral("wish"),
                {QStringLiteral(PRALO_TK_EDITOR), QStringLiteral("--text"), text,
                 QStringLiteral("--cursor"), at}};
    }
    return {QStringLiteral(PRALO_TEST_EDITOR),
            {QStringLiteral("--text"), text, QStringLiteral("--select"), at + ',' + at}};
}

// The test editor as a terminal: named kitty (an X window's class is its
// program's name) and pasting as a terminal does, its text still on the
// accessibility bus.
FieldProgram terminalField(const QString& text) {
    static const QTemporaryDir folder;
    const QString kitty = folder.filePath(QStringLiteral("kitty"));
    if (!QFileInfo::exists(kitty)) QFile::link(QStringLiteral(PRALO_TEST_EDITOR), kitty);
    return {kitty, {QStringLiteral("--terminal"), QStringLiteral("--text"), text}};
}

// One row of what a dictation meets: the field's text and cursor, the
// transcript, and what the field reads afterwards.
struct Meeting {
    const char* title;
    QString text;
    int cursor;
    QByteArray transcript;
    QString expected;
    bool terminal = false;  // the field's window is a terminal's
};

const QList<Meeting>& meetings() {
    static const QList<Meeting> rows = {
        {"in front of a word", "alpha omega", 0, R"({"text":"Mango seven lands here"})",
         "Mango seven lands here alpha omega"},
        {"after a word", "Please read it first", -1, R"({"text":"bravo"})",
         "Please read it first Bravo"},
        {"after an opening bracket", "see (", -1, R"({"text":"page four"})", "see (Page four"},
        {"after a line break", "Dear Sam,\n", -1, R"({"text":"the harbour opens at nine"})",
         "Dear Sam,\nThe harbour opens at nine"},
        {"into a terminal", "$ echo", -1, R"({"text":"hello"})", "$ echohello", true},
    };
    return rows;
}

// Prints a row of the before/after table the tests go through.
void tell(const QString& where, const QString& toolkit, const QString& title, const QString& before,
          const QString& after) {
    const auto shown = [](QString text) { return text.replace('\n', QStringLiteral("\\n")); };
    std::cout << "[spacing] " << where.toStdString() << " | " << toolkit.toStdString() << " | "
              << title.toStdString() << " | \"" << shown(before).toStdString() << "\" -> \""
              << shown(after).toStdString() << "\"\n";
}

// Sentence after sentence into a Qt, a GTK and a Tk field, one after the
// other and back to back (`twoSentences`), each field shown in front by
// `start`: the second follows the first with one space.
void twoSentencesInEachToolkit(const char* desktop,
                               const std::function<bool(EditorProcess&, const QString&)>& start,
                               const std::function<void(EditorProcess&, bool)>& twoSentences,
                               const std::function<QString()>& log) {
    for (const bool backToBack : {false, true}) {
        for (const QString& toolkit :
             {QStringLiteral("Qt"), QStringLiteral("GTK"), QStringLiteral("Tk")}) {
            SCOPED_TRACE(toolkit.toStdString() + (backToBack ? ", back to back" : ", in a row"));
            EditorProcess field;
            ASSERT_TRUE(start(field, toolkit)) << toolkit.toStdString() << " field";
            ASSERT_NO_FATAL_FAILURE(twoSentences(field, backToBack));
            EXPECT_TRUE(
                field.waitForText(QStringLiteral("Hello, this is a test. Second try"), 15000))
                << field.text().toStdString() << "\n"
                << log().toStdString();
            tell(QString::fromLatin1(desktop), toolkit,
                 backToBack ? "two dictations back to back" : "two dictations in a row", QString(),
                 field.text());
            spin(1500);
        }
    }
}

// Fields started with the keyboard focus, which each takes itself (there is
// no window manager on this display).
using DictationSpacingX11 = EndToEnd;

// Sentence after sentence into a Qt, a GTK and a Tk field, one after the
// other and back to back (the second pressed while the first is on its
// way): the second follows the first with one space. Qt and GTK tell their
// text on the accessibility bus, read as the second lands (back to back,
// once the first has landed); Tk tells nothing, and there Tandril's own
// paste into that field is the text before the cursor.
TEST_F(DictationSpacingX11, TwoDictationsInARowAreOneSpaceApart) {
    ASSERT_NO_FATAL_FAILURE(writeSettings(R"({"smart_rewrite": false})"));
    ASSERT_TRUE(startApp()) << appLog.toStdString();
    ASSERT_TRUE(waitForNoAppWindow(15000)) << appLog.toStdString();
    twoSentencesInEachToolkit(
        "X11",
        [this](EditorProcess& field, const QString& toolkit) {
            const FieldProgram command = fieldOf(toolkit, QString(), -1);
            return field.start(command.program, command.arguments, environment);
        },
        [this](EditorProcess& field, bool backToBack) { twoSentences(field, backToBack); },
        [this] { return appLog; });
}

// A dictation into the middle of a field's text, in a Qt and a GTK field:
// joined to a word on either side, nothing after an opening bracket or a
// line break, nothing in a terminal (here the test editor as kitty, which
// still tells its text).
TEST_F(DictationSpacingX11, ADictationMeetsTheTextAroundTheCursor) {
    ASSERT_NO_FATAL_FAILURE(writeSettings(R"({"smart_rewrite": false})"));
    ASSERT_TRUE(startApp()) << appLog.toStdString();
    ASSERT_TRUE(waitForNoAppWindow(15000)) << appLog.toStdString();
    for (const QString& toolkit : {QStringLiteral("Qt"), QStringLiteral("GTK")}) {
        for (const Meeting& row : meetings()) {
            if (row.terminal && toolkit != QLatin1String("Qt")) continue;
            SCOPED_TRACE(toolkit.toStdString() + ": " + row.title);
            const FieldProgram command =
                row.terminal ? terminalField(row.text) : fieldOf(toolkit, row.text, row.cursor);
            EditorProcess field;
            ASSERT_TRUE(field.start(command.program, command.arguments, environment));
            transcriptAnswer = row.transcript;
            dictate(QStringLiteral("Some words."));
            EXPECT_TRUE(field.waitForText(row.expected, 15000))
                << field.text().toStdString() << "\n"
                << appLog.toStdString();
            tell("X11", toolkit, QString::fromLatin1(row.title), row.text, field.text());
            spin(1500);
        }
    }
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
    const qint64 setUs = PortalKeyWatch::nowUs() - (clock.elapsed() - set) * 1000;
    while (clock.elapsed() < keysAt - 10) QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    const qint64 typed = clock.elapsed();
    ASSERT_TRUE(keyboard.tap(KEY_X)) << keyboard.error().toStdString();
    // The keys on the bus, from when the test saw the text set.
    const auto onTheBus = [&] {
        QStringList seen;
        for (const PortalKeyWatch::Key& key : watch.keys()) {
            if (key.atUs < setUs) continue;
            seen << QStringLiteral("%1%2 %3 at +%4 ms")
                        .arg(key.session.contains(QStringLiteral("/tandril_keys"))
                                 ? QStringLiteral("tandril ")
                                 : QStringLiteral("test "))
                        .arg(key.code)
                        .arg(key.pressed ? QStringLiteral("down") : QStringLiteral("up"))
                        .arg((key.atUs - setUs) / 1000.0, 0, 'f', 1);
        }
        return QStringLiteral("the test saw the text set, typed at +%1 ms; on the bus: ")
                   .arg(typed - set) +
               seen.join(QStringLiteral(", "));
    };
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
        << "before, the text, after\n"
        << onTheBus().toStdString();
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
    ASSERT_TRUE(letter && control) << "the letter and the paste keys on the bus\n"
                                   << onTheBus().toStdString();
    EXPECT_GE(
        *control - *letter,
        std::chrono::duration_cast<std::chrono::microseconds>(PasteTiming::typingPause).count())
        << "the paste keys waited for a pause in the typing\n"
        << onTheBus().toStdString();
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
// the paste is judged taken by xterm's read of it. A terminal's text: not
// capitalised.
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
    ASSERT_NO_FATAL_FAILURE(writeSettings(R"({"smart_rewrite": false})"));
    ASSERT_TRUE(startApp()) << appLog.toStdString();
    ASSERT_TRUE(waitForNoAppWindow(15000)) << appLog.toStdString();
    ASSERT_TRUE(activateWindowOf(terminal.processId())) << describeAppWindows().toStdString();
    spin(300);

    dictate(kDictated);
    const QByteArray expected = "hello, this is a test.";
    EXPECT_TRUE(spinUntil([&] { return arrived().contains(expected); }, 15000))
        << "received: " << arrived().toPercentEncoding(" ,.").toStdString() << "\n"
        << appLog.toStdString();
    spin(1500);  // the restore, and any second paste that would follow
    EXPECT_EQ(arrived(), expected) << "once, and nothing else";
    EXPECT_FALSE(arrived().contains('\x16')) << "no ^V";
    EXPECT_TRUE(appLog.contains("[Pralo] CGEvent paste OK\n")) << appLog.toStdString();
    EXPECT_EQ(waylandClipboard(), std::optional<QByteArray>("user clipboard"))
        << "the clipboard given back";
    twoSentencesBackToBackInto(arrived, "hello, this is a test.second try");
    terminal.kill();
    terminal.waitForFinished(3000);
}

class DictationSpacingKde : public PasteTargetsKde {
protected:
    // Starts `field` in front: a native Wayland window unless `xwayland`
    // (Tk has no other way).
    bool startField(EditorProcess& field, const FieldProgram& command, QProcessEnvironment with,
                    bool xwayland) {
        with.insert(QStringLiteral("GDK_BACKEND"), xwayland ? "x11" : "wayland");
        field.setPlatform(xwayland ? QStringLiteral("xcb") : QStringLiteral("wayland"));
        if (!field.launch(command.program, command.arguments, with)) return false;
        // Tk names no process on its window: it takes the focus itself.
        activateWindowOf(field.pid());
        return field.waitUntilFocused();
    }
};

// The same rows as on X11, with the Qt and GTK fields as native Wayland
// windows and the Tk field on Xwayland.
TEST_F(DictationSpacingKde, TwoDictationsInARowAreOneSpaceApart) {
    ASSERT_NO_FATAL_FAILURE(writeSettings(R"({"smart_rewrite": false})"));
    ASSERT_TRUE(startApp()) << appLog.toStdString();
    ASSERT_TRUE(waitForNoAppWindow(15000)) << appLog.toStdString();
    twoSentencesInEachToolkit(
        "KDE",
        [this](EditorProcess& field, const QString& toolkit) {
            const bool tk = toolkit == QLatin1String("Tk");
            if (!startField(field, fieldOf(toolkit, QString(), -1), environment, tk)) return false;
            if (!tk) {
                EXPECT_EQ(field.runningOn(), QStringLiteral("wayland"));
            }
            return true;
        },
        [this](EditorProcess& field, bool backToBack) { twoSentences(field, backToBack); },
        [this] { return appLog; });
}

// The same rows as on X11, in a Qt and a GTK field as native Wayland
// windows; the terminal is the test editor as kitty on Xwayland.
TEST_F(DictationSpacingKde, ADictationMeetsTheTextAroundTheCursor) {
    ASSERT_NO_FATAL_FAILURE(writeSettings(R"({"smart_rewrite": false})"));
    ASSERT_TRUE(startApp()) << appLog.toStdString();
    ASSERT_TRUE(waitForNoAppWindow(15000)) << appLog.toStdString();
    for (const QString& toolkit : {QStringLiteral("Qt"), QStringLiteral("GTK")}) {
        for (const Meeting& row : meetings()) {
            if (row.terminal && toolkit != QLatin1String("Qt")) continue;
            SCOPED_TRACE(toolkit.toStdString() + ": " + row.title);
            const FieldProgram command =
                row.terminal ? terminalField(row.text) : fieldOf(toolkit, row.text, row.cursor);
            EditorProcess field;
            // The terminal is an X11 window (its class is what names it).
            ASSERT_TRUE(startField(field, command, environment, row.terminal))
                << describeAppWindows().toStdString();
            if (!row.terminal) {
                EXPECT_EQ(field.runningOn(), QStringLiteral("wayland"));
            }
            transcriptAnswer = row.transcript;
            dictate(QStringLiteral("Some words."));
            EXPECT_TRUE(field.waitForText(row.expected, 15000))
                << field.text().toStdString() << "\n"
                << appLog.toStdString();
            tell("KDE", toolkit, QString::fromLatin1(row.title), row.text, field.text());
            spin(1500);
        }
    }
}
}  // namespace
}  // namespace pralo::test
