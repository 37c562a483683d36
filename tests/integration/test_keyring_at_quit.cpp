// The keyring is slow when the real program quits (SIGTERM) right after a
// sign-in or a sign-out: the saves and deletes asked for before the quit are
// carried out, in order, while the keyring answers within the quit's limit;
// what it could not carry out is named in the log; a sign-out it did not see
// through is finished by the next start before anything reads the sign-in.
// The keyring is a stand-in in front of the session's real one (silent
// until told to answer), reached through SECRET_SERVICE_BUS_NAME.
#include <QDBusConnection>
#include <QDir>
#include <QFileInfo>

#include "integration/accessible_tree.h"
#include "integration/end_to_end_fixture.h"
#include "integration/first_run_fixture.h"
#include "integration/home_window_kit.h"
#include "integration/silent_secret_service.h"
#include "integration/small_home.h"
#include "support/notification_standin.h"

namespace pralo::test {
namespace {

// Whether the keyring answers while the program quits, or not before its end.
struct Answer {
    const char* name;
    bool duringTheQuit;
};

void PrintTo(const Answer& answer, std::ostream* out) {
    *out << answer.name;
}

const auto kAnswers = ::testing::Values(Answer{"AnswersDuringTheQuit", true},
                                        Answer{"NeverAnswersBeforeTheEnd", false});

// The log's line of what the keyring did not carry out before the end; empty
// when there is none.
QString notCarriedOut(const QString& log) {
    const QString start = QStringLiteral(
        "[Pralo] ERROR: The keyring did not answer in time; not carried out before Tandril "
        "ended: ");
    const qsizetype at = log.indexOf(start);
    if (at < 0) return {};
    const qsizetype end = log.indexOf(u'\n', at);
    return log.mid(at + start.size(), end - at - start.size());
}

std::string answerName(const ::testing::TestParamInfo<Answer>& info) {
    return info.param.name;
}

// The quit (SIGTERM) while the keyring holds the program's calls; it answers
// a moment into the quit when `answers`, else never before the end (the
// calls it held are then dropped, as their caller is gone). The program's
// exit code.
int quitWhileTheKeyringHolds(QProcess& app, SilentSecretService& keyring, bool answers) {
    app.terminate();
    if (answers) {
        spin(300);
        keyring.answer();
    }
    EXPECT_TRUE(app.waitForFinished(15000));
    if (!answers) {
        keyring.forget();
        keyring.answer();
    }
    return app.exitStatus() == QProcess::NormalExit ? app.exitCode() : -1;
}

class SlowKeyringAfterASignIn : public FirstRun, public ::testing::WithParamInterface<Answer> {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(FirstRun::SetUp());
        if (IsSkipped()) return;
        ASSERT_TRUE(keyring.isReady()) << "the stand-in could not own its name";
        environment.insert(QStringLiteral("SECRET_SERVICE_BUS_NAME"), keyring.busName());
        keyring.answer();
    }

