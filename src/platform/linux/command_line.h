#pragma once

#include <optional>

#include <QString>
#include <QStringList>

#include "platform/linux/single_instance.h"

namespace pralo {

// What a launch's command line asks for, decided before anything starts: the
// help and the version are answered by the launch itself, without a display,
// a lock or the running copy; a command for a desktop shortcut goes to the
// running copy; a line that is not understood starts nothing. Qt's own
// options (-platform NAME, -display NAME, -session ID, ...) pass through to
// Qt as they always did.
struct CommandLine {
    enum class Action {
        Start,    // run, or bring the running copy forward
        Help,     // print the options, exit 0
        Version,  // print the version, exit 0
        Command,  // hand `command` to the running copy
        Invalid,  // print `problem` and the usage on standard error, exit 2
    };
    Action action = Action::Start;
    std::optional<SingleInstanceLock::Request> command;
    // Started by the desktop at login (the autostart entry's option): the
    // program gets ready without opening a window or taking the keyboard,
    // and never brings a running copy forward.
    bool atLogin = false;
    // What was wrong, in one line ("unrecognized option '--frobnicate'").
    QString problem;

    // `arguments` without the program itself.
    static CommandLine parse(const QStringList& arguments);

    // What `--help` prints; `program` is the name it was started by.
    static QString helpText(const QString& program);
    // What `--version` prints.
    static QString versionText();
    // What a line that is not understood prints on standard error.
    static QString usageText(const QString& program, const QString& problem);

    // Answers the help, the version and a line that is not understood on
    // the launch's own standard output or error, with the exit status;
    // nothing for a line that starts the program or hands a command over.
    std::optional<int> answer(const QString& program) const;

    // The option the autostart entry starts the program with.
    static QString atLoginOption();

    // The exit status for a line that is not understood.
    static constexpr int kUsageStatus = 2;
};

}  // namespace pralo
