// What the program tells through the desktop's notification service, against
// a stand-in service on a private bus: the notification as the desktop gets
// it (the program's name, what was not saved as the body, markup kept out
// where the service reads it), and a plain "no" where nothing answers, all
// without waiting for the desktop.
#include <gtest/gtest.h>

#include <optional>

#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>

#include "platform/linux/freedesktop_notifications.h"
#include "support/notification_standin.h"
#include "support/private_bus.h"
#include "support/spin.h"

namespace pralo {
namespace {

using test::spinUntil;

class FreedesktopNotificationsTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(bus.started()) << "dbus-daemon is needed"; }

    // Notifies and waits for the answer; none when none came.
    std::optional<bool> notify(const QString& summary, const QString& body) {
        std::optional<bool> answer;
        notifications.notify(QStringLiteral("settings"), summary, body,
                             [&answer](bool shown) { answer = shown; });
        EXPECT_FALSE(answer.has_value()) << "never answered before the desktop did";
        spinUntil([&] { return answer.has_value(); }, 10000);
        return answer;
    }

    test::PrivateBus bus{/*startsServices=*/false};
    test::NotificationStandIn desktop;
    FreedesktopNotifications notifications{bus.connection(QStringLiteral("app"))};
};

TEST_F(FreedesktopNotificationsTest, TheDesktopGetsTheNoticeAsPlainTextInEitherKindOfBody) {
    const QString body = QStringLiteral(
        "Your settings could not be saved (No space left on "
        "device). Make the folder /home/a&b/<x> writable.");
    const struct {
        const char* name;
        QStringList capabilities;
        QString shownBody;
    } cases[] = {
        {"a service that reads plain bodies", {QStringLiteral("body")}, body},
        {"a service that reads markup",
         {QStringLiteral("body"), QStringLiteral("body-markup")},
         QStringLiteral("Your settings could not be saved (No space left on device). Make the "
                        "folder /home/a&amp;b/&lt;x&gt; writable.")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::PrivateBus own{/*startsServices=*/false};
        test::NotificationStandIn service;
        service.capabilities = c.capabilities;
        ASSERT_TRUE(service.serve(own.connection(QStringLiteral("desktop"))));
        FreedesktopNotifications sender(own.connection(QStringLiteral("app")));
        std::optional<bool> answer;
        sender.notify(QStringLiteral("settings"), QStringLiteral("Not saved"), body,
                      [&](bool shown) { answer = shown; });
        ASSERT_TRUE(spinUntil([&] { return answer.has_value(); }, 10000));
        EXPECT_TRUE(*answer);
        ASSERT_EQ(service.notices.size(), 1);
        const test::NotificationStandIn::Notice& notice = service.notices.first();
        EXPECT_EQ(notice.app, QStringLiteral("Tandril"));
        EXPECT_EQ(notice.icon, QStringLiteral("tandril"));
        EXPECT_EQ(notice.summary, QStringLiteral("Not saved"));
        EXPECT_EQ(notice.body, c.shownBody);
        EXPECT_EQ(notice.hints.value(QStringLiteral("desktop-entry")).toString(),
                  QStringLiteral("tandril"));
        EXPECT_EQ(notice.timeout, -1) << "the desktop's own time";

        // Asked once for what it reads: a second notice goes at once.
        answer.reset();
        sender.notify(QStringLiteral("other"), QStringLiteral("Not saved"),
                      QStringLiteral("Again <b>"), [&](bool shown) { answer = shown; });
        ASSERT_TRUE(spinUntil([&] { return answer.has_value(); }, 10000));
        ASSERT_EQ(service.notices.size(), 2);
        EXPECT_EQ(service.notices.last().body, c.capabilities.contains("body-markup")
                                                   ? QStringLiteral("Again &lt;b&gt;")
                                                   : QStringLiteral("Again <b>"));
    }
}

// A notification replaces the one of its kind that the run showed before
// (replaces_id), even when the second is asked for before the desktop
// answered the first; other kinds stand beside it. Every one carries the
// program's icon and its desktop entry.
TEST_F(FreedesktopNotificationsTest, ANoticeReplacesTheOneOfItsKindInsteadOfStacking) {
    ASSERT_TRUE(desktop.serve(bus.connection(QStringLiteral("desktop"))));
    int answered = 0;
    const auto told = [&](bool shown) { answered += shown ? 1 : 0; };
    notifications.notify(QStringLiteral("history"), QStringLiteral("Dictation not saved"),
                         QStringLiteral("one"), told);
    notifications.notify(QStringLiteral("history"), QStringLiteral("2 dictations not saved"),
                         QStringLiteral("two"), told);
    notifications.notify(QStringLiteral("settings"), QStringLiteral("Settings not saved"),
                         QStringLiteral("three"), told);
    ASSERT_TRUE(spinUntil([&] { return answered == 3; }, 10000));
    notifications.notify(QStringLiteral("history"), QStringLiteral("3 dictations not saved"),
                         QStringLiteral("four"), told);
    ASSERT_TRUE(spinUntil([&] { return answered == 4; }, 10000));

    ASSERT_EQ(desktop.notices.size(), 4);
    const uint history = desktop.notices[0].id;
    const struct {
        const char* body;
        uint replaces;
        uint id;
    } expected[] = {{"one", 0, history},
                    {"two", history, history},
                    {"three", 0, desktop.notices[2].id},
                    {"four", history, history}};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(expected[i].body);
        const test::NotificationStandIn::Notice& notice = desktop.notices[i];
        EXPECT_EQ(notice.body, QString::fromLatin1(expected[i].body)) << "in the order asked";
        EXPECT_EQ(notice.replaces, expected[i].replaces);
        EXPECT_EQ(notice.id, expected[i].id);
        EXPECT_EQ(notice.icon, QStringLiteral("tandril"));
        EXPECT_EQ(notice.hints.value(QStringLiteral("desktop-entry")).toString(),
                  QStringLiteral("tandril"));
    }
    EXPECT_NE(desktop.notices[2].id, history) << "another kind stands beside it";
}

