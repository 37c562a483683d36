// The onboarding of the real `tandril` program as a keyboard user and a
// screen reader meet it, on the desktop services of scripts/services: keys
// pressed through XTest, the focus and the names read over the AT-SPI bus,
// the rings looked at on the screen. After an action the focus lands on the
// control the user meets next, with its ring, and what appears is read; the
// profession grid is one stop whose arrows move by place; a button that works
// does not look like one that does not; everything a screen reader meets has
// a role and a name.
#include <gtest/gtest.h>

#include <iostream>
#include <optional>

#include <QDir>
#include <QRegularExpression>

#include "integration/first_run_fixture.h"
#include "support/contrast.h"
#include "support/focus_ring_probe.h"

using namespace pralo;
using namespace pralo::test;

namespace {

// The page colour of the onboarding and of the home window.
const QColor kPage = QColor::fromRgbF(1.0, 0.94, 0.90);

// The strongest contrast to `ground` of any pixel of `shot`.
double strongestContrast(const QImage& shot, const QColor& ground) {
    double strongest = 1.0;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x)
            strongest = std::max(strongest, contrastRatio(shot.pixelColor(x, y), ground));
    return strongest;
}

class OnboardingAccess : public FirstRun {
protected:
    void SetUp() override {
        FirstRun::SetUp();
        if (HasFatalFailure() || IsSkipped()) return;
        lockDisplay();  // the keyboard and the pointer are this test's
    }

    // A first start: the onboarding opens at the sign-in.
    void startAtSignIn() {
        ASSERT_NO_FATAL_FAILURE(startApp());
        ASSERT_TRUE(waitForLog("[Pralo] Not authenticated \u2014 showing login\n"))
            << appLog.toStdString();
        ASSERT_TRUE(waitUntilShowing("Sign in with Apple"));
        spin(1200);  // the buttons come in
        ASSERT_NO_FATAL_FAILURE(focusWindowOf(app.processId()));
    }
    // Signed in before, never through the onboarding: it opens at the demo.
    void startAtWelcome(const QString& email = QStringLiteral("ada@example.com")) {
        ASSERT_NO_FATAL_FAILURE(startSignedIn(email));
        ASSERT_TRUE(waitUntilShowing("Get Started"));
        ASSERT_NO_FATAL_FAILURE(focusWindowOf(app.processId()));
    }
    // From the demo through the first steps to the voice profile, skipping
    // what can be skipped.
    void startAtTheVoiceProfile() {
        ASSERT_NO_FATAL_FAILURE(startAtWelcome());
        pressAndWait("Get Started");
        pressAndWait("Not listed \u2014 skip for now");
        ASSERT_TRUE(waitUntilShowing("Two Quick Permissions"));
        pressAndWait("Continue");
        ASSERT_TRUE(waitUntilShowing("Hold and Speak"));
        pressAndWait("Skip");
        ASSERT_TRUE(waitUntilShowing("Create Your Voice Profile"));
    }
    // Presses a control by its name and lets the next screen come in.
    void pressAndWait(const QString& name) {
        ASSERT_NO_FATAL_FAILURE(press(name));
        spin(400);  // the screens cross-fade
    }
    void key(const QString& keys) {
        ASSERT_EQ(run({"key", keys}), 0);
        spin(250);
    }

    std::optional<AccessibleNode> shown(const std::function<bool(const AccessibleNode&)>& match) {
        for (const AccessibleNode& node : accessibleNodes(app.processId(), true))
            if (match(node)) return node;
        return std::nullopt;
    }
    std::optional<AccessibleNode> button(const QString& name) {
        return shown([&](const AccessibleNode& n) { return n.isButton() && n.name() == name; });
    }
    // The element with the keyboard focus now.
    std::optional<AccessibleNode> focused() {
        std::optional<AccessibleNode> now;
        waitFor(
            [&] {
                now = shown([](const AccessibleNode& n) { return n.isFocused(); });
                return now.has_value();
            },
            2000);
        return now;
    }
    static QString describe(const std::optional<AccessibleNode>& node) {
        return node ? node->roleName() + ": " + node->name() : QStringLiteral("(none)");
    }
    QString focusedNow() { return describe(focused()); }
    // Whether the focus is (or comes within a moment) on the element of that
    // role and name.
    bool focusIsOn(const QString& role, const QString& name) {
        return waitFor(
            [&] {
                const auto now = focused();
                return now && now->roleName() == role && now->name() == name;
            },
            3000);
    }

