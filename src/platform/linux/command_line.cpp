/*
 * Turns a launch's arguments into a CommandLine and prints the help, version and usage answers.
 * `parse` makes one pass over the arguments. It checks each one first against the program's own
 * options from `ownOptions()`, then against Qt's options, which it skips together with their
 * values so that Qt still reads them. Anything else is rejected. `answer()` then prints the text
 * for Help, Version and Invalid and gives the exit status; for Start and Command it gives nothing
 * and the program goes on.
 */
#include "platform/linux/command_line.h"

#include <cstdio>

#include <QFileInfo>

#include "platform/desktop_shortcuts.h"

namespace pralo {

namespace {

using Request = SingleInstanceLock::Request;

// The options the program reads itself: none takes a value.
struct OwnOption {
    // Matched against a whole argument, so "--help=1" is no match here; `parse` reports it
    // separately as taking no value.
    QString name;
    CommandLine::Action action;
    // Set only for the two shortcut options; `parse` compares it so that two different commands on
    // one line are refused.
    std::optional<Request> command;
};

// Built on each call, because the shortcut option names come from `DesktopShortcuts::option` and
// `atLoginOption()`.
QList<OwnOption> ownOptions() {
    using Shortcut = DesktopShortcuts::Action;
    return {
        {QStringLiteral("--help"), CommandLine::Action::Help, std::nullopt},
        {QStringLiteral("--version"), CommandLine::Action::Version, std::nullopt},
        {DesktopShortcuts::option(Shortcut::Dictate), CommandLine::Action::Command,
         Request::ToggleDictation},
        {DesktopShortcuts::option(Shortcut::Command), CommandLine::Action::Command,
         Request::ToggleCommand},
        {CommandLine::atLoginOption(), CommandLine::Action::Start, std::nullopt},
    };
}

// Qt's own options (QGuiApplication, QApplication and the X11 platform),
// written with one dash or two; they stay in the arguments Qt reads.
const QStringList kQtOptionsWithValue = {
    QStringLiteral("platform"),        QStringLiteral("platformpluginpath"),
    QStringLiteral("platformtheme"),   QStringLiteral("plugin"),
    QStringLiteral("qwindowgeometry"), QStringLiteral("geometry"),
    QStringLiteral("qwindowicon"),     QStringLiteral("qwindowtitle"),
    QStringLiteral("title"),           QStringLiteral("session"),
    QStringLiteral("display"),         QStringLiteral("name"),
    QStringLiteral("style"),           QStringLiteral("stylesheet"),
};
// A flag takes no value, so `parse` skips only the flag itself.
const QStringList kQtFlags = {
    QStringLiteral("reverse"), QStringLiteral("widgetcount"), QStringLiteral("sync"),
    QStringLiteral("nograb"),  QStringLiteral("dograb"),
};
// Those Qt also reads as "-name=value".
const QStringList kQtOptionsWithAttachedValue = {
    QStringLiteral("style"), QStringLiteral("stylesheet"), QStringLiteral("qmljsdebugger")};

// The option's name without its dashes, when it is one of Qt's.
QString qtOptionName(const QString& argument) {
    if (!argument.startsWith(QLatin1Char('-'))) return {};
    // "--style=x" and "-style=x" both leave "style=x". A name with '=' counts only if it is in the
    // attached-value list, so "-platform=xcb" gives nothing and is later rejected as unrecognized.
    QString name = argument.mid(argument.startsWith(QStringLiteral("--")) ? 2 : 1);
    if (const qsizetype equals = name.indexOf(QLatin1Char('=')); equals >= 0) {
        name.truncate(equals);
        return kQtOptionsWithAttachedValue.contains(name) ? name : QString();
    }
    // Empty for an unknown dashed word such as "-foo", and for a lone "-", whose name is empty.
    return kQtOptionsWithValue.contains(name) || kQtFlags.contains(name) ? name : QString();
}

// Only `action` and `problem` are set; `command` and `atLogin` keep their defaults.
CommandLine invalid(const QString& problem) {
    CommandLine line;
    line.action = CommandLine::Action::Invalid;
    line.problem = problem;
    return line;
}

}  // namespace

CommandLine CommandLine::parse(const QStringList& arguments) {
    const QList<OwnOption> own = ownOptions();
    CommandLine line;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments.at(i);
        const auto known = std::find_if(own.begin(), own.end(),
                                        [&](const OwnOption& o) { return o.name == argument; });
        if (known != own.end()) {
            // The help and the version are answered at once.
            if (known->action == Action::Help || known->action == Action::Version) {
                // A fresh line, so earlier options are dropped and later arguments go unchecked.
                // An error seen before it still wins: "--bogus --help" is Invalid.
                CommandLine answer;
                answer.action = known->action;
                return answer;
            }
            // Repeating "--at-login" is harmless. Whether it conflicts with a command is checked
            // after the loop, so either order fails.
            if (known->action == Action::Start) {
                line.atLogin = true;
                continue;
            }
            // The same command given twice is accepted; "--toggle-dictation --toggle-command" is
            // not.
            if (line.command && line.command != known->command) {
                return invalid(QStringLiteral("one command at a time"));
            }
            line.action = Action::Command;
            line.command = known->command;
            continue;
        }
        const qsizetype equals = argument.indexOf(QLatin1Char('='));
        // `equals > 0` skips "=x". So "--help=1" is told that it takes no value, rather than being
        // reported as unrecognized.
        if (equals > 0) {
            const QString name = argument.left(equals);
            if (std::any_of(own.begin(), own.end(),
                            [&](const OwnOption& o) { return o.name == name; })) {
                return invalid(QStringLiteral("option '%1' takes no value").arg(name));
            }
        }
        if (const QString qt = qtOptionName(argument); !qt.isEmpty()) {
            // With an attached value or as a flag there is nothing more to skip. Otherwise the
            // next argument is taken as the value even when it starts with a dash: "-display -x"
            // consumes "-x".
            if (argument.contains(QLatin1Char('=')) || kQtFlags.contains(qt)) continue;
            // "-platform" as the last argument has no value to take.
            if (i + 1 >= arguments.size()) {
                return invalid(QStringLiteral("option '%1' needs a value").arg(argument));
            }
            ++i;  // its value
            continue;
        }
        if (argument.startsWith(QLatin1Char('-'))) {
            return invalid(QStringLiteral("unrecognized option '%1'").arg(argument));
        }
        // The program accepts no positional arguments.
        return invalid(QStringLiteral("unexpected argument '%1'").arg(argument));
    }
    // A command starts nothing, at login or not.
    if (line.command && line.atLogin) {
        return invalid(QStringLiteral("option '%1' starts Tandril; it does not go with a command")
                           .arg(atLoginOption()));
    }
    // With no arguments, or only Qt's, `action` stays Start.
    return line;
}

