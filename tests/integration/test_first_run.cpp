// A first start of the real `tandril` program on the real desktop services of
// scripts/services: a fresh home, no stored sign-in. The onboarding opens; the
// test signs in with Google against loopback stand-ins of Google's endpoints,
// playing the browser that follows the consent page's redirect to the
// application's loopback listener, and walks the steps by the accessible
// names of their controls over the AT-SPI bus, as an assistive tool would.
// The practice dictation and the voice profile hear espeak-ng speech played
// into the virtual microphone while XTest holds the trigger key; the speech
// service is a loopback stand-in. At the end a dictation pastes into another
// application without a restart.
#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QUrlQuery>

#include "integration/first_run_fixture.h"
#include "integration/wayland_kit.h"
#include "integration/window_close.h"
#include "platform/x11/x11_desktop_selections.h"
#include "rewrite/profession_tables.h"
#include "support/temp_home.h"

using namespace pralo;
using namespace pralo::test;

TEST_F(FirstRun, SignInWithGoogleThenEveryStepThenADictationPastes) {
    // A user who hides the address at the sign-in: the contact step asks for one.
    google.setProfile(QJsonObject{{"id", "1234"},
                                  {"email", "x7k2@privaterelay.appleid.com"},
                                  {"name", "Ada Lovelace"},
                                  {"picture", "https://example.com/ada.png"}});
    ASSERT_NO_FATAL_FAILURE(startApp());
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
    ASSERT_TRUE(waitForLog("[Pralo] Login success (Google): x7k2@privaterelay.appleid.com\n"))
        << appLog.toStdString();
    ASSERT_TRUE(waitForLog("[Pralo] Logged in as x7k2@privaterelay.appleid.com\n"));
    EXPECT_TRUE(google.lastRedirectUri().startsWith("http://localhost:"));
    EXPECT_EQ(google.acceptedExchanges(), 1) << google.rejections().join("; ").toStdString();

    // The welcome demo, then the profession with its questions and the modes.
    press("Get Started");
    ASSERT_NO_FATAL_FAILURE(chooseAPythonDeveloper());
    press("Personal");
    ASSERT_TRUE(waitUntilShowing("Switch from the system tray"));
    EXPECT_TRUE(showing("Click the Tandril icon in your system tray to toggle anytime"));
    press("Got it");

    // Both permissions hold on this desktop: the sound server has a default
    // source, and XInput2 and XTest work.
    ASSERT_TRUE(waitUntilShowing("Two Quick Permissions"));
    EXPECT_FALSE(showing("Enable both permissions to continue"));
    EXPECT_FALSE(showing("Enable Microphone"));
    EXPECT_FALSE(showing("Enable Accessibility"));
    press("Continue");

    // The practice dictation, in the onboarding's own window.
    ASSERT_TRUE(waitUntilShowing("Hold and Speak"));
    ASSERT_NO_FATAL_FAILURE(focusWindowOf(app.processId()));
    transcriptAnswer = R"({"text":"practice makes perfect"})";
    ASSERT_NO_FATAL_FAILURE(holdKeyAndSay("practice makes perfect"));
    ASSERT_TRUE(waitUntilShowing("Practice makes perfect", 20000))
        << "the speech service's transcript is shown\n"
        << shownNames().toStdString() << "\n"
        << appLog.toStdString();
    // The status is told (and named) once it has stood a moment.
    EXPECT_TRUE(waitUntilShowing("nice!", 5000)) << shownNames().toStdString();
    EXPECT_EQ(groq.requests().size(), 1u);
    press("Continue");

    // The voice profile from a longer passage.
    ASSERT_TRUE(waitUntilShowing("Create Your Voice Profile"));
    const QString profileFile = home.filePath(".pralo/voice_profile.json");
    ASSERT_FALSE(QFile::exists(profileFile));
    ASSERT_NO_FATAL_FAILURE(holdKeyAndSay(
        "The morning light filters through the window as the city slowly wakes up below. "
        "Coffee brews in the kitchen, filling the room with a warm familiar scent. Outside "
        "the birds have already started their chorus, and a gentle breeze moves through the "
        "trees lining the quiet street."));
    ASSERT_TRUE(waitUntilShowing("Voice Profile Created", 30000)) << appLog.toStdString();
    EXPECT_TRUE(showing("Voice isolation is now enabled"));
    EXPECT_TRUE(QFile::exists(profileFile));
    EXPECT_EQ(settings()["voice_isolation"], true);
    press("Continue");

    // The features; then the contact e-mail, which a user who hid the
    // address at the sign-in sees.
    ASSERT_TRUE(waitUntilShowing("Tandril adapts to you"));
    press("Continue");
    ASSERT_TRUE(waitUntilShowing("Stay in the loop"));
    ASSERT_NO_FATAL_FAILURE(focusWindowOf(app.processId()));
    // The step comes on its heading; the field is the first stop after it.
    EXPECT_EQ(tabStops(1), QStringList{"text: Email"});
    ASSERT_EQ(run({"type", "--delay", "20", "Grace@Example.com"}), 0);
    press("Continue");
    ASSERT_TRUE(waitForLog("[Pralo] Collected email: grace@example.com\n")) << appLog.toStdString();
    ASSERT_TRUE(waitFor([&] { return backend.logins().size() >= 2; }, 10000));
    EXPECT_EQ(backend.logins().last()["email"], "grace@example.com");
    EXPECT_EQ(backend.logins().last()["name"], backend.logins().first()["name"]);
    EXPECT_EQ(keychainLoadBlocking("google_user_email"), QStringLiteral("grace@example.com"));

    // Done: the first run ends and set-up follows in the same run.
    ASSERT_TRUE(waitUntilShowing("You're All Set!"));
    EXPECT_TRUE(backend.profiles().isEmpty()) << "nothing of the profile went up on the way";
    press("Start Voice Typing");
    ASSERT_TRUE(waitForLog("[Pralo] Setup complete\n")) << appLog.toStdString();
    ASSERT_TRUE(waitForLog("[Pralo] Ready.\n"));
    QFile marker(home.filePath(".pralo/.onboarded"));
    ASSERT_TRUE(marker.open(QIODevice::ReadOnly));
    EXPECT_EQ(marker.readAll(), QByteArray("1"));
    EXPECT_EQ(marker.permissions() & (QFile::ReadGroup | QFile::ReadOther), 0);

    const QJsonObject config = settings();
    EXPECT_EQ(config["profession"], "developer");
    EXPECT_EQ(stringsOf(config["profession_specialties"]), QStringList{"python"});
    EXPECT_EQ(stringsOf(config["dictation_types"]), QStringList{"coding"});
    EXPECT_EQ(stringsOf(config["profession_vocabulary"]),
              professionProfile("developer").vocabulary);
    EXPECT_EQ(config["dictation_mode"], "work") << "the modes screen only explains";
    EXPECT_EQ(config["voice_isolation"], true);

    EXPECT_TRUE(keychainLoadBlocking("google_refresh_token").has_value());
    EXPECT_EQ(backend.logins().first()["email"], "x7k2@privaterelay.appleid.com");
    const QStringList expectedEvents = {
        "onboarding.done",       "onboarding.email_collection", "onboarding.features",
        "onboarding.login",      "onboarding.permissions",      "onboarding.practice",
        "onboarding.profession", "onboarding.voice_profile",    "onboarding.welcome"};
    ASSERT_TRUE(waitFor([&] { return backend.events().size() >= 9; }, 10000));
    QStringList events;
    for (const QJsonObject& event : backend.events()) events << event["event_type"].toString();
    events.sort();
    EXPECT_EQ(events, expectedEvents);
    ASSERT_TRUE(waitFor([&] { return !backend.profiles().isEmpty(); }, 10000));
    EXPECT_EQ(backend.profiles().last()["profession"], "developer");

    // Without a restart, the trigger key dictates into another application.
    ASSERT_TRUE(waitForLog("[Pralo] Hold [Left Control] to dictate\n"));
    ASSERT_TRUE(editor.start(QStringLiteral(PRALO_TEST_EDITOR), {}, environment));
    // The ready window may still hold the focus for a moment.
    spin(1500);
    ASSERT_NO_FATAL_FAILURE(focusWindowOf(editor.pid()));
    transcriptAnswer = R"({"text":"hello from the first run"})";
    ASSERT_NO_FATAL_FAILURE(holdKeyAndSay("hello from the first run"));
    ASSERT_TRUE(waitForLog("[Pralo] Hotkey pressed\n", 10000)) << appLog.toStdString();
    EXPECT_TRUE(editor.waitForText(QStringLiteral("Hello from the first run"), 20000))
        << editor.text().toStdString() << "\n"
        << appLog.toStdString();
}

