#pragma once

#include <functional>

#include <QString>
#include <QStringList>

#include "platform/desktop_shortcuts.h"

namespace pralo {

// How the trigger reaches the program and the text reaches the focused
// application on this desktop. On an X11 session a held key is seen
// system-wide and text is pasted everywhere; on a Wayland session the
// desktop's portals and clipboard decide, and the texts below say what works
// there and what to do.
struct SessionKeys {
    enum class Trigger {
        HeldKey,   // a key held anywhere is seen (X11)
        Shortcut,  // the desktop's global shortcuts, chords it describes itself
        Pending,   // the desktop is still being asked for the shortcuts
        Command,   // no global shortcuts: commands the desktop runs from keys (a toggle)
    };
    enum class Desktop { Kde, Gnome, Other };
    // The desktop's consent to the program pressing keys (the paste keys).
    enum class Consent {
        Granted,      // keys can be pressed (on X11 always)
        NotAsked,     // asked once one of the program's windows is on screen
        Asking,       // the desktop's question is open
        Refused,      // the user said no: asked again only from a button
        Closed,       // the desktop ended it (its sharing indicator closed)
        Unavailable,  // the desktop has no way to press keys for a program
    };

    Trigger trigger = Trigger::HeldKey;
    Desktop desktop = Desktop::Other;
    // The chords as the desktop describes them ("Ctrl+Alt+Space"): the global
    // shortcuts, or on the command road the desktop's custom shortcuts that
    // run the commands. Empty when unknown or unbound.
    QString dictateKeys;
    QString commandKeys;
    Consent consent = Consent::Granted;
    // Text set on the clipboard reaches every application (on Wayland: the
    // compositor offers data control, or passes Xwayland's clipboard on).
    bool clipboardReachesApps = true;
    // How the desktop's settings start the program: its name where the PATH
    // finds this program, else its full path.
    QString program = QStringLiteral("tandril");
    // The desktop's keyboard settings can take the program's commands at a
    // click (GNOME's custom shortcuts).
    bool canAddShortcuts = false;

    bool isWayland() const { return trigger != Trigger::HeldKey; }
    // Each press starts or stops: the desktop runs a command, it reports no release.
    bool toggles() const { return trigger == Trigger::Command; }
    bool pressesKeys() const { return consent == Consent::Granted; }
    // The desktop's question can be asked now (again, after a no or an end).
    bool canAskConsent() const {
        return consent == Consent::NotAsked || consent == Consent::Refused ||
               consent == Consent::Closed;
    }
    bool operator==(const SessionKeys&) const = default;