QString CommandLine::atLoginOption() {
    return QStringLiteral("--at-login");
}

QString CommandLine::helpText(const QString& program) {
    const QString name = QFileInfo(program).fileName();
    // `arg` replaces every "%1", so the program name appears in each place it is written.
    return QStringLiteral(
               "Usage: %1 [OPTION]\n"
               "Push-to-talk dictation for the Linux desktop.\n"
               "\n"
               "Without an option, %1 starts, or brings its running copy's window forward;\n"
               "where the desktop shows no tray icon, a start opens its window.\n"
               "\n"
               "Options:\n"
               "  --toggle-dictation  start or stop a dictation in the running copy (for a\n"
               "                      desktop shortcut)\n"
               "  --toggle-command    start or end an AI command on the selection in the\n"
               "                      running copy (for a desktop shortcut)\n"
               "  --at-login          start as at login (the autostart entry uses it): get\n"
               "                      ready without opening a window or taking the keyboard\n"
               "  --help              print this help and exit\n"
               "  --version           print the version and exit\n"
               "\n"
               "Qt's own options (-platform NAME, -display NAME, ...) are passed to Qt.\n")
        .arg(name.isEmpty() ? QStringLiteral("tandril") : name);
}

QString CommandLine::versionText() {
    // `PRALO_VERSION` is joined to the literal at compile time, so it must expand to a string
    // literal.
    return QStringLiteral("Tandril " PRALO_VERSION "\n");
}

QString CommandLine::usageText(const QString& program, const QString& problem) {
    QString name = QFileInfo(program).fileName();
    if (name.isEmpty()) name = QStringLiteral("tandril");
    // A multi-argument `arg` substitutes in one pass, so a "%1" inside `problem` is left as
    // written.
    return QStringLiteral(
               "%1: %2\n"
               "Usage: %1 [--at-login | --toggle-dictation | --toggle-command | --help |\n"
               "       --version]\n"
               "Try '%1 --help' for more information.\n")
        .arg(name, problem);
}

std::optional<int> CommandLine::answer(const QString& program) const {
    const auto print = [](std::FILE* stream, const QString& text) {
        // Encoded for the terminal's locale. The flush makes the text appear even if the process
        // exits without unwinding stdio.
        const QByteArray bytes = text.toLocal8Bit();
        std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
        std::fflush(stream);
    };
    switch (action) {
        case Action::Help:
            print(stdout, helpText(program));
            return 0;
        case Action::Version:
            print(stdout, versionText());
            return 0;
        case Action::Invalid:
            print(stderr, usageText(program, problem));
            return kUsageStatus;
        case Action::Start:
        case Action::Command:
            // Every enumerator is listed with no default, so a new Action makes the switch
            // incomplete and the compiler can point it out.
            break;
    }
    return std::nullopt;
}

}  // namespace pralo