// With the keyboard alone: the first Tab on the sign-in step reaches its top
// button and the next the one below it, as the accessibility tree reports
// the focus.
TEST_F(FirstRun, TheSignInStepsTabStopsRunTopToBottom) {
    ASSERT_NO_FATAL_FAILURE(startApp());
    ASSERT_TRUE(waitForLog("[Pralo] Not authenticated \u2014 showing login\n"))
        << appLog.toStdString();
    ASSERT_TRUE(waitUntilShowing("Sign in with Apple"));
    spin(1000);  // the buttons come in
    ASSERT_NO_FATAL_FAILURE(focusWindowOf(app.processId()));
    QStringList stops = tabStops(1);
    const QStringList windows = visibleWindows(app.processId());
    ASSERT_FALSE(windows.isEmpty());
    saveShot(grabScreen(windowGeometry(windows.first())), QStringLiteral("onboarding"),
             QStringLiteral("integration_sign_in_first_tab"));
    stops << tabStops(1);
    EXPECT_EQ(stops,
              QStringList({"push button: Sign in with Apple", "push button: Continue with Google"}))
        << stops.join(" > ").toStdString();
}

// On the profession grid Continue does nothing until a profession is chosen:
// the Tab key still meets it, and it reads as unavailable, says why and
// offers no action; once one is chosen it works.
TEST_F(FirstRun, TheProfessionGridsContinueIsMetAndSaysWhyUntilItWorks) {
    ASSERT_NO_FATAL_FAILURE(startSignedInWithoutSoundServer());
    press("Get Started");
    ASSERT_TRUE(waitUntilShowing("What do you do?"));
    spin(500);
    ASSERT_NO_FATAL_FAILURE(focusWindowOf(app.processId()));
    const QStringList idle = tabStops(14);
    EXPECT_TRUE(idle.contains("push button: Continue")) << idle.join(" > ").toStdString();
    EXPECT_TRUE(idle.contains("push button: Not listed \u2014 skip for now"))
        << idle.join(" > ").toStdString();
    const auto idleContinue = findAccessible(app.processId(), "Continue");
    ASSERT_TRUE(idleContinue.has_value());
    EXPECT_FALSE(idleContinue->isEnabled());
    EXPECT_EQ(idleContinue->description(), "Choose what you do first.");
    EXPECT_FALSE(idleContinue->actions().contains("Press"));
    press("Developer");
    spin(300);
    const auto working = findAccessible(app.processId(), "Continue");
    ASSERT_TRUE(working.has_value());
    EXPECT_TRUE(working->isEnabled());
    EXPECT_TRUE(working->actions().contains("Press"));
    EXPECT_TRUE(working->description().isEmpty()) << working->description().toStdString();
}