// Where the banners come follows the service that shows them, asked as the
// program starts and again whenever another service takes the name over (a
// shell restarted, a daemon started later); until one has answered, none
// show. Plasma's banners go where its settings say, read as they are now.
TEST_F(FreedesktopNotificationsTest, TheBannersComeWhereTheServiceThatShowsThemPutsThem) {
    EXPECT_EQ(notifications.banners().place, BannerPlace::None) << "no service yet";
    desktop.serverName = QStringLiteral("gnome-shell");
    desktop.serverVendor = QStringLiteral("GNOME");
    ASSERT_TRUE(desktop.serve(bus.connection(QStringLiteral("desktop"))));
    ASSERT_TRUE(
        spinUntil([&] { return notifications.banners().place == BannerPlace::TopCentre; }, 10000));
    EXPECT_EQ(notifications.banners().width, 507);
    desktop.stop();
    ASSERT_TRUE(
        spinUntil([&] { return notifications.banners().place == BannerPlace::None; }, 10000));

    QTemporaryDir config;
    ASSERT_TRUE(config.isValid());
    const std::optional<QByteArray> before =
        qEnvironmentVariableIsSet("XDG_CONFIG_HOME")
            ? std::optional<QByteArray>(qgetenv("XDG_CONFIG_HOME"))
            : std::nullopt;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
    const auto restore = qScopeGuard([&] {
        if (before)
            qputenv("XDG_CONFIG_HOME", *before);
        else
            qunsetenv("XDG_CONFIG_HOME");
    });
    const auto choose = [&](const QByteArray& position) {
        QFile file(config.filePath(QStringLiteral("plasmanotifyrc")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write("[Notifications]\nPopupPosition=" + position + "\n");
    };
    ASSERT_NO_FATAL_FAILURE(choose("TopCenter"));
    test::NotificationStandIn plasma;
    plasma.serverName = QStringLiteral("Plasma");
    plasma.serverVendor = QStringLiteral("KDE");
    ASSERT_TRUE(plasma.serve(bus.connection(QStringLiteral("plasma"))));
    ASSERT_TRUE(
        spinUntil([&] { return notifications.banners().place == BannerPlace::TopCentre; }, 10000));
    EXPECT_EQ(notifications.banners().width, 380);
    ASSERT_NO_FATAL_FAILURE(choose("BottomLeft"));
    EXPECT_EQ(notifications.banners().place, BannerPlace::BottomLeft) << "the setting as it is now";
}

// How each service places its banners: GNOME Shell at the top centre; Plasma
// by its tray unless its setting (a name, or an older setting's number) says
// otherwise; the others at the top right, where they come by default.
TEST(NotificationBannersOf, EachServicePlacesThemItsWay) {
    const struct {
        const char* name;
        const char* vendor;
        const char* plasmaPosition;
        BannerPlace place;
        int width;
    } cases[] = {
        {"gnome-shell", "GNOME", "", BannerPlace::TopCentre, 507},
        {"Plasma", "KDE", "", BannerPlace::NearTray, 380},
        {"Plasma", "KDE", "CloseToWidget", BannerPlace::NearTray, 380},
        {"Plasma", "KDE", "TopCenter", BannerPlace::TopCentre, 380},
        {"Plasma", "KDE", "bottomright", BannerPlace::BottomRight, 380},
        {"Plasma", "KDE", "4", BannerPlace::BottomLeft, 380},
        {"Plasma", "KDE", "Nowhere", BannerPlace::NearTray, 380},
        {"Plasma", "KDE", "99", BannerPlace::NearTray, 380},
        {"dunst", "knopwob", "TopCenter", BannerPlace::TopRight, 400},
        {"xfce4-notifyd", "Xfce", "", BannerPlace::TopRight, 400},
    };
    for (const auto& c : cases) {
        const NotificationBanners banners = FreedesktopNotifications::bannersOf(
            QString::fromLatin1(c.name), QString::fromLatin1(c.vendor),
            QString::fromLatin1(c.plasmaPosition));
        EXPECT_EQ(banners.place, c.place) << c.name << " " << c.plasmaPosition;
        EXPECT_EQ(banners.width, c.width) << c.name;
    }
}

// No service on the bus, or one that went: a "no", soon, so that a window of
// the program's own can tell it instead.
TEST_F(FreedesktopNotificationsTest, WithoutAServiceTheAnswerIsNo) {
    EXPECT_EQ(notify(QStringLiteral("Not saved"), QStringLiteral("Nothing listens.")), false);

    ASSERT_TRUE(desktop.serve(bus.connection(QStringLiteral("desktop"))));
    EXPECT_EQ(notify(QStringLiteral("Not saved"), QStringLiteral("Heard.")), true);
    desktop.stop();
    EXPECT_EQ(notify(QStringLiteral("Not saved"), QStringLiteral("Gone again.")), false);
    EXPECT_EQ(desktop.notices.size(), 1);
}

}  // namespace
}  // namespace pralo