    void shoot(const QString& name) {
        spin(300);
        const QStringList ids = visibleWindows(app.processId());
        ASSERT_FALSE(ids.isEmpty());
        saveShot(grabScreen(windowGeometry(ids.first())), QStringLiteral("onboarding"),
                 QStringLiteral("integration_") + name);
    }
    // The screen round a node, `margin` more on every side.
    static QImage around(const AccessibleNode& node, int margin) {
        node.clearCache();
        return grabScreen(node.extents().adjusted(-margin, -margin, margin, margin));
    }
    // A ring on the screen round the focused control without a fill of its
    // own (a text button, a text field in its frame): something stands out
    // 3:1 from the page all round it, `margin` out from its edge.
    void expectRingOnPage(const AccessibleNode& node, int margin, const QString& name) {
        spin(200);
        const QImage shot = around(node, margin);
        saveShot(shot.scaled(shot.size() * 3), QStringLiteral("onboarding"),
                 QStringLiteral("integration_ring_") + name);
        const QRect inner = QRect(QPoint(0, 0), shot.size())
                                .adjusted(margin + 3, margin + 3, -margin - 3, -margin - 3);
        EXPECT_GE(ringCoverage(shot, inner, kPage), 0.4) << name.toStdString();
    }
    // A ring on the screen where `before` showed the control unfocused.
    void expectRingSince(const QImage& before, const AccessibleNode& node, const QString& name) {
        spin(200);
        FocusRingSight sight;
        sight.unfocused = before;
        sight.focused = around(node, 0);
        measureRing(sight);
        saveFocusRingSight(sight, QStringLiteral("onboarding"),
                           QStringLiteral("integration_") + name);
        EXPECT_GE(sight.ringPixels, sight.perimeter) << name.toStdString();
        EXPECT_GE(sight.weakestSide, 0.4) << name.toStdString();
    }
};

// Return on "Continue with Google" puts the focus on Cancel, which says what
// the step waits for; Space on Cancel puts it back on the button that started
// the sign-in, with its ring, and the failure that follows is an alert. The
// same for Sign in with Apple.
TEST_F(OnboardingAccess, AfterEachSignInActionTheFocusShowsWhereTheUserGoesNext) {
    ASSERT_NO_FATAL_FAILURE(startAtSignIn());
    const auto apple = button("Sign in with Apple");
    const auto googleButton = button("Continue with Google");
    ASSERT_TRUE(apple && googleButton);
    const QImage appleUnfocused = around(*apple, 0);
    const QImage googleUnfocused = around(*googleButton, 0);

    ASSERT_NO_FATAL_FAILURE(key("Tab"));
    ASSERT_NO_FATAL_FAILURE(key("Tab"));
    ASSERT_TRUE(focusIsOn("push button", "Continue with Google")) << focusedNow().toStdString();
    ASSERT_NO_FATAL_FAILURE(key("Return"));
    ASSERT_TRUE(focusIsOn("push button", "Cancel")) << focusedNow().toStdString();
    EXPECT_EQ(focused()->description().toStdString(), "Waiting for Google sign-in...");
    ASSERT_NO_FATAL_FAILURE(expectRingOnPage(*focused(), 4, "sign_in_cancel_google"));
    shoot("sign_in_waiting_google_by_keys");

    ASSERT_NO_FATAL_FAILURE(key("space"));
    ASSERT_TRUE(focusIsOn("push button", "Continue with Google")) << focusedNow().toStdString();
    ASSERT_NO_FATAL_FAILURE(
        expectRingSince(googleUnfocused, *focused(), "sign_in_google_after_cancel"));
    // "Login cancelled" follows a moment later, read out as it comes.
    EXPECT_TRUE(waitFor(
        [&] {
            return shown([](const AccessibleNode& n) {
                       return n.roleName() == "alert" && n.name() == "Login cancelled";
                   })
                .has_value();
        },
        5000))
        << "the failure is an alert";
    EXPECT_TRUE(focusIsOn("push button", "Continue with Google")) << "the focus stays";
    shoot("sign_in_after_cancel_google");

    ASSERT_NO_FATAL_FAILURE(key("shift+Tab"));
    ASSERT_TRUE(focusIsOn("push button", "Sign in with Apple")) << focusedNow().toStdString();
    ASSERT_NO_FATAL_FAILURE(key("space"));
    ASSERT_TRUE(focusIsOn("push button", "Cancel")) << focusedNow().toStdString();
    EXPECT_EQ(focused()->description().toStdString(), "Waiting for Apple sign-in...");
    ASSERT_NO_FATAL_FAILURE(key("space"));
    ASSERT_TRUE(focusIsOn("push button", "Sign in with Apple")) << focusedNow().toStdString();
    ASSERT_NO_FATAL_FAILURE(
        expectRingSince(appleUnfocused, *focused(), "sign_in_apple_after_cancel"));
    shoot("sign_in_after_cancel");
}