// (A session where the microphone can never be granted must not hold the
// user on this screen for good: what to do shows at once, and closing the
// window quits.)
TEST_F(FirstRun, WithoutASoundServerTheGuidanceShowsAndClosingTheWindowQuits) {
    ASSERT_NO_FATAL_FAILURE(startSignedInWithoutSoundServer());
    press("Get Started");
    press("Not listed \u2014 skip for now");

    ASSERT_TRUE(waitUntilShowing("Two Quick Permissions"));
    ASSERT_TRUE(waitUntilShowing("Enable Microphone"));
    EXPECT_FALSE(showing("Enable Accessibility")) << "keys still work on this desktop";
    EXPECT_TRUE(showing("Enable both permissions to continue"));
    // What to do is on screen without pressing anything.
    EXPECT_TRUE(
        showing("Connect a microphone and make sure the sound server (PulseAudio or "
                "PipeWire) runs with it as the input device."))
        << shownNames().toStdString();
    // Continue is met but does nothing, and says what it waits for.
    const auto next = findAccessible(app.processId(), "Continue");
    ASSERT_TRUE(next.has_value());
    EXPECT_FALSE(next->isEnabled());
    EXPECT_FALSE(next->doAction("Press"));
    EXPECT_EQ(next->description(), "Enable both permissions to continue");
    // The poll runs on; nothing leads on while the microphone is missing.
    spin(2500);
    EXPECT_TRUE(showing("Two Quick Permissions"));
    EXPECT_TRUE(showing("Enable Microphone"));
    EXPECT_FALSE(showing("Hold and Speak"));
    EXPECT_FALSE(showing("Skip"));

    // The window manager's close (Alt+F4) ends the application, cleanly.
    const QStringList windows = visibleWindows(app.processId());
    ASSERT_EQ(windows.size(), 1) << "the onboarding window alone";
    ASSERT_TRUE(requestWindowClose(windows.first()));
    ASSERT_TRUE(waitFor([&] { return app.state() == QProcess::NotRunning; }, 10000))
        << appLog.toStdString();
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app.exitCode(), 0);
    EXPECT_TRUE(appLog.contains("[Pralo] Onboarding window closed \u2014 quitting\n"));
    EXPECT_FALSE(QFile::exists(home.filePath(".pralo/.onboarded")));
}

