#include "core/session_keys.h"

#include <QStringList>

namespace pralo {

namespace {

// What the desktop is asked for; the stand-in for the dictate chord while the
// desktop has not said which keys it bound.
const QString kProposedDictateKeys = QStringLiteral("Ctrl+Alt+Space");
const QString kProposedCommandKeys = QStringLiteral("Ctrl+Alt+Shift+Space");

QString orNone(const QString& keys) {
    return keys.isEmpty() ? QStringLiteral("(none set)") : keys;
}

QString dictateKeys(const SessionKeys& keys) {
    if (keys.trigger == SessionKeys::Trigger::Pending && keys.dictateKeys.isEmpty()) {
        return kProposedDictateKeys;
    }
    return orNone(keys.dictateKeys);
}

QString commandKeys(const SessionKeys& keys) {
    if (keys.trigger == SessionKeys::Trigger::Pending && keys.commandKeys.isEmpty()) {
        return kProposedCommandKeys;
    }
    return orNone(keys.commandKeys);
}

// What the user needs to know about the paste on this desktop; empty when
// it works everywhere.
QString pasteSentence(const SessionKeys& keys) {
    if (!keys.pressesKeys) {
        return QStringLiteral(
            "Tandril cannot press keys here: dictated text is left on the "
            "clipboard for you to paste with Ctrl+V.");
    }
    if (!keys.clipboardReachesApps) {
        return QStringLiteral(
            "Your compositor does not let Tandril set the clipboard of "
            "Wayland apps directly, so text reaches them only where the desktop "
            "passes Xwayland's clipboard on.");
    }
    return QString();
}

QString withPaste(QString text, const SessionKeys& keys) {
    const QString paste = pasteSentence(keys);
    if (paste.isEmpty()) return text;
    return text.isEmpty() ? paste : text + QLatin1Char(' ') + paste;
}

struct SessionKeysSource {
    std::function<SessionKeys()> current;
    std::function<void()> refresh;
};

SessionKeysSource& source() {
    static SessionKeysSource installed;
    return installed;
}

}  // namespace

SessionKeys currentSessionKeys() {
    return source().current ? source().current() : SessionKeys();
}

void refreshSessionKeys() {
    if (source().refresh) source().refresh();
}

void setSessionKeysSource(std::function<SessionKeys()> current, std::function<void()> refresh) {
    source() = {std::move(current), std::move(refresh)};
}

SessionKeys::Desktop SessionKeys::desktopNamed(const QString& currentDesktop) {
    for (const QString& name : currentDesktop.split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
        if (name.compare(QLatin1String("KDE"), Qt::CaseInsensitive) == 0) return Desktop::Kde;
        if (name.compare(QLatin1String("GNOME"), Qt::CaseInsensitive) == 0) return Desktop::Gnome;
    }
    return Desktop::Other;
}

QString shortcutSettingsPlace(SessionKeys::Desktop desktop) {
    switch (desktop) {
        case SessionKeys::Desktop::Kde:
            return QStringLiteral("System Settings \u203A Shortcuts");
        case SessionKeys::Desktop::Gnome:
            return QStringLiteral("Settings \u203A Keyboard \u203A Keyboard Shortcuts");
        case SessionKeys::Desktop::Other:
            break;
    }
    return QStringLiteral("your desktop's keyboard shortcut settings");
}

QString customShortcutPlace(SessionKeys::Desktop desktop) {
    switch (desktop) {
        case SessionKeys::Desktop::Kde:
            return QStringLiteral(
                "System Settings \u203A Shortcuts \u203A Add New \u203A "
                "Command or Script");
        case SessionKeys::Desktop::Gnome:
            return QStringLiteral(
                "Settings \u203A Keyboard \u203A Keyboard Shortcuts \u203A "
                "Custom Shortcuts");
        case SessionKeys::Desktop::Other:
            break;
    }
    return QStringLiteral(
        "your desktop's keyboard settings (on sway or Hyprland: a bind line "
        "in its configuration file)");
}

QString sessionTriggerName(const SessionKeys& keys) {
    switch (keys.trigger) {
        case SessionKeys::Trigger::HeldKey:
            return QString();
        case SessionKeys::Trigger::Shortcut:
        case SessionKeys::Trigger::Pending:
            return dictateKeys(keys);
        case SessionKeys::Trigger::Command:
            // The key the user bound to the toggle command.
            return QStringLiteral("your dictation key");
    }
    return QString();
}

QString sessionCommandKeys(const SessionKeys& keys) {
    switch (keys.trigger) {
        case SessionKeys::Trigger::Shortcut:
        case SessionKeys::Trigger::Pending:
            return commandKeys(keys);
        case SessionKeys::Trigger::HeldKey:
        case SessionKeys::Trigger::Command:
            break;
    }
    return QString();
}

QString sessionStartLine(const SessionKeys& keys) {
    QString trigger;
    switch (keys.trigger) {
        case SessionKeys::Trigger::HeldKey:
            return QString();
        case SessionKeys::Trigger::Shortcut:
            trigger =
                QStringLiteral(
                    "dictate with the desktop shortcut %1 (hold it, or press it "
                    "twice in toggle mode); an AI command runs from one press of "
                    "%2 to the next. Change them in %3.")
                    .arg(dictateKeys(keys), commandKeys(keys), shortcutSettingsPlace(keys.desktop));
            break;
        case SessionKeys::Trigger::Pending:
            trigger = QStringLiteral(
                          "the desktop has not bound Tandril's shortcuts yet (%1 to "
                          "dictate, %2 for an AI command).")
                          .arg(dictateKeys(keys), commandKeys(keys));
            break;
        case SessionKeys::Trigger::Command:
            trigger = QStringLiteral(
                          "the desktop offers no global shortcuts to applications. "
                          "Bind the command \"%1\" to a key in %2: each press starts or "
                          "stops a dictation.")
                          .arg(kToggleDictationCommand, customShortcutPlace(keys.desktop));
            break;
    }
    return QStringLiteral("[Pralo] Wayland session: ") + withPaste(trigger, keys);
}

ReadyNoticeText readyNoticeText(const SessionKeys& keys) {
    switch (keys.trigger) {
        case SessionKeys::Trigger::HeldKey:
            return {};
        case SessionKeys::Trigger::Shortcut:
        case SessionKeys::Trigger::Pending:
            return {QString(),
                    withPaste(QStringLiteral("AI command: press %1, speak, press it again. Change "
                                             "the shortcuts in %2.")
                                  .arg(commandKeys(keys), shortcutSettingsPlace(keys.desktop)),
                              keys)};
        case SessionKeys::Trigger::Command:
            return {QStringLiteral("Press your dictation key, speak, press it again"),
                    withPaste(QStringLiteral("Your desktop has no global shortcuts for apps: bind "
                                             "\u201C%1\u201D to a key in %2.")
                                  .arg(kToggleDictationCommand, customShortcutPlace(keys.desktop)),
                              keys)};
    }
    return {};
}

bool keysWorkFully(const SessionKeys& keys) {
    if (!keys.isWayland()) return true;
    return keys.trigger == SessionKeys::Trigger::Shortcut && keys.pressesKeys &&
           keys.clipboardReachesApps;
}

QString keysCardNote(const SessionKeys& keys) {
    switch (keys.trigger) {
        case SessionKeys::Trigger::HeldKey:
            return QString();
        case SessionKeys::Trigger::Shortcut:
            return withPaste(
                QStringLiteral("Your desktop's shortcuts: %1 to dictate, %2 for an AI "
                               "command. Change them in %3.")
                    .arg(dictateKeys(keys), commandKeys(keys), shortcutSettingsPlace(keys.desktop)),
                keys);
        case SessionKeys::Trigger::Pending:
            return withPaste(QStringLiteral("Asking your desktop for the shortcut %1\u2026")
                                 .arg(dictateKeys(keys)),
                             keys);
        case SessionKeys::Trigger::Command:
            return withPaste(QStringLiteral("Your desktop offers apps no global shortcuts. Bind "
                                            "\u201C%1\u201D to a key in %2: one press starts a "
                                            "dictation, the next one stops it.")
                                 .arg(kToggleDictationCommand, customShortcutPlace(keys.desktop)),
                             keys);
    }
    return QString();
}

TriggerRowText triggerRowText(const SessionKeys& keys) {
    switch (keys.trigger) {
        case SessionKeys::Trigger::HeldKey:
            return {};
        case SessionKeys::Trigger::Shortcut:
        case SessionKeys::Trigger::Pending:
            return {dictateKeys(keys),
                    QStringLiteral("Set by your desktop. AI command: %1. Change them in %2.")
                        .arg(commandKeys(keys), shortcutSettingsPlace(keys.desktop))};
        case SessionKeys::Trigger::Command:
            return {kToggleDictationCommand,
                    QStringLiteral("Your desktop has no global shortcuts for apps: bind this "
                                   "command to a key in %1.")
                        .arg(customShortcutPlace(keys.desktop))};
    }
    return {};
}

}  // namespace pralo