// Without a browser the address to open appears under the waiting text: the
// focus goes into it (its ring on the screen), and it is read with what it is
// for; Tab goes on to Copy address and Cancel.
TEST_F(OnboardingAccess, WithoutABrowserTheAddressTakesTheFocusAndIsRead) {
    ASSERT_TRUE(QDir(home.path()).mkpath("no-programs"));
    environment.insert("PATH", home.filePath("no-programs"));
    environment.remove("BROWSER");
    environment.remove("DEFAULT_BROWSER");
    ASSERT_NO_FATAL_FAILURE(startAtSignIn());
    ASSERT_NO_FATAL_FAILURE(key("Tab"));
    ASSERT_NO_FATAL_FAILURE(key("Tab"));
    ASSERT_NO_FATAL_FAILURE(key("Return"));
    ASSERT_TRUE(focusIsOn("text", "Sign-in address")) << focusedNow().toStdString();
    const auto field = focused();
    EXPECT_TRUE(field->description().startsWith("Your browser could not be opened."))
        << field->description().toStdString();
    EXPECT_TRUE(field->text().startsWith(google.authUrl())) << field->text().toStdString();
    ASSERT_NO_FATAL_FAILURE(expectRingOnPage(*field, 12, "sign_in_address"));
    shoot("sign_in_no_browser_by_keys");
    ASSERT_NO_FATAL_FAILURE(key("Tab"));
    EXPECT_EQ(focusedNow().toStdString(), "push button: Copy address");
    ASSERT_NO_FATAL_FAILURE(key("Tab"));
    EXPECT_EQ(focusedNow().toStdString(), "push button: Cancel");
}

// The profession grid is one stop of the Tab key, entered at its first card;
// the arrow keys move to the card that lies that way (Down to the one below)
// and choose it, as in any group of options.
TEST_F(OnboardingAccess, TheProfessionGridIsOneStopWhoseArrowsMoveByPlace) {
    ASSERT_NO_FATAL_FAILURE(startAtWelcome());
    pressAndWait("Get Started");
    ASSERT_TRUE(waitUntilShowing("What do you do?"));
    ASSERT_NO_FATAL_FAILURE(focusWindowOf(app.processId()));
    ASSERT_NO_FATAL_FAILURE(key("Tab"));
    ASSERT_EQ(focusedNow().toStdString(), "radio button: Doctor / Clinician");
    std::optional<AccessibleNode> from = focused();
    const struct {
        const char* key;
        const char* card;
        int dx, dy;  // where it lies from the card before: -1, 0 or 1 each way
    } moves[] = {
        {"Down", "Developer", 0, 1},  {"Down", "Data Scientist", 0, 1},
        {"Right", "Designer", 1, 0},  {"Up", "Product Manager", 0, -1},
        {"Left", "Developer", -1, 0}, {"Down", "Data Scientist", 0, 1},
    };
    for (const auto& move : moves) {
        SCOPED_TRACE(move.key);
        ASSERT_NO_FATAL_FAILURE(key(QString::fromLatin1(move.key)));
        const auto now = focused();
        ASSERT_EQ(describe(now).toStdString(), std::string("radio button: ") + move.card);
        now->clearCache();
        from->clearCache();
        const QRect was = from->extents(), is = now->extents();
        // Where it lies from the card before: below, above, right, left; in
        // the same column or row.
        const int dy = is.top() > was.bottom() ? 1 : is.bottom() < was.top() ? -1 : 0;
        const int dx = is.left() > was.right() ? 1 : is.right() < was.left() ? -1 : 0;
        EXPECT_EQ(dy, move.dy);
        EXPECT_EQ(dx, move.dx);
        EXPECT_TRUE(move.dx != 0 || is.left() == was.left()) << "the same column";
        EXPECT_TRUE(move.dy != 0 || is.top() == was.top()) << "the same row";
        EXPECT_TRUE(waitFor(
            [&] {
                now->clearCache();
                return now->isChecked();
            },
            2000))
            << "the card moved to is the one chosen";
        from = now;
    }
    shoot("profession_grid_by_arrows");
    // One stop: from the chosen card Tab goes on to Continue, and round.
    QStringList stops;
    for (int press = 0; press < 3; ++press) {
        ASSERT_NO_FATAL_FAILURE(key("Tab"));
        stops << focusedNow();
    }
    EXPECT_EQ(stops,
              QStringList({"push button: Continue", "push button: Not listed \u2014 skip for now",
                           "radio button: Data Scientist"}))
        << stops.join(" > ").toStdString();
}