// (A desktop without any browser: the sign-in step shows the consent page's
// address to open by hand, and the address, with its state, goes nowhere
// else: not to standard error, not to the log.)
TEST_F(FirstRun, WithoutABrowserTheSignInAddressIsShownAndNowhereElse) {
    ASSERT_TRUE(QDir(home.path()).mkpath("no-programs"));
    environment.insert("PATH", home.filePath("no-programs"));
    environment.remove("BROWSER");
    environment.remove("DEFAULT_BROWSER");
    ASSERT_NO_FATAL_FAILURE(startApp());
    ASSERT_TRUE(waitForLog("[Pralo] Not authenticated \u2014 showing login\n"))
        << appLog.toStdString();

    press("Continue with Google");
    ASSERT_TRUE(waitUntilShowing("Sign-in address")) << shownNames().toStdString();
    const QUrl address(findAccessible(app.processId(), "Sign-in address")->text());
    EXPECT_EQ(address.toString(QUrl::RemoveQuery), google.authUrl());
    const QString state = QUrlQuery(address).queryItemValue("state");
    ASSERT_FALSE(state.isEmpty()) << address.toString().toStdString();
    EXPECT_TRUE(showing("Cancel")) << "the sign-in goes on meanwhile";
    EXPECT_TRUE(waitForLog("[Pralo] ERROR: Google auth: could not open the browser\n", 5000))
        << appLog.toStdString();

    spin(1000);
    const QString fileLog =
        QString::fromUtf8(readAll(home.filePath(".local/state/Tandril/Tandril.log")));
    ASSERT_TRUE(fileLog.contains("could not open the browser"));
    for (const QString& text : {appLog, fileLog}) {
        EXPECT_FALSE(text.contains(google.authUrl())) << text.toStdString();
        EXPECT_FALSE(text.contains(state)) << text.toStdString();
    }
    EXPECT_TRUE(openedUrls().isEmpty());
}

// A desktop without a tray: the onboarding never points to a tray icon, and
// Enable answers even where no settings program is installed.
class FirstRunWithoutTray : public FirstRun {
protected:
    FirstRunWithoutTray() { withTray = false; }
};

