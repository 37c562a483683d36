#pragma once

// Tests on the headless KDE Plasma Wayland session that `scripts/services
// start DIR --wayland` brings up beside the X11 desktop, on the same session
// bus: KWin 5.27 with its own Xwayland, xdg-desktop-portal 1.16 with KDE's
// implementation. The test program itself stays an X client of Xvfb; the
// programs it starts get the session through waylandSessionEnvironment().
// Keys are pressed as a person would, through a RemoteDesktop portal session
// of the test's own; the Wayland clipboard is read and set with wl-paste and
// wl-copy (the compositor's data-control clipboard, no focus needed); KWin's
// scripting lists its windows and hands the focus to one.
//
// What was seen on this session (KWin 5.27.5, xdg-desktop-portal 1.16,
// xdg-desktop-portal-kde 5.27.5), and what tests can rely on:
// - RemoteDesktop needs no dialog for an unsandboxed program: CreateSession,
//   SelectDevices (keyboard) and Start answer at once. NotifyKeyboardKeycode
//   takes evdev codes (linux/input-event-codes.h) and reaches the focused
//   window with the modifiers held through the session applied (Ctrl+V
//   pastes, Shift+1 types "!"). RemoteKeyboard releases what it still holds
//   when it goes, so no key stays down into the next test.
// - KWin gives the keyboard focus to a new normal window when it maps (the
//   test editor reports READY by itself); activateWindowOf() gives it back
//   to a window after another took it.
// - GlobalShortcuts (PortalShortcuts): KDE's portal binds the shortcuts that
//   CreateSession's `shortcuts` option names (that call alone binds them;
//   PortalShortcuts::bind() sends BindShortcuts too). It registers them with KWin's shortcut
//   service as a component named after the session's handle token, which stays in
//   kglobalshortcutsrc after the session closes. A later session under the same token gets the keys
//   stored there, whatever it now asks for (forgetPortalShortcuts() clears them); a session that
//   asks for keys another component holds gets none, while the portal still reports the shortcut.
//   KWin's own shortcuts (Ctrl+F1..F4, Ctrl+F7/F9/F10, Alt+Shift+F12, Meta+...) are taken.
//   Activated arrives 6-12 ms after the press is sent; while the chord is
//   held the keyboard's auto-repeat sends Activated again, from about 600 ms
//   after the press at 25 a second (22 in a 1.5 s hold), with no Deactivated
//   in between; one Deactivated comes at the release, within the call that
//   sends it.
// - wl-copy and wl-paste work through the compositor's data-control
//   clipboard, without focus: what a Wayland window copied is read at once,
//   and text set with wl-copy is what Ctrl+V pastes into a Wayland window,
//   non-ASCII text included. KWin tells a new data-control client nothing
//   while the clipboard is empty (no selection event at all), so wl-paste
//   then waits for ever; waylandClipboard() takes 3 s of silence for empty.

#include <gtest/gtest.h>

#include <linux/input-event-codes.h>

#include <functional>
#include <memory>
#include <optional>

#include <QByteArray>
#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QElapsedTimer>
#include <QImage>
#include <QList>
#include <QObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariantMap>

#include "desktop_kit.h"

namespace pralo::test {

// Whether scripts/services started the Wayland session for this run.
bool waylandSessionUp();

#define PRALO_REQUIRE_WAYLAND()                                                              \
    do {                                                                                     \
        if (!::pralo::test::waylandSessionUp()) {                                            \
            if (!::pralo::test::integrationRun())                                            \
                GTEST_SKIP() << "needs scripts/services start DIR --wayland";                \
            FAIL() << "PRALO_INTEGRATION=1 but the Wayland session is not up (scripts/test " \
                      "starts it with --wayland)";                                           \
        }                                                                                    \
    } while (0)

// `base` as a program started in the Wayland session sees it: the
// compositor's socket, its Xwayland as DISPLAY, XDG_SESSION_TYPE=wayland and
// XDG_CURRENT_DESKTOP=KDE, with no QT_QPA_PLATFORM (a program's own choice
// decides, as after a login).
QProcessEnvironment waylandSessionEnvironment(
    QProcessEnvironment base = QProcessEnvironment::systemEnvironment());

// The answer to a portal request: its response code (0 success, 1 cancelled
// by the user, 2 other) and results.
struct PortalResponse {
    uint code = 2;
    QVariantMap results;
};

// Calls `method` of the portal `interface` (for instance "RemoteDesktop")
// with `arguments` followed by `options` (a fresh handle_token is added), and
// waits for the request's Response. Nothing when the call failed or no
// answer came; `error` then says why.
std::optional<PortalResponse> portalRequest(const QString& interface, const QString& method,
                                            const QVariantList& arguments, QVariantMap options,
                                            QString* error = nullptr, int timeoutMs = 10000);

// A keyboard of the test's own through a RemoteDesktop portal session: key
// presses as a person makes them, for whatever window KWin gives the focus.
// Keys are evdev codes (KEY_LEFTCTRL, KEY_V, ...).
class RemoteKeyboard {
public:
    RemoteKeyboard() = default;
    ~RemoteKeyboard();  // releases every key still held, then closes the session
    RemoteKeyboard(const RemoteKeyboard&) = delete;
    RemoteKeyboard& operator=(const RemoteKeyboard&) = delete;