// "What tools do you use most?" with nothing chosen: its Continue goes on,
// and it looks as a button that works does, unlike the grid's Continue that
// does nothing until a profession is chosen.
TEST_F(OnboardingAccess, AContinueThatWorksDoesNotLookLikeOneThatDoesNot) {
    ASSERT_NO_FATAL_FAILURE(startAtWelcome());
    pressAndWait("Get Started");
    ASSERT_TRUE(waitUntilShowing("What do you do?"));
    const auto idle = button("Continue");
    ASSERT_TRUE(idle.has_value());
    EXPECT_FALSE(idle->isEnabled()) << "nothing chosen: the grid's Continue does nothing";
    const double idleContrast = strongestContrast(around(*idle, 0), kPage);
    shoot("profession_grid_nothing_chosen");

    pressAndWait("Product Manager");
    pressAndWait("Continue");
    ASSERT_TRUE(waitUntilShowing("What tools do you use most?"));
    ASSERT_NO_FATAL_FAILURE(focusWindowOf(app.processId()));
    const auto next = button("Continue");
    ASSERT_TRUE(next.has_value());
    EXPECT_TRUE(next->isEnabled());
    const double nextContrast = strongestContrast(around(*next, 0), kPage);
    shoot("question_continue_nothing_chosen");
    EXPECT_GE(nextContrast, 3.0) << "it stands out as a button that works";
    EXPECT_LT(idleContrast, 3.0) << "the one that does nothing is pale";

    bool onContinue = false;
    for (int press = 0; press < 16 && !onContinue; ++press) {
        ASSERT_NO_FATAL_FAILURE(key("Tab"));
        onContinue = focusedNow() == "push button: Continue";
    }
    ASSERT_TRUE(onContinue);
    shoot("question_continue_nothing_chosen_focused");
    ASSERT_NO_FATAL_FAILURE(key("Return"));
    EXPECT_TRUE(waitUntilShowing("What do you mainly dictate?")) << "Return on it goes on";
}

