#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>

#include "core/app_delegate.h"
#include "ui/home/dashboard_tab.h"
#include "ui/home/history_model.h"
#include "ui/home/history_tab.h"
#include "ui/home/history_view.h"
#include "ui/home/home_controls.h"
#include "ui/home/home_style.h"
#include "ui/home/home_tab.h"
#include "ui/home/home_view.h"
#include "ui/home/home_view_model.h"
#include "ui/home/home_window_controller.h"
#include "ui/home/settings_tab.h"
#include "ui/home/settings_voice.h"
#include "ui_home/home_test_kit.h"

using namespace std::chrono_literals;
using namespace pralo;
using namespace pralo::test;

namespace {

int visibleTitledWindows() {
    int n = 0;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        n += w->isVisible() && !w->windowTitle().isEmpty() ? 1 : 0;
    }
    return n;
}

// A controller whose pages are the real ones, with a Meeting page of the test's
// own that keeps what the home view hands a page.
class HomeWindowTest : public HomeTest {
protected:
    HomeWindowTest() {
        services.syncStats = []() -> QCoro::Task<> { co_return; };
        services.localEngineAvailable = [] { return true; };
        services.setActivationPolicy = [this](bool regular) { policies << regular; };
        services.supportEmail = [] { return QStringLiteral("help@example.com"); };
        pages.set(HomeTab::Meeting, [this](const HomeTabContext& context, QWidget* parent) {
            meetingContext = context;
            auto* page = new QLabel(QStringLiteral("meeting page"), parent);
            return page;
        });
    }

    std::unique_ptr<HomeWindowController> makeController() {
        return std::make_unique<HomeWindowController>(services, pages);
    }

    HomeServices services;
    HomeTabPages pages = HomeTabPages::builtIn();
    HomeTabContext meetingContext;
    QList<bool> policies;
};

TEST(HomeTabs, RawValuesAreTheTitlesAndNothingElseParses) {
    const struct {
        HomeTab tab;
        const char* raw;
    } tabs[] = {{HomeTab::Dashboard, "Dashboard"},
                {HomeTab::Meeting, "Meeting"},
                {HomeTab::History, "History"},
                {HomeTab::Settings, "Settings"}};
    for (size_t i = 0; i < std::size(tabs); ++i) {
        EXPECT_EQ(kAllHomeTabs[i], tabs[i].tab) << "tab bar order";
        EXPECT_EQ(homeTabRawValue(tabs[i].tab), tabs[i].raw);
        EXPECT_EQ(homeTabFromRawValue(tabs[i].raw), tabs[i].tab);
    }
    for (const char* other : {"dashboard", "Settings ", "", "HISTORY", "Meetings"}) {
        EXPECT_FALSE(homeTabFromRawValue(other).has_value()) << other;
    }
}

TEST(HomePalette, NineColoursAndTheirShades) {
    EXPECT_EQ(HomePalette::bg(), QColor::fromRgbF(1.0f, 0.94f, 0.90f));
    EXPECT_EQ(HomePalette::textSecondary().rgb(), HomePalette::textPrimary().rgb());
    EXPECT_NEAR(HomePalette::textSecondary().alphaF(), 0.5, 0.01);
    EXPECT_NEAR(HomePalette::textTertiary().alphaF(), 0.25, 0.01);
    EXPECT_EQ(HomePalette::cardBorder().rgb(), HomePalette::accent().rgb());
    EXPECT_NEAR(HomePalette::cardBorder().alphaF(), 0.06, 0.01);
    EXPECT_EQ(&HomePalette::accent(), &HomePalette::accent()) << "made once";
    // Text roles: the face weight and pixel size of each.
    const QFont value = homeFont(TextRole::StatValue);
    EXPECT_EQ(value.pixelSize(), 22);
    EXPECT_EQ(value.weight(), QFont::Bold);
    EXPECT_EQ(QFontInfo(homeFont(TextRole::HistoryText)).family(), "Lato");
    EXPECT_EQ(homeFont(TextRole::HistoryMeta).pixelSize(), 10);
}

