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

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include <poll.h>

#include <QDBusMessage>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QRegularExpression>

#include "bench_runs.h"
#include "core/hotkey_listener.h"
#include "core/paste.h"
#include "core/time_service.h"
#include "desktop_bench.h"
#include "gnome_kit.h"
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
#include <X11/extensions/XInput2.h>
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
    WaylandIdleWatch idle(connection);
    PortalKeyEventSource::Options options;
    options.sessionToken = token;
    if (idle.isAvailable()) {
        options.pauseFromNow = [&idle](std::chrono::milliseconds pause,
                                       std::chrono::milliseconds limit) {
            return idle.pauseFromNow(pause, limit);
        };
    }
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

// ---- How long Control is down during a paste ------------------------------------------------
//
// From the paste chord's Control press to its release where the desktop
// takes them, one chord after the other into the test editor, on the three
// desktops in one run: on X11 as a client of the X server hears the raw key
// events (XTest's), on KDE as the portal's back end receives them over the
// bus (the keys KWin then holds), on GNOME as mutter's remote-desktop session
// receives them from the back end. On the two Wayland desktops as the
// program sends them (together, to the back end), and one key after the
// other's answer through the portal for comparison.

// The Control press, then its release, among `keys` from `from` on.
template <typename Key, typename IsControl>
std::optional<std::pair<qint64, qint64>> controlDown(const QList<Key>& keys, qsizetype from,
                                                     IsControl isControl) {
    std::optional<qint64> down;
    for (qsizetype i = from; i < keys.size(); ++i) {
        const Key& key = keys[i];
        if (!isControl(key)) continue;
        // The user's modifiers are let go before the chord: a release first
        // is not the chord's.
        if (key.pressed && !down) down = key.atUs;
        if (!key.pressed && down) return std::pair{*down, key.atUs};
    }
    return std::nullopt;
}

// One repetition: the paste chord as `send` sends it, timed from Control's
// press to its release as `keys` saw them, and taken by `editor`.
template <typename Watch, typename IsControl>
void timeOneChord(benchmark::State& state, const std::function<bool()>& send,
                  const std::function<QCoro::Task<bool>()>& sent, Watch& watch,
                  pralo::test::EditorProcess& editor, IsControl isControl) {
    for (auto _ : state) {
        const qsizetype from = watch.keys().size();
        const qsizetype pastes = editor.keys().count(QStringLiteral("Ctrl+V"));
        if (!send()) {
            bench::cannotMeasure(state, "the chord was not sent");
            break;
        }
        bool done = false;
        bool ok = false;
        [](QCoro::Task<bool> task, bool& done, bool& ok) -> QCoro::Task<> {
            ok = co_await std::move(task);
            done = true;
        }(sent(), done, ok);
        std::optional<std::pair<qint64, qint64>> down;
        const bool seen = spinUntil(
            [&] {
                down = controlDown(watch.keys(), from, isControl);
                return done && down;
            },
            5000);
        if (!seen || !ok) {
            bench::cannotMeasure(state, "the desktop did not get the chord");
            break;
        }
        state.SetIterationTime(double(down->second - down->first) / 1e6);
        // The chord reached the editor, before the next one goes.
        if (!editor.waitFor([&] { return editor.keys().count(QStringLiteral("Ctrl+V")) > pastes; },
                            2000)) {
            bench::cannotMeasure(state, "the editor did not get the chord");
            break;
        }
        spinUntil([] { return false; }, 50);
    }
}

QCoro::Task<bool> sentAlready() {
    co_return true;
}

// The X server's raw key events as a client of its own hears them, on a
// thread of its own, each with the time it came.
class X11RawKeyWatch {
public:
    struct Key {
        qint64 atUs = 0;  // steady clock
        unsigned keycode = 0;
        bool pressed = false;
    };
    ~X11RawKeyWatch() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (display_) XCloseDisplay(display_);
    }
    bool start() {
        display_ = XOpenDisplay(nullptr);
        int opcode = 0, event = 0, error = 0;
        if (!display_ || !XQueryExtension(display_, "XInputExtension", &opcode, &event, &error)) {
            return false;
        }
        opcode_ = opcode;
        unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
        XISetMask(bits, XI_RawKeyPress);
        XISetMask(bits, XI_RawKeyRelease);
        XIEventMask mask{XIAllMasterDevices, int(sizeof(bits)), bits};
        XISelectEvents(display_, DefaultRootWindow(display_), &mask, 1);
        XSync(display_, False);
        thread_ = std::thread([this] { listen(); });
        return true;
    }
    QList<Key> keys() {
        std::lock_guard lock(mutex_);
        return keys_;
    }

