#include <signal.h>

#include <gtest/gtest.h>

#include <iostream>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QTimer>

#include "core/context_reader.h"
#include "core/hotkey_listener.h"
#include "core/paste.h"
#include "display_lock.h"
#include "platform/atspi/atspi_focus_reader.h"
#include "platform/linux/qt_clipboard.h"
#include "platform/x11/x11_active_window.h"
#include "platform/x11/x11_key_event_source.h"
#include "platform/x11/x11_key_injector.h"
#include "support/editor_process.h"
#include "support/fake_platform.h"
#include "support/manual_time_service.h"
#include "support/run_task.h"

using namespace pralo;
using namespace pralo::test;
using namespace std::chrono_literals;

namespace {

// These tests talk to a real X server: the test process itself must be an X
// client (for the clipboard), not the offscreen platform the unit tests use.
const bool kUseX11 = [] {
    if (!qEnvironmentVariableIsEmpty("DISPLAY")) qputenv("QT_QPA_PLATFORM", "xcb");
    return true;
}();

bool integrationRun() {
    return qgetenv("PRALO_INTEGRATION") == "1";
}

// Keyboard focus and key state belong to the whole X server: one test of a
// display at a time, with the lock every desktop test of this program shares.
void lockDisplay() {
    holdDisplayLock();
}

#define REQUIRE_DESKTOP()                                                                         \
    do {                                                                                          \
        if (qEnvironmentVariableIsEmpty("DISPLAY") || QGuiApplication::platformName() != "xcb") { \
            if (!integrationRun()) GTEST_SKIP() << "needs scripts/services (X server)";           \
            FAIL() << "PRALO_INTEGRATION=1 but no X server is reachable";                         \
        }                                                                                         \
        lockDisplay();                                                                            \
    } while (0)

void spin(int ms) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

bool spinUntil(const std::function<bool()>& done, int timeoutMs = 5000) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeoutMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

void xdotool(const QStringList& arguments) {
    ASSERT_EQ(QProcess::execute(QStringLiteral("xdotool"), arguments), 0)
        << arguments.join(' ').toStdString();
}

// Plays the part of a user pressing keys: XTest key events from another
// client, which reach the X server like a keyboard's. Modifier keys go by
// their keycode in Xvfb's default map, because xdotool adds Control_L to a
// Control_R it is given by name (and Alt_L to Alt_R).
void type(QString actions) {
    static const std::pair<const char*, const char*> codes[] = {
        {"Control_L", "37"}, {"Control_R", "105"}, {"Shift_L", "50"},
        {"Alt_L", "64"},     {"Alt_R", "108"},     {"Super_L", "133"},
    };
    QStringList words = actions.split(' ', Qt::SkipEmptyParts);
    for (QString& word : words) {
        for (const auto& [name, code] : codes) {
            if (word == QLatin1String(name)) word = QLatin1String(code);
        }
    }
    xdotool(words);
}

// The callbacks of a listener, in order.
struct CallbackLog {
    explicit CallbackLog(HotkeyListener& listener) {
        listener.onPress = [this] { calls << "press"; };
        listener.onRelease = [this] { calls << "release"; };
        listener.onCommandActivated = [this] { calls << "command"; };
        listener.onCommandRelease = [this] { calls << "commandRelease"; };
        listener.onChordDetected = [this] { calls << "chord"; };
    }
    QStringList calls;
};

}  // namespace

TEST(X11KeySource, LeftControlFromXTestArrivesAsLeftControl59) {
    REQUIRE_DESKTOP();
    X11KeyEventSource source;
    ASSERT_TRUE(source.isAvailable());
    std::vector<FlagsChangedEvent> flags;
    std::vector<quint16> keys;
    source.addFlagsChangedHandler([&](const FlagsChangedEvent& e) { flags.push_back(e); });
    source.addKeyDownHandler([&](quint16 code) { keys.push_back(code); });

    type("keydown Control_L");
    ASSERT_TRUE(spinUntil([&] { return flags.size() == 1; }));
    EXPECT_EQ(flags[0].flags, ModifierFlag::Control);
    EXPECT_EQ(flags[0].keyCode, VirtualKey::LeftControl);

    type("key space keyup Control_L");
    ASSERT_TRUE(spinUntil([&] { return flags.size() == 2 && keys.size() == 1; }));
    EXPECT_EQ(keys[0], VirtualKey::Space);
    EXPECT_EQ(flags[1].flags, 0u);
    EXPECT_EQ(flags[1].keyCode, VirtualKey::LeftControl);
}