TEST_F(HomeWindowTest, NothingIsBuiltBeforeTheFirstShow) {
    const int before = static_cast<int>(QApplication::topLevelWidgets().size());
    auto controller = makeController();
    EXPECT_EQ(QApplication::topLevelWidgets().size(), before);
    EXPECT_EQ(controller->window(), nullptr);
    EXPECT_TRUE(policies.isEmpty());
}

TEST_F(HomeWindowTest, FirstOpenShowsTheDashboardInAFixedTitledWindow) {
    auto controller = makeController();
    controller->show(std::nullopt);
    QWidget* window = controller->window();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->windowTitle(), "Tandril");
    EXPECT_EQ(window->size(), QSize(520, 560));
    EXPECT_EQ(window->minimumSize(), window->maximumSize()) << "not resizable";
    EXPECT_EQ(window->palette().color(QPalette::Window), HomePalette::bg());
    EXPECT_EQ(controller->view()->pageTab(), HomeTab::Dashboard);
    EXPECT_NE(qobject_cast<DashboardTab*>(controller->view()->page()), nullptr);
    EXPECT_EQ(policies, QList<bool>{true});
    EXPECT_EQ(HomeWindowController::placement(QRect(1920, 100, 1280, 800)),
              QRect(1920 + 380, 100 + 120, 520, 560));
    for (HomeTab tab : kAllHomeTabs) {
        HomeTabButton* button = controller->view()->tabBar()->button(tab);
        EXPECT_EQ(button->accessibleName(), homeTabRawValue(tab));
        EXPECT_EQ(button->isChecked(), tab == HomeTab::Dashboard);
    }
}

TEST_F(HomeWindowTest, AssistiveTechnologiesSeeAWindowWithPageTabs) {
    auto controller = makeController();
    controller->show(std::nullopt);
    QAccessibleInterface* window = QAccessible::queryAccessibleInterface(controller->window());
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->role(), QAccessible::Window);
    EXPECT_EQ(window->text(QAccessible::Name), "Tandril");
    QAccessibleInterface* bar = QAccessible::queryAccessibleInterface(controller->view()->tabBar());
    EXPECT_EQ(bar->role(), QAccessible::PageTabList);

    QAccessibleInterface* history = QAccessible::queryAccessibleInterface(
        controller->view()->tabBar()->button(HomeTab::History));
    EXPECT_EQ(history->role(), QAccessible::PageTab);
    EXPECT_EQ(history->text(QAccessible::Name), "History");
    EXPECT_FALSE(history->state().selected);
    ASSERT_NE(history->actionInterface(), nullptr);
    history->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(controller->view()->pageTab(), HomeTab::History);
    EXPECT_TRUE(history->state().selected);
}

TEST_F(HomeWindowTest, ShowWithATabSwitchesTheVisibleWindowWithoutBuildingAnother) {
    auto controller = makeController();
    controller->show(std::nullopt);
    QWidget* window = controller->window();
    HomeViewModel* model = &controller->view()->viewModel();
    controller->show(HomeTab::Meeting);
    EXPECT_EQ(controller->window(), window);
    EXPECT_EQ(&controller->view()->viewModel(), model);
    EXPECT_EQ(controller->view()->pageTab(), HomeTab::Meeting);
    EXPECT_EQ(TabNavigation::shared().selectedTab(), HomeTab::Meeting);
    EXPECT_EQ(policies.size(), 1);
}

