/*
 * Tests the Home dashboard. Pure text helpers in the dashboard namespace are checked on their own:
 * count shortening, the figures of the two cards, and the AI command hint for each key and desktop
 * case. DashboardTab is then shown over a statistics file in the private home set up by HomeTest,
 * where services.syncStats only counts its calls. The backend tests switch to
 * HomeServices::standard against a loopback FakeBackend and wait for the synchronised signal.
 * Figures are written or recorded before showTab, because the tab shows what is stored as soon as
 * it is on screen.
 */
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QSignalSpy>

#include "backend/backend_client.h"
#include "core/notification_center.h"
#include "core/paths.h"
#include "core/session_keys.h"
#include "support/fake_backend.h"
#include "ui/home/dashboard_tab.h"
#include "ui/home/home_style.h"
#include "ui/home/home_view.h"
#include "ui/home/home_window_controller.h"
#include "ui_home/home_test_kit.h"

using namespace std::chrono_literals;
using namespace pralo;
using namespace pralo::test;

namespace {

// The badges' displayed values, in the order the card shows them.
QStringList badgeValues(const StatsCard* card) {
    QStringList values;
    for (const StatBadge* badge : card->badges()) values << badge->value();
    return values;
}

class DashboardTest : public HomeTest {
protected:
    DashboardTest() {
        // The sync is replaced by a coroutine that only counts, so no network is touched and tests
        // can check how often syncing was asked for.
        services.syncStats = [this]() -> QCoro::Task<> {
            ++syncs;
            co_return;
        };
        services.supportEmail = [] { return QStringLiteral("help@example.com"); };
    }

    // A statistics file with these totals and today's counters.
    void writeFigures(qint64 totalWords, qint64 sessions, double seconds, int days,
                      const QJsonObject& today) {
        // Today's counters sit under the same date as HomeTest's virtual clock; days − 1 earlier
        // dates are added so that, for example, days = 42 yields 42 dated entries.
        QJsonObject daily{{"2026-03-14", today}};
        for (int d = 1; d < days; ++d) {
            daily.insert(QDate(2026, 3, 14).addDays(-d).toString(Qt::ISODate),
                         QJsonObject{{"words", 10}, {"sessions", 1}, {"duration", 5.0}});
        }
        // The totals are written independently of the daily entries: the all-time card shows 15432
        // as "15.4k", not a sum of the days.
        writeAll(home.file(".pralo/stats.json"),
                 QJsonDocument(QJsonObject{{"total_words", totalWords},
                                           {"total_sessions", sessions},
                                           {"total_duration_secs", seconds},
                                           {"daily", daily},
                                           {"history", QJsonArray()}})
                     .toJson());
    }

    // The tab as the home window shows it.
    std::unique_ptr<QWidget> showTab(DashboardTab** tab) {
        // The returned frame owns the tab as its child, so the caller must keep the frame alive
        // while using the tab pointer.
        auto frame = pageFrame();
        *tab = new DashboardTab(services, frame.get());
        (*tab)->resize(520, 489);
        frame->show();
        return frame;
    }

