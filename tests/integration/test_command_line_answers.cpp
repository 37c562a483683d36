// The real `tandril` answers its command line by itself, before anything
// starts: with no copy running and with one, the help and the version are
// printed and nothing starts or reaches the running copy; a line it does not
// understand prints the usage on standard error, exits 2 and starts nothing.
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QProcess>

#include "integration/tandril_process.h"

namespace pralo::test {
namespace {

struct Answer {
    int exitCode = -1;
    QString out;
    QString err;
};

Answer runWith(const QProcessEnvironment& environment, const QStringList& arguments) {
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(PRALO_TANDRIL), arguments);
    Answer answer;
    if (!process.waitForStarted(5000)) return answer;
    if (!spinUntil([&] { return process.state() == QProcess::NotRunning; }, 10000)) {
        process.kill();
        process.waitForFinished();
        return answer;
    }
    answer.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    answer.out = QString::fromLocal8Bit(process.readAllStandardOutput());
    answer.err = QString::fromLocal8Bit(process.readAllStandardError());
    return answer;
}

struct Case {
    QStringList arguments;
    int exitCode;
    QString out;  // the start of standard output ("" for nothing)
    QString err;  // the start of standard error ("" for nothing)
};

TEST(CommandLineAnswers, TheCommandLineIsAnsweredByTheLaunchItselfWithOrWithoutARunningCopy) {
    PRALO_REQUIRE_DESKTOP();
    const QString usage = QStringLiteral(
        "Usage: tandril [--at-login | --toggle-dictation | --toggle-command | --help |\n"
        "       --version]\n"
        "Try 'tandril --help' for more information.\n");
    const std::vector<Case> cases = {
        {{"--help"}, 0, "Usage: tandril [OPTION]\n", ""},
        {{"--version"}, 0, "Tandril " PRALO_VERSION "\n", ""},
        {{"--frobnicate"}, 2, "", "tandril: unrecognized option '--frobnicate'\n" + usage},
        {{"--toggle-dict"}, 2, "", "tandril: unrecognized option '--toggle-dict'\n" + usage},
        {{"--toggle-dictation=1"},
         2,
         "",
         "tandril: option '--toggle-dictation' takes no value\n" + usage},
        {{"--help=all"}, 2, "", "tandril: option '--help' takes no value\n" + usage},
        {{"notes.txt"}, 2, "", "tandril: unexpected argument 'notes.txt'\n" + usage},
        {{"--at-login", "--toggle-dictation"},
         2,
         "",
         "tandril: option '--at-login' starts Tandril; it does not go with a command\n" + usage},
    };
    TandrilProcess running;
    ASSERT_TRUE(running.signIn());
    const QProcessEnvironment environment = running.environment();
    const QString lock = running.home() + QStringLiteral("/.local/state/Tandril/tandril.lock");
    for (const bool copyRuns : {false, true}) {
        SCOPED_TRACE(copyRuns ? "a copy runs" : "no copy runs");
        if (copyRuns) {
            ASSERT_TRUE(running.start()) << running.log().toStdString();
        }
        const int handOvers = running.log().count(QStringLiteral("Launched again"));
        for (const Case& c : cases) {
            SCOPED_TRACE(c.arguments.join(u' ').toStdString());
            const Answer answer = runWith(environment, c.arguments);
            EXPECT_EQ(answer.exitCode, c.exitCode);
            if (c.out.isEmpty()) {
                EXPECT_TRUE(answer.out.isEmpty()) << answer.out.toStdString();
            } else {
                EXPECT_TRUE(answer.out.startsWith(c.out)) << answer.out.toStdString();
            }
            if (c.err.isEmpty()) {
                EXPECT_TRUE(answer.err.isEmpty()) << answer.err.toStdString();
            } else {
                EXPECT_EQ(answer.err, c.err);
            }
        }
        if (copyRuns) {
            // A second start at login leaves the running copy be: nobody
            // asked to see it.
            const Answer atLogin = runWith(environment, {QStringLiteral("--at-login")});
            EXPECT_EQ(atLogin.exitCode, 0);
            EXPECT_TRUE(atLogin.err.endsWith(
                QStringLiteral("[Pralo] Another instance is already running. Exiting.\n")))
                << atLogin.err.toStdString();
        }
        spin(300);
        if (copyRuns) {
            EXPECT_EQ(running.log().count(QStringLiteral("Launched again")), handOvers)
                << "the running copy heard of none\n"
                << running.log().toStdString();
        } else {
            // Nothing started: no lock taken, no data folder's login entry.
            EXPECT_FALSE(QFileInfo::exists(lock)) << "no copy ran";
            EXPECT_FALSE(QFileInfo::exists(running.home() +
                                           QStringLiteral("/.config/autostart/tandril.desktop")))
                << "nothing was registered";
        }
    }
}

}  // namespace
}  // namespace pralo::test