    // Creates and starts the session; false (and error()) when the portal refused.
    bool open();
    // A new session in place of one the portal took with it when it went.
    bool reopen();
    bool isOpen() const { return !session_.path().isEmpty(); }
    const QString& error() const { return error_; }

    bool press(int key);
    bool release(int key);
    // Press and release.
    bool tap(int key);
    // Presses the keys in order and releases them in reverse, as fingers do.
    bool chord(const QList<int>& keys);
    // Presses the keys in order, keeps them down for `ms` (the event loop
    // runs), releases them in reverse.
    bool hold(const QList<int>& keys, int ms);
    // Releases every key this keyboard holds, last pressed first.
    bool releaseAll();
    // The same, without waiting for the portal's answers: the keys go up in
    // order while the calling thread goes on (and hears what they set off),
    // as the program hears a person's keys while nothing of its own blocks.
    bool releaseAllWithoutWaiting();
    const QList<int>& held() const { return held_; }

private:
    bool send(int key, bool pressed);

    QDBusObjectPath session_;
    QList<int> held_;
    QString error_;
};

// dbus-monitor on a bus, for the messages that `rules` (match rules) match,
// read as it prints them.
class BusMonitor {
public:
    BusMonitor() = default;
    ~BusMonitor();
    BusMonitor(const BusMonitor&) = delete;
    BusMonitor& operator=(const BusMonitor&) = delete;

    // Starts watching the bus at `address` (empty: this process's session
    // bus); true once the monitor watches, false when it did not start.
    bool start(const QString& address, const QStringList& rules);
    // What it printed since the last call (the event loop is not run).
    QByteArray read();

private:
    QProcess monitor_;
};

// The key presses of the RemoteDesktop portal as the session bus carries
// them, watched with dbus-monitor: those programs send the portal, those
// sent to its back end (by the portal, or by a program straight), and those
// GNOME's back end passes on to mutter's remote-desktop session, each with
// the time the bus handed it to the monitor.
class PortalKeyWatch {
public:
    struct Key {
        qint64 atUs = 0;         // microseconds since the epoch
        bool toBackEnd = false;  // a call to the portal's back end
        bool toMutter = false;   // the back end's call to mutter's session
        QString session;         // the key session's path (mutter's own, there)
        int code = 0;
        bool pressed = false;
    };
    PortalKeyWatch() = default;
    PortalKeyWatch(const PortalKeyWatch&) = delete;
    PortalKeyWatch& operator=(const PortalKeyWatch&) = delete;

    // Starts watching the bus at `address` (empty: this process's session
    // bus); false when the monitor did not start.
    bool start(const QString& address = QString());
    // What was seen so far (the event loop is not run).
    const QList<Key>& keys();
    // When the first key from the `from`-th on that `matches` was seen,
    // waited for at most `timeoutMs` (the event loop runs).
    std::optional<qint64> waitFor(qsizetype from, const std::function<bool(const Key&)>& matches,
                                  int timeoutMs = 15000);
    // The wall clock as the monitor's times read it.
    static qint64 nowUs();

private:
    void parse();