TEST(X11KeySource, RealKeySequencesGiveTheListenerStateTable) {
    REQUIRE_DESKTOP();
    X11KeyEventSource source;
    ASSERT_TRUE(source.isAvailable());
    struct Case {
        const char* key;
        const char* actions;
        QStringList calls;
    };
    const std::vector<Case> cases = {
        {"ctrl_l", "keydown Control_L keyup Control_L", {"press", "release"}},
        {"ctrl_l", "keydown Control_R keyup Control_R", {}},
        {"ctrl_l",
         "keydown Control_R keydown Control_L keyup Control_L keyup Control_R",
         {"press", "release"}},
        {"option_r", "keydown Alt_L keydown Alt_R keyup Alt_R keyup Alt_L", {"press", "release"}},
        {"ctrl_l",
         "keydown Control_L key space key a keyup Control_L",
         {"press", "command", "commandRelease"}},
        {"ctrl_l", "keydown Control_L key a key space keyup Control_L", {"press", "chord"}},
        {"ctrl_l", "keydown Control_L key a key b key c keyup Control_L", {"press", "chord"}},
        {"ctrl_l",
         "keydown Control_L keydown Shift_L keyup Shift_L keyup Control_L",
         {"press", "release"}},
        {"ctrl_l", "key space key a", {}},
        {"cmd_l", "keydown Super_L keyup Super_L", {"press", "release"}},
        {"shift_l",
         "keydown Shift_L key space keyup Shift_L",
         {"press", "command", "commandRelease"}},
        {"fn", "keydown Control_L key space keyup Control_L", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + ": " + c.actions);
        HotkeyListener listener(QString::fromLatin1(c.key), &source);
        CallbackLog log(listener);
        listener.start();
        type(QString::fromLatin1(c.actions));
        spinUntil([&] { return log.calls.size() >= c.calls.size(); }, 3000);
        spin(150);  // anything extra would arrive by now
        EXPECT_EQ(log.calls, c.calls);
        EXPECT_FALSE(listener.pressed);
        listener.stop();
    }
}

// How long the tests let a read of another client take.
constexpr std::chrono::milliseconds kRead{1000};

class X11DesktopTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (qEnvironmentVariableIsEmpty("DISPLAY") || QGuiApplication::platformName() != "xcb") {
            if (!integrationRun()) GTEST_SKIP() << "needs scripts/services (X server)";
            FAIL() << "PRALO_INTEGRATION=1 but no X server is reachable";
        }
        lockDisplay();
        source = std::make_unique<X11KeyEventSource>();
        windows = std::make_unique<X11ActiveWindowReader>();
        injector = std::make_unique<X11KeyInjector>(source.get(), windows.get());
        ASSERT_TRUE(source->isAvailable());
        ASSERT_TRUE(injector->isAvailable());
        ASSERT_TRUE(windows->isAvailable());
        platform = std::make_unique<SharedPlatform>(source.get(), injector.get(), &clipboard,
                                                    windows.get(), nullptr);
    }
    void TearDown() override {
        platform.reset();
        editor.stop();
    }

    bool startEditor(const QStringList& arguments,
                     QProcessEnvironment environment = QProcessEnvironment::systemEnvironment()) {
        return editor.start(QStringLiteral(PRALO_TEST_EDITOR), arguments, environment);
    }

    // Runs one paste on virtual time, with the real X server in between.
    bool paste(ManualTimeService& time, const QString& text, const QString& expectedInEditor) {
        detail::Outcome<bool> outcome;
        auto driver = detail::drive(pasteText(text), &outcome);
        // Where the keys go is read on the reader's own thread, in real time.
        spinUntil([&] { return windows->activeWindow().has_value(); }, 3000);
        time.advance(200ms);  // the key press goes out
        time.advance(50ms);   // and the release (a held V would auto-repeat)
        const bool arrived = editor.waitForText(expectedInEditor);
        // The editor read the text from us (an X selection request): the
        // paste's next look sees it taken.
        time.advance(PasteTiming::takenStep);
        return arrived && outcome.done && outcome.value && *outcome.value;
    }

    std::unique_ptr<X11KeyEventSource> source;
    std::unique_ptr<X11ActiveWindowReader> windows;
    std::unique_ptr<X11KeyInjector> injector;
    QtClipboard clipboard;
    std::unique_ptr<SharedPlatform> platform;
    EditorProcess editor;
};

