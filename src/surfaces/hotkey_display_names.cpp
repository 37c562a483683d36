#include "surfaces/hotkey_display_names.h"

namespace pralo {

const QList<HotkeyDisplayName>& hotkeyDisplayNames() {
    static const QList<HotkeyDisplayName> table{
        {QStringLiteral("ctrl_l"), QStringLiteral("Left Control")},
        {QStringLiteral("shift_l"), QStringLiteral("Left Shift")},
        {QStringLiteral("cmd_l"), QStringLiteral("Left Super")},
        {QStringLiteral("option_r"), QStringLiteral("Right Alt")},
        {QStringLiteral("fn"), QStringLiteral("Fn")},
    };
    return table;
}

QString hotkeyDisplayName(const QString& key) {
    for (const HotkeyDisplayName& entry : hotkeyDisplayNames()) {
        if (entry.key == key) return entry.name;
    }
    return key;
}

}  // namespace pralo