TEST_F(FirstRunWithoutTray, TheTextsNameTheHomeWindowAndEnableAlwaysAnswers) {
    X11DesktopSelections selections;
    ASSERT_FALSE(selections.hasXEmbedTray()) << "this desktop is to have no tray";
    ASSERT_NO_FATAL_FAILURE(startSignedInWithoutSoundServer());
    press("Get Started");
    ASSERT_NO_FATAL_FAILURE(chooseAPythonDeveloper());

    ASSERT_TRUE(waitUntilShowing("Switch in the home window")) << shownNames().toStdString();
    EXPECT_TRUE(showing("Open Settings in Tandril's home window to switch anytime"));
    EXPECT_FALSE(shownNames().contains(QStringLiteral("tray"), Qt::CaseInsensitive))
        << shownNames().toStdString();
    press("Got it");

    ASSERT_TRUE(waitUntilShowing("Enable Microphone"));
    press("Enable Microphone");
    const QString note = QStringLiteral(
        "No sound settings program could be opened here (GNOME Settings, pavucontrol or KDE "
        "System Settings). Set up the microphone as the line above says.");
    const QStringList path = environment.value("PATH").split(u':', Qt::SkipEmptyParts);
    bool settingsProgram = false;
    for (const char* program : {"gnome-control-center", "pavucontrol", "systemsettings"}) {
        settingsProgram |= !QStandardPaths::findExecutable(program, path).isEmpty();
    }
    if (!settingsProgram) {
        EXPECT_TRUE(waitUntilShowing(note, 5000)) << shownNames().toStdString();
    }
}

// On a Wayland session the program runs its own windows on Xwayland. The
// programs it starts (the browser through the desktop's opener, a settings
// program) get the environment the user had instead: without a
// QT_QPA_PLATFORM of the user's, none, so a Qt program among them opens as a
// native Wayland window; with one, the user's own.
class ChildrenOnWayland : public FirstRun,
                          public ::testing::WithParamInterface<std::optional<QString>> {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(FirstRun::SetUp());
        PRALO_REQUIRE_WAYLAND();
        environment = waylandSessionEnvironment(environment);
        if (GetParam()) environment.insert("QT_QPA_PLATFORM", *GetParam());
        // The desktop's settings programs, each noting how it was started.
        for (const char* program : {"gnome-control-center", "pavucontrol", "systemsettings"}) {
            ASSERT_TRUE(writeRecordingProgram(home.path(), QString::fromLatin1(program)));
        }
    }

    // The QT_QPA_PLATFORM a program started with, as the test names it.
    std::string childSaw(const char* program) const {
        return recordedVariable(home.path(), QString::fromLatin1(program), "QT_QPA_PLATFORM")
            .value_or("<not set>")
            .toStdString();
    }
    std::string usersOwn() const { return GetParam().value_or("<not set>").toStdString(); }
};

TEST_P(ChildrenOnWayland, TheBrowserGetsTheUsersWindowPlatform) {
    ASSERT_NO_FATAL_FAILURE(startApp());
    ASSERT_TRUE(waitForLog("[Pralo] Not authenticated \u2014 showing login\n"))
        << appLog.toStdString();
    press("Continue with Google");
    ASSERT_TRUE(waitFor([&] { return !openedUrls().isEmpty(); }, 15000)) << appLog.toStdString();
    EXPECT_EQ(childSaw("xdg-open"), usersOwn());
    // The session itself reaches the child as it is.
    EXPECT_EQ(recordedVariable(home.path(), "xdg-open", "XDG_SESSION_TYPE"), "wayland");
}

TEST_P(ChildrenOnWayland, ASettingsProgramGetsTheUsersWindowPlatform) {
    ASSERT_NO_FATAL_FAILURE(startSignedInWithoutSoundServer());
    press("Get Started");
    press("Not listed \u2014 skip for now");
    press("Enable Microphone");
    ASSERT_TRUE(waitFor(
        [&] { return QFile::exists(home.filePath("gnome-control-center.environment")); }, 10000))
        << "the first settings program on the path was started";
    EXPECT_EQ(childSaw("gnome-control-center"), usersOwn());
}

INSTANTIATE_TEST_SUITE_P(UsersChoice, ChildrenOnWayland,
                         ::testing::Values(std::nullopt, std::optional<QString>("wayland;xcb")),
                         [](const ::testing::TestParamInfo<std::optional<QString>>& info) {
                             return info.param ? "ChosenByTheUser" : "NotSet";
                         });
