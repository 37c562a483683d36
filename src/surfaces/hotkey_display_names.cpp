/*
 * Holds a lazily built table of five trigger keys whose display names pass once through
 * keyNameForThisPlatform. Lookups scan the table in order and return an unknown key unchanged.
 * triggerName prefers the session's trigger chord and falls back to the key's name when that chord
 * is empty.
 */
#include "surfaces/hotkey_display_names.h"

#include "core/platform_words.h"
#include "core/session_keys.h"

namespace pralo {

const QList<HotkeyDisplayName>& hotkeyDisplayNames() {
    static const QList<HotkeyDisplayName> table = [] {
        QList<HotkeyDisplayName> names{
            {QStringLiteral("ctrl_l"), QStringLiteral("Left Control")},
            {QStringLiteral("shift_l"), QStringLiteral("Left Shift")},
            {QStringLiteral("cmd_l"), QStringLiteral("Left Command")},
            {QStringLiteral("option_r"), QStringLiteral("Right Option")},
            {QStringLiteral("fn"), QStringLiteral("Fn (Globe)")},
        };
        // Runs inside the static initializer, so each name is adapted to the platform only once.
        for (HotkeyDisplayName& entry : names) entry.name = keyNameForThisPlatform(entry.name);
        return names;
    }();
    return table;
}

QString hotkeyDisplayName(const QString& key) {
    for (const HotkeyDisplayName& entry : hotkeyDisplayNames()) {
        if (entry.key == key) return entry.name;
    }
    return key;
}

QString triggerName(const QString& key) {
    const QString chord = sessionTriggerName(currentSessionKeys());
    return chord.isEmpty() ? hotkeyDisplayName(key) : chord;
}

}  // namespace pralo