    BusMonitor monitor_;
    QByteArray pending_;
    QList<Key> keys_;
};

// The Wayland clipboard as another application reads it (wl-paste): its
// content in `mime`, nothing when it is empty or has no such type.
std::optional<QByteArray> waylandClipboard(const QString& mime = QStringLiteral("text/plain"));
// The types the Wayland clipboard offers now.
QStringList waylandClipboardTypes();

// Owns the Wayland clipboard for a test as another application would (wl-copy
// in the foreground): `set` offers `data` as `mime` until another program
// copies or this object goes.
class WaylandClipboardOwner {
public:
    ~WaylandClipboardOwner();
    bool set(const QByteArray& data, const QString& mime = QStringLiteral("text/plain"));
    // Stops offering it (the clipboard keeps nothing).
    void clear();
    // The process that offers it (0 when none runs), to stop it as a frozen
    // application is.
    qint64 pid() const;

private:
    std::unique_ptr<QProcess> copier_;
};

// A window as KWin has it (Wayland and Xwayland windows alike).
struct KWinWindow {
    qint64 pid = 0;
    QString caption;
    QString resourceClass;
    QRect geometry;
    bool active = false;
    bool normal = false;  // a normal top-level window (not a popup, a dock, ...)
};

// KWin's windows now, in its stacking order; nothing when its scripting did
// not answer.
std::optional<QList<KWinWindow>> kwinWindows();
// The windows of `pid` (none when KWin did not answer).
QList<KWinWindow> kwinWindowsOf(qint64 pid);
// The visible X11 windows of `pid` on the session's Xwayland, those KWin does
// not manage (the pill, popup menus) included, with their places.
QList<QRect> xwaylandWindowsOf(qint64 pid);
// Activates the first normal window of `pid` (keyboard focus included), once
// KWin has it, and waits until KWin reports it active; false when it has no
// such window within `timeoutMs`.
bool activateWindowOf(qint64 pid, int timeoutMs = 5000);

// What KWin shows in `area` of its screen (Wayland and Xwayland windows as
// composited; the whole screen when `area` is empty), through its
// screenshot service; a null image when it did not answer.
QImage kwinScreenshot(const QRect& area = QRect());

// foot, a Wayland terminal that is not on the accessibility bus, in the
// session (with the shim it needs under KWin's virtual output), running
// `cat` on a raw terminal: every byte it is given, a paste included, lands
// in a file as it came.
class FootTerminal {
public:
    ~FootTerminal();
    // Starts it and waits until KWin has made its window the active one.
    bool start(int timeoutMs = 15000);
    qint64 pid() const { return process_.processId(); }
    // What the terminal has received so far.
    QByteArray received() const;

private:
    QTemporaryDir folder_;
    QProcess process_;
};

// Stops the desktop portal (xdg-desktop-portal) as an update does, with a
// SIGTERM to the owner of its bus name, and waits until the name is free.
// The bus starts it again on the next call, in the Wayland session's
// environment, as a login session has the bus start its services.
bool stopDesktopPortal();
// The same for KDE's portal back end (xdg-desktop-portal-kde), which holds
// the portal's sessions; then started again through the bus, as the next
// call to it would start it.
bool restartPortalBackEnd();
// Stops the program that owns `name` on `bus` with a SIGTERM, once the bus
// has been told to start it again in `environment` (added to its own), and
// waits until the name is free; with `startAgain`, has the bus start it
// again and waits for it.
bool restartSessionService(QDBusConnection bus, const QString& name,
                           const QProcessEnvironment& environment, bool startAgain);

// Drops what KWin keeps of the shortcuts bound through the portal under the
// session token `token` (its kglobalshortcutsrc entries), so that the next
// binding under that token gets the keys it asks for rather than those an
// earlier test left there. True when nothing of it is left.
bool forgetPortalShortcuts(const QString& token);

// A GlobalShortcuts portal session of a test client: binds shortcuts under a
// handle token and records their Activated and Deactivated signals with the
// time they arrived.
class PortalShortcuts : public QObject {
    Q_OBJECT
public:
    struct Shortcut {
        QString id;
        QString description;
        QString preferredTrigger;  // e.g. "CTRL+ALT+SHIFT+F11"
    };
    struct Event {
        QString id;
        bool activated = false;  // false: Deactivated
        qint64 atMs = 0;         // on clock()
    };
    // What the portal reports of a bound shortcut.
    struct Bound {
        QString id;
        QString triggerDescription;
    };

    PortalShortcuts();
    ~PortalShortcuts() override;  // closes the session

    // CreateSession with `token` as its session handle token and `shortcuts`
    // in its options (KDE binds those), then BindShortcuts with the same list
    // (what the interface asks for). The portal's answer to BindShortcuts, or
    // nothing (and error()) when a step failed.
    std::optional<QList<Bound>> bind(const QString& token, const QList<Shortcut>& shortcuts);
    // ListShortcuts.
    std::optional<QList<Bound>> list();
    void close();

    const QString& error() const { return error_; }
    const QList<Event>& events() const { return events_; }
    void clearEvents() { events_.clear(); }
    // The clock the events are timed on, started with this object.
    const QElapsedTimer& clock() const { return clock_; }
    int count(const QString& id, bool activated) const;

private slots:
    void onActivated(const QDBusObjectPath& session, const QString& id, qulonglong timestamp,
                     const QVariantMap& options);
    void onDeactivated(const QDBusObjectPath& session, const QString& id, qulonglong timestamp,
                       const QVariantMap& options);

private:
    QDBusObjectPath session_;
    QString error_;
    QList<Event> events_;
    QElapsedTimer clock_;
};

}  // namespace pralo::test
