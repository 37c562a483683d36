// A desktop entry's command line as the desktop runs it, read by one reader
// for the autostart entry and for the applications' entries alike.
#include <gtest/gtest.h>

#include "platform/linux/desktop_exec.h"

namespace pralo {
namespace {

struct Case {
    const char* name;
    QString value;  // as written after "Exec="
    QString program;
    QStringList arguments;
    QStringList fixed;
    QString withOption;  // the value with "--at-login" after the program
};

TEST(DesktopExec, ReadsTheProgramAndItsArgumentsAsTheDesktopRunsThem) {
    const std::vector<Case> cases = {
        {"a field code", "/usr/bin/app %U", "/usr/bin/app", {"%U"}, {},
         "/usr/bin/app --at-login %U"},
        {"a quoted program", "\"/opt/my apps/tandril\" -platform xcb", "/opt/my apps/tandril",
         {"-platform", "xcb"}, {"-platform", "xcb"},
         "\"/opt/my apps/tandril\" --at-login -platform xcb"},
        {"past env, its options and its variables",
         "env FOO=1 -u BAR --unset=BAZ /opt/t/tandril -platform xcb", "/opt/t/tandril",
         {"-platform", "xcb"}, {"-platform", "xcb"},
         "env FOO=1 -u BAR --unset=BAZ /opt/t/tandril --at-login -platform xcb"},
        {"env by its path", "/usr/bin/env LANG=C app", "app", {}, {},
         "/usr/bin/env LANG=C app --at-login"},
        // The value's own escape first (\\ is one backslash), then the
        // quoting's (\\ inside quotes is one backslash again).
        {"a backslash in a quoted path", "\"/opt/a\\\\\\\\b/tandril\"", "/opt/a\\b/tandril", {},
         {}, "\"/opt/a\\\\\\\\b/tandril\" --at-login"},
        {"quoted characters", "\"/opt/a\\\\\"b\\\\$c\\\\`d/tandril\"", "/opt/a\"b$c`d/tandril",
         {}, {}, "\"/opt/a\\\\\"b\\\\$c\\\\`d/tandril\" --at-login"},
        {"a backslash outside quotes stays", "/opt/a\\\\b", "/opt/a\\b", {}, {},
         "/opt/a\\\\b --at-login"},
        {"\\s separates words", "app\\sfirst", "app", {"first"}, {"first"},
         "app --at-login first"},
        {"a doubled percent sign is a percent sign", "pct --rate=100%% --file=%f 50%%f", "pct",
         {"--rate=100%", "--file=%f", "50%f"}, {"--rate=100%", "50%f"},
         "pct --at-login --rate=100%% --file=%f 50%%f"},
        {"quotes inside a word", "app --name=\"two words\"", "app", {"--name=two words"},
         {"--name=two words"}, "app --at-login --name=\"two words\""},
        {"spaces around", "  app   first  ", "app", {"first"}, {"first"},
         "app --at-login   first"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<DesktopExec> exec = DesktopExec::read(c.value);
        ASSERT_TRUE(exec.has_value());
        EXPECT_EQ(exec->programPath(), c.program);
        EXPECT_EQ(exec->arguments(), c.arguments);
        EXPECT_EQ(exec->fixedArguments(), c.fixed);
        EXPECT_EQ(exec->withArgumentAfterProgram(QStringLiteral("--at-login")), c.withOption);
    }
}

TEST(DesktopExec, AValueThatNamesNoProgramIsNone) {
    for (const char* value : {"", "   ", "env", "env FOO=1 -u BAR", "\"\""}) {
        SCOPED_TRACE(value);
        EXPECT_FALSE(DesktopExec::read(QString::fromUtf8(value)).has_value());
    }
}

}  // namespace
}  // namespace pralo
