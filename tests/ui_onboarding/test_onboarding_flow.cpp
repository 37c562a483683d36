// The onboarding's state, step switch, root view and window: launch options,
// step analytics once per run, the progress bar, step views that live only
// while current, the end of the flow and the one-window-at-a-time rule.
#include <QFileInfo>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>

#include "core/keychain.h"
#include "ui/onboarding/login_step.h"
#include "ui/onboarding/onboarding_marker.h"
#include "ui/onboarding/onboarding_window.h"
#include "ui/onboarding/profession_step.h"
#include "ui/onboarding/welcome_step.h"
#include "ui_onboarding/onboarding_test_kit.h"

using namespace pralo;
using namespace pralo::test;
using namespace std::chrono_literals;

namespace {

// Adds nothing to OnboardingTest; each TEST_F below uses its members, such as backend, finishes,
// open, settle and time, as they stand.
class OnboardingFlowTest : public OnboardingTest {};

}  // namespace

TEST(OnboardingProgress, EighthsFromThePermissionsStep) {
    // The table traces onboardingProgress: every value up to 2 gives 0, and each step from 3 on
    // adds an eighth. Step 3 gives 1/8 = 0.125 and step 10 gives 8/8 = 1.0, so the result is (step
    // − 2) / 8 with nothing below zero.
    const std::pair<qint64, double> cases[] = {
        {-1, 0.0},  {0, 0.0}, {1, 0.0},   {2, 0.0},  {3, 0.125}, {4, 0.25},
        {5, 0.375}, {6, 0.5}, {7, 0.625}, {8, 0.75}, {9, 0.875}, {10, 1.0},
    };
    for (const auto& [step, progress] : cases) {
        // Streaming the step makes a failure name the value that went wrong.
        EXPECT_DOUBLE_EQ(onboardingProgress(step), progress) << step;
    }
}

TEST_F(OnboardingFlowTest, LaunchOptionsPickTheFirstStepBeforeAnythingIsReported) {
    struct Case {
        qint64 initialStep;
        bool skipLogin;
        const char* shown;  // view type
        QStringList events;
    };
    // Step 0 with skipLogin goes straight to the welcome step. A negative step falls back to the
    // sign-in and reports it like step 0.
    const Case cases[] = {
        {0, false, "LoginStep", {"onboarding.login"}},
        {0, true, "WelcomeStep", {"onboarding.welcome"}},
        {1, false, "WelcomeStep", {"onboarding.welcome"}},
        {2, true, "ProfessionStep", {"onboarding.profession"}},
        {-3, false, "LoginStep", {"onboarding.login"}},
        // skipLogin plays no part away from step 0; the microphone-mode step
        // reports nothing.
        {4, true, "MicModeStep", {}},
        {3, false, "PermissionsStep", {"onboarding.permissions"}},
    };
    int expectedEvents = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(
            QStringLiteral("initial %1 skip %2").arg(c.initialStep).arg(c.skipLogin).toStdString());
        // The reported-steps set lasts the whole run. Without clearing it, later cases that land
        // on an already-reported step, such as the −3 case after the first login case, would send
        // no event.
        forgetOnboardingReportedStepsForTesting();
        finishes = 0;
        // Events pile up across cases, so only those after this count are compared.
        const int before = int(backend.events().size());
        // The two leading fields stay defaulted; only the first step and skipLogin vary from case
        // to case.
        auto view = open({{}, {}, c.initialStep, false, c.skipLogin});
        settle(view.get());
        EXPECT_EQ(stepViewType(*view), QString::fromLatin1(c.shown));
        EXPECT_EQ(finishes, 0);
        // This agrees with onboardingProgress, which is zero below step 3.
        EXPECT_EQ(view->isProgressBarShown(), c.initialStep >= 3)
            << "the bar shows from the permissions step on";
        // waitForEvents takes a running total, not a delta. For the microphone-mode case, which
        // reports nothing, it waits for `before` alone.
        expectedEvents = before + int(c.events.size());
        ASSERT_TRUE(waitForEvents(expectedEvents));
        EXPECT_EQ(sentEvents().mid(before), c.events);
        // skipLogin is kept in the state even when the first step makes it irrelevant.
        EXPECT_EQ(view->state().skipLogin, c.skipLogin);
    }
}