private:
    void listen() {
        pollfd descriptor{ConnectionNumber(display_), POLLIN, 0};
        while (!stop_) {
            while (XPending(display_) > 0) {
                XEvent event;
                XNextEvent(display_, &event);
                const qint64 at = std::chrono::duration_cast<std::chrono::microseconds>(
                                      std::chrono::steady_clock::now().time_since_epoch())
                                      .count();
                XGenericEventCookie* cookie = &event.xcookie;
                if (cookie->type != GenericEvent || cookie->extension != opcode_ ||
                    !XGetEventData(display_, cookie)) {
                    continue;
                }
                const auto* raw = static_cast<XIRawEvent*>(cookie->data);
                {
                    std::lock_guard lock(mutex_);
                    keys_.append({at, unsigned(raw->detail), cookie->evtype == XI_RawKeyPress});
                }
                XFreeEventData(display_, cookie);
            }
            poll(&descriptor, 1, 20);
        }
    }

    Display* display_ = nullptr;
    int opcode_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex mutex_;
    QList<Key> keys_;
};

void X11PasteControlDown(benchmark::State& state) {
    X11KeyEventSource source;
    X11ActiveWindowReader windows;
    X11KeyInjector injector(&source, &windows);
    X11RawKeyWatch watch;
    pralo::test::EditorProcess editor;
    Display* display = XOpenDisplay(nullptr);
    if (!display || !injector.isAvailable() || !watch.start() ||
        !editor.start(QStringLiteral(PRALO_TEST_EDITOR), {}) || !editor.waitUntilFocused()) {
        bench::cannotMeasure(state, "needs an X server with XInput2 and XTest, and the editor");
        if (display) XCloseDisplay(display);
        return;
    }
    const unsigned control = XKeysymToKeycode(display, XK_Control_L);
    XCloseDisplay(display);
    timeOneChord(
        state, [&] { return injector.sendChord(KeyChord::Paste); }, sentAlready, watch, editor,
        [control](const X11RawKeyWatch::Key& key) { return key.keycode == control; });
}

// The key session on one of the Wayland desktops, with the bus watched and
// the editor in front.
struct WaylandKeys {
    WaylandKeys(const QByteArray& socket, QDBusConnection bus)
        : connection(socket.constData()),
          keymap(connection),
          injector(bus, nullptr, [this](quint32 keysym) { return keymap.keycodeFor(keysym); }) {}
    WaylandConnection connection;
    WaylandKeymap keymap;
    PortalKeyInjector injector;
    pralo::test::PortalKeyWatch watch;
    pralo::test::EditorProcess editor;
    // The editor's title, where the desktop finds it (GNOME).
    QString title;
    bool ready = false;

    void measure(benchmark::State& state, bool atMutter) {
        using Key = pralo::test::PortalKeyWatch::Key;
        timeOneChord(
            state, [this] { return injector.sendChord(KeyChord::Paste); },
            [this] { return injector.keysSent(); }, watch, editor,
            [atMutter](const Key& key) {
                if (key.code != KEY_LEFTCTRL) return false;
                // GNOME: what mutter's session gets from the back end; KDE:
                // what the back end gets, from the program or the portal.
                return atMutter
                           ? key.toMutter
                           : key.toBackEnd && key.session.contains(QStringLiteral("/tandril_keys"));
            });
    }
};

void pasteControlDown(benchmark::State& state, bool atOnce) {
    const QByteArray socket = qgetenv("PRALO_WAYLAND_DISPLAY");
    if (socket.isEmpty()) {
        bench::cannotMeasure(state,
                             "needs the Wayland session of scripts/services start DIR --wayland");
        return;
    }
    WaylandKeys keys(socket, QDBusConnection::sessionBus());
    if (atOnce) {
        keys.injector.setInOrderBackEnd(PortalKeyInjector::inOrderBackEndOf(QStringLiteral("KDE")));
    }
    keys.injector.start();
    keys.injector.ask(QString());
    keys.editor.setPlatform(QStringLiteral("wayland"));
    if (!keys.watch.start() ||
        !keys.editor.start(QStringLiteral(PRALO_TEST_EDITOR), {},
                           pralo::test::waylandSessionEnvironment()) ||
        !pralo::test::activateWindowOf(keys.editor.pid()) ||
        !spinUntil([&] { return keys.injector.isAvailable(); }, 10000) ||
        keys.injector.sendsChordsAtOnce() != atOnce) {
        bench::cannotMeasure(state, "no key session, bus monitor or editor on the Wayland session");
        return;
    }
    keys.measure(state, false);
}