    // Which desktop, from XDG_CURRENT_DESKTOP ("KDE", "ubuntu:GNOME", ...).
    static Desktop desktopNamed(const QString& currentDesktop);
};

// This desktop's keys as the running program knows them: main() installs
// where they come from; until then (and in tests that install nothing) a
// held key and a paste everywhere. `refreshSessionKeys` asks the desktop
// again (it may not announce a change made in its own settings).
SessionKeys currentSessionKeys();
void refreshSessionKeys();
void setSessionKeysSource(std::function<SessionKeys()> current, std::function<void()> refresh);

// Asks the desktop for its consent to press keys, its question shown over
// the program's window `parentWindow` (the portal's handle, "x11:<id>"; empty
// for none). Does nothing while a question is open, once granted, or where
// nothing can be asked. main() installs how.
void askPasteConsent(const QString& parentWindow);
void setPasteConsentAsker(std::function<void(const QString& parentWindow)> ask);

// The command a desktop shortcut runs to start and stop a dictation, or an AI
// command, on one line: `program` as SessionKeys::program has it.
QString toggleDictationCommand(const QString& program);
QString toggleCommandCommand(const QString& program);

// Where the desktop changes global shortcuts, and where it binds a command.
QString shortcutSettingsPlace(SessionKeys::Desktop desktop);
QString customShortcutPlace(SessionKeys::Desktop desktop);

// The trigger's name where the program says "Hold [..]" or "Press [..]": the
// desktop's chord, or what stands for it while none is known. Empty on X11
// (the key's own name is used).
QString sessionTriggerName(const SessionKeys& keys);

// Whether a chord (or, on X11, the held key) starts a dictation now.
bool triggerBound(const SessionKeys& keys);
// Known to start nothing: no chord is bound where the program reads the
// desktop's chords (its global shortcuts; on the command road GNOME's custom
// shortcuts). Where the desktop runs the command from keys of its own the
// program cannot read (a wlroots desktop), neither is known.
bool triggerUnbound(const SessionKeys& keys);
// The desktop needs a shortcut of its own for Tandril and none runs it yet,
// while one click can add it (GNOME): the first run does not end without it.
bool chordMustBeAdded(const SessionKeys& keys);

// The trigger's name before the keys card has been reached (the first run's
// demonstration): as sessionTriggerName, except on the command road with
// nothing bound yet where one click will add the shortcuts: then the chord
// that click adds, so that every step names the trigger one way.
QString offeredTriggerName(const SessionKeys& keys, const DesktopShortcuts* shortcuts);

// The chord that starts and ends an AI command where the desktop owns the
// keys; empty on X11 and where none is bound.
QString sessionCommandKeys(const SessionKeys& keys);

// The line logged at start about this desktop; empty on X11.
QString sessionStartLine(const SessionKeys& keys);

// The line logged where the accessibility permission is checked at set-up:
// on a Wayland session the desktop's consent takes its place.
QString consentLogLine(const SessionKeys& keys);
// The line logged when a paste cannot press its keys.
QString pasteSkippedLine(const SessionKeys& keys);

// What the program says while the desktop's question is open: what it is
// for and what to answer.
QString consentQuestionText(SessionKeys::Desktop desktop);
// The same, short enough for the pill.
QString consentAnswerHint(SessionKeys::Desktop desktop);

// What the ready notice says: `hint` replaces its "Hold [key]" line when not
// empty, `note` is added below; both empty on X11.
struct ReadyNoticeText {
    QString hint;
    QString note;
};
ReadyNoticeText readyNoticeText(const SessionKeys& keys);

// What the keys card of the permissions step and the Settings' Hotkey card
// say on a Wayland session, with what they offer to do: add the shortcuts to
// the desktop's settings at a click (`shortcuts`, where the desktop has such
// settings), ask the desktop's question again, or copy the commands to bind
// by hand.
struct KeysAdvice {
    QString trigger;  // what starts a dictation here
    QString offer;    // what to do about it: the click offered, or the commands by hand
    QString paste;    // whether the paste keys are pressed, and what to do
    bool offerAdd = false;
    // Beside the click, the commands can still be bound by hand instead.
    bool offerByHand = false;
    bool offerConsent = false;
    QStringList commands;  // to bind by hand, one line each
};
// With `byHand`, every missing command is offered to bind by hand, none to add.
KeysAdvice keysAdvice(const SessionKeys& keys, const DesktopShortcuts* shortcuts,
                      bool byHand = false);
// What a click on "Add Shortcuts" did, as it stands now, for the same places.
// The click adds the program's commands to the desktop's settings; a settings
// store may refuse later what it took at first (the shortcuts then say why
// and announce the change), and what it refused is told then in place of what
// was added.
class ShortcutsAddition {
public:
    // The click.
    void add(DesktopShortcuts& shortcuts, const SessionKeys& keys);
    // What the card says of it now: what was added (and what was there
    // before and stays), after what the settings did not take. Empty before
    // the click, and once what it added has gone by the user's own hand.
    QString text(const DesktopShortcuts* shortcuts) const;
    // The settings took none of it: the commands are to be bound by hand.
    bool failed(const DesktopShortcuts* shortcuts) const;
    // The settings' store has not answered for it yet: the text says it is
    // under way, and nothing of it is told yet.
    bool pending(const DesktopShortcuts* shortcuts) const;

private:
    // What the click added that the desktop still holds.
    std::vector<DesktopShortcuts::Added> standing(const DesktopShortcuts& shortcuts) const;

    bool clicked_ = false;
    SessionKeys before_;
    std::vector<DesktopShortcuts::Added> added_;
};

// The keys card: whether everything works here, and its whole note (empty on X11).
bool keysWorkFully(const SessionKeys& keys);
QString keysCardNote(const SessionKeys& keys);

// The Settings Trigger Key row where the desktop owns the shortcut: its
// value and the line under it.
struct TriggerRowText {
    QString value;
    QString detail;
};
TriggerRowText triggerRowText(const SessionKeys& keys);
// The Settings Paste Keys row on a Wayland session.
TriggerRowText pasteRowText(const SessionKeys& keys);

}  // namespace pralo