TEST_F(HomeWindowTest, AWindowOpenedAfterClosingOpensOnTheLastTabWithAFreshModel) {
    auto controller = makeController();
    controller->show(std::nullopt);
    QPointer<QWidget> dashboard = controller->view()->page();
    QTest::mouseClick(controller->view()->tabBar()->button(HomeTab::History), Qt::LeftButton);
    QPointer<QWidget> first = controller->window();
    QPointer<HomeViewModel> firstModel = &controller->view()->viewModel();
    first->close();
    EXPECT_FALSE(first->isVisible());
    EXPECT_TRUE(first) << "kept, closed, until the next window";

    controller->show(std::nullopt);
    EXPECT_NE(controller->window(), first.data());
    EXPECT_FALSE(first) << "the closed window made way for the new one";
    EXPECT_FALSE(firstModel);
    EXPECT_FALSE(dashboard) << "a replaced page goes with its window, never outlives its model";
    EXPECT_EQ(controller->view()->pageTab(), HomeTab::History);
    EXPECT_TRUE(controller->window()->isVisible());
}

TEST_F(HomeWindowTest, ClosingReturnsToTrayOnlyUnlessAnotherTitledWindowShows) {
    auto controller = makeController();
    controller->show(std::nullopt);
    QWidget other;
    other.setWindowTitle("Another window");
    other.show();
    controller->closeWindow();
    time.advance(100ms);
    EXPECT_EQ(policies, QList<bool>{true}) << "another titled window still shows";

    other.close();
    controller->show(std::nullopt);
    QWidget untitled;  // like the tray's own windows
    untitled.show();
    policies.clear();
    controller->closeWindow();
    time.advance(99ms);
    EXPECT_TRUE(policies.isEmpty());
    time.advance(1ms);
    EXPECT_EQ(policies, QList<bool>{false});
    EXPECT_EQ(visibleTitledWindows(), 0);
}

TEST_F(HomeWindowTest, MeetingButtonsReachTheApplicationWhileItsCallbacksAreThere) {
    auto controller = makeController();
    int starts = 0;
    int stops = 0;
    controller->setMeetingCallbacks([&] { ++starts; }, [&] { ++stops; });
    controller->show(HomeTab::Meeting);
    ASSERT_TRUE(meetingContext.onStartMeeting);
    EXPECT_EQ(meetingContext.viewModel.get(), &controller->view()->viewModel());
    meetingContext.onStartMeeting();
    meetingContext.onStopMeeting();
    EXPECT_EQ(starts, 1);
    EXPECT_EQ(stops, 1);

    // Callbacks installed later are the ones called.
    controller->onStartMeeting = [&] { starts += 10; };
    meetingContext.onStartMeeting();
    EXPECT_EQ(starts, 11);

    // Dropped by the application: the buttons do nothing.
    controller->setMeetingCallbacks({}, {});
    meetingContext.onStartMeeting();
    meetingContext.onStopMeeting();
    EXPECT_EQ(starts, 11);
    EXPECT_EQ(stops, 1);

    // The controller gone: still nothing.
    const HomeTabContext kept = meetingContext;
    controller.reset();
    kept.onStartMeeting();
    kept.onStopMeeting();
}

TEST_F(HomeWindowTest, TheSettingsVoiceProfileButtonReachesTheApplication) {
    auto controller = makeController();
    int opened = 0;
    controller->setVoiceProfileSetup([&] { ++opened; });
    controller->show(HomeTab::Settings);
    auto* settings = controller->window()->findChild<SettingsTab*>();
    ASSERT_NE(settings, nullptr);
    auto* card = static_cast<VoiceIsolationCard*>(settings->card("Voice Isolation"));
    ASSERT_NE(card, nullptr);
    card->setUpButton()->click();
    EXPECT_EQ(opened, 1);

    // Dropped by the application: the button does nothing.
    controller->setVoiceProfileSetup({});
    card->setUpButton()->click();
    EXPECT_EQ(opened, 1);
}