    SilentSecretService keyring;
};

TEST_P(SlowKeyringAfterASignIn, TheTokensAreSavedWithinTheQuitOrNamedAsNotSaved) {
    const bool answers = GetParam().duringTheQuit;
    ASSERT_NO_FATAL_FAILURE(startApp());
    ASSERT_TRUE(waitForLog("[Pralo] Not authenticated \u2014 showing login\n"))
        << appLog.toStdString();
    press("Continue with Google");
    ASSERT_TRUE(waitFor([&] { return !openedUrls().isEmpty(); }, 15000));
    // The keyring stops answering as the tokens come.
    keyring.hold();
    browser.visit(QUrl(openedUrls().first()));
    ASSERT_TRUE(waitForLog("[Pralo] Login success (Google): ", 30000)) << appLog.toStdString();
    EXPECT_FALSE(appLog.contains("[Pralo] Google: refresh token saved"))
        << "nothing is saved yet, and nothing says so";

    EXPECT_EQ(quitWhileTheKeyringHolds(app, keyring, answers), 0) << appLog.toStdString();
    appLog += QString::fromUtf8(app.readAllStandardError());
    if (answers) {
        EXPECT_TRUE(appLog.contains("[Pralo] Google: refresh token saved\n"))
            << appLog.toStdString();
        EXPECT_FALSE(appLog.contains("not carried out")) << appLog.toStdString();
        EXPECT_TRUE(keychainLoadBlocking(QStringLiteral("google_refresh_token")).has_value());
    } else {
        EXPECT_FALSE(appLog.contains("[Pralo] Google: refresh token saved"));
        // Named in the order asked, whatever else was asked around them.
        const QString named = notCarriedOut(appLog);
        qsizetype at = -1;
        for (const char* change : {"save 'google_refresh_token'", "save 'google_token_expiry'",
                                   "save 'google_user_email'", "save 'google_user_name'"}) {
            const qsizetype next = named.indexOf(QLatin1String(change));
            EXPECT_GT(next, at) << change << " in: " << named.toStdString() << "\n"
                                << appLog.toStdString();
            at = next;
        }
        EXPECT_FALSE(keychainLoadBlocking(QStringLiteral("google_refresh_token")).has_value());
    }

    // The next start reads what the keyring holds, as the log said it.
    appLog.clear();
    app.start(QStringLiteral(PRALO_TANDRIL), {});
    ASSERT_TRUE(app.waitForStarted(10000));
    EXPECT_TRUE(waitForLog(answers ? "[Pralo] Startup: needsLogin=false needsOnboarding=true\n"
                                   : "[Pralo] Startup: needsLogin=true needsOnboarding=true\n"))
        << appLog.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Keyring, SlowKeyringAfterASignIn, kAnswers, answerName);

// Signed in, the home window's Sign Out within reach, the keyring a stand-in
// that answers until told to hold.
class SignedInBeforeASlowKeyring : public EndToEnd {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(EndToEnd::SetUp());
        if (IsSkipped()) return;
        ASSERT_TRUE(startAccessibilityClient());
        ASSERT_TRUE(keyring.isReady()) << "the stand-in could not own its name";
        environment.insert(QStringLiteral("SECRET_SERVICE_BUS_NAME"), keyring.busName());
        environment.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), "1");
        keyring.answer();
        for (const char* account : {"google_access_token", "google_token_expiry",
                                    "google_user_email", "google_user_name"}) {
            keychainSave(QString::fromLatin1(account), QStringLiteral("signed-in"));
        }
        ASSERT_TRUE(keychainSettle(std::chrono::seconds(20)));
    }

    void TearDown() override {
        EndToEnd::TearDown();
        setSecretStore(&secrets);
        for (const QString& account : kSignInItems) keychainDelete(account);
        keychainSettle(std::chrono::seconds(20));
        setSecretStore(nullptr);
    }

    // Presses Settings' Sign Out, the keyring holding from then on; returns
    // once the first delete has reached it.
    void signOutWhileTheKeyringHolds() {
        const std::optional<AccessibleNode> window =
            openHomeTab(tray, app.processId(), QStringLiteral("Settings"));
        ASSERT_TRUE(window);
        const auto signOut = waitForNode(
            *window, [](const AccessibleNode& n) { return n.isButton() && n.name() == "Sign Out"; },
            10000);
        ASSERT_TRUE(signOut);
        keyring.hold();
        const qsizetype callsBefore = keyring.calls().size();
        ASSERT_TRUE(signOut->doAction("Press"));
        ASSERT_TRUE(spinUntil([&] { return keyring.calls().size() > callsBefore; }, 10000));
    }

    SilentSecretService keyring;
};

class SlowKeyringAfterASignOut : public SignedInBeforeASlowKeyring,
                                 public ::testing::WithParamInterface<Answer> {};