    HomeServices services;
    int syncs = 0;
};

// Below 1000 the value is printed plainly; from 1000 on it is divided by 1000 with one decimal, so
// 1040 becomes "1.0k" and 1060 becomes "1.1k". Negatives are never shortened, and there is no step
// beyond k, so 1234567 becomes "1234.6k".
TEST(DashboardText, CountsAboveNineHundredNinetyNineInThousands) {
    const struct {
        qint64 value;
        const char* text;
    } cases[] = {{0, "0"},         {999, "999"},     {1000, "1.0k"},
                 {1040, "1.0k"},   {1060, "1.1k"},   {1260, "1.3k"},
                 {15432, "15.4k"}, {-1500, "-1500"}, {1234567, "1234.6k"}};
    for (const auto& c : cases) EXPECT_EQ(dashboard::countText(c.value), c.text) << c.value;
}

TEST(DashboardText, WhichFiguresAreShortened) {
    TodayStats today{1200, 1200, 600, 120};
    const dashboard::CardFigures t = dashboard::todayCard(today);
    ASSERT_EQ(t.badges.size(), 3);
    EXPECT_EQ(t.badges[0].value, "1.2k");
    EXPECT_EQ(t.badges[1].value, "1200") << "today's sessions are never shortened";
    EXPECT_EQ(t.badges[2].value, "120");
    EXPECT_EQ(t.timeSaved, "20 min saved");

    AllTimeStats all{15432, 1200, 300, 1450, 1200};
    const dashboard::CardFigures a = dashboard::allTimeCard(all);
    ASSERT_EQ(a.badges.size(), 4);
    EXPECT_EQ(a.badges[0].value, "15.4k");
    EXPECT_EQ(a.badges[1].value, "1.2k");
    EXPECT_EQ(a.badges[2].value, "1200") << "days are never shortened";
    EXPECT_EQ(a.badges[2].label, "Days");
    EXPECT_EQ(a.badges[3].value, "1450");
    EXPECT_EQ(a.timeSaved, "1.4 hrs saved");
}

// Left/right modifier names map to key names, for example ctrl_l to Control and cmd_l to Super.
// Unknown names appear as given, and the rich-text hint HTML-escapes them, so "a<b>" becomes
// "a&lt;b&gt;".
TEST(DashboardText, TheHintNamesTheTriggerKey) {
    const struct {
        const char* hotkey;
        const char* name;
    } cases[] = {{"ctrl_l", "Control"},    {"shift_l", "Shift"}, {"cmd_l", "Super"},
                 {"option_r", "option_r"}, {"fn", "fn"},         {"a<b>", "a&lt;b&gt;"}};
    for (const auto& c : cases) {
        EXPECT_EQ(dashboard::aiCommandHint(c.hotkey),
                  QStringLiteral("Hold <b>%1</b>, tap <b>Space</b>, then speak a command. Tandril "
                                 "will use AI to execute it.")
                      .arg(c.name))
            << c.hotkey;
    }
}

// Where the desktop owns the keys, the hint names its command chord, or says
// how to get one on that road (the command to bind, Settings' one click, the
// desktop's shortcut settings): the examples below it can always be run. The
// tip follows the desktop's answer.
TEST(DashboardText, OnAWaylandDesktopTheHintSaysHowAnAICommandStartsOnEachRoad) {
    // The program path contains '&' to check escaping in the bind-command case, where "t&t"
    // appears as "t&amp;t".
    const auto keys = [](SessionKeys::Trigger trigger, const char* command, bool canAdd = false) {
        SessionKeys k;
        k.trigger = trigger;
        k.commandKeys = QString::fromLatin1(command);
        k.canAddShortcuts = canAdd;
        k.program = QStringLiteral("/opt/t&t/tandril");
        return k;
    };
    const QString pressed = QStringLiteral(
        "Press <b>%1</b>, speak a command, then press it again. Tandril will use AI to execute "
        "it.");
    const QString then = QStringLiteral(
        ", then press it, speak a command and press it again. Tandril will use AI to execute it.");
    const struct {
        SessionKeys keys;
        QString hint;
    } cases[] = {
        {keys(SessionKeys::Trigger::Shortcut, "Meta+<"), pressed.arg("Meta+&lt;")},
        {keys(SessionKeys::Trigger::Shortcut, ""),
         "Give Tandril's AI command a shortcut in your desktop's keyboard shortcut settings" +
             then},
        {keys(SessionKeys::Trigger::Pending, ""),
         QStringLiteral("Tandril is asking your desktop for the AI command's shortcut.")},
        {keys(SessionKeys::Trigger::Command, "Ctrl+Alt+Shift+Space"),
         pressed.arg("Ctrl+Alt+Shift+Space")},
        {keys(SessionKeys::Trigger::Command, "", true),
         "Add the AI command's shortcut under Settings \u203A Hotkey" + then},
        {keys(SessionKeys::Trigger::Command, ""),
         "Bind <b>'/opt/t&amp;t/tandril' --toggle-command</b> to a key in your desktop's "
         "keyboard settings (on sway or Hyprland: a bind line in its configuration file)" +
             then},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(dashboard::aiCommandHint(QStringLiteral("ctrl_l"), c.keys), c.hint);
    }

    // The source lambda reads the local desktop by reference, so changing desktop and posting
    // SessionKeysChanged makes the tip read the new answer.
    SessionKeys desktop = keys(SessionKeys::Trigger::Pending, "");
    setSessionKeysSource([&desktop] { return desktop; }, {});
    AICommandTip tip(QStringLiteral("ctrl_l"));
    EXPECT_EQ(tip.hintText(), QStringLiteral("Tandril is asking your desktop for the AI command's "
                                             "shortcut."));
    desktop = keys(SessionKeys::Trigger::Shortcut, "Meta+Shift+D");
    NotificationCenter::shared().post(QString::fromLatin1(Notifications::SessionKeysChanged));
    // The notification arrives as a posted event, so it must be flushed before the hint is read.
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(tip.hintText(), pressed.arg("Meta+Shift+D"));
    // This clears the source, so no later code calls a lambda that refers to this test's local
    // variable.
    setSessionKeysSource({}, {});
}

TEST_F(DashboardTest, EmptyStatisticsShowZeros) {
    DashboardTab* tab = nullptr;
    auto frame = showTab(&tab);
    EXPECT_EQ(badgeValues(tab->todayCard()), QStringList({"0", "0", "0"}));
    EXPECT_EQ(badgeValues(tab->allTimeCard()), QStringList({"0", "0", "0", "0"}));
    EXPECT_EQ(tab->todayCard()->timeSavedText(), "0 min saved");
    EXPECT_EQ(tab->allTimeCard()->timeSavedText(), "0 min saved");
    // No stats file means zeros everywhere, and showing the tab asks for one sync.
    EXPECT_EQ(syncs, 1) << "coming on screen synchronises";
    screenshot(frame.get(), "dashboard_empty");
}

TEST_F(DashboardTest, LocalFiguresWithTimeSavedAndTheSupportLine) {
    writeFigures(15432, 1200, 300 * 60, 42,
                 QJsonObject{{"words", 1260}, {"sessions", 37}, {"duration", 540.0}});
    // The hotkey is set before the tab is built, because the tip reads it at construction.
    Config::shared().hotkey = "option_r";
    DashboardTab* tab = nullptr;
    auto frame = showTab(&tab);
    // Today has 1260 words, shown as "1.3k", and the third badge matches words per minute: 1260
    // words in 540 s is 140.
    EXPECT_EQ(badgeValues(tab->todayCard()), QStringList({"1.3k", "37", "140"}));
    EXPECT_EQ(tab->todayCard()->timeSavedText(), "22 min saved");
    // All time, 15432 words over 300 minutes gives 51 words per minute in the fourth badge.
    EXPECT_EQ(badgeValues(tab->allTimeCard()), QStringList({"15.4k", "1.2k", "42", "51"}));
    EXPECT_EQ(tab->allTimeCard()->timeSavedText(), "1.4 hrs saved");
    EXPECT_TRUE(tab->aiCommandTip()->hintText().contains("<b>option_r</b>"));
    ASSERT_NE(tab->supportLine(), nullptr);
    EXPECT_TRUE(tab->supportLine()->text().contains("help@example.com"));
    EXPECT_TRUE(tab->supportLine()->textInteractionFlags() & Qt::TextSelectableByMouse);
    screenshot(frame.get(), "dashboard_full");

    // Without a configured support address there is no line to show.
    services.supportEmail = {};
    DashboardTab* bare = nullptr;
    auto second = showTab(&bare);
    EXPECT_EQ(bare->supportLine(), nullptr);
}

// An open dashboard follows the dictations recorded while it shows, without
// being opened again.
TEST_F(DashboardTest, AnOpenDashboardFollowsNewDictations) {
    DashboardTab* tab = nullptr;
    auto frame = showTab(&tab);
    EXPECT_EQ(badgeValues(tab->todayCard()), QStringList({"0", "0", "0"}));
    recordDictation(QStringLiteral("one two three four five six"), 6.0);
    recordDictation(QStringLiteral("seven eight nine ten"), 4.0);
    QCoreApplication::sendPostedEvents();
    // Two dictations of 6 and 4 words over 10 s give 10 words, 2 sessions and 60 per minute; all
    // time also counts 1 active day.
    EXPECT_EQ(badgeValues(tab->todayCard()), QStringList({"10", "2", "60"}));
    EXPECT_EQ(badgeValues(tab->allTimeCard()), QStringList({"10", "2", "1", "60"}));
}

TEST_F(DashboardTest, TheTipFollowsTheStoredHotkeyEachTimeTheTabIsBuilt) {
    HomeWindowController controller(services);
    controller.show(HomeTab::Dashboard);
    auto tip = [&] { return controller.view()->page()->findChild<AICommandTip*>()->hintText(); };
    EXPECT_TRUE(tip().contains("<b>Control</b>"));
    Config::shared().hotkey = "shift_l";  // the Hotkey card
    Config::shared().save();
    // Going to History and back builds a fresh dashboard page, whose tip reads the hotkey saved to
    // Config.
    controller.show(HomeTab::History);
    controller.show(HomeTab::Dashboard);
    EXPECT_TRUE(tip().contains("<b>Shift</b>"));
}

// The real backend client against the loopback backend.
TEST_F(DashboardTest, ServerFiguresReplaceTheLocalOnesOnceASyncSucceeded) {
    FakeBackend backend;
    // The backend URL environment variable points the real client at the loopback server, and
    // HomeServices::standard uses the real sync.
    backendUrl.set(backend.baseUrl().toUtf8());
    services = HomeServices::standard();
    recordDictation(QStringLiteral("one two three four five"), 3.0);

    // The server knows more than this device: another computer of the user.
    const QJsonObject answer{
        {"total_words", 2400},
        {"total_sessions", 150},
        {"total_duration_secs", 1200.0},
        {"days_active", 9},
        {"daily", QJsonObject{{"2026-03-14",
                               QJsonObject{{"words", 1500}, {"sessions", 12}, {"duration", 600}}}}},
        {"history", QJsonArray()}};
    backend.server().enqueue("POST", "/api/v1/stats/sync",
                             FakeReply::json(200, QJsonDocument(answer).toJson()));

    DashboardTab* tab = nullptr;
    auto frame = showTab(&tab);
    // Before the reply arrives, the local figures show: 5 words in 3 s is 100 per minute.
    EXPECT_EQ(badgeValues(tab->todayCard()), QStringList({"5", "1", "100"})) << "local first";
    QSignalSpy synced(tab, &DashboardTab::synchronised);
    ASSERT_TRUE(synced.wait(10000));
    // The server's figures replace the local ones: 1500 words becomes "1.5k", and 1500 words over
    // 600 s is 150 per minute.
    EXPECT_EQ(badgeValues(tab->todayCard()), QStringList({"1.5k", "12", "150"}));
    EXPECT_EQ(badgeValues(tab->allTimeCard()), QStringList({"2.4k", "150", "9", "120"}));

    // Opened again later without a network: the server's figures still.
    backendUrl.set(QStringLiteral("http://127.0.0.1:%1").arg(unusedLoopbackPort()).toUtf8());
    DashboardTab* later = nullptr;
    auto again = showTab(&later);
    EXPECT_EQ(badgeValues(later->todayCard()), QStringList({"1.5k", "12", "150"}));
    QSignalSpy failed(later, &DashboardTab::synchronised);
    ASSERT_TRUE(failed.wait(10000));
    EXPECT_EQ(badgeValues(later->allTimeCard()), QStringList({"2.4k", "150", "9", "120"}));
}

TEST_F(DashboardTest, AFailedSyncKeepsTheFiguresItOpenedWith) {
    FakeBackend backend;
    backendUrl.set(backend.baseUrl().toUtf8());
    // Every sync answers with a server error, so the tab keeps its local figures; the request
    // count shows the sync was at least attempted.
    backend.failAlways("/stats/sync", FakeBackend::Failure::ServerError);
    services = HomeServices::standard();
    recordDictation(QStringLiteral("alpha beta"), 2.0);
    DashboardTab* tab = nullptr;
    auto frame = showTab(&tab);
    QSignalSpy synced(tab, &DashboardTab::synchronised);
    ASSERT_TRUE(synced.wait(10000));
    EXPECT_EQ(badgeValues(tab->todayCard()), QStringList({"2", "1", "60"}));
    EXPECT_GE(backend.requestCount("/stats/sync"), 1u);
}

}  // namespace
