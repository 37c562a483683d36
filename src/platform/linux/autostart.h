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
// Writes the entry, starting `executable` as at login. Nothing on success,
// else a description of the failure.
std::optional<QString> enable(const QString& executable);
// The entry's text: the installed launcher's (tandril.desktop), starting
// `executable` with the option of a start at login, and enabled for login.
QString entryText(const QString& executable);

// What became of an entry an older version wrote.
struct Update {
    enum class Outcome {
        Current,  // none, or it starts this program as at login already
        Foreign,  // it starts another program (or another copy): left alone
        Updated,  // its command now carries the option of a start at login
        Failed,   // it could not be written: see `error`
    };
    Outcome outcome = Outcome::Current;
    QString error;
};
// An entry that starts `executable` without the option of a start at login
// (an older version's) gets it; everything else in it is kept.
Update bringUpToDate(const QString& executable);
// The program an Exec value starts (unquoted, past `env` and its
// settings), and the value with `option` added right after it; nothing when
// the value names no program. `hasOption`: one of its arguments is `option`
// already.
struct ExecLine {
    QString program;
    bool hasOption = false;
    QString withOption;
};
std::optional<ExecLine> readExec(const QString& value, const QString& option);
// `path` quoted for the Exec key of a desktop entry.
QString quoteExec(const QString& path);

}  // namespace Autostart

}  // namespace pralo