TEST_P(SlowKeyringAfterASignOut, TheSignOutHoldsAtTheNextStartWhicheverWayTheQuitWent) {
    const bool answers = GetParam().duringTheQuit;
    ASSERT_TRUE(startApp()) << appLog.toStdString();
    ASSERT_NO_FATAL_FAILURE(signOutWhileTheKeyringHolds());

    EXPECT_EQ(quitWhileTheKeyringHolds(app, keyring, answers), 0) << appLog.toStdString();
    appLog += QString::fromUtf8(app.readAllStandardError());
    const QString left = QStringLiteral(
        "[Pralo] The next start carries out the keyring deletes left: google_access_token, "
        "google_refresh_token, google_token_expiry, google_user_email, google_user_name\n");
    if (answers) {
        EXPECT_FALSE(appLog.contains("not carried out")) << appLog.toStdString();
        EXPECT_FALSE(appLog.contains(left));
        EXPECT_FALSE(keychainLoadBlocking(QStringLiteral("google_refresh_token")).has_value());
    } else {
        EXPECT_TRUE(notCarriedOut(appLog).contains(
            "delete 'google_refresh_token', delete 'google_token_expiry', delete "
            "'google_user_email', delete 'google_user_name'"))
            << appLog.toStdString();
        EXPECT_TRUE(appLog.contains(left)) << appLog.toStdString();
        EXPECT_TRUE(keychainLoadBlocking(QStringLiteral("google_refresh_token")).has_value())
            << "the keyring still holds the sign-in";
    }

    // The next start, the keyring answering: signed out either way.
    appLog.clear();
    app.start(QStringLiteral(PRALO_TANDRIL), {});
    ASSERT_TRUE(app.waitForStarted(10000));
    EXPECT_TRUE(waitForLog("[Pralo] Startup: needsLogin=true needsOnboarding=false\n", 20000))
        << appLog.toStdString();
    EXPECT_EQ(appLog.contains("[Pralo] Carrying out the keyring deletes an earlier run left: "
                              "google_access_token, google_refresh_token, google_token_expiry, "
                              "google_user_email, google_user_name\n"),
              !answers)
        << appLog.toStdString();
    EXPECT_FALSE(keychainLoadBlocking(QStringLiteral("google_refresh_token")).has_value());
    EXPECT_FALSE(keychainLoadBlocking(QStringLiteral("google_user_email")).has_value());
}

INSTANTIATE_TEST_SUITE_P(Keyring, SlowKeyringAfterASignOut, kAnswers, answerName);

// A sign-out on a full disk (the home, its state folder with it) while the
// keyring holds the deletes, then the quit before it answers: the note of
// the deletes waits in the runtime folder, and the next start carries them
// out before it reads the sign-in; where the runtime folder is full too, the
// sign-out says that a later start may find the sign-in (then it does).
class SignOutOnAFullDisk : public SignedInBeforeASlowKeyring,
                           public ::testing::WithParamInterface<bool> {
protected:
    // Whether the sign-out was told as not finished, in a window of the
    // program's or through the desktop's notifications.
    bool toldNotFinished() {
        const QString summary = QStringLiteral("Sign-out not finished");
        const QString body = QStringLiteral(
            "The disk is full. The keyring has not confirmed it; the next start may sign you in "
            "again.");
        for (const NotificationStandIn::Notice& notice : desktop.notices) {
            if (notice.summary == summary && notice.body == body) return true;
        }
        for (const AccessibleNode& node : accessibleNodes(app.processId(), true)) {
            if (node.name() == summary + QStringLiteral(": ") + body ||
                (node.name() == summary && node.roleName() != QStringLiteral("label")))
                return true;
        }
        return false;
    }

    NotificationStandIn desktop;
    SmallHome small;
    SmallDisk runtime;
};

