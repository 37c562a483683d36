#pragma once

#include <optional>

#include <QString>

namespace pralo {

// Launch at login through the desktop's autostart folder:
// $XDG_CONFIG_HOME/autostart/tandril.desktop (default ~/.config/autostart).
namespace Autostart {

QString entryPath();
// True when the entry exists and is not hidden or disabled.
bool isEnabled();
// Writes the entry, starting `executable`. Nothing on success, else a
// description of the failure.
std::optional<QString> enable(const QString& executable);
// The entry's text: the installed launcher's (tandril.desktop), starting
// `executable`, and enabled for login.
QString entryText(const QString& executable);
// `path` quoted for the Exec key of a desktop entry.
QString quoteExec(const QString& path);

}  // namespace Autostart

}  // namespace pralo
