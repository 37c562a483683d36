#pragma once

#include <QString>
#include <QStringList>

namespace pralo {

// Application ids here are Linux ids: the desktop-file id when known, else the
// WM_CLASS class name, lower-cased ("code", "org.gnome.terminal", "konsole").
// The tables that classify applications by name ("contains" tests for developer
// tools, chat, mail, documents) were written for other platforms' names, so
// they are tested against `appMatchText`, which adds the names an id stands for.

// The 21 words that mark a developer tool, in test order.
const QStringList& developerAppWords();

// The lower-cased id followed by the names it is known by elsewhere, separated
// by spaces ("code" gives "code vscode", "org.kde.konsole" gives
// "org.kde.konsole terminal"). Empty for an empty id. Test table words with
// `contains` against this text.
QString appMatchText(const QString& appId);

// True when the id (or a name it stands for) names a terminal emulator
// ("org.kde.konsole", "xterm", "debian-xterm", "Alacritty"). An application
// name or a window class serves as well as an id.
bool isTerminalApp(const QString& appId);

// True when the id (or a name it stands for) contains a developer word. An
// empty id is no developer tool.
bool isDeveloperApp(const QString& appId);

}  // namespace pralo
