#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include "core/app_delegate.h"
#include "core/deadline.h"
#include "core/kept_recordings.h"
#include "core/notification_center.h"
#include "support/spin.h"
#include "surfaces/keyboard_focus.h"
#include "surfaces/retired_widgets.h"
#include "surfaces/save_problem_notice.h"
#include "ui/home/dashboard_tab.h"
#include "ui/home/history_model.h"
#include "ui/home/history_tab.h"
#include "ui/home/history_view.h"
#include "ui/home/home_controls.h"
#include "ui/home/home_style.h"
#include "ui/home/home_tab.h"
#include "ui/home/home_tray_menu.h"
#include "ui/home/home_view.h"
#include "ui/home/home_view_model.h"
#include "ui/home/home_window_controller.h"
#include "ui/home/kept_recordings_section.h"
#include "ui/home/settings_controls.h"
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

// A window that comes by itself (the end of a set-up without a tray) asks the
// window system not to give it the keyboard (on X11 the user time 0 that Qt
// sets for it; whether the window manager honours it is seen on the real
// desktops), and one already on screen is left where it is; the user's own
// request shows it with the keyboard.
TEST_F(HomeWindowTest, AWindowThatComesByItselfAsksNotToTakeTheKeyboard) {
    auto controller = makeController();
    controller->showWithoutFocus();
    QWidget* window = controller->window();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(window->testAttribute(Qt::WA_ShowWithoutActivating));
    ASSERT_NE(window->windowHandle(), nullptr);
    EXPECT_TRUE(window->windowHandle()->property("_q_showWithoutActivating").toBool())
        << "what the X11 platform reads when it maps the window";

    controller->showWithoutFocus();
    EXPECT_EQ(controller->window(), window) << "no second window";

    controller->closeWindow();
    controller->show(std::nullopt);  // the user asked
    window = controller->window();
    ASSERT_NE(window, nullptr);
    EXPECT_FALSE(window->testAttribute(Qt::WA_ShowWithoutActivating));
    EXPECT_TRUE(QTest::qWaitForWindowActive(window));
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
    ASSERT_TRUE(test::settlesAt(
        [&] { return view->tabBar()->button(HomeTab::History)->selection(); }, 0.0));

    QTest::mouseClick(view->tabBar()->button(HomeTab::History), Qt::LeftButton);
    EXPECT_NE(view->page(), history.data());
    EXPECT_NE(qobject_cast<HistoryTab*>(view->page()), nullptr);
    // The newly selected button fades in.
    HomeTabButton* button = view->tabBar()->button(HomeTab::History);
    EXPECT_TRUE(button->isChecked());
    EXPECT_LT(button->selection(), 1.0);
    ASSERT_TRUE(test::settlesAt([&] { return button->selection(); }, 1.0));
    EXPECT_EQ(button->labelColor(), HomePalette::accentText());
    EXPECT_EQ(view->tabBar()->button(HomeTab::Settings)->selection(), 0.0);

    // Clicking the selected tab keeps it.
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_TRUE(button->isChecked());
    EXPECT_EQ(view->pageTab(), HomeTab::History);
}

// Presses Tab (or Shift+Tab) at least once and until `target` has the focus;
// false when it never comes. `seen` collects every widget the key stopped at.
bool tabTo(QWidget* window, QWidget* target, QList<QWidget*>* seen = nullptr,
           Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    for (int press = 0; press < 60; ++press) {
        QWidget* focus = QApplication::focusWidget();
        QTest::keyClick(focus ? focus : window, Qt::Key_Tab, modifiers);
        QCoreApplication::processEvents();
        if (seen && QApplication::focusWidget()) seen->append(QApplication::focusWidget());
        if (target->hasFocus()) return true;
    }
    return false;
}

