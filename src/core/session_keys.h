#pragma once

#include <functional>

#include <QString>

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
        Command,   // no global shortcuts: a command the user binds to a key
    };
    enum class Desktop { Kde, Gnome, Other };

    Trigger trigger = Trigger::HeldKey;
    Desktop desktop = Desktop::Other;
    // The chords as the desktop describes them ("Ctrl+Alt+Space"); empty
    // when unknown or unbound.
    QString dictateKeys;
    QString commandKeys;
    // The paste keys can be pressed into other applications.
    bool pressesKeys = true;
    // Text set on the clipboard reaches every application (on Wayland: the
    // compositor offers data control).
    bool clipboardReachesApps = true;

    bool isWayland() const { return trigger != Trigger::HeldKey; }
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

// The command that starts and stops a dictation from a key the user binds.
inline const QString kToggleDictationCommand = QStringLiteral("tandril --toggle-dictation");

// Where the desktop changes global shortcuts, and where it binds a command.
QString shortcutSettingsPlace(SessionKeys::Desktop desktop);
QString customShortcutPlace(SessionKeys::Desktop desktop);

// The trigger's name where the program says "Hold [..]": the desktop's chord,
// or a stand-in while it is not known. Empty on X11 (the key's own name is used).
QString sessionTriggerName(const SessionKeys& keys);

// The chord that starts and ends an AI command where the desktop owns the
// keys; empty on X11 and where the desktop offers no shortcuts.
QString sessionCommandKeys(const SessionKeys& keys);

// The line logged at start about this desktop; empty on X11.
QString sessionStartLine(const SessionKeys& keys);

// What the ready notice says: `hint` replaces its "Hold [key]" line when not
// empty, `note` is added below; both empty on X11.
struct ReadyNoticeText {
    QString hint;
    QString note;
};
ReadyNoticeText readyNoticeText(const SessionKeys& keys);

// The keys card of the permissions step: whether everything works here and
// what the card says below its description (empty on X11).
bool keysWorkFully(const SessionKeys& keys);
QString keysCardNote(const SessionKeys& keys);

// The Settings Trigger Key row where the desktop owns the shortcut: its
// value and the line under it.
struct TriggerRowText {
    QString value;
    QString detail;
};
TriggerRowText triggerRowText(const SessionKeys& keys);

}  // namespace pralo
