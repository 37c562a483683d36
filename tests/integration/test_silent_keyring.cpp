// A Secret Service that does not answer (a stand-in in its place, reached
// through SECRET_SERVICE_BUS_NAME) holds up neither the start of the real
// `tandril`, nor a command, nor the quit; the program says that it waits for
// the keyring, and signs in once the keyring answers after all.
#include "integration/end_to_end_fixture.h"
#include "integration/silent_secret_service.h"

namespace pralo::test {
namespace {

const QString kWaiting =
    QStringLiteral("[Pralo] Waiting for the keyring to answer before signing in\n");

class SilentKeyringX11 : public EndToEnd {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(EndToEnd::SetUp());
        if (IsSkipped()) return;
        ASSERT_TRUE(keyring.isReady()) << "the stand-in could not own its name";
        environment.insert(QStringLiteral("SECRET_SERVICE_BUS_NAME"), keyring.busName());
    }

    // `tandril --toggle-dictation`: its exit code, and what it said in `said`.
    int toggle(QString* said) {
        QProcess command;
        command.setProcessEnvironment(environment);
        command.start(QStringLiteral(PRALO_TANDRIL), {QStringLiteral("--toggle-dictation")});
        if (!command.waitForStarted(5000)) return -1;
        if (!spinUntil([&] { return command.state() == QProcess::NotRunning; }, 5000)) {
            command.kill();
            command.waitForFinished();
            return -1;
        }
        *said = QString::fromUtf8(command.readAllStandardError());
        return command.exitCode();
    }

    SilentSecretService keyring;
};

TEST_F(SilentKeyringX11, TheStartGetsReadyAndAnswersACommandAndTheQuitWhileTheKeyringIsSilent) {
    ASSERT_TRUE(startApp()) << appLog.toStdString();
    EXPECT_TRUE(waitForLog(kWaiting, 5000)) << appLog.toStdString();
    EXPECT_FALSE(keyring.calls().isEmpty()) << "the program asked the stand-in";
    EXPECT_FALSE(appLog.contains(QStringLiteral("Startup: needsLogin"))) << appLog.toStdString();

    QString said;
    ASSERT_EQ(toggle(&said), 0) << said.toStdString() << appLog.toStdString();
    EXPECT_EQ(said, QStringLiteral("[Pralo] Dictation started\n"));
    EXPECT_TRUE(waitForLog(QStringLiteral("[Pralo] Recording at"), 2500)) << appLog.toStdString();

    // SIGTERM: the program quits in order (exit code 0, not ended by the
    // signal) within its promised second, the keyring's call still open.
    ASSERT_EQ(app.state(), QProcess::Running) << appLog.toStdString();
    app.terminate();
    EXPECT_TRUE(spinUntil([&] { return app.state() == QProcess::NotRunning; }, 1000))
        << "SIGTERM answered within a second\n"
        << appLog.toStdString();
    app.waitForFinished(10000);
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit) << appLog.toStdString();
    EXPECT_EQ(app.exitCode(), 0);
    EXPECT_FALSE(appLog.contains(QStringLiteral("could not take the request to quit")));
}

TEST_F(SilentKeyringX11, TheSignInFollowsOnceTheKeyringAnswers) {
    ASSERT_TRUE(startApp()) << appLog.toStdString();
    ASSERT_TRUE(waitForLog(kWaiting, 5000)) << appLog.toStdString();
    keyring.answer();
    EXPECT_TRUE(waitForLog(QStringLiteral("[Pralo] The keyring answered\n"), 20000))
        << appLog.toStdString();
    EXPECT_TRUE(waitForLog(
        QStringLiteral("[Pralo] Startup: needsLogin=false needsOnboarding=false\n"), 5000))
        << appLog.toStdString();
    EXPECT_FALSE(appLog.contains(QStringLiteral("showing login"))) << appLog.toStdString();
}

}  // namespace
}  // namespace pralo::test