void activate(QWidget* window) {
    QApplication::setActiveWindow(window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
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
        activate(view->window());
        HomeTabButton* dashboard = view->tabBar()->button(HomeTab::Dashboard);
        HomeTabButton* chosen = view->tabBar()->button(c.to);
        ASSERT_TRUE(tabTo(view->window(), dashboard)) << "reached with the keyboard";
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

// A meeting page that swaps its screens as the real one does: the screen
// left is hidden at once and deleted later, together with whatever in it had
// the focus. Each screen has a field and the button that leads on.
class ScreenSwappingPage : public QWidget {
public:
    explicit ScreenSwappingPage(QWidget* parent) : QWidget(parent), layout_(new QVBoxLayout(this)) {
        showScreen(QStringLiteral("Start Meeting"));
    }

private:
    void showScreen(const QString& action) {
        if (screen_) {
            layout_->removeWidget(screen_);
            retired_.retire(screen_);
        }
        screen_ = new QWidget(this);
        auto* column = new QVBoxLayout(screen_);
        auto* field = new QLineEdit(screen_);
        field->setObjectName(QStringLiteral("field"));
        column->addWidget(field);
        // Like the page's own buttons, a click does not take the focus.
        auto* button = new QPushButton(action, screen_);
        button->setObjectName(action);
        button->setFocusPolicy(Qt::TabFocus);
        column->addWidget(button);
        connect(button, &QPushButton::clicked, this, [this, action] {
            showScreen(action == QLatin1String("Start Meeting") ? QStringLiteral("New Meeting")
                                                                : QStringLiteral("Start Meeting"));
        });
        layout_->addWidget(screen_);
        screen_->show();
    }

    QVBoxLayout* layout_;
    QPointer<QWidget> screen_;
    RetiredWidgets retired_;
};

// Qt moves the focus on from a control that is hidden or deleted with the
// reason a Tab key press has. Nobody pressed a key: no tab shows a ring, and
// no tab that is not selected takes the focus.
TEST_F(HomeWindowTest, NoTabShowsAFocusRingWhenAControlWithTheFocusGoes) {
    pages.set(HomeTab::Meeting, [](const HomeTabContext&, QWidget* parent) {
        return new ScreenSwappingPage(parent);
    });
    const auto clickIn = [](HomeView* view, const char* name) {
        auto* button = view->page()->findChild<QPushButton*>(QString::fromLatin1(name));
        ASSERT_NE(button, nullptr) << name;
        QTest::mouseClick(button, Qt::LeftButton);
    };
    const struct {
        const char* name;
        std::function<void(HomeView*)> before;  // brings the screen the action is on
        std::function<void(HomeView*)> action;
    } cases[] = {
        {"switching to Settings", [](HomeView*) {},
         [](HomeView* view) {
             QTest::mouseClick(view->tabBar()->button(HomeTab::Settings), Qt::LeftButton);
         }},
        {"Start Meeting", [](HomeView*) {},
         [&](HomeView* view) { clickIn(view, "Start Meeting"); }},
        {"New Meeting", [&](HomeView* view) { clickIn(view, "Start Meeting"); },
         [&](HomeView* view) { clickIn(view, "New Meeting"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto controller = makeController();
        controller->show(HomeTab::Meeting);
        HomeView* view = controller->view();
        activate(view->window());
        c.before(view);
        auto* field = view->page()->findChild<QLineEdit*>(QStringLiteral("field"));
        ASSERT_NE(field, nullptr);
        QTest::mouseClick(field, Qt::LeftButton);
        ASSERT_TRUE(field->hasFocus());

        c.action(view);
        QCoreApplication::processEvents();
        ASSERT_TRUE(test::settlesAt(
            [&] { return view->tabBar()->button(view->pageTab())->selection(); }, 1.0));
        screenshot(
            view->tabBar(),
            QStringLiteral("tabs_after_%1").arg(QString::fromLatin1(c.name).replace(u' ', u'_')));
        for (HomeTab tab : kAllHomeTabs) {
            HomeTabButton* button = view->tabBar()->button(tab);
            EXPECT_FALSE(button->showsFocusRing()) << homeTabRawValue(tab).toStdString();
            if (tab != view->pageTab()) {
                EXPECT_FALSE(button->hasFocus()) << homeTabRawValue(tab).toStdString();
            }
        }
        controller->closeWindow();
    }
}

// The tab bar is one stop of the Tab key, at the selected tab, which shows
// the ring; Left and Right choose the tab beside it and the ring goes along.
TEST_F(HomeWindowTest, TheKeyboardReachesTheSelectedTabAndArrowsChooseAnother) {
    recordDictation(QStringLiteral("A line in the history list."), 2.0);
    auto controller = makeController();
    controller->show(HomeTab::History);
    HomeView* view = controller->view();
    QWidget* window = view->window();
    activate(window);
    HomeTabBar* bar = view->tabBar();

    QList<QWidget*> seen;
    ASSERT_TRUE(tabTo(window, bar->button(HomeTab::History), &seen));
    EXPECT_TRUE(bar->button(HomeTab::History)->showsFocusRing());
    // Round the whole window once more: no other tab is a stop.
    ASSERT_TRUE(tabTo(window, bar->button(HomeTab::History), &seen));
    EXPECT_GT(seen.size(), 2) << "the page has stops of its own";
    for (HomeTab tab : {HomeTab::Dashboard, HomeTab::Meeting, HomeTab::Settings}) {
        EXPECT_FALSE(seen.contains(bar->button(tab))) << homeTabRawValue(tab).toStdString();
    }

    screenshot(bar, QStringLiteral("tabs_keyboard_ring"));
    // On the accent fill of the selected tab the ring is drawn light.
    const auto ringEdge = [](HomeTabButton* button) {
        const QImage image = button->grab().toImage();
        const int y = image.height() / 2;
        return std::max(image.pixelColor(2, y).lightness(), image.pixelColor(3, y).lightness());
    };
    EXPECT_GT(ringEdge(bar->button(HomeTab::History)), 150);

    QTest::keyClick(bar->button(HomeTab::History), Qt::Key_Right);
    EXPECT_EQ(TabNavigation::shared().selectedTab(), HomeTab::Settings);
    EXPECT_EQ(view->pageTab(), HomeTab::Settings);
    EXPECT_TRUE(bar->button(HomeTab::Settings)->hasFocus());
    EXPECT_TRUE(bar->button(HomeTab::Settings)->showsFocusRing());
    EXPECT_FALSE(bar->button(HomeTab::History)->showsFocusRing());

    // The last tab has nothing to its right.
    QTest::keyClick(bar->button(HomeTab::Settings), Qt::Key_Right);
    EXPECT_EQ(view->pageTab(), HomeTab::Settings);
    EXPECT_TRUE(bar->button(HomeTab::Settings)->showsFocusRing());

    for (HomeTab expected :
         {HomeTab::History, HomeTab::Meeting, HomeTab::Dashboard, HomeTab::Dashboard}) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Left);
        EXPECT_EQ(view->pageTab(), expected);
        EXPECT_TRUE(bar->button(expected)->hasFocus());
        EXPECT_TRUE(bar->button(expected)->showsFocusRing());
    }

    // The Dashboard's page has nothing to stop at (everything on it fits):
    // Shift+Tab stays on its tab, which keeps its ring.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_TRUE(bar->button(HomeTab::Dashboard)->hasFocus());
    EXPECT_TRUE(bar->button(HomeTab::Dashboard)->showsFocusRing());

    // Shift+Tab leaves the bar backwards into a page with stops, and comes
    // back to the selected tab.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Right);
    ASSERT_EQ(view->pageTab(), HomeTab::Meeting);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Right);
    ASSERT_EQ(view->pageTab(), HomeTab::History);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_FALSE(bar->button(HomeTab::History)->hasFocus());
    EXPECT_FALSE(bar->button(HomeTab::History)->showsFocusRing());
    ASSERT_TRUE(tabTo(window, bar->button(HomeTab::History), nullptr, Qt::ShiftModifier));
    EXPECT_TRUE(bar->button(HomeTab::History)->showsFocusRing());

    // A page with nothing to stop at: Tab stays on its tab, and shows it.
    QTest::mouseClick(bar->button(HomeTab::Meeting), Qt::LeftButton);
    ASSERT_TRUE(bar->button(HomeTab::Meeting)->hasFocus());
    EXPECT_FALSE(bar->button(HomeTab::Meeting)->showsFocusRing());
    ASSERT_TRUE(test::settlesAt([&] { return bar->button(HomeTab::Meeting)->selection(); }, 1.0));
    EXPECT_LT(ringEdge(bar->button(HomeTab::Meeting)), 100) << "the plain accent fill";
    QTest::keyClick(bar->button(HomeTab::Meeting), Qt::Key_Tab);
    EXPECT_TRUE(bar->button(HomeTab::Meeting)->hasFocus());
    EXPECT_TRUE(bar->button(HomeTab::Meeting)->showsFocusRing());
}

// Tab and Shift+Tab from the tab bar into a page bring the control they
// reach into view, wherever the page was scrolled: the focus is never on a
// control out of sight.
TEST_F(HomeWindowTest, TheKeyboardEntersAPageAtAControlInView) {
    auto controller = makeController();
    controller->show(HomeTab::Settings);
    HomeView* view = controller->view();
    QWidget* window = view->window();
    activate(window);
    auto* page = view->page()->findChild<QScrollArea*>();
    ASSERT_NE(page, nullptr);
    QScrollBar* bar = page->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0);
    HomeTabButton* tab = view->tabBar()->button(HomeTab::Settings);
    const struct {
        const char* name;
        Qt::Key key;
        bool fromTop;  // where the page was scrolled to
    } cases[] = {
        {"Shift+Tab onto the last stop, the page at its top", Qt::Key_Backtab, true},
        {"Tab onto the first stop, the page at its end", Qt::Key_Tab, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tab->setFocus(Qt::OtherFocusReason);
        bar->setValue(c.fromTop ? 0 : bar->maximum());
        QTest::keyClick(tab, c.key, c.key == Qt::Key_Backtab ? Qt::ShiftModifier : Qt::NoModifier);
        QWidget* now = QApplication::focusWidget();
        ASSERT_TRUE(now && page->widget()->isAncestorOf(now));
        const QRect shown(now->mapTo(page->viewport(), QPoint()), now->size());
        EXPECT_TRUE(page->viewport()->rect().contains(shown))
            << now->metaObject()->className() << " at " << shown.y() << " of "
            << page->viewport()->height();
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
    time.runDue();
    ASSERT_TRUE(delegate.isReady());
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
    ASSERT_TRUE(test::settlesAt([&] { return toast.presence(); }, 1.0));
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
    ASSERT_TRUE(test::spinUntil([&] { return !toast.isVisible(); }));
    time.advance(1500ms);  // the second hide step finds it hidden
    EXPECT_FALSE(toast.isShown());
}

TEST_F(HomeWindowTest, ToastScreenshots) {
    auto controller = makeController();
    controller->show(HomeTab::Dashboard);
    auto* toast = new HomeToast(controller->view()->page());
    toast->toast(QStringLiteral("Smart Rewrite on"));
    ASSERT_TRUE(test::settlesAt([&] { return toast->presence(); }, 1.0));
    screenshot(controller->window(), QStringLiteral("toast"));
    toast->toast(QStringLiteral(
        "Hotkey: Right Alt \u2014 a longer message wraps inside the page's margins instead of "
        "running off the window"));
    screenshot(controller->window(), QStringLiteral("toast_long"));
    EXPECT_LE(toast->restingGeometry().width(), 520 - 48);
}

}  // namespace

// While the desktop shows no tray, the window offers at its foot what the
// tray menu offers and no tab has: the version line, the update check (its
// outcome in place of the version line) and Quit Tandril, which quits as the
// tray's Quit does, by a click, by the keyboard and by a screen reader's
// action. With a tray the foot stays as the page's.
TEST_F(HomeWindowTest, WithoutATrayTheWindowOffersTheTrayMenusUpdateCheckVersionAndQuit) {
    int quits = 0;
    int checks = 0;
    services.version = [] { return QStringLiteral("1.4.2"); };
    services.checkForUpdates = [&checks]() -> QCoro::Task<QString> {
        ++checks;
        co_return QStringLiteral("Tandril 1.4.2 is the newest version.");
    };
    auto controller = makeController();
    controller->setQuit([&quits] { ++quits; });
    controller->show(std::nullopt);
    EXPECT_EQ(controller->view()->trayMenuBar(), nullptr) << "with a tray: nothing is made";

    controller->setTrayShown(false);  // the tray went away: the open window offers it
    HomeTrayMenuBar* bar = controller->view()->trayMenuBar();
    ASSERT_NE(bar, nullptr);
    EXPECT_TRUE(bar->isVisible());
    EXPECT_EQ(bar->statusText(), QStringLiteral("Tandril v1.4.2"));
    EXPECT_EQ(bar->quitButton()->accessibleName(), QStringLiteral("Quit Tandril"));
    EXPECT_EQ(bar->checkButton()->accessibleName(), QStringLiteral("Check for Updates..."));
    EXPECT_LE(bar->geometry().bottom(), controller->window()->height());
    EXPECT_EQ(controller->window()->size(), QSize(520, 560)) << "the window keeps its size";
    screenshot(controller->window(), QStringLiteral("home_window_without_tray"));

    bar->checkButton()->click();
    EXPECT_EQ(checks, 1);
    EXPECT_TRUE(spinUntil([&] { return !bar->isChecking(); }));
    EXPECT_EQ(bar->statusText(), QStringLiteral("Tandril 1.4.2 is the newest version."));
    // Told as it comes, wherever the keyboard is: a notification in the
    // version line's place.
    EXPECT_FALSE(bar->findChild<QLabel*>("trayMenuStatus")->isVisible());
    QLabel* outcome = bar->findChild<QLabel*>("updateCheckOutcome");
    ASSERT_NE(outcome, nullptr);
    EXPECT_TRUE(outcome->isVisible());
    QAccessibleInterface* status = QAccessible::queryAccessibleInterface(outcome);
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->role(), QAccessible::Notification);
    EXPECT_EQ(status->text(QAccessible::Name),
              QStringLiteral("Tandril 1.4.2 is the newest version."));

    // Quit: a click, the keyboard (Tab to it, then Enter or Space), a screen
    // reader's press.
    bar->quitButton()->click();
    EXPECT_EQ(quits, 1);
    activate(controller->window());
    bool reached = false;
    for (int i = 0; i < 60 && !reached; ++i) {
        QTest::keyClick(
            QApplication::focusWidget() ? QApplication::focusWidget() : controller->window(),
            Qt::Key_Tab);
        reached = QApplication::focusWidget() == bar->quitButton();
    }
    ASSERT_TRUE(reached) << "Tab reaches Quit Tandril";
    QTest::keyClick(bar->quitButton(), Qt::Key_Return);
    EXPECT_EQ(quits, 2);
    QTest::keyClick(bar->quitButton(), Qt::Key_Space);
    EXPECT_EQ(quits, 3);
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(bar->quitButton());
    ASSERT_NE(face, nullptr);
    ASSERT_NE(face->actionInterface(), nullptr);
    EXPECT_EQ(face->role(), QAccessible::Button);
    face->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_TRUE(spinUntil([&] { return quits == 4; })) << quits;

    controller->setTrayShown(true);  // a tray came
    EXPECT_FALSE(bar->isVisible());

    // A window built while there is no tray offers it from the start.
    controller->setTrayShown(false);
    controller->closeWindow();
    controller->show(HomeTab::Settings);
    ASSERT_NE(controller->view()->trayMenuBar(), nullptr);
    EXPECT_TRUE(controller->view()->trayMenuBar()->isVisible());
    screenshot(controller->window(), QStringLiteral("home_window_without_tray_settings"));
}

// Without a tray, on every tab Tab goes through the page before the
// window's foot (whichever was made first) and round to the tab bar; the
// arrows on the foot stay in the foot.
TEST_F(HomeWindowTest, OnEveryTabTabGoesThroughThePageBeforeTheFoot) {
    // A build with an update feed: the foot has both of its buttons.
    services.checkForUpdates = []() -> QCoro::Task<QString> { co_return QString(); };
    auto controller = makeController();
    controller->setTrayShown(false);
    controller->show(std::nullopt);
    activate(controller->window());
    HomeTrayMenuBar* foot = controller->view()->trayMenuBar();
    ASSERT_NE(foot, nullptr);
    for (HomeTab tab : {HomeTab::Dashboard, HomeTab::History, HomeTab::Settings}) {
        SCOPED_TRACE(homeTabRawValue(tab).toStdString());
        TabNavigation::shared().setSelectedTab(tab);
        QCoreApplication::processEvents();
        QWidget* page = controller->view()->page();
        controller->view()->tabBar()->button(tab)->setFocus(Qt::TabFocusReason);
        QStringList order;  // "bar", "page", "foot" as the focus goes
        for (int press = 0; press < 200; ++press) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QWidget* focus = QApplication::focusWidget();
            ASSERT_NE(focus, nullptr);
            const QString part = controller->view()->tabBar()->isAncestorOf(focus) ? "bar"
                                 : page->isAncestorOf(focus)                       ? "page"
                                 : foot->isAncestorOf(focus)                       ? "foot"
                                                                                   : "other";
            if (order.isEmpty() || order.last() != part) order << part;
            if (part == "bar") break;
        }
        bool pageHasStops = false;
        for (QWidget* w : page->findChildren<QWidget*>()) pageHasStops |= isTabStop(w);
        const QStringList expected =
            pageHasStops ? QStringList({"page", "foot", "bar"}) : QStringList({"foot", "bar"});
        EXPECT_EQ(order, expected) << order.join(" > ").toStdString();
        if (tab == HomeTab::Settings) {
            EXPECT_TRUE(pageHasStops);
        }
    }
    // The arrows stay in the foot's row, round its ends.
    foot->checkButton()->setFocus(Qt::TabFocusReason);
    const struct {
        Qt::Key key;
        QWidget* to;
    } moves[] = {{Qt::Key_Right, foot->quitButton()}, {Qt::Key_Right, foot->checkButton()},
                 {Qt::Key_Down, foot->quitButton()},  {Qt::Key_Down, foot->checkButton()},
                 {Qt::Key_Up, foot->quitButton()},    {Qt::Key_Left, foot->checkButton()}};
    for (const auto& move : moves) {
        QTest::keyClick(QApplication::focusWidget(), move.key);
        EXPECT_EQ(QApplication::focusWidget(), move.to) << move.key;
    }
    QAccessibleInterface* bar = QAccessible::queryAccessibleInterface(controller->view()->tabBar());
    EXPECT_EQ(bar->text(QAccessible::Name), "Tabs");
}

