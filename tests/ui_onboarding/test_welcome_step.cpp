// The welcome demo on virtual time: its phases, the typing, the cycle through
// the eight demos, the application row and its pixels.
#include <QFile>

#include "ui/onboarding/welcome_step.h"
#include "ui_onboarding/onboarding_test_kit.h"

using namespace pralo;
using namespace pralo::test;
using namespace std::chrono_literals;

namespace {

class WelcomeStepTest : public OnboardingTest {
protected:
    // Opens the view, lets it settle and stores its WelcomeStep in the step field that demo() and
    // the three child lookups read, so it must run before any of them.
    std::unique_ptr<OnboardingView> openWelcome() {
        auto view = open({{}, {}, 1, false, false});
        settle(view.get());
        step = qobject_cast<WelcomeStep*>(view->stepView());
        EXPECT_NE(step, nullptr);
        return view;
    }
    WelcomeDemo& demo() { return step->demo(); }
    // The three lookups find the demo's child widgets by object name under the stored step.
    DemoLine* line() { return child<DemoLine>(step, QStringLiteral("demoLine")); }
    DemoKey* key() { return child<DemoKey>(step, QStringLiteral("demoKey")); }
    DemoAppRow* appRow() { return child<DemoAppRow>(step, QStringLiteral("demoApp")); }
    WelcomeStep* step = nullptr;
};

}  // namespace

// Traces the first cycle on virtual time: 800 ms of listening, then one character every 20 ms, so
// 200 ms shows 10 characters and the 29-character sentence is whole at 580 ms.
TEST_F(WelcomeStepTest, FirstCycleListensAtOnceThenTypesAtFiftyCharactersASecond) {
    auto view = openWelcome();
    EXPECT_EQ(demo().phase(), 1) << "the key goes down as the step comes";
    time.runDue();
    EXPECT_EQ(demo().phase(), 2) << "no wait before listening the first time";
    EXPECT_TRUE(key()->isHeld());
    EXPECT_EQ(key()->shownText(), QStringLiteral("recording"));
    // Animations are run to their end so the state checked and the screenshot taken are the final
    // ones.
    finishAnimations(view.get());
    EXPECT_TRUE(line()->areBarsSwinging());
    // Caught mid-swing, 1.25 s after the bars came.
    for (QAbstractAnimation* swing : line()->findChildren<QAbstractAnimation*>()) {
        // A negative loop count marks an endlessly looping animation; pinning each at 1250 ms
        // gives the same frame on every run.
        if (swing->loopCount() < 0) swing->setCurrentTime(1250);
    }
    screenshot(view.get(), QStringLiteral("welcome_listening"));

    // Advancing 799 ms and then 1 ms pins the listening phase to exactly 800 ms.
    time.advance(799ms);
    EXPECT_FALSE(demo().showText());
    time.advance(1ms);
    EXPECT_EQ(demo().phase(), 3);
    EXPECT_TRUE(demo().showText());
    EXPECT_EQ(demo().current().sentence, QStringLiteral("Hey can we move standup to 3?"));
    EXPECT_EQ(appRow()->appName(), QStringLiteral("Slack"));
    EXPECT_EQ(key()->shownText(), QStringLiteral("Left Control")) << "as every later step names it";

    time.advance(200ms);  // ten characters
    EXPECT_EQ(demo().revealedText(), QStringLiteral("Hey can we"));
    EXPECT_TRUE(line()->isCursorVisible());
    finishAnimations(view.get());
    screenshot(view.get(), QStringLiteral("welcome_typing"));

    // 29 characters: complete after 29 ticks, and the cursor goes with the last one.
    time.advance(360ms);
    EXPECT_EQ(demo().revealedChars(), 28);
    EXPECT_TRUE(line()->isCursorVisible());
    time.advance(20ms);
    EXPECT_EQ(demo().revealedText(), QStringLiteral("Hey can we move standup to 3?"));
    EXPECT_FALSE(line()->isCursorVisible());
    finishAnimations(view.get());
    screenshot(view.get(), QStringLiteral("welcome_sentence_complete"));
    EXPECT_FALSE(line()->areBarsSwinging()) << "the bars rest while text shows";
}

