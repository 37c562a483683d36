// A first start of the real `tandril` program on the real desktop services of
// scripts/services: a fresh home, no stored sign-in. The onboarding opens; the
// test signs in with Google against loopback stand-ins of Google's endpoints,
// playing the browser that follows the consent page's redirect to the
// application's loopback listener, and walks the steps by the accessible
// names of their controls over the AT-SPI bus, as an assistive tool would.
// At the end the trigger key works without a restart.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "core/keychain.h"
#include "integration/accessible_tree.h"
#include "integration/desktop_kit.h"
#include "integration/secret_service.h"
#include "integration/tandril_process.h"
#include "integration/tray_host.h"
#include "platform/secret/secret_service_store.h"
#include "rewrite/profession_tables.h"
#include "support/fake_backend.h"
#include "support/fake_browser.h"
#include "support/fake_google.h"

using namespace pralo;
using namespace pralo::test;

namespace {

const QStringList kSignInItems = {
    "google_access_token", "google_refresh_token", "google_token_expiry", "google_user_email",
    "google_user_name",    "auth_provider",        "backend_token"};

class FirstRun : public ::testing::Test {
protected:
    void SetUp() override {
        if (!servicesUp()) {
            if (!integrationRun()) GTEST_SKIP() << "needs scripts/services";
            FAIL() << "PRALO_INTEGRATION=1 but the desktop services are not reachable";
        }
        PRALO_REQUIRE_SECRET_SERVICE();
        ASSERT_FALSE(QStandardPaths::findExecutable("xdotool").isEmpty());
        ASSERT_TRUE(startAccessibilityClient());
        ASSERT_TRUE(home.isValid());
        // The desktop has a system tray, as most have.
        ASSERT_TRUE(tray.isUp()) << "the session bus gave no tray host name";

        // No stored sign-in in the session's keyring.
        setSecretStore(&secrets);
        for (const QString& account : kSignInItems) keychainDelete(account);
        ASSERT_FALSE(keychainLoad("google_refresh_token").has_value());

        // The desktop's URL handler: it notes what the application asks it to
        // open; the test is the browser that then visits it.
        QDir().mkpath(home.filePath("bin"));
        const QString opener = home.filePath("bin/xdg-open");
        QFile script(opener);
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        script.write("#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"$TANDRIL_TEST_OPENED\"\n");
        script.close();
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

        environment = privateHomeEnvironment(home.path());
        environment.insert("PATH", home.filePath("bin") + ":" + environment.value("PATH"));
        environment.insert("TANDRIL_TEST_OPENED", home.filePath("opened-urls"));
        environment.remove("BROWSER");
        environment.insert("PRALO_BACKEND_URL", backend.baseUrl());
        environment.insert("PRALO_GOOGLE_AUTH_URL", google.authUrl());
        environment.insert("PRALO_GOOGLE_TOKEN_URL", google.tokenUrl());
        environment.insert("PRALO_GOOGLE_USERINFO_URL", google.userInfoUrl());
        environment.insert("PRALO_GOOGLE_CLIENT_ID", "0123456789-first.apps.example");
        environment.insert("PRALO_GOOGLE_CLIENT_SECRET", "GOCSPX-first-run");
    }

    void TearDown() override {
        run({"keyup", "Control_L"});
        if (app.state() != QProcess::NotRunning) {
            app.terminate();
            if (!app.waitForFinished(5000)) {
                app.kill();
                app.waitForFinished(3000);
            }
        }
        for (const QString& account : kSignInItems) keychainDelete(account);
        setSecretStore(nullptr);
    }

    static int run(const QStringList& xdotool) {
        QProcess process;
        process.start("xdotool", xdotool);
        if (!process.waitForFinished(10000)) return -1;
        return process.exitCode();
    }

    bool waitFor(const std::function<bool()>& done, int timeoutMs) {
        QElapsedTimer clock;
        clock.start();
        while (!done()) {
            if (clock.elapsed() > timeoutMs || app.state() == QProcess::NotRunning) return done();
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        }
        return true;
    }
    bool waitForLog(const QString& line, int timeoutMs = 20000) {
        return waitFor([&] { return appLog.contains(line); }, timeoutMs);
    }
    QStringList openedUrls() const {
        QFile file(home.filePath("opened-urls"));
        if (!file.open(QIODevice::ReadOnly)) return {};
        return QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
    }
    // Presses a control of the onboarding, found by its accessible name once
    // it is on screen.
    void press(const QString& name) {
        const bool pressed = waitFor(
            [&] {
                if (pressShownButton(app.processId(), name)) return true;
                spin(100);  // the step may still be coming in
                return false;
            },
            15000);
        ASSERT_TRUE(pressed) << name.toStdString() << " not on screen; buttons shown: "
                             << shownButtons(app.processId()).join(", ").toStdString();
    }
    QJsonObject settings() const {
        QFile file(home.filePath(".pralo/config.json"));
        if (!file.open(QIODevice::ReadOnly)) return {};
        return QJsonDocument::fromJson(file.readAll()).object();
    }
    QStringList stringsOf(const QJsonValue& value) const {
        QStringList values;
        for (const QJsonValue& v : value.toArray()) values << v.toString();
        return values;
    }