void WaylandPasteControlDown(benchmark::State& state) {
    pasteControlDown(state, true);
}

void WaylandPasteControlDownOneKeyAtATime(benchmark::State& state) {
    pasteControlDown(state, false);
}

// GNOME asks at every new key session: one session a road for the whole
// run, its question answered as a person shares the keyboard.
std::map<bool, std::unique_ptr<WaylandKeys>>& gnomeSessions() {
    static std::map<bool, std::unique_ptr<WaylandKeys>> sessions;
    return sessions;
}

// The key session for a road, opened on first use, with its editor in
// front (the other road's editor may have taken the focus since).
WaylandKeys* gnomeKeys(bool atOnce) {
    std::unique_ptr<WaylandKeys>& keys = gnomeSessions()[atOnce];
    if (keys) {
        return keys->ready && pralo::test::activateGnomeWindow(keys->title) ? keys.get() : nullptr;
    }
    const QByteArray socket = qgetenv("PRALO_GNOME_WAYLAND_DISPLAY");
    if (socket.isEmpty() || !pralo::test::gnomeSessionUp()) return nullptr;
    keys = std::make_unique<WaylandKeys>(socket, pralo::test::gnomeBus());
    if (atOnce) {
        keys->injector.setInOrderBackEnd(
            PortalKeyInjector::inOrderBackEndOf(QStringLiteral("GNOME")));
    }
    keys->injector.start();
    keys->injector.ask(QString());
    keys->title = QStringLiteral("gnome paste bench %1").arg(atOnce);
    keys->editor.setPlatform(QStringLiteral("wayland"));
    keys->ready = pralo::test::waitForRemoteDesktopQuestion() &&
                  pralo::test::answerRemoteDesktopQuestion(true) &&
                  spinUntil([&] { return keys->injector.isAvailable(); }, 10000) &&
                  keys->injector.sendsChordsAtOnce() == atOnce &&
                  keys->watch.start(qEnvironmentVariable("PRALO_GNOME_BUS")) &&
                  keys->editor.start(QStringLiteral(PRALO_TEST_EDITOR),
                                     {QStringLiteral("--title"), keys->title},
                                     pralo::test::gnomeSessionEnvironment());
    keys->ready = keys->ready && pralo::test::activateGnomeWindow(keys->title);
    return keys->ready ? keys.get() : nullptr;
}

// The same, or (null) the run marked as one that could not measure.
WaylandKeys* gnomeKeys(benchmark::State& state, bool atOnce) {
    WaylandKeys* keys = gnomeKeys(atOnce);
    if (!keys) {
        bench::cannotMeasure(state,
                             "needs the GNOME session of scripts/services start DIR --gnome, its "
                             "key session shared and the editor in front");
    }
    return keys;
}

void gnomePasteControlDown(benchmark::State& state, bool atOnce) {
    if (WaylandKeys* keys = gnomeKeys(state, atOnce)) keys->measure(state, true);
}

void GnomePasteControlDown(benchmark::State& state) {
    gnomePasteControlDown(state, true);
}

void GnomePasteControlDownOneKeyAtATime(benchmark::State& state) {
    gnomePasteControlDown(state, false);
}