TEST_F(OnboardingFlowTest, EachStepIsReportedOnceInARunWhateverTheWindows) {
    // Opening at the defaults shows the sign-in, which is reported as "onboarding.login".
    auto first = open({});
    first->state().setStep(1);
    settle(first.get());
    first->state().setStep(2);
    settle(first.get());
    first->state().setStep(1);  // back again: already reported
    settle(first.get());
    EXPECT_EQ(stepViewType(*first), QStringLiteral("WelcomeStep"));
    // Destroying the window leaves the reported set in place, because that set belongs to the run
    // rather than to the view.
    first.reset();

    // A later window of the same run (after a sign-out) starts at the sign-in again.
    auto second = open({});
    settle(second.get());
    EXPECT_EQ(stepViewType(*second), QStringLiteral("LoginStep"));
    // Step 2 was already reported by the first window, so it sends nothing here.
    second->state().setStep(2);
    settle(second.get());
    ASSERT_TRUE(waitForEvents(3));
    // Nothing more comes: every request has ended.
    ASSERT_TRUE(spinUntil([] { return onboardingRequestsInFlight() == 0; }));
    EXPECT_EQ(backend.requestCount("/event"), 3u);
    // The reports run side by side: they may arrive in any order.
    QStringList sent = sentEvents();
    sent.sort();
    EXPECT_EQ(sent,
              (QStringList{"onboarding.login", "onboarding.profession", "onboarding.welcome"}));
    EXPECT_EQ(onboardingReportedSteps(), (QSet<qint64>{0, 1, 2}));
    // reportOnboardingStep returns false for a step already in the set, and for steps that have no
    // event: 4, and 8, which has no step view at all as the next test shows.
    EXPECT_FALSE(reportOnboardingStep(2));
    EXPECT_FALSE(reportOnboardingStep(4)) << "the microphone-mode step has no event";
    EXPECT_FALSE(reportOnboardingStep(8));
}

TEST_F(OnboardingFlowTest, ValuesWithoutAStepShowAnEmptyAreaAndTheBarFollowsItsRule) {
    struct Case {
        qint64 step;
        bool barShown;
        double progress;
    };
    // Step 8 gives (8 − 2) / 8 = 0.75. Step 11 gives 9/8 = 1.125, so the progress has no upper
    // clamp. Step −1 hides the bar.
    const Case cases[] = {{8, true, 0.75}, {-1, false, 0.0}, {11, true, 1.125}};
    auto view = open({});
    settle(view.get());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.step);
        // The animated switch is waited out by settle before anything is checked.
        view->state().setStep(c.step, Transition::easeInOut(200));
        settle(view.get());
        EXPECT_EQ(view->stepView(), nullptr);
        EXPECT_EQ(view->isProgressBarShown(), c.barShown);
        // A shown bar is 3 px tall; a hidden one takes no height.
        EXPECT_EQ(view->progressBar()->height(), c.barShown ? 3 : 0);
        EXPECT_DOUBLE_EQ(view->progressBar()->progress(), c.progress);
        EXPECT_EQ(finishes, 0);
    }
    // The last case left the view at step 11, with no step view. The centre column of the 560-wide
    // window at y = 400 is plain page background.
    const QImage image = screenshot(view.get(), QStringLiteral("empty_step_8"));
    EXPECT_TRUE(near(pixelAt(image, 280, 400), OnboardingPalette::bg()));
    // Steps 8, −1 and 11 report nothing, so only the first step's login remains.
    ASSERT_TRUE(waitForEvents(1));
    EXPECT_EQ(sentEvents(), QStringList{"onboarding.login"});
}