// A notice that came by itself (a save that failed) is reached with Tab
// where it shows, between the tab bar and the page, and Shift+Tab comes back
// to it from the page; its OK lets it go from the keyboard.
TEST_F(HomeWindowTest, TabReachesANoticeThatCameByItselfBetweenTheTabsAndThePage) {
    static const bool reported = [] {
        reportSaveProblems();
        return true;
    }();
    ASSERT_TRUE(reported);
    services.checkForUpdates = []() -> QCoro::Task<QString> { co_return QString(); };
    auto controller = makeController();
    controller->setTrayShown(false);
    controller->show(HomeTab::Settings);
    activate(controller->window());
    NotificationCenter::shared().post(QString::fromLatin1(Notifications::DataSaveFailed),
                                      QStringLiteral("Your settings could not be saved."));
    QCoreApplication::processEvents();
    QPointer<QAbstractButton> ok =
        controller->window()->findChild<QAbstractButton*>("saveProblemOk");
    ASSERT_NE(ok, nullptr);
    ASSERT_TRUE(ok->isVisible());
    HomeView* view = controller->view();
    const auto part = [&](QWidget* focus) -> QString {
        if (!focus) return QStringLiteral("none");
        if (view->tabBar()->isAncestorOf(focus)) return QStringLiteral("bar");
        if (focus == ok) return QStringLiteral("notice");
        if (view->page()->isAncestorOf(focus)) return QStringLiteral("page");
        if (view->trayMenuBar()->isAncestorOf(focus)) return QStringLiteral("foot");
        return QStringLiteral("other");
    };
    for (const bool forward : {true, false}) {
        SCOPED_TRACE(forward ? "Tab" : "Shift+Tab");
        view->tabBar()->button(HomeTab::Settings)->setFocus(Qt::TabFocusReason);
        QStringList order;
        for (int press = 0; press < 200; ++press) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab,
                            forward ? Qt::NoModifier : Qt::ShiftModifier);
            const QString now = part(QApplication::focusWidget());
            if (order.isEmpty() || order.last() != now) order << now;
            if (now == "bar" || now == "none") break;
        }
        const QStringList expected = forward ? QStringList({"notice", "page", "foot", "bar"})
                                             : QStringList({"foot", "page", "notice", "bar"});
        EXPECT_EQ(order, expected) << order.join(" > ").toStdString();
    }
    view->tabBar()->button(HomeTab::Settings)->setFocus(Qt::TabFocusReason);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), ok);
    QTest::keyClick(ok, Qt::Key_Return);
    EXPECT_TRUE(spinUntil([&] { return !ok || !ok->isVisible(); })) << "let go from the keyboard";
}