// Letters typed at about 90 a second on GNOME's seat keyboard (a key down
// for 5 ms every 11 ms) from 150 ms before each paste chord to 250 ms after
// it, over 20 chords: how many of them the editor got with the paste's
// Control (Ctrl+X for an x). The chord as the program sends it, and one key
// after the other's answer through the portal.
void gnomeLettersTypedDuringPastes(benchmark::State& state, bool atOnce) {
    WaylandKeys* keys = gnomeKeys(state, atOnce);
    if (!keys) return;
    QDBusConnection bus = pralo::test::gnomeBus();
    // The seat's keyboard of the kit's shell extension, without waiting
    // for its answers: the program's keys go on meanwhile.
    const auto key = [&bus](bool pressed) {
        QDBusMessage call = QDBusMessage::createMethodCall(
            QStringLiteral("org.tandril.TestKit"), QStringLiteral("/org/tandril/TestKit"),
            QStringLiteral("org.tandril.TestKit"), QStringLiteral("Key"));
        call << uint(KEY_X) << pressed;
        bus.send(call);
    };
    int typed = 0;
    int withControl = 0;
    for (auto _ : state) {
        // What the editor got before is read first.
        keys->editor.waitFor([] { return false; }, 100);
        const qsizetype before = keys->editor.keys().size();
        const qsizetype pastes = keys->editor.keys().count(QStringLiteral("Ctrl+V"));
        QElapsedTimer clock;
        clock.start();
        qint64 nextPress = 0;
        bool down = false;
        bool chordSent = false;
        int letters = 0;
        while (clock.elapsed() < 400 || down) {
            const qint64 now = clock.elapsed();
            if (!down && now >= nextPress && now < 400) {
                key(true);
                down = true;
                ++letters;
            } else if (down && now >= nextPress + 5) {
                key(false);
                down = false;
                nextPress += 11;
            }
            if (!chordSent && now >= 150) {
                chordSent = keys->injector.sendChord(KeyChord::Paste);
                if (!chordSent) break;
            }
            QCoreApplication::processEvents(QEventLoop::AllEvents);
        }
        if (!chordSent ||
            !keys->editor.waitFor(
                [&] {
                    const QStringList got = keys->editor.keys().mid(before);
                    return got.filter(QRegularExpression(QStringLiteral("X$"))).size() == letters &&
                           keys->editor.keys().count(QStringLiteral("Ctrl+V")) > pastes;
                },
                5000)) {
            const QStringList got = keys->editor.keys().mid(before);
            std::fprintf(stderr, "typed %d letters; the editor got: %s\n", letters,
                         qPrintable(got.join(u' ')));
            bench::cannotMeasure(state, "the editor did not get the letters and the paste");
            break;
        }
        const QStringList got = keys->editor.keys().mid(before);
        typed += letters;
        withControl += got.filter(QRegularExpression(QStringLiteral("\\+X$"))).size();
        spinUntil([] { return false; }, 200);
    }
    state.counters["letters"] = typed;
    state.counters["with_control"] = withControl;
}

void GnomeLettersTypedDuringPastes(benchmark::State& state) {
    gnomeLettersTypedDuringPastes(state, true);
}

void GnomeLettersTypedDuringPastesOneKeyAtATime(benchmark::State& state) {
    gnomeLettersTypedDuringPastes(state, false);
}

}  // namespace

PRALO_TIMED_REPEATS(X11ReleaseToPasteKeys, benchmark::kMillisecond);
PRALO_TIMED_REPEATS(WaylandReleaseToPasteKeys, benchmark::kMillisecond);
PRALO_TIMED_REPEATS(X11PasteControlDown, benchmark::kMicrosecond);
PRALO_TIMED_REPEATS(WaylandPasteControlDown, benchmark::kMicrosecond);
PRALO_TIMED_REPEATS(WaylandPasteControlDownOneKeyAtATime, benchmark::kMicrosecond);
PRALO_TIMED_REPEATS(GnomePasteControlDown, benchmark::kMicrosecond);
PRALO_TIMED_REPEATS(GnomePasteControlDownOneKeyAtATime, benchmark::kMicrosecond);
BENCHMARK(GnomeLettersTypedDuringPastes)->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(GnomeLettersTypedDuringPastesOneKeyAtATime)
    ->Iterations(20)
    ->Unit(benchmark::kMillisecond);
PRALO_TIMED_REPEATS(X11ReleaseToPasteDone, benchmark::kMillisecond);
PRALO_TIMED_REPEATS(WaylandReleaseToPasteDone, benchmark::kMillisecond);

int main(int argc, char** argv) {
    // An X client of the X11 session for the clipboard and the keys there.
    qputenv("QT_QPA_PLATFORM", "xcb");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The GNOME sessions end while the event loop's objects still live.
    gnomeSessions().clear();
    return bench::exitStatus();
}
