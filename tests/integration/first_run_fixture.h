#pragma once

// A first start of the real `tandril` program on the real desktop services of
// scripts/services: a fresh home, no stored sign-in, loopback stand-ins of
// Google's endpoints, of the backend and of the speech service, and a
// browser stand-in that follows the consent page's redirect. The onboarding
// is walked by the accessible names of its controls over the AT-SPI bus.
#include <gtest/gtest.h>

#include <optional>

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
#include "integration/sign_in_kit.h"
#include "integration/tandril_process.h"
#include "integration/tray_host.h"
#include "platform/secret/secret_service_store.h"
#include "support/editor_process.h"
#include "support/fake_backend.h"
#include "support/fake_browser.h"
#include "support/fake_google.h"
#include "support/fake_http_server.h"

namespace pralo::test {

class FirstRun : public ::testing::Test {
protected:
    void SetUp() override {
        if (!servicesUp()) {
            if (!integrationRun()) GTEST_SKIP() << "needs scripts/services";
            FAIL() << "PRALO_INTEGRATION=1 but the desktop services are not reachable";
        }
        PRALO_REQUIRE_SECRET_SERVICE();
        for (const char* tool : {"xdotool", "paplay", "espeak-ng"}) {
            ASSERT_FALSE(QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
                << tool << " is missing";
        }
        ASSERT_TRUE(startAccessibilityClient());
        ASSERT_TRUE(home.isValid());
        if (withTray) {
            // The desktop has a system tray, as most have.
            tray.emplace();
            ASSERT_TRUE(tray->isUp()) << "the session bus gave no tray host name";
        }

        // No stored sign-in in the session's keyring.
        setSecretStore(&secrets);
        for (const QString& account : kSignInItems) keychainDelete(account);
        ASSERT_FALSE(keychainLoadBlocking("google_refresh_token").has_value());

        environment = privateHomeEnvironment(home.path());
        ASSERT_TRUE(useRecordingBrowser(home.path(), environment, google,
                                        "0123456789-first.apps.example", "GOCSPX-first-run"));
        environment.insert("PRALO_BACKEND_URL", backend.baseUrl());
        // The speech service.
        groq.on("POST", "/openai/v1/audio/transcriptions",
                [this](const RecordedRequest&) { return FakeReply::json(200, transcriptAnswer); });
        environment.insert("PRALO_GROQ_URL", groq.baseUrl());
        environment.insert("GROQ_API_KEY", "groq-first-run-key");
        environment.remove("PRALO_GEMINI_URL");
    }

    void TearDown() override {
        run({"keyup", "Control_L"});
        editor.stop();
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
    QStringList openedUrls() const { return pralo::test::openedUrls(home.path()); }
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

    void startApp() {
        app.setProcessEnvironment(environment);
        QObject::connect(&app, &QProcess::readyReadStandardError,
                         [this] { appLog += QString::fromUtf8(app.readAllStandardError()); });
        app.start(QStringLiteral(PRALO_TANDRIL), {});
        ASSERT_TRUE(app.waitForStarted(10000));
    }
    // Signed in before, never through the onboarding: the onboarding opens
    // at the welcome demo.
    void startSignedIn(const QString& email = QStringLiteral("ada@example.com")) {
        keychainSave("google_refresh_token", "first-run-refresh");
        keychainSave("google_user_email", email);
        ASSERT_TRUE(keychainSettle(std::chrono::seconds(20))) << "saved before the start";
        ASSERT_NO_FATAL_FAILURE(startApp());
        ASSERT_TRUE(waitForLog("[Pralo] Showing onboarding (already logged in)\n"))
            << appLog.toStdString();
    }
    // The same on a desktop whose sound server is gone.
    void startSignedInWithoutSoundServer() {
        environment.insert("PULSE_SERVER", "unix:" + home.filePath("no-sound-server"));
        ASSERT_NO_FATAL_FAILURE(startSignedIn());
    }
    // From the profession grid to the modes screen: a developer who writes
    // Python code.
    void chooseAPythonDeveloper() {
        press("Developer");
        press("Continue");
        press("Python");
        press("Continue");
        press("Writing Code");
        press("Continue");
    }
    // Whether the program shows an element of that name (a label's text, a
    // button's title) now.
    bool showing(const QString& name) {
        const auto node = findAccessible(app.processId(), name);
        return node && node->isShowing();
    }
    // The names of everything the program shows.
    QString shownNames() {
        QStringList names;
        for (const AccessibleNode& node : accessibleNodes(app.processId(), true)) {
            if (!node.name().isEmpty()) names << node.name();
        }
        return names.join(" | ");
    }
    bool waitUntilShowing(const QString& name, int timeoutMs = 15000) {
        return waitFor([&] { return showing(name); }, timeoutMs);
    }
    // The element with the keyboard focus, as the accessibility tree reports
    // it after each of `presses` presses of Tab: its role and name.
    QStringList tabStops(int presses) {
        QStringList stops;
        for (int press = 0; press < presses; ++press) {
            if (run({"key", "Tab"}) != 0) return stops << "(xdotool failed)";
            spin(150);
            QString stop = QStringLiteral("(none)");
            waitFor(
                [&] {
                    for (const AccessibleNode& node : accessibleNodes(app.processId(), true)) {
                        if (node.isFocused()) {
                            stop = node.roleName() + ": " + node.name();
                            return true;
                        }
                    }
                    return false;
                },
                2000);
            stops << stop;
        }
        return stops;
    }
    // Gives the keyboard focus to a visible window of `pid` (there is no
    // window manager to do it).
    void focusWindowOf(qint64 pid) {
        const QStringList ids = visibleWindows(pid);
        ASSERT_FALSE(ids.isEmpty()) << "no window of " << pid;
        ASSERT_EQ(run({"windowfocus", "--sync", ids.first()}), 0);
        spin(300);
    }
    // Speech in a WAV file made by espeak-ng.
    QString speech(const QString& words) {
        const QString path = home.filePath(QStringLiteral("speech-%1.wav").arg(speechCount++));
        QProcess espeak;
        espeak.start("espeak-ng", {"-w", path, words});
        EXPECT_TRUE(espeak.waitForFinished(30000));
        return path;
    }
    // Holds left Control while the words play into the microphone.
    void holdKeyAndSay(const QString& words) {
        const QString wav = speech(words);
        ASSERT_EQ(run({"keydown", "Control_L"}), 0);
        spin(500);  // the recorder starts
        QProcess player;
        player.start("paplay", {"-d", "mic", wav});
        ASSERT_TRUE(player.waitForStarted(5000));
        waitFor([&] { return player.state() == QProcess::NotRunning; }, 120000);
        spin(400);
        ASSERT_EQ(run({"keyup", "Control_L"}), 0);
    }

    QTemporaryDir home;
    bool withTray = true;
    std::optional<TrayHost> tray;
    SecretServiceStore secrets;
    FakeBackend backend;
    FakeGoogle google{"0123456789-first.apps.example", "GOCSPX-first-run"};
    FakeBrowser browser;
    FakeHttpServer groq;
    QByteArray transcriptAnswer;
    EditorProcess editor;
    int speechCount = 0;
    QProcessEnvironment environment;
    QProcess app;
    QString appLog;
};

}  // namespace pralo::test