TEST_F(X11DesktopTest, PasteReachesTheEditorAndTheClipboardComesBackInEveryFormat) {
    ManualTimeService time;
    ASSERT_TRUE(startEditor({"--text", "Dear team, "}));
    // The user's clipboard: rich text with a plain-text form.
    clipboard.restore({{{QStringLiteral("text/plain"), QByteArray("original")},
                        {QStringLiteral("text/html"), QByteArray("<b>original</b>")}}});

    // The trigger key is still held when the paste goes out.
    HotkeyListener listener(QStringLiteral("ctrl_l"), source.get());
    CallbackLog log(listener);
    listener.start();
    quint64 userFlags = 0;
    source->addFlagsChangedHandler([&](const FlagsChangedEvent& e) { userFlags = e.flags; });
    type("keydown Shift_L");
    ASSERT_TRUE(spinUntil([&] { return userFlags == ModifierFlag::Shift; }));

    const bool pasted = paste(time, QStringLiteral("hello from dictation"),
                              QStringLiteral("Dear team, hello from dictation"));
    if (!pasted) type("keyup Shift_L");
    ASSERT_TRUE(pasted) << "editor has: " << editor.text().toStdString()
                        << " keys: " << editor.keys().join(',').toStdString();
    EXPECT_TRUE(editor.keys().contains("Ctrl+V")) << editor.keys().join(',').toStdString();
    EXPECT_FALSE(editor.keys().contains("Ctrl+Shift+V")) << "the held Shift was lifted";
    EXPECT_EQ(editor.clipboard("text/plain"), QByteArray("hello from dictation"));

    time.advance(1000ms);
    EXPECT_EQ(editor.clipboard("text/plain"), QByteArray("original"));
    EXPECT_EQ(editor.clipboard("text/html"), QByteArray("<b>original</b>"));

    spin(100);
    EXPECT_TRUE(log.calls.isEmpty()) << "our own Control never looks like the trigger key: "
                                     << log.calls.join(',').toStdString();
    EXPECT_EQ(userFlags, ModifierFlag::Shift) << "the user's Shift is neither lost nor doubled";
    type("keyup Shift_L");
    EXPECT_TRUE(spinUntil([&] { return userFlags == 0; }));
}

TEST_F(X11DesktopTest, ClipboardTakenOverByAnotherApplicationIsNotRestored) {
    ManualTimeService time;
    ASSERT_TRUE(startEditor({}));
    clipboard.setText(QStringLiteral("original"));
    ASSERT_TRUE(paste(time, QStringLiteral("dictated"), QStringLiteral("dictated")));
    // The user copies the very same text in another application: it is
    // theirs now, not ours to replace.
    ASSERT_TRUE(editor.copy(QStringLiteral("dictated")));
    ASSERT_TRUE(editor.waitFor([&] { return !clipboard.ownsContent(); }));
    time.advance(1000ms);
    EXPECT_EQ(editor.clipboard("text/plain"), QByteArray("dictated"));
    EXPECT_FALSE(clipboard.ownsContent());
}

TEST_F(X11DesktopTest, TerminalWindowsGetCtrlShiftV) {
    ManualTimeService time;
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("RESOURCE_NAME"), QStringLiteral("kitty"));
    ASSERT_TRUE(startEditor({"--terminal"}, environment));
    clipboard.setText(QStringLiteral("before"));
    ASSERT_TRUE(paste(time, QStringLiteral("ls -la"), QStringLiteral("ls -la")));
    EXPECT_TRUE(editor.keys().contains("Ctrl+Shift+V")) << editor.keys().join(',').toStdString();
    time.advance(1000ms);
}

// An X application reads the clipboard by asking its owner (a selection
// request), so the paste sees whether the window its keys reached took the
// text. One that takes none leaves the dictation on the clipboard, and the
// old content is not put back over it; a read before the keys (a clipboard
// manager's copy of every change) does not count. The same holds for an
// owner on Xwayland, where a Wayland window's read reaches it through the
// compositor.
TEST_F(X11DesktopTest, AWindowThatTakesNoTextLeavesTheDictationOnTheClipboard) {
    ManualTimeService time;
    ASSERT_TRUE(startEditor({"--read-only", "--text", "a page to read"}));
    clipboard.restore({{{QStringLiteral("text/plain"), QByteArray("original")}}});
    detail::Outcome<bool> outcome;
    auto driver = detail::drive(pasteText(QStringLiteral("dictated")), &outcome);
    time.advance(100ms);
    EXPECT_EQ(editor.clipboard("text/plain"), QByteArray("dictated")) << "a manager's copy";
    time.advance(100ms);  // the keys go out
    time.advance(50ms);
    ASSERT_TRUE(editor.waitFor([&] { return editor.keys().contains("Ctrl+V"); }))
        << editor.keys().join(',').toStdString();
    spin(300);  // what the editor makes of them
    time.advance(PasteTiming::takenWait);
    ASSERT_TRUE(outcome.done);
    EXPECT_FALSE(*outcome.value) << "nothing took it";
    time.advance(2s);
    EXPECT_EQ(editor.clipboard("text/plain"), QByteArray("dictated")) << "not restored over";
    EXPECT_TRUE(editor.text().isEmpty()) << editor.text().toStdString();
}

