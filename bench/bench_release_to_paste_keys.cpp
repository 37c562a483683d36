// From the trigger's release to the paste keys on a real desktop, beyond the
// fixed wait before the paste (200 ms): on the X11 session and on the
// Wayland session of scripts/services (start DIR --wayland), side by side.
// The key goes up as a person lets go of it (XTest on X11; a RemoteDesktop
// keyboard of the benchmark's own on Wayland, whose answers the benchmark
// does not wait for: it shares its thread with the program, which a
// person's release never holds up); the real key source hears it
// (XInput2; the desktop's GlobalShortcuts portal); the delegate stops a
// recording that hands back a real 2 s chunk at once and the real speech
// client uploads it to a loopback stand-in that answers at once; the text goes
// onto the real clipboard (Xvfb's; the compositor's data-control clipboard)
// and the real injector presses the paste keys (XTest; the RemoteDesktop
// portal). The figure ends when the injector is asked for the paste chord.
//
// Beside each figure, "heard_ms" is how long the desktop took to tell the
// program of the release (the delegate stopped recording), and
// "heard_to_keys_ms" the program's own share from there to the paste keys,
// beyond the fixed wait: the desktop's delivery differs by session, the
// program's road after it should not.
//
// At each press the focused field tells a sentence before the cursor (as the
// accessibility bus does, read in the process here), so every dictation is
// joined to it with a space: the figures include that.
//
// The ...PasteDone figures run the same road into the test editor, which
// reads the text it is given, and end when the paste is done: where the
// clipboard sees its readers, once the editor's read after the keys was
// seen. Their difference to the first figures is what the paste waits for
// that read beyond the keys themselves.
#include <benchmark/benchmark.h>

#include <linux/input-event-codes.h>

#include <chrono>
#include <cstdio>
#include <functional>

#include <QElapsedTimer>
#include <QGuiApplication>

#include "bench_runs.h"
#include "core/hotkey_listener.h"
#include "core/paste.h"
#include "core/time_service.h"
#include "desktop_bench.h"
#include "instant_dictation.h"
#include "platform/focus_reader.h"
#include "platform/linux/qt_clipboard.h"
#include "platform/wayland/data_control_clipboard.h"
#include "platform/wayland/portal_key_event_source.h"
#include "platform/wayland/portal_key_injector.h"
#include "platform/wayland/wayland_connection.h"
#include "platform/wayland/wayland_idle_watch.h"
#include "platform/wayland/wayland_keymap.h"
#include "platform/x11/x11_active_window.h"
#include "platform/x11/x11_clipboard.h"
#include "platform/x11/x11_key_event_source.h"
#include "platform/x11/x11_key_injector.h"
#include "support/editor_process.h"
#include "wayland_kit.h"

// Xlib last: its macros break Qt's headers.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

using namespace pralo;

namespace {

// Forwards to the real injector and notes when the paste chord was asked for.
class TimedInjector : public KeyInjector {
public:
    explicit TimedInjector(KeyInjector& real) : real_(real) {}
    bool isAvailable() const override { return real_.isAvailable(); }
    bool pressChord(KeyChord chord) override {
        if (chord == KeyChord::Paste && !pasteAt) pasteAt = clock.nsecsElapsed();
        return real_.pressChord(chord);
    }
    bool releaseChord(KeyChord chord) override { return real_.releaseChord(chord); }
    QCoro::Task<bool> keysSent() override { return real_.keysSent(); }

