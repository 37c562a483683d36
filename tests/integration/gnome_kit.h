#pragma once

// Tests on the headless GNOME 43 session that `scripts/services start DIR
// --gnome` brings up beside the X11 desktop, on a session bus of its own
// (PRALO_GNOME_BUS): gnome-shell 43 (mutter) with its Xwayland,
// xdg-desktop-portal 1.16 with GNOME's implementation, gsd-media-keys, a
// keyring and the accessibility bus. The test program stays an X client of
// Xvfb; the programs it starts get the session through
// gnomeSessionEnvironment().
//
// The kit's GNOME Shell extension (gnome_shell_extension/) reports the
// windows in stacking order and owns a keyboard and a pointer on the headless
// seat: keys and clicks go in as a person's would. What programs of the
// session show to a screen reader (the top bar, Tandril itself) is read and
// pressed with pralo_gnome_a11y, run inside the session.
//
// What was seen on this session (gnome-shell 43.9, mutter 43.8,
// xdg-desktop-portal-gnome 43.1), and what tests can rely on:
// - The portal offers RemoteDesktop version 1 and no GlobalShortcuts. Every
//   Start asks: a window "Remote desktop" of xdg-desktop-portal-gnome with
//   a switch "Allow remote interaction" (a check box on the accessibility
//   bus) and the buttons Cancel and Share (Share stays disabled until the
//   switch is on). Cancel answers Start with response 1; Share with
//   devices 1. No restore token comes back. Asked over an X11 window of a
//   program, the question is an Xwayland window (not on the accessibility
//   bus) that is mapped where it falls and moved over that window a moment
//   later.
// - While a session runs, the top bar shows a sharing indicator; its ×
//   ("Stop Screen Sharing" on the accessibility bus, with no action: it is
//   clicked) closes the session, and the portal's Session.Closed follows.
// - A custom shortcut set through GSettings (media-keys' custom-keybindings)
//   is grabbed by gsd-media-keys at once and runs its command on the chord.
//   Ctrl+Alt+F1..F12 are the desktop's own (switching consoles): a custom
//   shortcut cannot have them.
// - mutter has no data-control protocol (wl-copy and wl-paste do not work);
//   an Xwayland client's clipboard reaches Wayland windows.

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <vector>

#include <QDBusConnection>
#include <QImage>
#include <QList>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QString>
#include <QStringList>

#include "desktop_kit.h"

namespace pralo::test {

// Whether scripts/services started the GNOME session for this run.
bool gnomeSessionUp();

#define PRALO_REQUIRE_GNOME()                                                              \
    do {                                                                                   \
        if (!::pralo::test::gnomeSessionUp()) {                                            \
            if (!::pralo::test::integrationRun())                                          \
                GTEST_SKIP() << "needs scripts/services start DIR --gnome";                \
            FAIL() << "PRALO_INTEGRATION=1 but the GNOME session is not up (scripts/test " \
                      "starts it with --gnome)";                                           \
        }                                                                                  \
    } while (0)

// `base` as a program started in the GNOME session sees it: the session's
// bus, its Wayland socket, its Xwayland as DISPLAY with its XAUTHORITY, its
// configuration and runtime folders (where its settings are kept),
// XDG_SESSION_TYPE=wayland and XDG_CURRENT_DESKTOP=GNOME, with no
// QT_QPA_PLATFORM (a program's own choice decides, as after a login).
QProcessEnvironment gnomeSessionEnvironment(
    QProcessEnvironment base = QProcessEnvironment::systemEnvironment());

// This process's connection to the GNOME session's bus.
QDBusConnection gnomeBus();

// Runs `program` in the session to its end; its exit code (-1 when it did
// not run or did not end within `timeoutMs`), its standard output in `output`.
// `extra` adds to (or replaces in) the session's environment.
int runInGnome(const QString& program, const QStringList& arguments, QString* output = nullptr,
               int timeoutMs = 15000, const QProcessEnvironment& extra = QProcessEnvironment());

// The startup id GNOME Shell's launcher gives `program` when it starts it
// now, as a click in the shell's applications does (with the time of the
// launch, the shell's startup feedback begun); empty when the kit could not
// get one.
QString gnomeLaunchToken(const QString& program);
// The ids of the launches whose startup feedback the shell still shows.
std::optional<QStringList> gnomeStartupSequences();

// A window as mutter has it.
struct GnomeWindow {
    QString title;
    QString wmClass;
    bool x11 = false;  // an Xwayland client (else a Wayland one)
    bool focused = false;
    bool hidden = false;
    QRect frame;
};

// Every window, bottom to top (the shell's own helper window left out);
// nothing when the kit's extension did not answer.
std::optional<std::vector<GnomeWindow>> gnomeWindows();
// The topmost window with this title.
std::optional<GnomeWindow> gnomeWindow(const QString& title);
// Waits for a shown window with this title.
std::optional<GnomeWindow> waitForGnomeWindow(const QString& title, int timeoutMs = 10000);
// Whether the window titled `upper` is stacked above the one titled `lower`
// (both must exist).
bool gnomeStackedAbove(const QString& upper, const QString& lower);
// Gives the focus to the topmost window with this title and waits for it.
bool activateGnomeWindow(const QString& title, int timeoutMs = 5000);

// A primary click at a point of the screen.
bool gnomeClick(QPoint point);

// The seat's keyboard: evdev key codes (KEY_LEFTCTRL, ...), pressed as a
// person presses them into the window with the focus. Releases what it still
// holds when it goes.
class GnomeKeyboard {
public:
    GnomeKeyboard() = default;
    ~GnomeKeyboard();
    GnomeKeyboard(const GnomeKeyboard&) = delete;
    GnomeKeyboard& operator=(const GnomeKeyboard&) = delete;