TEST_F(X11DesktopTest, InjectedChordsAreNotReportedAsKeys) {
    ASSERT_TRUE(startEditor({}));
    int flags = 0, keys = 0;
    source->addFlagsChangedHandler([&](const FlagsChangedEvent&) { ++flags; });
    source->addKeyDownHandler([&](quint16) { ++keys; });
    for (KeyChord chord : {KeyChord::SelectAll, KeyChord::Copy, KeyChord::ShiftLeft}) {
        EXPECT_TRUE(injector->sendChord(chord));
    }
    EXPECT_TRUE(injector->selectBackward(3));
    spin(200);
    EXPECT_EQ(flags, 0);
    EXPECT_EQ(keys, 0);
    type("key a");  // a real key still arrives
    EXPECT_TRUE(spinUntil([&] { return keys == 1; }));
}

// The window system's ping (_NET_WM_PING) tells an application that answers
// from one that is stopped, without the caller waiting: a stopped one's
// answer is no by the deadline.
TEST_F(X11DesktopTest, TheActiveApplicationAnswersThePingUnlessItIsStopped) {
    ASSERT_TRUE(startEditor({}));
    ASSERT_TRUE(runTask(windows->readActiveWindow(kRead)).has_value());
    EXPECT_EQ(runTask(windows->activeApplicationResponds(kRead)), std::optional<bool>(true));
    ASSERT_EQ(::kill(pid_t(editor.pid()), SIGSTOP), 0);
    QElapsedTimer clock;
    clock.start();
    const std::optional<bool> stopped = runTask(windows->activeApplicationResponds(500ms));
    ::kill(pid_t(editor.pid()), SIGCONT);
    EXPECT_EQ(stopped, std::optional<bool>(false));
    EXPECT_LT(clock.elapsed(), 2000) << "no by the deadline";
    EXPECT_EQ(runTask(windows->activeApplicationResponds(kRead)), std::optional<bool>(true))
        << "going on, it answers again";
}

TEST_F(X11DesktopTest, ActiveWindowNamesTheEditor) {
    ASSERT_TRUE(startEditor({"--title", "Notes"}));
    const auto window = runTask(windows->readActiveWindow(kRead));
    ASSERT_TRUE(window);
    EXPECT_EQ(window->className, "pralo_test_editor");
    EXPECT_EQ(window->pid, editor.pid());
    const auto app = runTask(windows->readActiveApplication(kRead));
    ASSERT_TRUE(app);
    EXPECT_EQ(app->id, "pralo_test_editor");
    EXPECT_EQ(app->name, "pralo_test_editor");
}

TEST_F(X11DesktopTest, ActiveWindowFollowsTheWindowManagersChoice) {
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("RESOURCE_NAME"), QStringLiteral("first"));
    ASSERT_TRUE(startEditor({}, environment));
    EditorProcess second;
    environment.insert(QStringLiteral("RESOURCE_NAME"), QStringLiteral("second"));
    ASSERT_TRUE(second.start(QStringLiteral(PRALO_TEST_EDITOR), {}, environment));
    ASSERT_EQ(runTask(windows->readActiveWindow(kRead))->instance, "second")
        << "no manager: the focus decides";

    // A window manager names the active window on the root window.
    QProcess search;
    search.start(QStringLiteral("xdotool"), {"search", "--pid", QString::number(editor.pid()),
                                             "--class", "pralo_test_editor"});
    ASSERT_TRUE(search.waitForFinished(5000));
    const QString firstId =
        QString::fromLatin1(search.readAllStandardOutput()).split('\n').value(0);
    ASSERT_FALSE(firstId.isEmpty());
    ASSERT_EQ(QProcess::execute("xprop", {"-root", "-f", "_NET_ACTIVE_WINDOW", "32c", "-set",
                                          "_NET_ACTIVE_WINDOW", firstId}),
              0);
    const auto window = runTask(windows->readActiveWindow(kRead));
    QProcess::execute("xprop", {"-root", "-remove", "_NET_ACTIVE_WINDOW"});
    ASSERT_TRUE(window);
    EXPECT_EQ(window->instance, "first");
    EXPECT_EQ(window->pid, editor.pid());
}