// Check for Updates keeps the keyboard where it is: the button stays
// enabled and focused while it checks, titled "Checking…", and a press
// meanwhile checks nothing more; Enter never reaches Quit by itself. A build
// without an update feed offers no check, and says so.
TEST_F(HomeWindowTest, CheckForUpdatesKeepsTheKeyboardWhereItWas) {
    int quits = 0;
    int checks = 0;
    Arrival<bool> answer;  // the feed's answer, when the test lets it come
    services.version = [] { return QStringLiteral("1.4.2"); };
    services.checkForUpdates = [&]() -> QCoro::Task<QString> {
        ++checks;
        co_await answer;
        co_return QStringLiteral("Tandril 1.4.2 is the newest version.");
    };
    auto controller = makeController();
    controller->setQuit([&quits] { ++quits; });
    controller->setTrayShown(false);
    controller->show(std::nullopt);
    HomeTrayMenuBar* bar = controller->view()->trayMenuBar();
    ASSERT_NE(bar, nullptr);
    activate(controller->window());
    TextLinkButton* check = bar->checkButton();
    ASSERT_NE(check, nullptr);
    check->setFocus(Qt::TabFocusReason);
    const int width = check->width();

    QTest::keyClick(check, Qt::Key_Return);
    EXPECT_EQ(checks, 1);
    ASSERT_TRUE(bar->isChecking());
    EXPECT_EQ(check->text(), QStringLiteral("Checking\u2026"));
    EXPECT_EQ(check->accessibleName(), QStringLiteral("Checking\u2026"));
    EXPECT_TRUE(check->isEnabled());
    EXPECT_EQ(QApplication::focusWidget(), check) << "the focus stays on the button";
    EXPECT_EQ(check->width(), width) << "Quit stays where it was";
    QApplication::processEvents();
    screenshot(controller->window(), QStringLiteral("home_window_foot_checking"));

    // Enter again while it checks: nothing more is checked, nothing quits.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    EXPECT_EQ(checks, 1);
    EXPECT_EQ(quits, 0);

    QTimer::singleShot(0, [&answer] { answer.deliver(true); });
    EXPECT_TRUE(spinUntil([&] { return !bar->isChecking(); }));
    EXPECT_EQ(check->text(), QStringLiteral("Check for Updates..."));
    EXPECT_EQ(QApplication::focusWidget(), check);
    EXPECT_EQ(bar->statusText(), QStringLiteral("Tandril 1.4.2 is the newest version."));
    EXPECT_EQ(quits, 0);

    // Without an update feed in the build.
    services.checkForUpdates = nullptr;
    auto feedless = makeController();
    feedless->setTrayShown(false);
    feedless->show(std::nullopt);
    HomeTrayMenuBar* foot = feedless->view()->trayMenuBar();
    ASSERT_NE(foot, nullptr);
    EXPECT_EQ(foot->checkButton(), nullptr);
    auto* none = foot->findChild<QLabel*>("noUpdateChecks");
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(none->text(), QStringLiteral("This build does not check for updates"));
    EXPECT_TRUE(none->isVisible());
    screenshot(feedless->window(), QStringLiteral("home_window_foot_without_update_feed"));
}