// Later cycles run 300 ms key down, 1500 ms listening, 2500 ms of text and a 300 ms gap, 4600 ms
// in all; the first skips the key-down wait.
TEST_F(WelcomeStepTest, LaterCyclesWaitLongerAndTheNinthShowsTheFirstDemoAgain) {
    auto view = openWelcome();
    time.runDue();
    // Text is cleared after 2500 ms while the phase stays 3 until the 300 ms gap ends.
    time.advance(800ms + 2500ms);  // the first sentence has come and gone
    EXPECT_FALSE(demo().showText());
    EXPECT_EQ(demo().phase(), 3);
    finishAnimations(view.get());
    screenshot(view.get(), QStringLiteral("welcome_cleared"));
    EXPECT_FALSE(demo().isFirstRun());

    time.advance(300ms);
    EXPECT_EQ(demo().sentenceIndex(), 1);
    EXPECT_EQ(demo().phase(), 1);
    EXPECT_TRUE(demo().current().app == QStringLiteral("VS Code"));
    finishAnimations(view.get());
    screenshot(view.get(), QStringLiteral("welcome_key_down"));
    // Pins the key-down phase of a later cycle to exactly 300 ms, and listening to 1500 ms below.
    time.advance(299ms);
    EXPECT_EQ(demo().phase(), 1);
    time.advance(1ms);
    EXPECT_EQ(demo().phase(), 2);
    time.advance(1499ms);
    EXPECT_FALSE(demo().showText());
    time.advance(1ms);
    EXPECT_TRUE(demo().showText());

    // A later cycle lasts 4.6 s; the eighth demo is followed by the first.
    time.advance(2500ms + 300ms);  // into the third cycle
    for (int i = 2; i < 8; ++i) {
        EXPECT_EQ(demo().current().sentence, welcomeDemos()[i].sentence);
        time.advance(4600ms);
    }
    // The index keeps counting past the eight demos while current() wraps back to the first.
    EXPECT_EQ(demo().sentenceIndex(), 8);
    EXPECT_EQ(demo().current().sentence, welcomeDemos()[0].sentence);
}

TEST_F(WelcomeStepTest, EveryDemoShowsItsApplicationOrItsSymbol) {
    // No demo application is installed in the private home: each shows its
    // own symbol in its own colour.
    auto view = openWelcome();
    time.runDue();
    for (int i = 0; i < 8; ++i) {
        SCOPED_TRACE(welcomeDemos()[i].app.toStdString());
        // 800 ms on the first cycle and 300 ms plus 1500 ms later; with the 1000 ms and 1800 ms
        // below, each later pass adds up to one 4600 ms cycle.
        time.advance(i == 0 ? 800ms : 1800ms);  // to the typing
        ASSERT_TRUE(demo().showText());
        time.advance(1000ms);  // every sentence is complete after 0.78 s
        finishAnimations(view.get());
        EXPECT_EQ(appRow()->appName(), welcomeDemos()[i].app);
        const QImage image = screenshot(view.get(), QStringLiteral("welcome_demo_%1").arg(i + 1));
        Q_UNUSED(image);
        time.advance(1800ms);  // to the next cycle
    }

    // With a Slack desktop file installed, its icon takes the symbol's place.
    QImage icon(32, 32, QImage::Format_ARGB32);
    icon.fill(QColor(255, 0, 255));
    const QString iconPath = home.file(QStringLiteral("slack-icon.png"));
    ASSERT_TRUE(icon.save(iconPath));
    // The action group holds a decoy Icon=wrong ahead of the [Desktop Entry] group, whose Icon
    // names the PNG just saved.
    writeAll(home.file(QStringLiteral(".local/share/applications/slack.desktop")),
             QByteArray("[Desktop Action New]\nIcon=wrong\n[Desktop Entry]\nName=Slack\nIcon=") +
                 iconPath.toUtf8() + "\n");
    // The demo's identifier resolves to the slack.desktop entry just written.
    EXPECT_FALSE(installedDemoAppIcon(QStringLiteral("com.tinyspeck.slackmacgap")).isNull());
    EXPECT_TRUE(installedDemoAppIcon(QStringLiteral("com.apple.MobileSMS")).isNull())
        << "an application of the other platform alone";
    // A second view is opened after the desktop file exists; the first demo is Slack, so its row
    // is checked once text shows at 800 ms.
    auto again = openWelcome();
    time.runDue();
    time.advance(800ms);
    EXPECT_TRUE(appRow()->showsInstalledIcon());
}

TEST_F(WelcomeStepTest, GetStartedMovesOnInAnyPhase) {
    // The waits land in listening (0 and 500 ms), typing (1200 ms, 400 ms into the text) and the
    // gap after the first sentence clears (3400 ms, between 3300 and 3600 ms).
    for (const auto wait : {0ms, 500ms, 1200ms, 3400ms}) {
        SCOPED_TRACE(wait.count());
        auto view = openWelcome();
        time.runDue();
        time.advance(wait);
        click(step, QStringLiteral("getStarted"));
        EXPECT_EQ(view->state().step(), 2);
        EXPECT_EQ(view->state().stepTransition().durationMs, 200);
        settle(view.get());
        EXPECT_EQ(view->stepView()->objectName(), QStringLiteral("ProfessionStep"));
        // No timer may be left behind once the step has moved on, whatever phase the demo was in.
        EXPECT_EQ(time.pendingTimers(), 0u);
    }
}