TEST_F(X11DesktopTest, ActiveWindowUsesTheMatchingDesktopEntry) {
    const QString dir = qEnvironmentVariable("XDG_DATA_HOME") + "/applications";
    ASSERT_TRUE(QDir().mkpath(dir));
    QFile entry(dir + "/org.example.Scribe.desktop");
    ASSERT_TRUE(entry.open(QIODevice::WriteOnly));
    entry.write(
        "[Desktop Entry]\nType=Application\nName=Scribe\nExec=scribe\n"
        "StartupWMClass=pralo_test_editor\n");
    entry.close();
    ASSERT_TRUE(startEditor({}));
    // The applications folders are read once, when a reader is made: this
    // one is made with the entry installed, as at a start of the program.
    X11ActiveWindowReader reader;
    ASSERT_TRUE(reader.isAvailable());
    const auto app = runTask(reader.readActiveApplication(kRead));
    entry.remove();
    ASSERT_TRUE(app);
    EXPECT_EQ(app->id, "org.example.Scribe");
    EXPECT_EQ(app->name, "Scribe");
}

TEST_F(X11DesktopTest, AccessibilityReaderFollowsTheFocusedEditor) {
    AtspiFocusReader reader;  // before the editor: focus comes from events
    // It connects by itself, waiting on nobody.
    ASSERT_TRUE(spinUntil([&] { return reader.isAvailable(); }));
    FocusedElementReader::setShared(&reader);
    ASSERT_TRUE(startEditor({"--text", "first line\nsecond line", "--select", "11,17"}));

    std::optional<FocusedElement> element;
    ASSERT_TRUE(spinUntil(
        [&] {
            element = runTask(reader.readFocusedElement(kRead));
            return element && element->value == QStringLiteral("first line\nsecond line");
        },
        10000));
    EXPECT_EQ(element->role, FocusedRole::TextArea);
    EXPECT_EQ(element->selectedText, QStringLiteral("second"));
    EXPECT_FALSE(element->isPassword);
    // The selection's neighbours, which a dictation replacing it meets.
    const TextAtCursor around{QStringLiteral("first line\n"), QStringLiteral(" line")};
    EXPECT_EQ(element->atCursor, around);

    clipboard.setText(QStringLiteral("clip"));
    const auto context = runTask(ContextReader::read());
    EXPECT_TRUE(context.hasTextField);
    EXPECT_EQ(context.existingText, "first line\nsecond line");
    EXPECT_EQ(context.selectedText, "second");
    EXPECT_EQ(context.appBundleId, "pralo_test_editor");
    EXPECT_EQ(context.clipboardText, "clip");
    EXPECT_EQ(context.atCursor, around);
}

TEST_F(X11DesktopTest, AHungApplicationDoesNotHoldTheReaderUp) {
    AtspiFocusReader reader;
    ASSERT_TRUE(spinUntil([&] { return reader.isAvailable(); }));
    ASSERT_TRUE(startEditor({"--text", "some text"}));
    ASSERT_TRUE(spinUntil(
        [&] {
            const auto element = runTask(reader.readFocusedElement(kRead));
            return element && element->value == QStringLiteral("some text");
        },
        10000));
    constexpr int kHangMs = 6000;
    ASSERT_TRUE(editor.hang(kHangMs));
    QElapsedTimer clock;
    clock.start();
    // The program's own events go on while the read waits for the hung editor.
    int turns = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&turns] { ++turns; });
    ticker.start(20);
    const auto element = runTask(reader.readFocusedElement(kRead));
    ticker.stop();
    // Bounded by the read's deadline, far below the hang (not a performance figure).
    EXPECT_LT(clock.elapsed(), kHangMs / 2);
    EXPECT_GE(turns, 3) << "the event loop ran meanwhile";
    std::cout << "focused-element read during a hang took " << clock.elapsed() << " ms\n";
    if (element) {
        EXPECT_NE(element->value, QStringLiteral("some text"));
    }
}

TEST_F(X11DesktopTest, AccessibilityReaderFindsFocusWithoutAnEventAndNeverReadsPasswords) {
    ASSERT_TRUE(startEditor({"--password", "--text", "hunter2"}));
    spin(300);
    AtspiFocusReader reader;  // after the editor: found by searching
    ASSERT_TRUE(spinUntil([&] { return reader.isAvailable(); }));
    std::optional<FocusedElement> element;
    ASSERT_TRUE(spinUntil(
        [&] {
            element = runTask(reader.readFocusedElement(kRead));
            return element.has_value();
        },
        10000));
    EXPECT_TRUE(element->isPassword);
    EXPECT_EQ(element->role, FocusedRole::TextField);
    EXPECT_FALSE(element->value.has_value());
    EXPECT_FALSE(element->selectedText.has_value());
    EXPECT_FALSE(element->atCursor.has_value());
}