// In History, Tab follows the screen: the rows that could not be transcribed
// stand above the list, so their Try Again and Delete come before it, also
// for rows that came while the tab was on screen (made after the list and
// the window's foot); then the list, then the foot. Shift+Tab goes back the
// same way.
TEST_F(HomeWindowTest, InHistoryTabMeetsTheRowsNotTranscribedBeforeTheList) {
    recordDictation(QStringLiteral("A line in the history list."), 2.0);
    const auto keep = [this](double seconds) {
        const QString audio = home.file(QStringLiteral("kept-%1.wav").arg(seconds));
        writeAll(audio, "RIFF");
        KeptRecording recording;
        recording.duration = seconds;
        recording.chunks = {{audio, std::nullopt}};
        ASSERT_TRUE(KeptRecordings::keep(recording));
    };
    keep(4);
    services.checkForUpdates = []() -> QCoro::Task<QString> { co_return QString(); };
    auto controller = makeController();
    controller->setTrayShown(false);
    controller->show(HomeTab::History);
    activate(controller->window());
    time.advance(std::chrono::minutes(1));
    keep(7);  // comes while the tab is on screen
    QCoreApplication::processEvents();
    auto* history = qobject_cast<HistoryTab*>(controller->view()->page());
    ASSERT_NE(history, nullptr);
    KeptRecordingsSection* kept = history->keptRecordings();
    ASSERT_EQ(kept->rowCount(), 2);
    HomeTrayMenuBar* foot = controller->view()->trayMenuBar();
    ASSERT_NE(foot, nullptr);
    const auto name = [&](QWidget* w) -> QString {
        for (int row = 0; row < kept->rowCount(); ++row) {
            if (w == kept->tryAgainButton(row)) return QStringLiteral("Try Again %1").arg(row);
            if (w == kept->deleteButton(row)) return QStringLiteral("Delete %1").arg(row);
        }
        if (w == history->list()) return QStringLiteral("list");
        if (w && foot->isAncestorOf(w)) return QStringLiteral("foot");
        if (w && controller->view()->tabBar()->isAncestorOf(w)) return QStringLiteral("bar");
        return w ? QString::fromLatin1(w->metaObject()->className()) : QStringLiteral("(none)");
    };
    controller->view()->tabBar()->button(HomeTab::History)->setFocus(Qt::TabFocusReason);
    QStringList forward;
    for (int press = 0; press < 6; ++press) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        forward << name(QApplication::focusWidget());
    }
    EXPECT_EQ(forward,
              QStringList({"Try Again 0", "Delete 0", "Try Again 1", "Delete 1", "list", "foot"}));
    QStringList back;
    for (int press = 0; press < 5; ++press) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, Qt::ShiftModifier);
        back << name(QApplication::focusWidget());
    }
    EXPECT_EQ(back, QStringList({"list", "Delete 1", "Try Again 1", "Delete 0", "Try Again 0"}));
    screenshot(controller->window(), QStringLiteral("home_window_history_not_transcribed"));
}