    QElapsedTimer clock;
    qint64 pasteAt = 0;

private:
    KeyInjector& real_;
};

// The field at the cursor, as the accessibility bus tells it at the press.
class SentenceBeforeTheCursor : public FocusedElementReader {
public:
    QCoro::Task<std::optional<FocusedElement>> readFocusedElement(
        std::chrono::milliseconds) override {
        FocusedElement element;
        element.value = QStringLiteral("We sent the report.");
        element.role = FocusedRole::TextArea;
        element.selectedText = QString();
        element.atCursor = TextAtCursor{*element.value, QString()};
        co_return element;
    }
};

using bench::spinUntil;
using bench::TriggerKeys;

// Where an iteration's time ends: at the paste keys, or when the paste is
// done.
enum class Until { PasteKeys, PasteDone };

// One dictation after another through the delegate on `source`, `injector`
// and `clipboard`; each iteration's time runs from the release to the paste
// chord (or the paste's end), less the fixed wait.
void releaseToPaste(benchmark::State& state, KeyEventSource& source, KeyInjector& injector,
                    Clipboard& clipboard, const TriggerKeys& keys, Until until) {
    bench::InstantRoad road(R"({"text":"Rendez-vous au café à midi."})");
    TimedInjector timed(injector);
    SentenceBeforeTheCursor field;
    FocusedElementReader::setShared(&field);
    KeyEventSource::setShared(&source);
    KeyInjector::setShared(&timed);
    Clipboard::setShared(&clipboard);
    AppDelegate delegate(road.parts);
    delegate.setupApp();
    bench::spinUntil([&] { return delegate.isReady(); }, 5000);
    const double wait = std::chrono::duration<double>(PasteTiming::clipboardSettle).count();
    for (auto _ : state) {
        timed.pasteAt = 0;
        const auto pastedBefore = delegate.lastPasteTime();
        if (!keys.press() || !spinUntil([&] { return delegate.isRecording(); }, 5000)) {
            bench::cannotMeasure(state, "the trigger was not heard");
            break;
        }
        timed.clock.start();
        const auto releasedAt = TimeService::shared().monotonic();
        qint64 heardAt = 0;
        const bool released = keys.release();
        if (!released || !spinUntil(
                             [&] {
                                 if (!heardAt && !delegate.isRecording()) {
                                     heardAt = timed.clock.nsecsElapsed();
                                 }
                                 return timed.pasteAt != 0;
                             },
                             10000)) {
            bench::cannotMeasure(state, "no paste followed the release");
            break;
        }
        state.counters["heard_ms"] = heardAt / 1e6;
        state.counters["heard_to_keys_ms"] = (timed.pasteAt - heardAt) / 1e6 - wait * 1e3;
        if (until == Until::PasteKeys) {
            state.SetIterationTime(timed.pasteAt / 1e9 - wait);
        } else {
            if (!spinUntil([&] { return delegate.lastPasteTime() != pastedBefore; }, 5000)) {
                bench::cannotMeasure(state, "the editor did not take the paste");
                break;
            }
            state.SetIterationTime(
                std::chrono::duration<double>(*delegate.lastPasteTime() - releasedAt).count() -
                wait);
        }
        // The road ends and the clipboard is put back before the next press.
        spinUntil([&] { return !delegate.isProcessing(); }, 10000);
        spinUntil([] { return false; }, 1200);
    }
    KeyEventSource::setShared(nullptr);
    KeyInjector::setShared(nullptr);
    Clipboard::setShared(nullptr);
    FocusedElementReader::setShared(nullptr);
}

void x11ReleaseToPaste(benchmark::State& state, Until until) {
    X11KeyEventSource source;
    X11ActiveWindowReader windows;
    X11KeyInjector injector(&source, &windows);
    // The program's clipboard: other clients read without Qt's waits, only
    // the focused client's read counts as the paste.
    QtClipboard clipboard;
    X11ClipboardReader reader;
    X11ClipboardRequests requests;
    connectX11Clipboard(clipboard, reader, requests);
    Display* display = XOpenDisplay(nullptr);
    if (!display || !source.isAvailable() || !injector.isAvailable()) {
        bench::cannotMeasure(state, "needs an X server with XInput2 and XTest (DISPLAY)");
        if (display) XCloseDisplay(display);
        return;
    }
    // The editor that takes the text, with the keyboard focus.
    pralo::test::EditorProcess editor;
    if (until == Until::PasteDone && !editor.start(QStringLiteral(PRALO_TEST_EDITOR), {})) {
        bench::cannotMeasure(state, "the test editor did not start");
        XCloseDisplay(display);
        return;
    }
    const unsigned int control = XKeysymToKeycode(display, XK_Control_L);
    const auto key = [display, control](bool press) {
        XTestFakeKeyEvent(display, control, press ? True : False, CurrentTime);
        XFlush(display);
        return true;
    };
    releaseToPaste(state, source, injector, clipboard,
                   {[&] { return key(true); }, [&] { return key(false); }}, until);
    XCloseDisplay(display);
}

void X11ReleaseToPasteKeys(benchmark::State& state) {
    x11ReleaseToPaste(state, Until::PasteKeys);
}

void X11ReleaseToPasteDone(benchmark::State& state) {
    x11ReleaseToPaste(state, Until::PasteDone);
}

void waylandReleaseToPaste(benchmark::State& state, Until until) {
    const QByteArray socket = qgetenv("PRALO_WAYLAND_DISPLAY");
    if (socket.isEmpty()) {
        bench::cannotMeasure(state,
                             "needs the Wayland session of scripts/services start DIR --wayland");
        return;
    }
    const QString token = QStringLiteral("tandril_bench");
    pralo::test::forgetPortalShortcuts(token);
    WaylandConnection connection(socket.constData());
    WaylandKeymap keymap(connection);
    DataControlClipboard clipboard(connection);
    // The paste waits for a pause in the typing, as the program's does.
    WaylandIdleWatch idle(connection, PasteTiming::typingPause);
    PortalKeyEventSource::Options options;
    options.sessionToken = token;
    if (idle.isAvailable()) options.lastInput = [&idle] { return idle.lastInputAt(); };
    options.triggerKey = [] {
        const auto target = hotkeyKeyTable(Config::shared().hotkey);
        return target ? std::optional(FlagsChangedEvent{target->flag, target->keycode})
                      : std::nullopt;
    };
    PortalKeyEventSource source(std::move(options));
    PortalKeyInjector injector(
        QDBusConnection::sessionBus(), nullptr,
        [&keymap](quint32 keysym) { return keymap.keycodeFor(keysym); },
        [&source] { return source.chordHeld(); });
    // As the program does on the session's desktop (KDE).
    injector.setInOrderBackEnd(PortalKeyInjector::inOrderBackEndOf(QStringLiteral("KDE")));
    source.start();
    injector.start();
    // The key session opens when asked for, as the program asks once it runs.
    injector.ask(QString());
    pralo::test::RemoteKeyboard keyboard;
    // The editor that takes the text, a Wayland window with the keyboard focus.
    pralo::test::EditorProcess editor;
    editor.setPlatform(QStringLiteral("wayland"));
    if (until == Until::PasteDone && (!editor.start(QStringLiteral(PRALO_TEST_EDITOR), {},
                                                    pralo::test::waylandSessionEnvironment()) ||
                                      !pralo::test::activateWindowOf(editor.pid()))) {
        bench::cannotMeasure(state, "the test editor did not start on the Wayland session");
        pralo::test::forgetPortalShortcuts(token);
        return;
    }
    const bool ready =
        spinUntil([&] { return source.isAvailable() && injector.isAvailable(); }, 10000) &&
        clipboard.isAvailable() && keyboard.open();
    if (!ready) {
        bench::cannotMeasure(state,
                             "the desktop did not bind the shortcut, open a key session or offer "
                             "data control");
    } else {
        const QList<int> chord = {KEY_LEFTCTRL, KEY_LEFTALT, KEY_SPACE};
        releaseToPaste(state, source, injector, clipboard,
                       {[&] {
                            for (int key : chord) {
                                if (!keyboard.press(key)) return false;
                            }
                            return true;
                        },
                        // Without waiting for the portal: the program
                        // shares this thread, and a person's release
                        // holds nothing of it up.
                        [&] { return keyboard.releaseAllWithoutWaiting(); }},
                       until);
    }
    pralo::test::forgetPortalShortcuts(token);
}

void WaylandReleaseToPasteKeys(benchmark::State& state) {
    waylandReleaseToPaste(state, Until::PasteKeys);
}

void WaylandReleaseToPasteDone(benchmark::State& state) {
    waylandReleaseToPaste(state, Until::PasteDone);
}

// How long Control is down during a paste on the KDE session: from the
// Control press to its release as the portal's back end receives them over
// the bus (the keys KWin then holds), one paste chord after the other into
// the test editor. As the program sends them (together, to the back end),
// and one at a time through the portal for comparison.
void pasteControlDown(benchmark::State& state, bool atOnce) {
    const QByteArray socket = qgetenv("PRALO_WAYLAND_DISPLAY");
    if (socket.isEmpty()) {
        bench::cannotMeasure(state,
                             "needs the Wayland session of scripts/services start DIR --wayland");
        return;
    }
    WaylandConnection connection(socket.constData());
    WaylandKeymap keymap(connection);
    PortalKeyInjector injector(QDBusConnection::sessionBus(), nullptr,
                               [&keymap](quint32 keysym) { return keymap.keycodeFor(keysym); });
    if (atOnce) {
        injector.setInOrderBackEnd(PortalKeyInjector::inOrderBackEndOf(QStringLiteral("KDE")));
    }
    injector.start();
    injector.ask(QString());
    pralo::test::PortalKeyWatch watch;
    pralo::test::EditorProcess editor;
    editor.setPlatform(QStringLiteral("wayland"));
    if (!watch.start() ||
        !editor.start(QStringLiteral(PRALO_TEST_EDITOR), {},
                      pralo::test::waylandSessionEnvironment()) ||
        !pralo::test::activateWindowOf(editor.pid()) ||
        !spinUntil([&] { return injector.isAvailable(); }, 10000) ||
        injector.sendsChordsAtOnce() != atOnce) {
        bench::cannotMeasure(state, "no key session, bus monitor or editor on the Wayland session");
        return;
    }
    using Key = pralo::test::PortalKeyWatch::Key;
    int pastes = 0;
    for (auto _ : state) {
        const qsizetype from = watch.keys().size();
        if (!injector.sendChord(KeyChord::Paste)) {
            bench::cannotMeasure(state, "the chord was not sent");
            break;
        }
        bool sent = false;
        bool ok = false;
        [](PortalKeyInjector& injector, bool& sent, bool& ok) -> QCoro::Task<> {
            ok = co_await injector.keysSent();
            sent = true;
        }(injector, sent, ok);
        std::optional<qint64> down, up;
        const bool seen = spinUntil(
            [&] {
                down.reset();
                up.reset();
                const QList<Key>& keys = watch.keys();
                for (qsizetype i = from; i < keys.size(); ++i) {
                    const Key& key = keys[i];
                    if (!key.toBackEnd || key.code != KEY_LEFTCTRL ||
                        !key.session.contains(QStringLiteral("/tandril_keys"))) {
                        continue;
                    }
                    // The press, then the release after it (the user's
                    // modifiers are let go before the chord).
                    if (key.pressed && !down) down = key.atUs;
                    if (!key.pressed && down && !up) up = key.atUs;
                }
                return sent && down && up;
            },
            5000);
        if (!seen || !ok) {
            bench::cannotMeasure(state, "the back end did not get the chord");
            break;
        }
        ++pastes;
        state.SetIterationTime(double(*up - *down) / 1e6);
        // The editor takes the paste before the next chord.
        spinUntil([&] { return editor.keys().count(QStringLiteral("Ctrl+V")) >= pastes; }, 2000);
        spinUntil([] { return false; }, 50);
    }
}

void WaylandPasteControlDown(benchmark::State& state) {
    pasteControlDown(state, true);
}

void WaylandPasteControlDownOneKeyAtATime(benchmark::State& state) {
    pasteControlDown(state, false);
}

}  // namespace

PRALO_TIMED_REPEATS(X11ReleaseToPasteKeys, benchmark::kMillisecond);
PRALO_TIMED_REPEATS(WaylandReleaseToPasteKeys, benchmark::kMillisecond);
PRALO_TIMED_REPEATS(WaylandPasteControlDown, benchmark::kMicrosecond);
PRALO_TIMED_REPEATS(WaylandPasteControlDownOneKeyAtATime, benchmark::kMicrosecond);
PRALO_TIMED_REPEATS(X11ReleaseToPasteDone, benchmark::kMillisecond);
PRALO_TIMED_REPEATS(WaylandReleaseToPasteDone, benchmark::kMillisecond);

int main(int argc, char** argv) {
    // An X client of the X11 session for the clipboard and the keys there.
    qputenv("QT_QPA_PLATFORM", "xcb");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return bench::exitStatus();
}
