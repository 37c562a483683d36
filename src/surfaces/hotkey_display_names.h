#pragma once

#include <QList>
#include <QString>

namespace pralo {

struct HotkeyDisplayName {
    QString key;   // the value Config::hotkey stores
    QString name;  // what the menu and the settings show
};

// The five trigger keys in their fixed order, named as a Linux keyboard labels
// them (Super, Alt, Fn) rather than with the Apple key names.
const QList<HotkeyDisplayName>& hotkeyDisplayNames();

// The name of the first entry whose key matches exactly; an unknown key is
// shown as itself.
QString hotkeyDisplayName(const QString& key);

// The trigger as the user presses it: the desktop's chord where the desktop
// owns the trigger (a Wayland session), else the key's name.
QString triggerName(const QString& key);

}  // namespace pralo