TEST_F(OnboardingFlowTest, AStepViewLivesOnlyWhileItsStepIsCurrent) {
    auto view = open({{}, {}, 1, false, false});
    settle(view.get());
    QPointer<QWidget> welcome = view->stepView();
    ASSERT_TRUE(welcome);
    // The test clock is advanced far enough for the welcome demo to have timers pending. These are
    // what must die with the step.
    time.advance(900ms);  // the demo is typing: a ticker and a pending wait
    EXPECT_GT(time.pendingTimers(), 0u);

    // getStarted moves from the welcome step to the profession step.
    click(view.get(), QStringLiteral("getStarted"));
    settle(view.get());
    EXPECT_FALSE(welcome) << "the welcome demo is gone with its step";
    // The next step's report asks the keychain, with a deadline of its own
    // until the answer is in: once it is, no timer is left.
    ASSERT_TRUE(keychainSettle(10s));
    // Posted events, such as deferred deletions from the step switch, are delivered before the
    // timers are counted.
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(time.pendingTimers(), 0u) << "and none of its timers runs on";
    EXPECT_EQ(stepViewType(*view), QStringLiteral("ProfessionStep"));

    // Shown again, a step starts afresh.
    view->state().setStep(1, Transition::easeInOut(200));
    settle(view.get());
    // Returning to step 1 builds a new WelcomeStep, whose demo begins at sentence 0 as a first
    // run.
    auto* again = qobject_cast<WelcomeStep*>(view->stepView());
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->demo().sentenceIndex(), 0);
    EXPECT_TRUE(again->demo().isFirstRun());
}

TEST_F(OnboardingFlowTest, AfterTheProfessionThePermissionsFollowAndNothingEndsYet) {
    // The view opens at the profession step with skipLogin set. The two events expected later are
    // the profession and permissions reports.
    auto view = open({{}, {}, 2, false, true});
    settle(view.get());
    click(view.get(), QStringLiteral("notListed"));
    settle(view.get());
    EXPECT_EQ(stepViewType(*view), QStringLiteral("PermissionsStep"));
    EXPECT_EQ(finishes, 0);
    EXPECT_FALSE(isOnboarded()) << "only the last step marks the first run done";
    EXPECT_TRUE(view->isProgressBarShown());
    ASSERT_TRUE(waitForEvents(2));
    EXPECT_TRUE(sentEvents().contains("onboarding.permissions"));
    // Nothing that belongs to the later steps is written on the way.
    EXPECT_EQ(configFile()["mic_mode"], "studio");
    EXPECT_EQ(configFile()["voice_isolation"], false);
    EXPECT_FALSE(QFileInfo::exists(Paths::voiceProfileFile()));
    EXPECT_FALSE(keychainItem("google_user_email").has_value());
}

TEST_F(OnboardingFlowTest, TheVoiceProfileReRunShowsNoBarAndMarksNothing) {
    // The view opens at the microphone-mode step as a voice-profile-only re-run.
    auto view = open({{}, {}, 4, true, true});
    settle(view.get());
    EXPECT_TRUE(view->state().voiceProfileOnly);
    // Microphone mode, practice, voice profile: no bar on any of them.
    for (const char* button : {"continue", "practiceButton"}) {
        SCOPED_TRACE(button);
        EXPECT_FALSE(view->isProgressBarShown());
        click(view.get(), QString::fromLatin1(button));
        settle(view.get());
    }
    EXPECT_EQ(stepViewType(*view), QStringLiteral("VoiceProfileStep"));
    EXPECT_FALSE(view->isProgressBarShown());
    EXPECT_EQ(finishes, 0);
    click(view.get(), QStringLiteral("voiceButton"));
    // No settle is needed: the finish callback has already run by the time the click returns.
    EXPECT_EQ(finishes, 1);
    EXPECT_FALSE(isOnboarded()) << "a re-run from the settings has no first run to mark";
    ASSERT_TRUE(waitForEvents(2));
    QStringList sent = sentEvents();
    sent.sort();
    EXPECT_EQ(sent, (QStringList{"onboarding.practice", "onboarding.voice_profile"}));
}