// What a screen reader meets on the way through the onboarding: the window,
// the keys the steps show, the permissions' ticks, the progress line, and the
// Skip buttons, which look as working buttons do.
TEST_F(OnboardingAccess, EverythingOnTheWayHasARoleAndAName) {
    ASSERT_NO_FATAL_FAILURE(startAtWelcome());
    const auto application = applicationNode(app.processId(), 5000);
    ASSERT_TRUE(application.has_value());
    const auto topLevel = application->children();
    ASSERT_FALSE(topLevel.isEmpty());
    QStringList windows;
    for (const AccessibleNode& window : topLevel)
        if (window.isShowing()) windows << window.roleName() + ": " + window.name();
    EXPECT_EQ(windows, QStringList{"frame: Tandril"}) << windows.join(" | ").toStdString();

    struct Expected {
        const char* role;
        QString name;
        bool startsOnly = false;  // the name begins so (it goes on while a key is held)
    };
    const auto expectShown = [&](const char* where, const QList<Expected>& table) {
        for (const Expected& e : table) {
            SCOPED_TRACE(std::string(where) + ": " + e.name.toStdString());
            EXPECT_TRUE(waitFor(
                [&] {
                    return shown([&](const AccessibleNode& n) {
                               return n.roleName() == e.role &&
                                      (e.startsOnly ? n.name().startsWith(e.name)
                                                    : n.name() == e.name);
                           })
                        .has_value();
                },
                5000));
        }
    };
    // The demo's key goes down and up as it plays.
    expectShown("welcome", {{"label", "Left Control key", true}, {"push button", "Get Started"}});
    shoot("welcome_by_reader");
    pressAndWait("Get Started");
    pressAndWait("Not listed \u2014 skip for now");
    ASSERT_TRUE(waitUntilShowing("Two Quick Permissions"));
    expectShown("permissions", {{"image", "Microphone granted"},
                                {"image", "Accessibility granted"},
                                {"progress bar", "Setup progress, ", true}});
    shoot("permissions_by_reader");
    // The bar says how far the set-up is in its name; nothing to step up or
    // down, as a value would offer.
    const auto percentOf = [&]() -> std::optional<int> {
        const auto bar =
            shown([](const AccessibleNode& n) { return n.roleName() == "progress bar"; });
        if (!bar) return std::nullopt;
        EXPECT_TRUE(bar->actions().isEmpty()) << bar->actions().join(", ").toStdString();
        EXPECT_FALSE(bar->value().has_value());
        static const QRegularExpression percent(QStringLiteral("^Setup progress, (\\d+)%$"));
        const QRegularExpressionMatch match = percent.match(bar->name());
        if (!match.hasMatch()) {
            ADD_FAILURE() << bar->name().toStdString();
            return std::nullopt;
        }
        return match.captured(1).toInt();
    };
    const std::optional<int> atPermissions = percentOf();
    ASSERT_TRUE(atPermissions.has_value());
    EXPECT_GT(*atPermissions, 0);
    EXPECT_LT(*atPermissions, 100);

    pressAndWait("Continue");
    ASSERT_TRUE(waitUntilShowing("Hold and Speak"));
    expectShown("practice", {{"label", "Left Control key"}, {"push button", "Skip"}});
    const std::optional<int> atPractice = percentOf();
    ASSERT_TRUE(atPractice.has_value());
    EXPECT_GT(*atPractice, *atPermissions) << "the bar moves on with the steps";
    const auto skip = button("Skip");
    ASSERT_TRUE(skip.has_value());
    EXPECT_GE(strongestContrast(around(*skip, 0), kPage), 3.0) << "Skip looks as it works";
    shoot("practice_skip");

    pressAndWait("Skip");
    ASSERT_TRUE(waitUntilShowing("Create Your Voice Profile"));
    expectShown("voice profile", {{"label", "Hold"},
                                  {"label", "Left Control key"},
                                  {"notification", "and keep reading for 10 seconds"},
                                  {"push button", "Skip"}});
    const auto voiceSkip = button("Skip");
    ASSERT_TRUE(voiceSkip.has_value());
    EXPECT_GE(strongestContrast(around(*voiceSkip, 0), kPage), 3.0) << "Skip looks as it works";
    shoot("voice_profile_skip");
}

// After each screen change of the first run the focus is on something named:
// the step's heading, so a screen reader says its title; nothing the user
// meets on the way is a nameless focused filler. Professional / Personal is
// one stop whose arrows show the other mode.
TEST_F(OnboardingAccess, EachStepComesWithTheFocusOnItsNamedHeading) {
    // Signed in with a hidden address: the e-mail step comes too.
    ASSERT_NO_FATAL_FAILURE(startAtWelcome(QStringLiteral("x7k2@privaterelay.appleid.com")));
    QStringList table;
    const auto expectHeading = [&](const QString& title) {
        const bool on = focusIsOn("heading", title);
        table << QStringLiteral("%1 | %2").arg(title, focusedNow());
        EXPECT_TRUE(on) << title.toStdString() << ": " << focusedNow().toStdString();
    };
    expectHeading("Welcome to Tandril");
    pressAndWait("Get Started");
    expectHeading("What do you do?");
    pressAndWait("Product Manager");
    pressAndWait("Continue");
    ASSERT_TRUE(waitUntilShowing("What tools do you use most?"));
    expectHeading("What tools do you use most?");
    // The questions one by one, then the modes.
    for (int question = 0; question < 6 && !button("Got it"); ++question) {
        pressAndWait("Skip");
        const auto heading =
            shown([](const AccessibleNode& n) { return n.roleName() == "heading"; });
        if (heading && !button("Got it")) expectHeading(heading->name());
    }
    ASSERT_TRUE(waitUntilShowing("Two modes. One app."));
    expectHeading("Two modes. One app.");
    // The modes: one stop, its arrows choose.
    ASSERT_NO_FATAL_FAILURE(key("Tab"));
    EXPECT_EQ(focusedNow().toStdString(), "radio button: Professional");
    ASSERT_NO_FATAL_FAILURE(key("Right"));
    EXPECT_EQ(focusedNow().toStdString(), "radio button: Personal");
    EXPECT_TRUE(focused()->isChecked());
    EXPECT_TRUE(waitUntilShowing("Personal output:"));
    ASSERT_NO_FATAL_FAILURE(key("Tab"));
    EXPECT_EQ(focusedNow().toStdString(), "push button: Got it") << "one stop";
    pressAndWait("Got it");
    expectHeading("Two Quick Permissions");
    pressAndWait("Continue");
    expectHeading("Hold and Speak");
    pressAndWait("Skip");
    expectHeading("Create Your Voice Profile");
    pressAndWait("Skip");
    expectHeading("Tandril adapts to you");
    // The e-mail step comes only for an address hidden at the sign-in.
    pressAndWait("Continue");
    expectHeading("Stay in the loop");
    pressAndWait("Skip");
    expectHeading("You're All Set!");
    shoot("done_by_reader");
    for (const QString& row : table) std::cout << "   " << row.toStdString() << "\n";
}

