// What a launch's command line asks for, read before anything starts.
#include <gtest/gtest.h>

#include "platform/linux/command_line.h"

namespace pralo {
namespace {

using Action = CommandLine::Action;
using Request = SingleInstanceLock::Request;

struct Case {
    QStringList arguments;
    Action action;
    std::optional<Request> command;
    QString problem;  // part of it, for an invalid line
    bool atLogin = false;
};

TEST(CommandLine, EachLineIsAnsweredAsAUserExpects) {
    const std::vector<Case> cases = {
        {{}, Action::Start, std::nullopt, {}},
        {{"--help"}, Action::Help, std::nullopt, {}},
        {{"--version"}, Action::Version, std::nullopt, {}},
        {{"--toggle-dictation"}, Action::Command, Request::ToggleDictation, {}},
        {{"--toggle-command"}, Action::Command, Request::ToggleCommand, {}},
        // The help wins over what follows it.
        {{"--help", "--frobnicate"}, Action::Help, std::nullopt, {}},
        {{"--toggle-dictation", "--version"}, Action::Version, std::nullopt, {}},
        // Not understood: nothing starts and nothing is handed over.
        {{"--frobnicate"}, Action::Invalid, std::nullopt, "unrecognized option '--frobnicate'"},
        {{"--toggle-dict"}, Action::Invalid, std::nullopt, "unrecognized option '--toggle-dict'"},
        {{"-h"}, Action::Invalid, std::nullopt, "unrecognized option '-h'"},
        {{"--toggle-dictation=1"},
         Action::Invalid,
         std::nullopt,
         "option '--toggle-dictation' takes no value"},
        {{"--help=all"}, Action::Invalid, std::nullopt, "option '--help' takes no value"},
        {{"--version="}, Action::Invalid, std::nullopt, "option '--version' takes no value"},
        {{"--toggle-dictation", "--toggle-command"},
         Action::Invalid,
         std::nullopt,
         "one command at a time"},
        {{"somefile.txt"}, Action::Invalid, std::nullopt, "unexpected argument 'somefile.txt'"},
        {{"--frobnicate", "--help"}, Action::Invalid, std::nullopt, "'--frobnicate'"},
        // Qt's own options still reach Qt, with their values.
        {{"-platform", "xcb"}, Action::Start, std::nullopt, {}},
        {{"--platform", "wayland", "--toggle-dictation"},
         Action::Command,
         Request::ToggleDictation,
         {}},
        {{"-session", "10abc", "-reverse", "-style=fusion"}, Action::Start, std::nullopt, {}},
        {{"-display", ":3", "--version"}, Action::Version, std::nullopt, {}},
        {{"-platform"}, Action::Invalid, std::nullopt, "option '-platform' needs a value"},
        // A value of Qt's option is not read as an option of ours.
        {{"-qwindowtitle", "--help"}, Action::Start, std::nullopt, {}},
        {{"-reverse=1"}, Action::Invalid, std::nullopt, "unrecognized option '-reverse=1'"},
        // The autostart entry's start: the program runs, as at login.
        {{"--at-login"}, Action::Start, std::nullopt, {}, true},
        {{"--at-login", "-platform", "xcb"}, Action::Start, std::nullopt, {}, true},
        {{"--at-login", "--version"}, Action::Version, std::nullopt, {}},
        {{"--at-login=yes"}, Action::Invalid, std::nullopt, "option '--at-login' takes no value"},
        {{"--at-login", "--toggle-dictation"},
         Action::Invalid,
         std::nullopt,
         "option '--at-login' starts Tandril; it does not go with a command"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.join(u' ').toStdString());
        const CommandLine line = CommandLine::parse(c.arguments);
        EXPECT_EQ(line.action, c.action);
        EXPECT_EQ(line.command, c.command);
        EXPECT_EQ(line.atLogin, c.atLogin);
        if (c.action == Action::Invalid) {
            EXPECT_TRUE(line.problem.contains(c.problem)) << line.problem.toStdString();
        } else {
            EXPECT_TRUE(line.problem.isEmpty());
        }
    }
}

TEST(CommandLine, TheTextsNameTheProgramAndEveryOption) {
    const QString help = CommandLine::helpText(QStringLiteral("/usr/local/bin/tandril"));
    EXPECT_TRUE(help.startsWith("Usage: tandril [OPTION]\n")) << help.toStdString();
    for (const char* option :
         {"--at-login", "--toggle-dictation", "--toggle-command", "--help", "--version"}) {
        EXPECT_TRUE(help.contains(QLatin1String(option))) << option;
    }
    for (const QString& line : help.split(u'\n')) {
        EXPECT_LE(line.size(), 80) << "fits a terminal: " << line.toStdString();
    }
    EXPECT_EQ(CommandLine::versionText(), QStringLiteral("Tandril " PRALO_VERSION "\n"));
    EXPECT_EQ(CommandLine::usageText(QStringLiteral("./build/tandril"),
                                     QStringLiteral("unrecognized option '--x'")),
              QStringLiteral("tandril: unrecognized option '--x'\n"
                             "Usage: tandril [--at-login | --toggle-dictation | --toggle-command | "
                             "--help |\n"
                             "       --version]\n"
                             "Try 'tandril --help' for more information.\n"));
}

TEST(CommandLine, OnlyTheHelpTheVersionAndAnInvalidLineAreAnsweredByTheLaunchItself) {
    EXPECT_EQ(CommandLine::parse({"--help"}).answer("tandril"), 0);
    EXPECT_EQ(CommandLine::parse({"--version"}).answer("tandril"), 0);
    EXPECT_EQ(CommandLine::parse({"--nope"}).answer("tandril"), CommandLine::kUsageStatus);
    EXPECT_EQ(CommandLine::parse({}).answer("tandril"), std::nullopt);
    EXPECT_EQ(CommandLine::parse({"--toggle-command"}).answer("tandril"), std::nullopt);
    EXPECT_EQ(CommandLine::parse({"--at-login"}).answer("tandril"), std::nullopt);
}

}  // namespace
}  // namespace pralo