TEST_F(OnboardingFlowTest, TheWindowIsOneAtATimeAndFinishingHidesItBeforeCallingBack) {
    QStringList calls;
    OnboardingWindowController controller;
    controller.show(
        0, false, false, [&](QString email, QString) { calls << "login " + email; },
        [&] {
            // The callback records whether the shared window is still registered. The expected
            // "gone" shows the window is unregistered before the callback runs.
            calls << QStringLiteral("finish, window %1")
                         .arg(OnboardingWindowController::openWindow() ? "up" : "gone");
        });
    QPointer<QWidget> window = controller.window();
    ASSERT_TRUE(window);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->size(), QSize(560, 720));
    // The geometry comes from placement, worked through in MiddleOfTheScreenItIsOn.
    EXPECT_EQ(window->geometry(),
              OnboardingWindowController::placement(QGuiApplication::primaryScreen()->geometry()));
    EXPECT_TRUE(window->windowFlags() & Qt::FramelessWindowHint);
    settle(window);
    screenshot(window, QStringLiteral("window_sign_in"));

    // Opening again, from anyone, brings the same window forward and keeps
    // its state and callbacks.
    OnboardingWindowController other;
    bool otherFinished = false;
    // A second controller's show while a window is open creates nothing of its own. The open
    // window keeps step 0 and its first callbacks, so otherFinished stays false.
    other.show(4, true, true, nullptr, [&] { otherFinished = true; });
    EXPECT_EQ(other.window(), nullptr);
    EXPECT_EQ(OnboardingWindowController::openWindow(), window.data());
    ASSERT_NE(controller.view(), nullptr);
    EXPECT_EQ(controller.view()->state().step(), 0);

    // It has no close control: a close request changes nothing.
    window->close();
    EXPECT_TRUE(window->isVisible());

    controller.view()->state().reportLogin("ada@example.com", "Ada");
    controller.view()->state().finish();
    // The second finish adds no entry to calls.
    controller.view()->state().finish();  // once is all
    EXPECT_EQ(calls, (QStringList{"login ada@example.com", "finish, window gone"}));
    EXPECT_FALSE(otherFinished);
    EXPECT_EQ(controller.window(), nullptr);
    // The finished window is deleted through deferred deletion, so it is gone only after
    // DeferredDelete events are flushed.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(window) << "the finished window is released";

    // After the finish a new window starts fresh at the step asked for.
    controller.show(1, false, false, nullptr, [] {});
    ASSERT_NE(controller.view(), nullptr);
    EXPECT_EQ(controller.view()->state().step(), 1);
    EXPECT_NE(controller.window(), nullptr);
    // Finishing here leaves no open window behind for later tests.
    controller.view()->state().finish();
}

TEST(OnboardingWindowPlacement, MiddleOfTheScreenItIsOn) {
    // The window is centred: x = left + (width − 560) / 2 and y = top + (height − 720) / 2. That
    // gives (1280 − 560) / 2 = 360 and (800 − 720) / 2 = 40, and on the second screen 1920 + (2560
    // − 560) / 2 and (1440 − 720) / 2 = 360.
    EXPECT_EQ(OnboardingWindowController::placement(QRect(0, 0, 1280, 800)),
              QRect(360, 40, 560, 720));
    EXPECT_EQ(OnboardingWindowController::placement(QRect(1920, 0, 2560, 1440)),
              QRect(1920 + 1000, 360, 560, 720));
}

TEST_F(OnboardingFlowTest, AFinishAfterTheControllerIsGoneStillClosesAndCallsBack) {
    bool finished = false;
    QPointer<QWidget> window;
    OnboardingView* view = nullptr;
    {
        // The controller goes out of scope, but the window and view it created outlive it.
        OnboardingWindowController controller;
        controller.show(0, false, false, nullptr, [&] { finished = true; });
        window = controller.window();
        view = controller.view();
    }
    ASSERT_TRUE(window);
    // Finishing without the controller still runs its callback and hides the window.
    view->state().finish();
    EXPECT_TRUE(finished);
    EXPECT_FALSE(window->isVisible());
}