TEST_P(SignOutOnAFullDisk, ASignOutIsNeverUndoneSilently) {
    const bool runtimeFull = GetParam();
    ASSERT_NO_FATAL_FAILURE(small.mountIn(home.path(), environment));
    if (IsSkipped()) return;
    // The data folder is past the first run here too.
    environment.insert(QStringLiteral("XDG_STATE_HOME"), small.path() + "/.local/state");
    environment.insert(QStringLiteral("XDG_DATA_HOME"), small.path() + "/.local/share");
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), small.path() + "/.config");
    if (runtimeFull) {
        ASSERT_NO_FATAL_FAILURE(runtime.mountAt(home.filePath("runtime")));
    }
    ASSERT_TRUE(desktop.serve(QDBusConnection::sessionBus()))
        << "another notification service holds the name on this bus";
    ASSERT_TRUE(startApp()) << appLog.toStdString();
    ASSERT_NO_FATAL_FAILURE(small.fill());
    if (runtimeFull) {
        ASSERT_NO_FATAL_FAILURE(runtime.fill());
    }

    ASSERT_NO_FATAL_FAILURE(signOutWhileTheKeyringHolds());
    const QString stateNote = small.path() + "/.local/state/Tandril/keyring-deletes";
    EXPECT_TRUE(waitForLog("[Pralo] ERROR: Could not note the keyring deletes under way", 10000))
        << appLog.toStdString();
    EXPECT_FALSE(QFileInfo::exists(stateNote));
    if (runtimeFull) {
        EXPECT_TRUE(spinUntil([&] { return toldNotFinished(); }, 15000)) << appLog.toStdString();
    } else {
        // The note waits in the runtime folder, private; nothing to tell.
        const QString notes = home.filePath("runtime/tandril-keyring");
        const QStringList names = QDir(notes).entryList({"deletes-*"}, QDir::Files);
        ASSERT_EQ(names.size(), 1) << appLog.toStdString();
        QFile note(notes + '/' + names.first());
        ASSERT_TRUE(note.open(QIODevice::ReadOnly));
        EXPECT_EQ(note.readAll(),
                  "google_access_token\ngoogle_refresh_token\ngoogle_token_expiry\n"
                  "google_user_email\ngoogle_user_name\n");
        EXPECT_EQ(note.permissions() & (QFile::ReadGroup | QFile::ReadOther), 0);
        spin(3000);  // past the moment the keyring had to confirm them
        EXPECT_FALSE(toldNotFinished());
    }

    EXPECT_EQ(quitWhileTheKeyringHolds(app, keyring, false), 0) << appLog.toStdString();
    appLog += QString::fromUtf8(app.readAllStandardError());
    EXPECT_TRUE(appLog.contains(
        runtimeFull
            ? QStringLiteral("[Pralo] ERROR: The keyring deletes left could not be noted for the "
                             "next start: google_access_token")
            : QStringLiteral("[Pralo] The next start carries out the keyring deletes left, noted "
                             "in the runtime folder until the session ends: google_access_token")))
        << appLog.toStdString();
    EXPECT_TRUE(keychainLoadBlocking(QStringLiteral("google_refresh_token")).has_value())
        << "the keyring still holds the sign-in";

    // The next start, the disk with room again and the keyring answering.
    ASSERT_NO_FATAL_FAILURE(small.makeRoom());
    if (runtimeFull) {
        ASSERT_NO_FATAL_FAILURE(runtime.makeRoom());
    }
    appLog.clear();
    app.start(QStringLiteral(PRALO_TANDRIL), {});
    ASSERT_TRUE(app.waitForStarted(10000));
    if (runtimeFull) {
        EXPECT_TRUE(waitForLog("[Pralo] Startup: needsLogin=false needsOnboarding=false\n", 20000))
            << "as the sign-out said it might: " << appLog.toStdString();
        return;
    }
    EXPECT_TRUE(waitForLog("[Pralo] Startup: needsLogin=true needsOnboarding=false\n", 20000))
        << appLog.toStdString();
    EXPECT_TRUE(
        appLog.contains("[Pralo] Carrying out the keyring deletes an earlier run left: "
                        "google_access_token, google_refresh_token, google_token_expiry, "
                        "google_user_email, google_user_name\n"))
        << appLog.toStdString();
    EXPECT_TRUE(spinUntil(
        [] { return !keychainLoadBlocking(QStringLiteral("google_refresh_token")).has_value(); },
        10000));
    EXPECT_FALSE(keychainLoadBlocking(QStringLiteral("google_user_email")).has_value());
}

INSTANTIATE_TEST_SUITE_P(Keyring, SignOutOnAFullDisk, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "RuntimeFolderFullToo"
                                                           : "RuntimeFolderTakesTheNote");
                         });

}  // namespace
}  // namespace pralo::test
