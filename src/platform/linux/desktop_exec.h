#pragma once

#include <optional>
#include <vector>

#include <QString>
#include <QStringList>

namespace pralo {

// A desktop entry's Exec value as the desktop runs it: the value's escapes
// (\s, \n, \t, \r, \\) undone, then split into words at spaces; a word may
// be quoted in double quotes, inside which a backslash takes the next ", `,
// $ or \ as it is; "%%" is a percent sign, while field codes (%f, %U, ...)
// stay in their words. A command that starts with `env` runs the program
// after env's own options and variables (FOO=1, -u NAME). One reader for
// every entry the program reads: its own autostart entry, and the
// applications' entries that name the windows.
struct DesktopExec {
    struct Word {
        QString text;       // unquoted
        qsizetype end = 0;  // where it ends in `command`
        // It holds a field code: it stands for what is opened, and differs
        // from run to run.
        bool fieldCode = false;
    };
    QString command;  // the value with its escapes undone
    std::vector<Word> words;
    // The index of the program in `words`: past env and its settings.
    std::size_t program = 0;

    // Nothing when the value names no program.
    static std::optional<DesktopExec> read(const QString& value);

    QString programPath() const { return words.at(program).text; }
    // The words after the program, field codes included.
    QStringList arguments() const;
    // The arguments the entry always gives its program: those without a
    // field code.
    QStringList fixedArguments() const;
    // The value (escaped again) with `argument` added right after the
    // program, everything else as it was.
    QString withArgumentAfterProgram(const QString& argument) const;

    // A desktop entry's string value as written, and back.
    static QString unescapeValue(const QString& value);
    static QString escapeValue(const QString& plain);
};

}  // namespace pralo