TEST_F(HomeWindowTest, EachTabIsBuiltAfreshWhenSelected) {
    auto controller = makeController();
    controller->show(HomeTab::History);
    HomeView* view = controller->view();
    QPointer<QWidget> history = view->page();
    ASSERT_NE(qobject_cast<HistoryTab*>(history), nullptr);

    QTest::mouseClick(view->tabBar()->button(HomeTab::Settings), Qt::LeftButton);
    EXPECT_EQ(TabNavigation::shared().selectedTab(), HomeTab::Settings);
    EXPECT_EQ(view->pageTab(), HomeTab::Settings);
    EXPECT_NE(qobject_cast<SettingsTab*>(view->page()), nullptr);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(history) << "the page left is thrown away";
    QTRY_COMPARE(view->tabBar()->button(HomeTab::History)->selection(), 0.0);

    QTest::mouseClick(view->tabBar()->button(HomeTab::History), Qt::LeftButton);
    EXPECT_NE(view->page(), history.data());
    EXPECT_NE(qobject_cast<HistoryTab*>(view->page()), nullptr);
    // The newly selected button fades in.
    HomeTabButton* button = view->tabBar()->button(HomeTab::History);
    EXPECT_TRUE(button->isChecked());
    EXPECT_LT(button->selection(), 1.0);
    QTRY_COMPARE(button->selection(), 1.0);
    EXPECT_EQ(button->labelColor(), HomePalette::accentText());
    EXPECT_EQ(view->tabBar()->button(HomeTab::Settings)->selection(), 0.0);

    // Clicking the selected tab keeps it.
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_TRUE(button->isChecked());
    EXPECT_EQ(view->pageTab(), HomeTab::History);
}