// With a usable address from the sign-in the e-mail step moves on as it
// shows: the focus goes from the features' Continue straight to the done
// step's heading, never to the e-mail step's heading, which is gone at once.
TEST_F(OnboardingAccess, AnEmailStepThatMovesOnPutsNoFocusOnWhatIsGone) {
    ASSERT_NO_FATAL_FAILURE(startAtTheVoiceProfile());
    pressAndWait("Skip");
    ASSERT_TRUE(focusIsOn("heading", "Tandril adapts to you")) << focusedNow().toStdString();
    keychainSave("google_user_email", "ada@example.com");
    keychainSettle(std::chrono::seconds(20));  // in the keyring before the program looks
    ASSERT_NO_FATAL_FAILURE(key("Tab"));
    ASSERT_EQ(focusedNow().toStdString(), "push button: Continue");
    HeardEvents heard(app.processId(), {"object:state-changed:focused"});
    ASSERT_NO_FATAL_FAILURE(key("Return"));
    ASSERT_TRUE(focusIsOn("heading", "You're All Set!")) << focusedNow().toStdString();
    spin(500);
    QStringList focused;
    for (const HeardEvents::Event& e : heard.events())
        if (e.detail == 1) focused << e.role + ": " + e.name;
    std::cout << "   features > done: " << focused.join(" > ").toStdString() << "\n";
    EXPECT_EQ(focused, QStringList{"heading: You're All Set!"});
}

// The voice profile's progress and result are told as they come, once each,
// from whatever has the focus: no state twice in a row and no count of
// seconds (the screen shows them). A state that gives way within a moment
// ("listening...", a thirtieth of a second before "keep reading...") is not
// told: nobody could read it.
TEST_F(OnboardingAccess, TheVoiceProfileTellsEachStateOnce) {
    ASSERT_NO_FATAL_FAILURE(startAtTheVoiceProfile());
    ASSERT_NO_FATAL_FAILURE(focusWindowOf(app.processId()));
    HeardEvents heard(app.processId());
    ASSERT_NO_FATAL_FAILURE(holdKeyAndSay(
        "The morning light filters through the window as the city slowly wakes up below. "
        "Coffee brews in the kitchen, filling the room with a warm familiar scent. Outside "
        "the birds have already started their chorus, and a gentle breeze moves through the "
        "trees lining the quiet street."));
    ASSERT_TRUE(waitUntilShowing("Voice Profile Created", 30000)) << appLog.toStdString();
    spin(500);
    QStringList told;
    int namesChanged = 0;
    for (const HeardEvents::Event& e : heard.events()) {
        if (e.role != "notification") continue;
        if (e.kind == "object:state-changed:showing" && e.detail == 1) told << e.name;
        if (e.kind == "object:property-change:accessible-name") ++namesChanged;
    }
    std::cout << "   told: " << told.join(" | ").toStdString() << "\n";
    QStringList expected = {
        "keep reading...", "enough captured! release hotkey or keep going",
        "creating voice profile...",
        "Voice Profile Created. Male \u00B7 0Hz. Voice isolation is now enabled"};
    // Enough is told only where the passage gave ten seconds of speech, and
    // the profile's making only where it took a moment.
    for (const char* optional : {"creating voice profile...",
                                 "enough captured! release hotkey or keep going"}) {
        if (!told.contains(optional)) expected.removeAll(optional);
    }
    ASSERT_EQ(told.size(), expected.size()) << told.join(" | ").toStdString();
    for (qsizetype i = 0; i + 1 < expected.size(); ++i) EXPECT_EQ(told[i], expected[i]);
    EXPECT_TRUE(told.last().startsWith("Voice Profile Created. "));
    EXPECT_TRUE(told.last().endsWith(". Voice isolation is now enabled"));
    EXPECT_LE(namesChanged, told.size()) << "no name change a second";
    shoot("voice_profile_told");
}

}  // namespace