    bool press(int key);
    bool release(int key);
    bool tap(int key);
    // Presses the keys in order and releases them in reverse.
    bool chord(const QList<int>& keys);
    // The same, holding them for `ms` while the event loop runs.
    bool hold(const QList<int>& keys, int ms);
    bool releaseAll();

private:
    QList<int> held_;
};

// The whole screen of the session, as the shell draws it.
QImage gnomeScreenshot();

// A notification as the shell's message tray holds it.
struct GnomeNotification {
    QString source;  // the application it came from, as the shell names it
    QString title;
    QString body;
};
// Every notification the message tray holds; nothing when the kit did not
// answer.
std::optional<std::vector<GnomeNotification>> gnomeNotifications();
// Lets every notification go, as "Clear" in the shell's list does.
bool clearGnomeNotifications();
// The banner the shell shows now, as drawn (a notification's summary as its
// title, one line of its body), whether either is cut short, and where on
// the screen it is drawn (while it slides in, where it is at that moment).
struct GnomeBanner {
    QString title;
    QString body;
    bool titleCut = false;
    bool bodyCut = false;
    QRect frame;
};
// Nothing when no banner shows (or the kit did not answer).
std::optional<GnomeBanner> gnomeBanner();

// pralo_gnome_a11y run in the session: `target` is "--app NAME" or
// "--pid PID" as two list entries.
int gnomeAccessibility(const QStringList& target, const QStringList& command,
                       QString* output = nullptr, int waitMs = 0);

// What a screen reader hears of the program `pid` in the session: the events
// of `kinds` ("object:state-changed:showing", ...; see HeardEvents), read by
// pralo_gnome_a11y running in the session, from once listening() until the
// object goes (at most `forMs`).
class GnomeHeardEvents {
public:
    struct Event {
        QString kind;
        QString role;  // of the source, as it was when the event came
        QString name;
        int detail = 0;
        QString told;  // what a notification or an alert tells as it shows (HeardEvents)
    };
    GnomeHeardEvents(qint64 pid, const QStringList& kinds, int forMs = 120000);
    ~GnomeHeardEvents();
    GnomeHeardEvents(const GnomeHeardEvents&) = delete;
    GnomeHeardEvents& operator=(const GnomeHeardEvents&) = delete;

    // Waits until the listener is on the bus: what comes after is heard.
    bool listening(int timeoutMs = 10000);
    // Everything heard so far.
    const std::vector<Event>& events();
    // Those of `kind` from a source of `role`.
    std::vector<Event> of(const QString& kind, const QString& role);

private:
    void read();

    QProcess process_;
    QByteArray pending_;
    bool listening_ = false;
    std::vector<Event> events_;
};

// The desktop's consent question for pressing keys (RemoteDesktop): waits
// for it (nothing when it did not come), and answers it with the seat's
// pointer, as a person does, once mutter has placed it: Share turns the
// switch "Allow remote interaction" on first and waits for Share to take
// clicks (three clicks at most).
std::optional<GnomeWindow> waitForRemoteDesktopQuestion(int timeoutMs = 15000);
// The question once placed, drawn and taking input (a key pressed before that
// may go unseen), within seconds; nothing when it did not get there.
std::optional<GnomeWindow> questionTakingInput();
bool answerRemoteDesktopQuestion(bool share);
// Clicks the × of the top bar's sharing indicator, as a person ends a
// remote-desktop session; false when no indicator shows.
bool stopSharingFromTopBar();

// GNOME's portal back end (xdg-desktop-portal-gnome), which holds the
// portal's sessions and opened mutter's for them, stopped as an update or a
// crash stops it and started again through the session's bus, as the next
// call to it would start it.
bool restartGnomePortalBackEnd();

// GSettings of the session (through its dconf), as `gsettings` reads and writes them.
std::optional<QString> gnomeSetting(const QString& schema, const QString& key);
bool setGnomeSetting(const QString& schema, const QString& key, const QString& value);
// Removes every custom shortcut (media-keys' custom-keybindings) and what
// their paths hold, so each test starts from a desktop without any.
bool clearGnomeCustomShortcuts();

// Plays the speech in `wav` into the microphone, then again and again while
// `stop()` runs and until `stopped()` holds (within 15 s; without it, until
// `stop()` has returned): a stop that reaches the program late (a command the
// desktop starts, slow to start on a busy machine) still ends a recording of
// speech, not of silence after it. False when the first playing failed.
bool playThenStop(const QString& wav, const std::function<void()>& stop,
                  const std::function<bool()>& stopped = {});

}  // namespace pralo::test