// A tab left behind keeps no focus ring, however the other tab was chosen;
// the focus moves to the selected tab, so Space does not bring the old back.
TEST_F(HomeWindowTest, NoFocusRingStaysOnATabThatIsNoLongerSelected) {
    const struct {
        const char* name;
        HomeTab to;
        bool byClick;
    } cases[] = {
        {"clicked", HomeTab::Settings, true},
        {"chosen by the tray", HomeTab::History, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto controller = makeController();
        controller->show(HomeTab::Dashboard);
        HomeView* view = controller->view();
        QApplication::setActiveWindow(view->window());
        ASSERT_TRUE(QTest::qWaitForWindowActive(view->window()));
        HomeTabButton* dashboard = view->tabBar()->button(HomeTab::Dashboard);
        HomeTabButton* chosen = view->tabBar()->button(c.to);
        dashboard->clearFocus();
        dashboard->setFocus(Qt::TabFocusReason);  // reached with the keyboard
        ASSERT_TRUE(dashboard->showsFocusRing());

        if (c.byClick) {
            QTest::mouseClick(chosen, Qt::LeftButton);
        } else {
            TabNavigation::shared().setSelectedTab(c.to);
        }
        EXPECT_EQ(view->pageTab(), c.to);
        EXPECT_FALSE(dashboard->showsFocusRing());
        EXPECT_FALSE(dashboard->hasFocus());
        EXPECT_TRUE(chosen->hasFocus());
        EXPECT_FALSE(chosen->showsFocusRing()) << "no keyboard brought it there";
        QTest::keyClick(chosen, Qt::Key_Space);
        EXPECT_EQ(view->pageTab(), c.to);
        controller->closeWindow();
    }
}

TEST_F(HomeWindowTest, TheTrayOpensTheWindowThroughTheApplication) {
    std::function<void()> openFromTray;
    std::function<void()> meetingFromTray;
    struct Menu : StatusMenu {
        std::function<void()>* open;
        std::function<void()>* meeting;
        void setCallbacks(std::function<void()> showHistory, std::function<void()> toggleMeeting,
                          std::function<void()>) override {
            *open = std::move(showHistory);
            *meeting = std::move(toggleMeeting);
        }
        void setStatusIcon(int) override {}
        void buildMenu() override {}
    };
    AppParts parts;
    parts.makeMenu = [&] {
        auto menu = std::make_unique<Menu>();
        menu->open = &openFromTray;
        menu->meeting = &meetingFromTray;
        return menu;
    };
    HomeWindowController* controller = nullptr;
    parts.makeHomeWindow = [&] {
        auto made = makeController();
        controller = made.get();
        return made;
    };
    parts.desktop.isAccessibilityTrusted = [] { return true; };
    AppDelegate delegate(std::move(parts));
    delegate.setupApp();
    EXPECT_FALSE(delegate.hasHomeWindow()) << "made on the first request";

    openFromTray();
    ASSERT_NE(controller, nullptr);
    ASSERT_NE(controller->window(), nullptr);
    EXPECT_TRUE(controller->window()->isVisible());
    EXPECT_EQ(controller->view()->pageTab(), HomeTab::Dashboard);

    meetingFromTray();
    EXPECT_EQ(controller->view()->pageTab(), HomeTab::Meeting);
    ASSERT_TRUE(meetingContext.onStartMeeting);
    meetingContext.onStartMeeting();  // no recorder in this build of the parts: nothing starts
}

TEST_F(HomeWindowTest, ScreenshotsOfEveryTab) {
    recordDictation(QStringLiteral("Let's meet on Thursday to go through the launch plan."), 4.2);
    time.advance(3min);
    auto controller = makeController();
    controller->show(std::nullopt);
    for (HomeTab tab : kAllHomeTabs) {
        controller->show(tab);
        QCoreApplication::processEvents();
        screenshot(controller->window(),
                   QStringLiteral("window_") + homeTabRawValue(tab).toLower());
    }
}

// ---------------------------------------------------------------------------
// The toast

TEST_F(HomeWindowTest, ToastShowsForTwoSecondsFromItsOwnStart) {
    QWidget host;
    host.resize(520, 489);
    host.show();
    HomeToast toast(&host);
    EXPECT_FALSE(toast.isShown());
    EXPECT_FALSE(toast.isVisible());

    toast.toast(QStringLiteral("Voice Commands on"));
    EXPECT_TRUE(toast.isShown());
    EXPECT_EQ(toast.message(), "Voice Commands on");
    EXPECT_EQ(toast.accessibleName(), "Voice Commands on");
    const QRect rest = toast.restingGeometry();
    EXPECT_EQ(host.height() - rest.bottom() - 1, 16) << "16 above the bottom edge";
    EXPECT_NEAR(rest.center().x(), host.width() / 2, 1);
    QTRY_COMPARE(toast.presence(), 1.0);
    EXPECT_EQ(toast.geometry(), rest);

    // A second message 1.5 s later replaces the text at once and goes 0.5 s
    // later, with the first one's hide step.
    time.advance(1500ms);
    toast.toast(QStringLiteral("Sounds off"));
    EXPECT_EQ(toast.message(), "Sounds off");
    EXPECT_TRUE(toast.isShown());
    time.advance(499ms);
    EXPECT_TRUE(toast.isShown());
    time.advance(1ms);
    EXPECT_FALSE(toast.isShown());
    QTRY_VERIFY(!toast.isVisible());
    time.advance(1500ms);  // the second hide step finds it hidden
    EXPECT_FALSE(toast.isShown());
}

TEST_F(HomeWindowTest, ToastScreenshots) {
    auto controller = makeController();
    controller->show(HomeTab::Dashboard);
    auto* toast = new HomeToast(controller->view()->page());
    toast->toast(QStringLiteral("Smart Rewrite on"));
    QTRY_COMPARE(toast->presence(), 1.0);
    screenshot(controller->window(), QStringLiteral("toast"));
    toast->toast(QStringLiteral(
        "Hotkey: Right Alt \u2014 a longer message wraps inside the page's margins instead of "
        "running off the window"));
    screenshot(controller->window(), QStringLiteral("toast_long"));
    EXPECT_LE(toast->restingGeometry().width(), 520 - 48);
}

}  // namespace