    QTemporaryDir home;
    TrayHost tray;
    SecretServiceStore secrets;
    FakeBackend backend;
    FakeGoogle google{"0123456789-first.apps.example", "GOCSPX-first-run"};
    FakeBrowser browser;
    QProcessEnvironment environment;
    QProcess app;
    QString appLog;
};

}  // namespace

TEST_F(FirstRun, SignInWithGoogleThenTheStepsByNameThenDictationIsOn) {
    app.setProcessEnvironment(environment);
    QObject::connect(&app, &QProcess::readyReadStandardError,
                     [this] { appLog += QString::fromUtf8(app.readAllStandardError()); });
    app.start(QStringLiteral(PRALO_TANDRIL), {});
    ASSERT_TRUE(app.waitForStarted(10000));
    ASSERT_TRUE(waitForLog("[Pralo] Startup: needsLogin=true needsOnboarding=true\n"))
        << appLog.toStdString();
    ASSERT_TRUE(waitForLog("[Pralo] Not authenticated \u2014 showing login\n"));

    // The sign-in step.
    press("Continue with Google");
    ASSERT_TRUE(waitFor([&] { return !openedUrls().isEmpty(); }, 15000))
        << "the consent page was not handed to the desktop's browser";
    const QUrl consent(openedUrls().first());
    EXPECT_EQ(consent.toString(QUrl::RemoveQuery), google.authUrl());
    // The user agrees; the browser follows Google's redirect to the listener.
    browser.visit(consent);
    ASSERT_TRUE(waitForLog("[Pralo] Login success (Google): ada@example.com\n"))
        << appLog.toStdString();
    ASSERT_TRUE(waitForLog("[Pralo] Logged in as ada@example.com\n"));
    EXPECT_TRUE(google.lastRedirectUri().startsWith("http://localhost:"));
    EXPECT_EQ(google.acceptedExchanges(), 1) << google.rejections().join("; ").toStdString();

    // The welcome demo, then the profession with its questions and the modes.
    press("Get Started");
    press("Developer");
    press("Continue");
    press("Python");
    press("Continue");
    press("Writing Code");
    press("Continue");
    press("Personal");
    press("Got it");

    // The steps after these end the first run for now: set-up follows at once.
    ASSERT_TRUE(waitForLog("[Pralo] Setup complete\n")) << appLog.toStdString();
    ASSERT_TRUE(waitForLog("[Pralo] Ready.\n"));
    QFile marker(home.filePath(".pralo/.onboarded"));
    ASSERT_TRUE(marker.open(QIODevice::ReadOnly));
    EXPECT_EQ(marker.readAll(), QByteArray("1"));

    const QJsonObject config = settings();
    EXPECT_EQ(config["profession"], "developer");
    EXPECT_EQ(stringsOf(config["profession_specialties"]), QStringList{"python"});
    EXPECT_EQ(stringsOf(config["dictation_types"]), QStringList{"coding"});
    EXPECT_EQ(stringsOf(config["profession_vocabulary"]),
              professionProfile("developer").vocabulary);
    EXPECT_EQ(config["dictation_mode"], "work") << "the modes screen only explains";

    EXPECT_TRUE(keychainLoad("google_refresh_token").has_value());
    EXPECT_EQ(keychainLoad("google_user_email"), QStringLiteral("ada@example.com"));
    ASSERT_TRUE(waitFor([&] { return !backend.logins().isEmpty(); }, 10000));
    EXPECT_EQ(backend.logins().first()["email"], "ada@example.com");
    ASSERT_TRUE(waitFor([&] { return backend.events().size() >= 3; }, 10000));
    QStringList events;
    for (const QJsonObject& event : backend.events()) events << event["event_type"].toString();
    events.sort();
    EXPECT_EQ(events,
              (QStringList{"onboarding.login", "onboarding.profession", "onboarding.welcome"}));
    ASSERT_TRUE(waitFor([&] { return !backend.profiles().isEmpty(); }, 10000));
    EXPECT_EQ(backend.profiles().last()["profession"], "developer");

    // The trigger key works in this same run.
    ASSERT_TRUE(waitForLog("[Pralo] Hold [Left Control] to dictate\n"));
    ASSERT_EQ(run({"keydown", "Control_L"}), 0);
    ASSERT_TRUE(waitForLog("[Pralo] Hotkey pressed\n", 10000)) << appLog.toStdString();
    ASSERT_EQ(run({"keyup", "Control_L"}), 0);
    ASSERT_TRUE(waitForLog("[Pralo] Hotkey released\n", 10000));
}
