/*
 * Tests for OverlayWindow, the floating status pill, run against a manual clock: each show call
 * sets a few fields at once, and the window steps it queues run only when settle() or an advance
 * of the clock lets due work run. The fixture builds the clock, the Config, a fake pointer watcher
 * and then the overlay. Tests read the pill's state through the content view's fields, the
 * window's geometry, its input flag and the accessibility interfaces. Widths are compared with
 * sums computed from the same text-measuring helpers the pill exposes. Shared desktop services are
 * swapped for stubs only inside a scope that restores them.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include <QAbstractButton>
#include <QAccessible>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QTest>
#include <QWindow>

#include "core/config.h"
#include "core/notification_center.h"
#include "core/session_keys.h"
#include "platform/desktop_notifications.h"
#include "support/contrast.h"
#include "support/fake_platform.h"
#include "support/manual_time_service.h"
#include "support/session_keys_guard.h"
#include "support/spin.h"
#include "surfaces/overlay_window.h"
#include "surfaces/pill_content_view.h"
#include "surfaces/style.h"
#include "surfaces_test_kit.h"

namespace pralo {
namespace {

using namespace std::chrono_literals;
using test::screenshot;

class OverlayWindowTest : public ::testing::Test {
protected:
    // The "our own name is no badge" case of RecordingBadgesAndWidth depends on this name: an app
    // named exactly "Tandril" gets no badge, while "tandril" in lower case still does.
    void SetUp() override { QCoreApplication::setApplicationName(QStringLiteral("Tandril")); }

    // Lets the queued window steps run, without moving time.
    void settle() { time.runDue(); }
    // Null until the queued window phase has run, and null again once a hide has been settled
    // (HideFadesOutAndLeavesNoTimerBehind checks that contentView() is nullptr then).
    PillContentView* view() { return overlay.contentView(); }
    QRect screen() { return QGuiApplication::primaryScreen()->geometry(); }
    // Reads the flag from the native window handle, so it can only be called once the window
    // exists. True means clicks fall through to whatever lies beneath; tests expect false only
    // while a hint or button is on the pill.
    bool ignoresMouse() {
        return overlay.window()->windowHandle()->flags().testFlag(Qt::WindowTransparentForInput);
    }
    // The width one badge adds to the pill in these tests: its text width plus 15.
    // RecordingBadgesAndWidth builds its expected width as pillBaseWidth plus one such term per
    // badge shown.
    static double badge(const QString& text) { return OverlayWindow::badgeTextWidth(text) + 15; }

    // Declaration order matters here. The overlay is built from config and the watcher's address,
    // so it is declared last and is therefore built after them. Members are destroyed in reverse
    // order, so the overlay goes first, before anything it was given.
    test::ManualTimeService time;
    Config config;
    test::FakePointerWatcher watcher;
    OverlayWindow overlay{config, &watcher};
};

TEST_F(OverlayWindowTest, RecordingPillCountsUpAndFloatsWithoutFocus) {
    // This call only sets the controller's fields. The window itself is built in a queued step
    // that runs on the next settle().
    overlay.showRecording(false, QString());
    // Immediate phase only: fields set, no window yet.
    EXPECT_EQ(overlay.mode(), QStringLiteral("rec"));
    EXPECT_EQ(overlay.pillW(), pillBaseWidth);
    EXPECT_EQ(overlay.window(), nullptr);

    settle();
    ASSERT_NE(view(), nullptr);
    QWidget* window = overlay.window();
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(view()->displayText, QStringLiteral("0.00s"));
    EXPECT_EQ(view()->dotColor, pillRed());
    // With no badges the window is 98 by 34, the rounded pillBaseWidth.
    EXPECT_EQ(window->width(), 98);
    EXPECT_EQ(window->height(), 34);
    // The pill is centred by rounding half the free width. On a screen at x 0 that is 1920 wide:
    // (1920 - 98) * 0.5 = 911.
    EXPECT_EQ(window->x(), screen().x() + qRound((screen().width() - 98) * 0.5));
    // The pill sits 48 px below the top of the screen when nothing on the desktop is in the way.
    EXPECT_EQ(window->y(), screen().y() + 48);
    const Qt::WindowFlags flags = window->windowFlags();
    EXPECT_TRUE(flags.testFlag(Qt::FramelessWindowHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowDoesNotAcceptFocus));
    EXPECT_TRUE(window->testAttribute(Qt::WA_ShowWithoutActivating));
    EXPECT_TRUE(ignoresMouse());
    // The pill starts fully transparent and fades in. After 50 ms it is partway, and after 120 ms
    // it is fully opaque.
    EXPECT_DOUBLE_EQ(window->windowOpacity(), 0.0);
    EXPECT_TRUE(overlay.hasTimer());

    time.advance(50ms);
    EXPECT_GT(window->windowOpacity(), 0.2);
    EXPECT_LT(window->windowOpacity(), 0.8);
    time.advance(70ms);
    EXPECT_DOUBLE_EQ(window->windowOpacity(), 1.0) << "faded in within 0.1 s (and a frame)";

    // 50 + 70 + 1114 = 1234 ms since the start. The explicit tick shows two decimals, so 1.234 s
    // reads "1.23s".
    time.advance(1114ms);  // 1.234 s after the start
    overlay.tick();
    EXPECT_EQ(view()->displayText, QStringLiteral("1.23s"));
    // No tick is called here. The text only moves on to 2.234 s ("2.2…") if the pill's own refresh
    // timer fired during the advance.
    time.advance(1000ms);
    EXPECT_EQ(view()->displayText.left(3), QStringLiteral("2.2")) << "the refresh timer ticks";
    screenshot(window, QStringLiteral("pill_recording"));
}

// One row of RecordingBadgesAndWidth: the inputs put into config and showRecording, then the app
// and language badge texts expected. An empty expected text means no badge of that kind.
struct BadgeCase {
    const char* name;
    bool showAppInPill;
    QString appName;
    bool isReplacing;
    bool offline;
    QString language;
    QString expectedApp;
    QString expectedLang;
};

// The pill keeps clear of what the desktop tells it: where the notification
// service shows its banners (GNOME's at the top centre: the pill goes to the
// bottom), and the title bar of the window in use, once the read at the
// press has found it (the pill moves off it then, and grows in place).
TEST_F(OverlayWindowTest, ThePillKeepsClearOfTheDesktopsBannersAndTheTitleBarInUse) {
    // Stub notification service: notify does nothing, and banners() returns whatever `shown` holds
    // at the moment. The test sets `shown` before each showRecording so the pill reads the new
    // placement.
    struct Banners : DesktopNotifications {
        void notify(const QString&, const QString&, const QString&,
                    std::function<void(bool)>) override {}
        NotificationBanners banners() const override { return shown; }
        NotificationBanners shown;
    } desktop;
    test::FakeActiveApplicationReader windows;
    // Clears both shared services when the test ends, including after a failed ASSERT returns
    // early. It is declared after the stubs, so it is destroyed before them and the shared
    // pointers never outlive the objects they point at.
    struct Restore {
        ~Restore() {
            DesktopNotifications::setShared(nullptr);
            ActiveApplicationReader::setShared(nullptr);
        }
    } restore;
    DesktopNotifications::setShared(&desktop);
    ActiveApplicationReader::setShared(&windows);
    QScreen* primary = QGuiApplication::primaryScreen();
    const QRect work = primary->availableGeometry();
    // True when there is no area to avoid, or when the pill does not overlap it.
    const auto clear = [](const QRect& pill, const std::optional<QRect>& of) {
        return !of || !pill.intersects(*of);
    };

    // Banners at the top centre put the pill at the bottom of the work area instead of 48 px below
    // the top of the screen.
    desktop.shown = {BannerPlace::TopCentre, 507};
    overlay.showRecording(false, QString());
    settle();
    ASSERT_NE(overlay.window(), nullptr);
    const std::optional<QRect> banners =
        bannerArea(desktop.shown, screen(), work, primary->logicalDotsPerInch());
    ASSERT_TRUE(banners.has_value());
    EXPECT_TRUE(clear(overlay.window()->geometry(), banners));
    // bottom() + 1 turns Qt's inclusive bottom into an exclusive edge. With a work area ending at
    // row 1079, the pill's edge is at 1080 - 48 = 1032.
    EXPECT_EQ(overlay.window()->geometry().bottom() + 1, work.bottom() + 1 - 48) << "at the bottom";
    overlay.hide();
    // Lets the fade-out finish before the next pill is shown.
    time.advance(300ms);

    // Banners elsewhere: the top, until the read finds the title bar there.
    desktop.shown = {BannerPlace::NearTray, 380};
    overlay.showRecording(false, QString());
    settle();
    ASSERT_NE(overlay.window(), nullptr);
    EXPECT_EQ(overlay.window()->y(), screen().y() + 48);
    // A 30 px bar at 40 px from the top overlaps a 34 px pill placed at 48 px, so the pill has to
    // move off it.
    const QRect titleBar(screen().x(), screen().y() + 40, screen().width(), 30);
    windows.titleBar = titleBar;
    // With the fake reader now reporting the title bar, showTarget is the call after which the
    // pill must have moved clear of it.
    overlay.showTarget(false, QStringLiteral("Text Editor"));
    settle();
    const std::optional<QRect> corner =
        bannerArea(desktop.shown, screen(), work, primary->logicalDotsPerInch());
    EXPECT_TRUE(clear(overlay.window()->geometry(), titleBar))
        << overlay.window()->y() << " over the title bar";
    EXPECT_TRUE(clear(overlay.window()->geometry(), corner)) << "nor over a banner";
    EXPECT_TRUE(work.contains(overlay.window()->geometry()));
    const int y = overlay.window()->y();
    // After 3.5 s of processing the pill widens with its cancel hint. It keeps the same y and
    // stays centred to within 1 px, the rounding of an odd difference in width.
    overlay.showProcessing();
    time.advance(3500ms);
    EXPECT_EQ(overlay.window()->y(), y) << "it grows where it stands";
    EXPECT_LE(std::abs(overlay.window()->geometry().center().x() - screen().center().x()), 1);
    EXPECT_TRUE(clear(overlay.window()->geometry(), titleBar));
    EXPECT_TRUE(clear(overlay.window()->geometry(), corner));
}

TEST_F(OverlayWindowTest, RecordingBadgesAndWidth) {
    const std::vector<BadgeCase> cases = {
        {"app badge", true, "Firefox", false, false, "auto", "Firefox", ""},
        {"our own name is no badge", true, "Tandril", false, false, "auto", "", ""},
        {"empty app name", true, "", false, false, "auto", "", ""},
        {"app badges switched off", false, "Firefox", false, false, "auto", "", ""},
        {"english shows no language", true, "", false, false, "en", "", ""},
        {"german shows DE", true, "", false, false, "de", "", "DE"},
        {"everything", true, "Firefox", true, true, "de", "Firefox", "DE"},
        {"case matters for our own name", true, "tandril", false, false, "auto", "tandril", ""},
    };
    // All the cases run on one overlay with no hide between them, so each showRecording has to
    // recompute its width from scratch rather than add to the previous one.
    for (const BadgeCase& c : cases) {
        config.showAppInPill = c.showAppInPill;
        config.offlineMode = c.offline;
        config.language = c.language;
        overlay.showRecording(c.isReplacing, c.appName);
        // The expected width sums the badges in play: the app, Replace, Offline Mode and the
        // language code, each measured with badge().
        double expectedWidth = pillBaseWidth;
        if (!c.expectedApp.isEmpty()) expectedWidth += badge(c.expectedApp);
        if (c.isReplacing) expectedWidth += badge(QStringLiteral("Replace"));
        if (c.offline) expectedWidth += badge(QStringLiteral("Offline Mode"));
        if (!c.expectedLang.isEmpty()) expectedWidth += badge(c.expectedLang);
        EXPECT_DOUBLE_EQ(overlay.pillW(), expectedWidth) << c.name;
        EXPECT_EQ(overlay.currentAppName(), c.expectedApp) << c.name;
        settle();
        ASSERT_NE(view(), nullptr) << c.name;
        EXPECT_EQ(view()->appLabel, c.expectedApp) << c.name;
        EXPECT_EQ(view()->isReplacing, c.isReplacing) << c.name;
        EXPECT_EQ(view()->isOffline, c.offline) << c.name;
        EXPECT_EQ(view()->langCode, c.expectedLang) << c.name;
        // The window takes pillW rounded to whole pixels.
        EXPECT_EQ(overlay.window()->width(), qRound(expectedWidth)) << c.name;
        screenshot(overlay.window(),
                   QStringLiteral("pill_recording_%1").arg(c.name).replace(u' ', u'_'));
    }
}

TEST_F(OverlayWindowTest, WarmingUpIsSteadyAmberWithoutCounter) {
    config.offlineMode = true;
    config.language = QStringLiteral("de");
    overlay.showWarmingUp(true, QStringLiteral("Slack"));
    EXPECT_EQ(overlay.mode(), QStringLiteral("warming"));
    EXPECT_FALSE(overlay.hasRecordStart());
    // Warming up gives no Offline or language badge. It does widen the pill by however much wider
    // the "Warming up" text is than the counter text "0.00s"; the max keeps that extra from going
    // below zero.
    const double expected =
        pillBaseWidth + badge(QStringLiteral("Slack")) + badge(QStringLiteral("Replace")) +
        std::max(0.0, OverlayWindow::badgeTextWidth(QStringLiteral("Warming up")) -
                          OverlayWindow::displayTextWidth(QStringLiteral("0.00s")));
    EXPECT_DOUBLE_EQ(overlay.pillW(), expected);
    settle();
    ASSERT_NE(view(), nullptr);
    EXPECT_EQ(view()->displayText, QStringLiteral("Warming up"));
    EXPECT_TRUE(view()->useCompactDisplayFont);
    EXPECT_EQ(view()->dotColor, pillAmber());
    EXPECT_FALSE(view()->isPulsing);
    EXPECT_FALSE(view()->isOffline) << "no offline badge while warming up";
    EXPECT_TRUE(view()->langCode.isEmpty()) << "no language badge while warming up";
    // Warming up shows no counter, so no refresh timer runs and nothing is left pending after a
    // second has passed.
    EXPECT_FALSE(overlay.hasTimer());
    time.advance(1s);
    EXPECT_EQ(time.pendingTimers(), 0u) << "nothing runs while warming up";
    overlay.tick();
    EXPECT_EQ(view()->displayText, QStringLiteral("Warming up"));
    // A dot pulse of 1.0 is a steady dot; processing and meeting pills go below 1 as they pulse.
    EXPECT_DOUBLE_EQ(view()->dotPulse, 1.0);
    screenshot(overlay.window(), QStringLiteral("pill_warming_up"));
}

TEST_F(OverlayWindowTest, CommandModeWidensTheRecordingPill) {
    // With no pill on screen, command mode is dropped: the width stays at its base and no mode is
    // set.
    overlay.showCommandMode();
    settle();
    EXPECT_EQ(overlay.pillW(), pillBaseWidth) << "no pill, nothing happens";
    EXPECT_FALSE(overlay.mode().has_value());

    overlay.showRecording(false, QStringLiteral("Slack"));
    settle();
    const double before = overlay.pillW();
    // In command mode the AI badge is added only in the window phase. Before settle() the width is
    // unchanged; after it, it is one badge wider.
    overlay.showCommandMode();
    EXPECT_EQ(overlay.pillW(), before) << "the width changes in the window phase";
    settle();
    EXPECT_DOUBLE_EQ(overlay.pillW(), before + badge(QStringLiteral("AI")));
    EXPECT_EQ(overlay.window()->width(), qRound(overlay.pillW()));
    EXPECT_TRUE(view()->isCommandMode);
    EXPECT_EQ(view()->dotColor, pillPurple());
    EXPECT_EQ(view()->glowColor, pillPurpleGlow());
    EXPECT_EQ(overlay.mode(), QStringLiteral("rec"));
    screenshot(overlay.window(), QStringLiteral("pill_command_mode"));
}

TEST_F(OverlayWindowTest, ProcessingFreezesCounterAndOffersCancelAfterThreeSeconds) {
    int cancels = 0;
    // Counts how many times the pill reports a cancel.
    overlay.onCancel = [&] { ++cancels; };
    overlay.showRecording(false, QString());
    // Processing freezes the counter at whatever the recording reached, here 2 s, shown as
    // "2.00s".
    time.advance(2000ms);
    overlay.showProcessing();
    EXPECT_EQ(overlay.mode(), QStringLiteral("proc"));
    EXPECT_TRUE(overlay.hasProcStart());
    settle();
    EXPECT_EQ(view()->displayText, QStringLiteral("2.00s"));
    EXPECT_EQ(view()->displayTextColor, pillDimTextColor());
    EXPECT_EQ(view()->dotColor, pillAmber());
    EXPECT_TRUE(view()->isPulsing);
    screenshot(overlay.window(), QStringLiteral("pill_processing"));

    // The hint comes 3 s after processing starts. At 2.95 s it has not shown yet; 100 ms later, at
    // 3.05 s, it has.
    time.advance(2950ms);
    EXPECT_EQ(view()->displayText, QStringLiteral("2.00s")) << "frozen";
    EXPECT_LT(view()->dotPulse, 1.0) << "pulsing";
    EXPECT_FALSE(view()->showCancel);
    EXPECT_FALSE(overlay.expanded());
    EXPECT_TRUE(ignoresMouse());

    time.advance(100ms);
    EXPECT_TRUE(view()->showCancel);
    EXPECT_TRUE(overlay.expanded());
    EXPECT_FALSE(ignoresMouse()) << "the hint takes clicks";
    // The view jumps to the expanded width of 180 at once. The window grows to it over 0.2 s,
    // which is why the window is checked only after another 250 ms.
    EXPECT_EQ(view()->width(), 180);
    time.advance(250ms);
    EXPECT_EQ(overlay.window()->width(), 180) << "expanded in 0.2 s";
    // Once expanded, the pill is centred again using integer halving of the free width.
    EXPECT_EQ(overlay.window()->x(), screen().x() + (screen().width() - 180) / 2);
    // The expansion is not stored: pillW keeps the unexpanded width, so the pill can go back to
    // it.
    EXPECT_EQ(overlay.pillW(), pillBaseWidth) << "the stored width stays";
    screenshot(overlay.window(), QStringLiteral("pill_processing_cancel_hint"));

    // While the hint shows, a click anywhere on the pill cancels, both at x 120 and at x 20. Each
    // click counts once.
    QTest::mouseClick(view(), Qt::LeftButton, {}, QPoint(120, 17));
    EXPECT_EQ(cancels, 1);
    QTest::mouseClick(view(), Qt::LeftButton, {}, QPoint(20, 17));
    EXPECT_EQ(cancels, 2) << "once per click";

    // Progress takes the hint away for the rest of this processing.
    overlay.showTranscriptionProgress(2, 3);
    settle();
    EXPECT_EQ(view()->displayText, QStringLiteral("Transcribing 2/3..."));
    EXPECT_EQ(view()->displayTextColor, pillTextColor());
    EXPECT_FALSE(view()->showCancel);
    EXPECT_TRUE(overlay.expanded());
    // The progress width is the progress text's width plus 48.5, but never less than
    // pillBaseWidth.
    const double progressWidth =
        std::max(pillBaseWidth, OverlayWindow::displayTextWidth(view()->displayText, true) + 48.5);
    EXPECT_EQ(overlay.window()->width(), qRound(progressWidth));
    time.advance(5s);
    EXPECT_FALSE(view()->showCancel);
    // Now that the hint is gone, clicks do nothing, even though the pill stays expanded.
    QTest::mouseClick(view(), Qt::LeftButton, {}, QPoint(20, 17));
    EXPECT_EQ(cancels, 2) << "a click without the hint does nothing";
    screenshot(overlay.window(), QStringLiteral("pill_transcribing"));
}

// The paste did not reach the application: the processing pill says where
// the text is and which keys paste it, lets clicks through, and goes by
// itself; a new dictation in the meantime keeps its pill.
TEST_F(OverlayWindowTest, APasteByHandNoticeSaysWhereTheTextIsAndWhichKeysPasteItThenGoes) {
    overlay.showRecording(false, QString());
    time.advance(1200ms);
    overlay.showProcessing();
    // 3.5 s after processing starts, so the notice replaces an expanded pill that has its hint.
    time.advance(3500ms);  // the cancel hint is on
    ASSERT_TRUE(overlay.expanded());
    for (const QString& keys : {QStringLiteral("Ctrl+V"), QStringLiteral("Ctrl+Shift+V"),
                                QStringLiteral("Shift+Insert")}) {
        SCOPED_TRACE(keys.toStdString());
        overlay.showPasteByHand(keys);
        settle();
        ASSERT_NE(view(), nullptr);
        // The notice text is a fixed prefix followed by the keys exactly as given.
        EXPECT_EQ(view()->displayText, QStringLiteral("On the clipboard \u2014 press ") + keys);
        EXPECT_EQ(view()->dotColor, pillAmber());
        EXPECT_FALSE(view()->showCancel) << "nothing left to cancel";
        EXPECT_FALSE(overlay.hasTimer());
        EXPECT_TRUE(ignoresMouse());
        // The pill must be at least as wide as the notice text plus pillContentX, so none of the
        // text is cut off.
        EXPECT_GE(overlay.window()->width(),
                  qRound(OverlayWindow::badgeTextWidth(view()->displayText) + pillContentX))
            << "the whole text fits";
        EXPECT_EQ(overlay.window()->x(),
                  screen().x() + qRound((screen().width() - overlay.window()->width()) * 0.5));
        time.advance(50ms);
        screenshot(overlay.window(), keys == u"Ctrl+V" ? QStringLiteral("pill_paste_by_hand")
                                     : keys == u"Ctrl+Shift+V"
                                         ? QStringLiteral("pill_paste_by_hand_terminal")
                                         : QStringLiteral("pill_paste_by_hand_primary"));
        // Until 50 ms before kPasteByHandTime the notice is still up. 400 ms later it has gone,
        // fade included, and the mode is cleared.
        time.advance(OverlayWindow::kPasteByHandTime - 100ms);
        EXPECT_TRUE(overlay.window()) << "long enough to read";
        time.advance(400ms);
        EXPECT_EQ(overlay.window(), nullptr);
        EXPECT_FALSE(overlay.mode().has_value());
    }

    // A dictation started while the notice shows keeps its pill.
    overlay.showPasteByHand(QStringLiteral("Ctrl+V"));
    settle();
    time.advance(1s);
    overlay.showRecording(false, QString());
    settle();
    time.advance(OverlayWindow::kPasteByHandTime);
    EXPECT_TRUE(overlay.window());
    EXPECT_EQ(overlay.mode(), QStringLiteral("rec"));
}

// The paste went to an application that neither took it nor answers: the
// pill says so and that the text is on the clipboard, names no keys to press
// (the application pastes it once it answers) and offers nothing to click,
// not even where the desktop's consent could be asked again; then it goes.
TEST_F(OverlayWindowTest, ANotRespondingNoticeSaysSoWithoutAskingForAnotherPaste) {
    // Even on a desktop whose key consent was refused, the not-responding notice offers no button.
    // The asked count checked at the end proves no question was ever raised.
    test::ConsentQuestionDesktop desktop(SessionKeys::Desktop::Gnome, SessionKeys::Trigger::Command,
                                         SessionKeys::Consent::Refused);
    for (const QString& app : {QStringLiteral("Mousepad"), QString()}) {
        SCOPED_TRACE(app.toStdString());
        overlay.showRecording(false, app);
        time.advance(1200ms);
        overlay.showProcessing();
        settle();
        overlay.showNotResponding(app);
        settle();
        ASSERT_NE(view(), nullptr);
        // With no app name, the text falls back to "The application".
        const QString text =
            (app.isEmpty() ? QStringLiteral("The application") : app) +
            QStringLiteral(" is not responding \u2014 the text is on the clipboard");
        EXPECT_EQ(view()->displayText, text);
        EXPECT_FALSE(view()->displayText.contains(QStringLiteral("press")));
        // The view's accessible name is the same text, so a screen reader reads the whole notice.
        EXPECT_EQ(QAccessible::queryAccessibleInterface(view())->text(QAccessible::Name), text)
            << "told to a screen reader";
        EXPECT_EQ(view()->dotColor, pillAmber());
        EXPECT_FALSE(view()->showCancel) << "nothing to click";
        EXPECT_TRUE(ignoresMouse());
        EXPECT_GE(overlay.window()->width(),
                  qRound(OverlayWindow::badgeTextWidth(view()->displayText) + pillContentX))
            << "the whole text fits";
        time.advance(50ms);
        // Only the named-app round is saved as a screenshot.
        if (!app.isEmpty()) screenshot(overlay.window(), QStringLiteral("pill_not_responding"));
        // The notice's lifetime is the same kPasteByHandTime used for the paste-by-hand notice.
        time.advance(OverlayWindow::kPasteByHandTime - 100ms);
        EXPECT_TRUE(overlay.window()) << "long enough to read";
        time.advance(400ms);
        EXPECT_EQ(overlay.window(), nullptr);
    }
    EXPECT_EQ(desktop.asked, 0);
}

// Where the desktop refused (or ended) its consent to press keys, the notice
// offers to ask again: a click asks (the window beside the question says what
// to answer) and the pill, which floats above everything, gives way to the
// question; a yes is confirmed on the pill, a no leaves it gone. Elsewhere no
// button is offered.
TEST_F(OverlayWindowTest, AfterARefusalThePillAsksAgainAndGivesWayToTheQuestion) {
    test::ConsentQuestionDesktop desktop(SessionKeys::Desktop::Gnome, SessionKeys::Trigger::Command,
                                         SessionKeys::Consent::Refused);
    SessionKeys& keys = desktop.keys;
    // `asked` counts every time the question was raised and keeps counting across rounds. That is
    // why the rounds expect 1 and then 2.
    const int& asked = desktop.asked;
    for (const auto consent : {SessionKeys::Consent::Granted, SessionKeys::Consent::Refused}) {
        SCOPED_TRACE(consent == SessionKeys::Consent::Granted ? "share" : "cancel");
        // Each round begins from a refusal, which is the condition for the Allow Pasting button to
        // be offered.
        keys.consent = SessionKeys::Consent::Refused;
        overlay.showPasteByHand(QStringLiteral("Ctrl+Shift+V"));
        settle();
        ASSERT_NE(view(), nullptr);
        EXPECT_EQ(view()->displayText,
                  OverlayWindow::pasteByHandText(QStringLiteral("Ctrl+Shift+V")));
        EXPECT_TRUE(view()->showCancel);
        EXPECT_EQ(view()->cancelText, QStringLiteral("Allow Pasting"));
        EXPECT_FALSE(ignoresMouse()) << "the button takes its click";
        // The button is searched for among the laid-out elements, so this checks it is drawn as a
        // button and not just flagged by showCancel.
        const std::vector<PillElement> elements = view()->layout();
        const auto button =
            std::find_if(elements.begin(), elements.end(),
                         [](const PillElement& e) { return e.kind == PillElement::Kind::Button; });
        ASSERT_NE(button, elements.end()) << "drawn as a button, not as a hint";
        // The button's right edge must lie at least 6 px inside the pill.
        const double buttonRight =
            button->x + pillButtonWidth(view()->textWidth(PillFont::Badge, button->text));
        EXPECT_LE(buttonRight, overlay.window()->width() - 6) << "the button fits on the pill";
        time.advance(50ms);
        if (consent == SessionKeys::Consent::Granted) {
            const QImage shot =
                screenshot(overlay.window(), QStringLiteral("pill_paste_by_hand_allow_pasting"));
            // A light capsule on the dark pill, its title dark on it.
            const QColor face = test::pixelAt(shot, int(button->x) + 3, shot.height() / 2);
            const QColor pill = test::pixelAt(shot, int(button->x) - 4, shot.height() / 2);
            EXPECT_GE(test::contrastRatio(face, pill), 3.0) << "the button stands out";
            EXPECT_GE(test::contrastRatio(button->color, PillContentView::buttonFill()), 7.0)
                << "its title reads well";
        }
        // At kPasteByHandTime plus 50 ms, with the button shown, the notice is still up. The plain
        // notice without a button is gone by about then.
        time.advance(OverlayWindow::kPasteByHandTime);
        ASSERT_TRUE(overlay.window()) << "time to reach the button";

        QTest::mouseClick(view(), Qt::LeftButton, {}, QPoint(20, 17));
        // The raised question is not seen at once after the click, so the count is polled with
        // spinUntil instead.
        ASSERT_TRUE(test::spinUntil(
            [&] { return asked == (consent == SessionKeys::Consent::Granted ? 1 : 2); }));
        // While the question is open the pill has gone entirely, so it cannot float above the
        // question.
        time.advance(400ms);
        EXPECT_EQ(overlay.window(), nullptr) << "nothing of it above the question";
        desktop.answer(consent);
        settle();
        // A yes brings a pill back showing kPastingAllowed for the notice time. A no leaves
        // nothing on screen.
        if (consent == SessionKeys::Consent::Granted) {
            ASSERT_TRUE(overlay.window());
            EXPECT_EQ(view()->displayText, OverlayWindow::kPastingAllowed);
            time.advance(OverlayWindow::kPasteByHandTime + 400ms);
        }
        EXPECT_EQ(overlay.window(), nullptr);
    }

    // Nothing to ask where the desktop cannot press keys at all.
    keys.consent = SessionKeys::Consent::Unavailable;
    overlay.showPasteByHand(QStringLiteral("Ctrl+V"));
    settle();
    EXPECT_FALSE(view()->showCancel);
    EXPECT_TRUE(ignoresMouse());
}

TEST_F(OverlayWindowTest, CancelHintWidth) {
    struct Case {
        QString appName;
        bool replacing;
    };
    for (const Case& c :
         {Case{QString(), false}, Case{QStringLiteral("Visual Studio Code"), true}}) {
        overlay.showRecording(c.replacing, c.appName);
        overlay.showProcessing();
        time.advance(3500ms);
        // The hint widens the pill to its width plus 75, but never below 180. A bare pill about 98
        // wide gets 180 (98 + 75 = 173); a long app name with Replace gets more.
        const double expected = std::max(180.0, overlay.pillW() + 75);
        EXPECT_EQ(overlay.window()->width(), qRound(expected)) << c.appName.toStdString();
        // Hides and waits out the fade before the next case.
        overlay.hide();
        time.advance(1s);
    }
}

TEST_F(OverlayWindowTest, ProgressWithoutEarlierProcessingStartsTheClock) {
    overlay.showRecording(false, QString());
    settle();
    // No showProcessing came first, so progress itself switches the mode to processing and starts
    // its clock.
    overlay.showTranscriptionProgress(1, 3);
    EXPECT_EQ(overlay.mode(), QStringLiteral("proc"));
    EXPECT_TRUE(overlay.hasProcStart());
    settle();
    EXPECT_EQ(view()->displayText, QStringLiteral("Transcribing 1/3..."));
    EXPECT_GE(overlay.window()->width(), 98);
    time.advance(3100ms);
    // At 3.1 s from the first progress the hint is shown, which proves the clock started with that
    // progress.
    EXPECT_TRUE(view()->showCancel) << "the hint counts from the first progress";
}

TEST_F(OverlayWindowTest, ProcessingAfterWarmingUpStillPulsesAndOffersCancel) {
    overlay.showWarmingUp(false, QString());
    overlay.showProcessing();
    settle();
    // Processing after warming up has no recording start, so the text stays "Warming up". Unlike
    // warming up alone, the timer now runs, driving the pulse and the hint.
    EXPECT_EQ(view()->displayText, QStringLiteral("Warming up")) << "no recording start to show";
    EXPECT_TRUE(overlay.hasTimer());
    time.advance(3100ms);
    EXPECT_LT(view()->dotPulse, 1.0);
    EXPECT_TRUE(view()->showCancel);
}

TEST_F(OverlayWindowTest, MeetingPillShowsElapsedTime) {
    overlay.showMeeting();
    // A meeting pill carries a Meeting badge in the app slot.
    EXPECT_DOUBLE_EQ(overlay.pillW(), pillBaseWidth + badge(QStringLiteral("Meeting")));
    settle();
    ASSERT_NE(view(), nullptr);
    EXPECT_EQ(view()->appLabel, QStringLiteral("Meeting"));
    EXPECT_EQ(view()->displayText, QStringLiteral("0:00"));
    EXPECT_EQ(view()->dotColor, meetingGreen());
    EXPECT_EQ(view()->glowColor, meetingGreenGlow());
    EXPECT_TRUE(view()->isPulsing);
    EXPECT_TRUE(overlay.hasTimer());

    // The meeting time is shown as minutes:seconds. Seconds are cut down, not rounded (59.99 gives
    // 0:59), and minutes go past 59 without an hour field (3725 s gives 62:05).
    const std::vector<std::pair<double, QString>> times = {
        {0.0, "0:00"}, {59.99, "0:59"}, {61, "1:01"}, {3725, "62:05"}};
    for (const auto& [seconds, text] : times) {
        overlay.updateMeetingTime(seconds);
        EXPECT_EQ(view()->displayText, text) << seconds;
    }
    time.advance(500ms);
    EXPECT_LT(view()->dotPulse, 1.0) << "the meeting dot breathes";
    screenshot(overlay.window(), QStringLiteral("pill_meeting"));

    overlay.showRecording(false, QString());
    settle();
    // Meeting time is ignored outside meeting mode, so the recording counter keeps its own text.
    overlay.updateMeetingTime(61);
    EXPECT_EQ(view()->displayText, QStringLiteral("0.00s")) << "only in meeting mode";
}

TEST_F(OverlayWindowTest, MeetingReusesAPillAndClearsEverythingOfTheDictation) {
    config.offlineMode = true;
    config.language = QStringLiteral("de");
    overlay.showRecording(true, QStringLiteral("Slack"));
    overlay.showCommandMode();
    overlay.showProcessing();
    time.advance(3500ms);
    ASSERT_TRUE(view()->showCancel);
    // The pointer is kept to prove the next call reuses the same view and does not build a new
    // window.
    PillContentView* reused = view();

    overlay.showMeeting();
    settle();
    EXPECT_EQ(view(), reused) << "the window on screen is reused";
    EXPECT_EQ(view()->appLabel, QStringLiteral("Meeting"));
    EXPECT_FALSE(view()->isCommandMode);
    EXPECT_FALSE(view()->isReplacing);
    EXPECT_FALSE(view()->isOffline);
    EXPECT_TRUE(view()->langCode.isEmpty());
    EXPECT_FALSE(view()->showCancel);
    EXPECT_FALSE(view()->useCompactDisplayFont);
    // The leftovers of the expanded processing pill (hint, badges, compact font) are all cleared,
    // and clicks pass through again.
    EXPECT_TRUE(ignoresMouse());
    EXPECT_EQ(overlay.window()->width(), qRound(overlay.pillW()));
    time.advance(200ms);
    screenshot(overlay.window(), QStringLiteral("pill_meeting_reused"));
}

TEST_F(OverlayWindowTest, HideFadesOutAndLeavesNoTimerBehind) {
    overlay.showRecording(false, QStringLiteral("Slack"));
    overlay.showProcessing();
    settle();
    EXPECT_GT(time.pendingTimers(), 0u) << "the refresh runs while a pill shows";
    // A QPointer is used because the overlay drops its own pointer to the window at once, while
    // the window fades out on its own and may be deleted afterwards.
    QPointer<QWidget> window = overlay.window();

    overlay.hide();
    // The hide itself only queues work. Until settle() runs it, the fields keep their processing
    // values.
    EXPECT_EQ(overlay.mode(), QStringLiteral("proc")) << "fields reset in the window phase";
    settle();
    EXPECT_FALSE(overlay.mode().has_value());
    EXPECT_FALSE(overlay.hasRecordStart());
    EXPECT_FALSE(overlay.hasProcStart());
    EXPECT_FALSE(overlay.expanded());
    EXPECT_TRUE(overlay.currentAppName().isEmpty());
    EXPECT_FALSE(overlay.hasTimer());
    EXPECT_EQ(overlay.window(), nullptr);
    EXPECT_EQ(overlay.contentView(), nullptr);
    // hide clears everything except the stored width, which still includes the Slack badge.
    EXPECT_NE(overlay.pillW(), pillBaseWidth) << "the width is kept";
    ASSERT_TRUE(window);
    EXPECT_TRUE(window->isVisible()) << "still fading";

    time.advance(200ms);
    // Accepts either outcome of the finished fade: the window has been deleted, or it has been
    // hidden.
    EXPECT_TRUE(!window || !window->isVisible());
    EXPECT_EQ(time.pendingTimers(), 0u) << "no periodic wake-ups without a pill";
    time.advance(10s);
    EXPECT_EQ(time.pendingTimers(), 0u);
}

TEST_F(OverlayWindowTest, HideWithNothingShownOnlyResetsFields) {
    // A hide with nothing shown queues only the field reset, and leaves no animation or timer
    // behind.
    overlay.hide();
    settle();
    EXPECT_FALSE(overlay.mode().has_value());
    EXPECT_EQ(time.pendingTimers(), 0u) << "nothing to animate";
}

TEST_F(OverlayWindowTest, ShowInTheSameTurnAfterHideStaysIntact) {
    overlay.showRecording(false, QString());
    settle();
    // hide and showRecording queued in the same turn run in that order, so the new pill replaces
    // the fading one intact.
    overlay.hide();
    overlay.showRecording(false, QStringLiteral("Slack"));
    settle();
    EXPECT_EQ(overlay.mode(), QStringLiteral("rec"));
    EXPECT_TRUE(overlay.hasRecordStart());
    EXPECT_EQ(overlay.currentAppName(), QStringLiteral("Slack"));
    ASSERT_NE(view(), nullptr);
    EXPECT_TRUE(overlay.hasTimer());
    time.advance(500ms);
    // About 0.5 s has passed since the recording step, so the counter reads "0.4…".
    EXPECT_EQ(view()->displayText.left(3), QStringLiteral("0.4")) << "the counter runs";

    // And the other order: the later hide wins.
    overlay.showRecording(false, QString());
    overlay.hide();
    settle();
    EXPECT_FALSE(overlay.mode().has_value());
    EXPECT_EQ(overlay.window(), nullptr);
    time.advance(1s);
    EXPECT_EQ(time.pendingTimers(), 0u);
}

// Both steps are queued before settle(). They run in call order, so the recording step sets the
// text and the dot last.
TEST_F(OverlayWindowTest, WindowStepsRunInCallOrderAfterTheTurn) {
    overlay.showWarmingUp(false, QString());
    overlay.showRecording(false, QString());
    EXPECT_EQ(overlay.window(), nullptr);
    settle();
    EXPECT_EQ(view()->displayText, QStringLiteral("0.00s")) << "the recording step ran last";
    EXPECT_EQ(view()->dotColor, pillRed());
}

TEST(OverlayWindowLifetime, StepsAndTimersOfADestroyedControllerDoNothing) {
    test::ManualTimeService time;
    Config config;
    {
        // Built without a pointer watcher. Its processing and hide steps are still queued when it
        // goes out of scope at the closing brace.
        OverlayWindow overlay(config);
        overlay.showRecording(false, QString());
        time.runDue();
        overlay.showProcessing();
        overlay.hide();
    }
    // Running the clock afterwards must not reach into the destroyed controller, and it must leave
    // no timer pending.
    time.advance(5s);  // must not touch the destroyed controller
    EXPECT_EQ(time.pendingTimers(), 0u);
}

// A transcription that failed: the pill says why in red and offers Try Again,
// a real button that assistive technologies name and press; it stays until
// something else is shown. Its press (a click anywhere on the pill does the
// same) starts the new attempt, which shows "Trying again…" on the same pill,
// without the old button; a notice says where a text went, then goes.
TEST_F(OverlayWindowTest, AFailedTranscriptionOffersTryAgainUntilTheNextPill) {
    int tries = 0;
    const QString said = QStringLiteral("Couldn't transcribe: the speech service did not answer");
    overlay.showProcessing();
    // The lambda is what the Try Again button calls. Passing nullptr later shows the failure with
    // no button at all.
    overlay.showTranscriptionFailed(said, [&] { ++tries; });
    settle();
    ASSERT_NE(view(), nullptr);
    EXPECT_EQ(view()->displayText, said);
    EXPECT_EQ(view()->dotColor, pillRed());
    EXPECT_TRUE(view()->showCancel);
    EXPECT_EQ(view()->cancelText, QStringLiteral("Try Again"));
    EXPECT_FALSE(ignoresMouse()) << "the button takes its click";
    // A failed pill has no refresh timer. It stays until something else is shown, even after ten
    // minutes.
    EXPECT_FALSE(overlay.hasTimer());
    const std::vector<PillElement> elements = view()->layout();
    const auto capsule = std::find_if(elements.begin(), elements.end(), [](const PillElement& e) {
        return e.kind == PillElement::Kind::Button;
    });
    ASSERT_NE(capsule, elements.end());
    // The button is measured the same way as in the consent test: its right edge must lie 6 px
    // inside the pill.
    EXPECT_LE(capsule->x + pillButtonWidth(view()->textWidth(PillFont::Badge, capsule->text)),
              overlay.window()->width() - 6)
        << "the whole text and the button fit";

    // Its Try Again is the pill's own button to assistive technologies.
    QAccessibleInterface* display = QAccessible::queryAccessibleInterface(view());
    ASSERT_NE(display, nullptr);
    ASSERT_EQ(display->childCount(), 1);
    QAccessibleInterface* access = display->child(0);
    EXPECT_EQ(access->role(), QAccessible::Button);
    EXPECT_EQ(access->text(QAccessible::Name), QStringLiteral("Try Again"));
    ASSERT_NE(access->actionInterface(), nullptr);
    EXPECT_TRUE(access->actionInterface()->actionNames().contains(
        QAccessibleActionInterface::pressAction()));
    time.advance(50ms);
    screenshot(overlay.window(), QStringLiteral("pill_transcription_failed"));

    time.advance(10min);
    EXPECT_TRUE(overlay.window()) << "it waits for the user";
    // Pressing through the accessibility interface does not call the lambda within doAction, so
    // the count is polled until it becomes 1.
    access->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    // A pressed button clicks a moment later, as it does on screen.
    EXPECT_TRUE(test::spinUntil([&] { return tries == 1; }));

    overlay.showRetrying();
    settle();
    ASSERT_NE(view(), nullptr);
    EXPECT_EQ(view()->displayText, QStringLiteral("Trying again\u2026"));
    EXPECT_EQ(view()->dotColor, pillAmber());
    EXPECT_FALSE(view()->showCancel);
    // After the retry, the view exposes no child, so no Try Again button is left for a screen
    // reader.
    EXPECT_EQ(QAccessible::queryAccessibleInterface(view())->childCount(), 0)
        << "no stale Try Again for a screen reader";
    EXPECT_EQ(overlay.window()->accessibleName(), QStringLiteral("Trying again\u2026"))
        << "the wait is what a screen reader is told";
    // A retry gets the same 3 s stop hint as processing, with kTapToStop as its text.
    time.advance(3500ms);
    EXPECT_TRUE(view()->showCancel) << "a long wait can be cancelled";
    EXPECT_EQ(view()->cancelText, kTapToStop);
    screenshot(overlay.window(), QStringLiteral("pill_trying_again"));

    overlay.showNotice(QStringLiteral("Transcribed \u2014 in History and on the clipboard"));
    settle();
    // A notice shows a green dot, lets clicks pass through, and goes after kNoticeTime.
    EXPECT_EQ(view()->dotColor, meetingGreen());
    EXPECT_TRUE(ignoresMouse());
    time.advance(50ms);
    screenshot(overlay.window(), QStringLiteral("pill_in_history"));
    time.advance(OverlayWindow::kNoticeTime);
    EXPECT_EQ(overlay.window(), nullptr);

    // Without a recording to try again there is nothing to press; from
    // History, with no pill on screen, "Trying again…" brings its own.
    overlay.showTranscriptionFailed(said, nullptr);
    settle();
    EXPECT_FALSE(view()->showCancel);
    EXPECT_TRUE(ignoresMouse());
    overlay.hide();
    time.advance(1s);
    ASSERT_EQ(overlay.window(), nullptr);
    // With no pill on screen, showRetrying builds and shows a window of its own.
    overlay.showRetrying();
    settle();
    ASSERT_NE(view(), nullptr);
    EXPECT_TRUE(overlay.window()->isVisible());
    EXPECT_EQ(view()->displayText, QStringLiteral("Trying again\u2026"));
    overlay.hide();
    time.advance(1s);

    // A first request that failed for a passing reason: the processing pill
    // becomes the wait, and a screen reader is told the wait, not
    // "Processing" again.
    overlay.showRecording(false, QStringLiteral("Text Editor"));
    time.advance(1200ms);
    overlay.showProcessing();
    settle();
    // Going from processing straight to retrying changes the window's accessible name to the wait
    // text.
    overlay.showRetrying();
    settle();
    ASSERT_NE(overlay.window(), nullptr);
    EXPECT_EQ(overlay.window()->accessibleName(), QStringLiteral("Trying again\u2026"));
}

// A ready text that waits for an earlier dictation says so on the
// processing pill, with its badges, told to a screen reader, and offers the
// stop once the wait lasts.
TEST_F(OverlayWindowTest, ATextThatWaitsForAnEarlierOneSaysSoAndOffersTheStop) {
    int stops = 0;
    overlay.onCancel = [&] { ++stops; };
    overlay.showRecording(false, QStringLiteral("Text Editor"));
    time.advance(1200ms);
    overlay.showProcessing();
    settle();
    overlay.showWaitingForEarlier();
    settle();
    ASSERT_NE(view(), nullptr);
    EXPECT_EQ(view()->displayText, QStringLiteral("Waiting for the dictation before"));
    EXPECT_EQ(view()->dotColor, pillAmber());
    // The waiting text is also the window's accessible name, and the app name from the recording
    // is kept.
    EXPECT_EQ(overlay.window()->accessibleName(),
              QStringLiteral("Waiting for the dictation before"));
    EXPECT_EQ(overlay.currentAppName(), QStringLiteral("Text Editor"));
    // The stop hint comes after 3.1 s, as in processing. A click then reaches onCancel.
    time.advance(3100ms);
    ASSERT_TRUE(view()->showCancel);
    EXPECT_EQ(view()->cancelText, kTapToStop);
    time.advance(250ms);
    screenshot(overlay.window(), QStringLiteral("pill_waiting_for_the_one_before"));
    EXPECT_FALSE(ignoresMouse()) << "the hint takes clicks";
    QTest::mouseClick(view(), Qt::LeftButton, {}, QPoint(20, 17));
    EXPECT_EQ(stops, 1);
}

// A recording a stop kept is said for two seconds, with its Try Again; when
// the word of where the last text went is still on the pill, it comes after
// that word has had its time.
TEST_F(OverlayWindowTest, AKeptRecordingIsSaidForAMomentWithItsTryAgain) {
    for (const bool afterANotice : {false, true}) {
        SCOPED_TRACE(afterANotice ? "after a notice" : "at once");
        int tries = 0;
        const QString notice = QStringLiteral("Transcribed \u2014 in History and on the clipboard");
        // In the second round the kept-recording message is queued behind the notice. It must not
        // show until the notice has had its full kNoticeTime.
        if (afterANotice) overlay.showNotice(notice);
        overlay.showKeptInHistory([&] { ++tries; });
        settle();
        ASSERT_NE(view(), nullptr);
        if (afterANotice) {
            EXPECT_EQ(view()->displayText, notice);
            time.advance(OverlayWindow::kNoticeTime);
            settle();
            ASSERT_NE(view(), nullptr);
        }
        EXPECT_EQ(view()->displayText,
                  QStringLiteral("Stopped \u2014 the recording is kept in History"));
        // spokenText holds only the message; the Try Again button is exposed as a separate
        // accessible child.
        EXPECT_EQ(view()->spokenText().toStdString(), view()->displayText.toStdString())
            << "what a screen reader is told; its Try Again is a button of its own";
        EXPECT_TRUE(view()->showCancel);
        EXPECT_EQ(view()->cancelText, QStringLiteral("Try Again"));
        EXPECT_FALSE(ignoresMouse()) << "the button takes its click";
        time.advance(50ms);
        screenshot(overlay.window(), QStringLiteral("pill_kept_in_history"));
        // child(0) is the Try Again button. Pressing it calls the lambda a moment later.
        QAccessibleInterface* access = QAccessible::queryAccessibleInterface(view())->child(0);
        ASSERT_NE(access, nullptr);
        access->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        EXPECT_TRUE(test::spinUntil([&] { return tries == 1; }));
        // From here the pill lasts kKeptNoticeTime: it is still there 100 ms before that time and
        // gone at it.
        time.advance(OverlayWindow::kKeptNoticeTime - 100ms);
        EXPECT_NE(overlay.window(), nullptr) << "for two seconds";
        time.advance(100ms);
        EXPECT_EQ(overlay.window(), nullptr);
    }
}

// Every state of the pill with a 40-character application name before its
// words: the pill is as wide as all it draws, so every badge, text, hint and
// button ends inside it with room to spare, however it came to that state.
TEST_F(OverlayWindowTest, EveryStateShowsItsWordsWholeWithALongApplicationName) {
    // Forty characters is the length this test checks every state against.
    const QString app = QStringLiteral("Very Long Application Name For Dictation");
    ASSERT_EQ(app.size(), 40);
    config.offlineMode = true;
    config.language = QStringLiteral("de");
    int cancels = 0;
    overlay.onCancel = [&] { ++cancels; };
    // For one state, waits out animations and checks that everything laid out ends at least 8 px
    // inside the window, and that the view and the window agree on the width. It returns whether
    // the app name appears as a badge, and returns false with a failure if no pill is on screen.
    const auto whole = [&](const char* state) {
        SCOPED_TRACE(state);
        settle();
        if (!view()) {
            ADD_FAILURE() << "no pill";
            return false;
        }
        // A running animation (a hint that widens the pill) ends first.
        time.advance(300ms);
        const double width = overlay.window()->width();
        EXPECT_EQ(view()->width(), qRound(width));
        const double end = pillContentEnd(view()->layout(), &PillContentView::measureText);
        EXPECT_LE(end + 8, width) << "the last of it ends " << end << " in a pill " << width
                                  << " wide: " << view()->spokenText().toStdString();
        const std::vector<PillElement> layout = view()->layout();
        const bool named = std::any_of(layout.begin(), layout.end(), [&](const PillElement& e) {
            return e.kind == PillElement::Kind::Badge && e.text == app;
        });
        screenshot(overlay.window(), QStringLiteral("pill_long_name_%1").arg(state));
        return named;
    };

    overlay.showWarmingUp(true, app);
    EXPECT_TRUE(whole("warming_up"));
    overlay.showRecording(true, app);
    EXPECT_TRUE(whole("recording"));
    // After 12 s the counter has two digits before the point, so the text and the pill both grow.
    time.advance(12s);  // the counter gains a digit
    EXPECT_TRUE(whole("recording_12s"));
    overlay.showCommandMode();
    EXPECT_TRUE(whole("command_mode"));
    overlay.showProcessing();
    EXPECT_TRUE(whole("processing"));
    time.advance(3100ms);
    ASSERT_TRUE(view()->showCancel);
    EXPECT_TRUE(whole("processing_tap_to_stop"));
    overlay.showRetrying();
    EXPECT_TRUE(whole("trying_again"));
    // The stop hint from processing carries over into the retry rather than waiting another 3 s.
    EXPECT_TRUE(view()->showCancel) << "the offer to stop stays through the next try";
    overlay.showTranscriptionProgress(2, 3);
    EXPECT_TRUE(whole("transcribing"));
    overlay.showWaitingForEarlier();
    EXPECT_TRUE(whole("waiting_for_the_one_before"));
    EXPECT_TRUE(view()->showCancel) << "the stop is what gets the text through";

    overlay.showWarmingUp(false, QString());
    settle();
    // This pill learns its app and Replace only after warming up, and must still widen to fit
    // them.
    overlay.showTarget(true, app);  // where the text goes, known late
    EXPECT_TRUE(whole("target_known_late"));
    overlay.showProcessing();
    settle();
    // Retrying straight after processing starts, before the hint is due. The hint then appears 3.1
    // s later.
    overlay.showRetrying();  // a request waits at once, before the hint
    EXPECT_TRUE(whole("trying_again_at_once"));
    time.advance(3100ms);
    EXPECT_TRUE(view()->showCancel);
    EXPECT_TRUE(whole("trying_again_tap_to_stop"));

    // Messages name the application in their words, if at all.
    overlay.showNotResponding(app);
    EXPECT_FALSE(whole("not_responding"));
    overlay.showTranscriptionFailed(
        QStringLiteral("Couldn't transcribe: the speech service did not answer"), [] {});
    EXPECT_FALSE(whole("failed_try_again"));
    overlay.showKeptInHistory([] {});
    EXPECT_FALSE(whole("kept_in_history"));
    // Every state here was reached without a click, so no cancel has been reported.
    EXPECT_EQ(cancels, 0);
}

}  // namespace
}  // namespace pralo
