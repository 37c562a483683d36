// The real `tandril` program on an X desktop with and without a system tray:
// what a new user sees, read through the accessibility bus as a screen reader
// would, with screenshots of the screen.
#include <gtest/gtest.h>

#include <QProcess>
#include <QStandardPaths>

#include "accessible_tree.h"
#include "desktop_kit.h"
#include "platform/x11/x11_desktop_selections.h"
#include "support/contrast.h"
#include "support/fake_http_server.h"
#include "tandril_process.h"

namespace pralo {
namespace {

using namespace pralo::test;

const QString kNoTrayLine = QStringLiteral(
    "[Pralo] No system tray found: Tandril's tray icon and menu cannot be shown on this "
    "desktop. Start Tandril again to open its window, with Settings and Quit Tandril\n");
const QString kNoTrayHint = QStringLiteral(
    "This desktop shows no tray icon: start Tandril again from your applications to open its "
    "window, with Settings and Quit.");
const QString kTrayHint = QStringLiteral("Look for the waveform icon in your system tray");

// An XEmbed system tray along the top right of the screen.
class Trayer {
public:
    static constexpr int kHeight = 32;
    ~Trayer() { stop(); }

    // The theme's own panel, or one painted in `panel` (#rrggbb).
    bool start(const QString& panel = {}) {
        QStringList look{"--transparent", "false", "--tint", "0xd8d8d8"};
        if (!panel.isEmpty()) {
            look = {"--transparent", "true",
                    "--alpha",       "0",
                    "--tint",        QStringLiteral("0x") + panel.mid(1)};
        }
        process_.start(QStringLiteral("trayer"),
                       QStringList{"--edge", "top", "--align", "right", "--widthtype", "pixel",
                                   "--width", "160", "--heighttype", "pixel", "--height",
                                   QString::number(kHeight), "--SetDockType", "true"} +
                           look);
        if (!process_.waitForStarted(5000)) return false;
        X11DesktopSelections selections;
        return spinUntil([&] {
            selections.dispatchPending();
            return selections.hasXEmbedTray();
        });
    }

    void stop() {
        if (process_.state() == QProcess::NotRunning) return;
        process_.terminate();
        spinUntil([this] { return process_.state() == QProcess::NotRunning; }, 3000);
        if (process_.state() != QProcess::NotRunning) process_.kill();
        process_.waitForFinished(3000);
    }

    // The panel's area on the screen.
    static QRect area() {
        const QRect screen = QGuiApplication::primaryScreen()->geometry();
        return {screen.right() - 159, screen.top(), 160, kHeight};
    }

private:
    QProcess process_;
};

// The description of the default source: the virtual microphone of scripts/services.
QString defaultSourceDescription() {
    QString name;
    runTool(QStringLiteral("pactl"), {QStringLiteral("get-default-source")}, &name);
    QString sources;
    runTool(QStringLiteral("pactl"), {QStringLiteral("list"), QStringLiteral("sources")}, &sources);
    bool inBlock = false;
    for (const QString& raw : sources.split(u'\n')) {
        const QString line = raw.trimmed();
        if (line.startsWith(QStringLiteral("Name: "))) inBlock = line.mid(6) == name.trimmed();
        if (inBlock && line.startsWith(QStringLiteral("Description: "))) return line.mid(13);
    }
    return {};
}

class TrayDesktop : public ::testing::Test {
protected:
    void SetUp() override {
        PRALO_REQUIRE_DESKTOP();
        if (qEnvironmentVariableIsEmpty("PULSE_SERVER") ||
            qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) {
            if (!integrationRun()) GTEST_SKIP() << "needs scripts/services";
            FAIL() << "PRALO_INTEGRATION=1 but the desktop services are not reachable";
        }
        for (const char* tool : {"trayer", "xdotool", "pactl"}) {
            ASSERT_FALSE(QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
                << tool << " is missing (scripts/install-deps)";
        }
        X11DesktopSelections selections;
        ASSERT_TRUE(selections.isAvailable());
        ASSERT_FALSE(selections.hasXEmbedTray()) << "another tray runs on this display";
        ASSERT_TRUE(app.signIn());
    }

    // The program's windows other than its tray icon.
    QStringList windowsOutsideTheTray() {
        QStringList ids;
        for (const QString& id : app.visibleWindows()) {
            if (!Trayer::area().contains(windowGeometry(id).center())) ids << id;
        }
        return ids;
    }

    // The program's icon: its window inside the tray; empty when none shows.
    QString iconInTheTray() {
        QString icon;
        spinUntil([&] {
            for (const QString& id : app.visibleWindows())
                if (Trayer::area().contains(windowGeometry(id).center())) icon = id;
            return !icon.isEmpty();
        });
        return icon;
    }

    // The program's home window on screen (520 x 560); empty while there is none.
    QString homeWindow() {
        for (const QString& id : windowsOutsideTheTray()) {
            if (windowGeometry(id).size() == QSize(520, 560)) return id;
        }
        return {};
    }

    // Whether the home window's tabs are on the accessibility bus.
    bool homeWindowShown() {
        const std::optional<AccessibleNode> application = applicationNode(app.pid());
        return application && application->find([](const AccessibleNode& node) {
            return node.roleName() == QStringLiteral("page tab") &&
                   node.name() == QStringLiteral("History");
        });
    }

    // Names of everything the program shows, for failure messages.
    QString everythingShown() {
        QStringList names;
        for (const AccessibleNode& node : accessibleNodes(app.pid()))
            if (!node.name().isEmpty()) names << node.roleName() + ": " + node.name();
        return names.join(u'\n');
    }

    TandrilProcess app;
    Trayer trayer;
};

// Without a tray a start at login opens no window by itself: while a tray may
// still be starting nothing shows; then the ready window says from its first
// frame that there is none and how to open the program's window, where what
// the tray menu offers is (Quit Tandril among it), and goes in its time.
// Launched again, Tandril opens that window. A tray that comes gets the icon,
// and the window stops offering the menu; a tray gone for good brings the
// notice back.
TEST_F(TrayDesktop, WithoutATrayTheNoticeSaysHowToOpenTheWindowWhichOffersTheTrayMenu) {
    ASSERT_TRUE(app.start()) << app.log().toStdString();
    EXPECT_FALSE(app.log().contains(kNoTrayLine));
    EXPECT_TRUE(windowsOutsideTheTray().isEmpty()) << "nothing while a tray may still start";
    ASSERT_TRUE(app.waitForLog(kNoTrayLine, 10000)) << app.log().toStdString();
    std::optional<AccessibleNode> readyWindow;
    ASSERT_TRUE(spinUntil([&] {
        readyWindow = findAccessible(app.pid(), QStringLiteral("Tandril is running"));
        return readyWindow.has_value();
    })) << "the ready window is up";
    EXPECT_FALSE(homeWindowShown());
    // A screen reader speaks it as it comes, and its button can be pressed.
    EXPECT_EQ(readyWindow->roleName(), "notification");
    const auto gotIt = readyWindow->find(
        [](const AccessibleNode& n) { return n.isButton() && n.name() == "Got it"; });
    ASSERT_TRUE(gotIt.has_value());
    EXPECT_TRUE(gotIt->actions().contains("Press")) << gotIt->actions().join(", ").toStdString();
    const auto line = findAccessible(app.pid(), kNoTrayHint);
    EXPECT_TRUE(line && line->isShowing()) << "from its first frame\n"
                                           << everythingShown().toStdString();
    EXPECT_FALSE(findAccessible(app.pid(), kTrayHint).has_value());
    const QStringList early = windowsOutsideTheTray();
    ASSERT_EQ(early.size(), 1) << "the ready window alone";
    const QRect ready = windowGeometry(early.first());
    spin(300);
    saveShot(grabScreen(ready.adjusted(-20, -20, 20, 20)), QStringLiteral("surfaces"),
             QStringLiteral("desktop_ready_notice_no_tray"));

    // The notice goes in its time, and nothing opens in its place.
    ASSERT_TRUE(spinUntil(
        [&] { return !findAccessible(app.pid(), QStringLiteral("Tandril is running")); }, 15000))
        << everythingShown().toStdString();
    spin(2000);
    EXPECT_TRUE(homeWindow().isEmpty()) << everythingShown().toStdString();

    // Launched again, as the notice said.
    QProcess second;
    second.setProcessEnvironment(app.environment());
    second.start(QStringLiteral(PRALO_TANDRIL), {});
    ASSERT_TRUE(second.waitForStarted(5000));
    QString home;
    ASSERT_TRUE(spinUntil([&] { return !(home = homeWindow()).isEmpty(); }, 8000))
        << "the home window opens\n"
        << everythingShown().toStdString();
    // It may have ended while the window opened: waitForFinished says false then.
    EXPECT_TRUE(second.state() == QProcess::NotRunning || second.waitForFinished(5000));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0) << second.readAllStandardError().toStdString();
    EXPECT_TRUE(spinUntil([&] { return homeWindowShown(); }))
        << "its tabs are on the accessibility bus\n"
        << everythingShown().toStdString();
    const auto quitShown = [&] {
        const auto quit = findAccessible(app.pid(), QStringLiteral("Quit Tandril"));
        return quit && quit->isShowing();
    };
    EXPECT_TRUE(spinUntil(quitShown)) << "the tray menu's Quit is at hand";
    saveShot(grabScreen(windowGeometry(home).adjusted(-20, -20, 20, 20)),
             QStringLiteral("surfaces"), QStringLiteral("desktop_home_window_no_tray"));

    // A tray that comes later gets the icon; the menu is there again.
    ASSERT_TRUE(trayer.start());
    ASSERT_TRUE(app.waitForLog(QStringLiteral("[Pralo] System tray found\n"), 5000))
        << app.log().toStdString();
    EXPECT_TRUE(spinUntil([&] {
        return app.visibleWindows().size() > windowsOutsideTheTray().size();
    })) << "the icon is in the tray";
    EXPECT_TRUE(spinUntil([&] { return !quitShown(); })) << "the window no longer offers it";

    // And when it goes away for good the user is told again, on the notice,
    // and the home window offers the menu again.
    trayer.stop();
    ASSERT_TRUE(app.waitForLog(QStringLiteral("[Pralo] The system tray went away\n"), 5000));
    ASSERT_TRUE(spinUntil([&] { return app.log().count(kNoTrayLine) == 2; }, 8000))
        << app.log().toStdString();
    EXPECT_TRUE(spinUntil([&] {
        return findAccessible(app.pid(), QStringLiteral("Tandril is running")).has_value();
    })) << "the notice is back";
    EXPECT_TRUE(spinUntil(quitShown));
    EXPECT_EQ(homeWindow(), home) << "the same home window";
    EXPECT_TRUE(app.isRunning());
}

TEST_F(TrayDesktop, TheTrayShowsTheIconAndAMenuNamingTheMicrophone) {
    const QString microphone = defaultSourceDescription();
    ASSERT_FALSE(microphone.isEmpty());
    FakeHttpServer feed;
    feed.on("GET", "/feed.json",
            FakeReply::json(200, R"({"version":"1.0.0","url":"https://example.com/get"})"));
    app.environment().insert(QStringLiteral("PRALO_UPDATE_FEED_URL"),
                             feed.baseUrl() + QStringLiteral("/feed.json"));

    ASSERT_TRUE(trayer.start());
    ASSERT_TRUE(app.start()) << app.log().toStdString();

    // The icon: one window of ours inside the tray, drawn at the tray's size.
    const QString icon = iconInTheTray();
    ASSERT_FALSE(icon.isEmpty()) << "no icon in the tray";
    const QRect iconArea = windowGeometry(icon);
    spin(300);
    const QImage tray = grabScreen(Trayer::area());
    saveShot(tray, QStringLiteral("surfaces"), QStringLiteral("desktop_tray_icon"));
    const QImage iconPixels = grabScreen(iconArea);
    int inked = 0;
    for (int y = 0; y < iconPixels.height(); ++y)
        for (int x = 0; x < iconPixels.width(); ++x)
            inked += qGray(iconPixels.pixel(x, y)) < 80 ? 1 : 0;
    EXPECT_GT(inked, iconArea.width() * iconArea.height() / 20)
        << "the waveform, dark on the light panel";

    // The menu, opened as a person would; the arrow key puts the focus on its
    // first item, which names the menu on the accessibility bus.
    clickAt(iconArea.center(), 3);
    ASSERT_TRUE(spinUntil([&] { return windowsOutsideTheTray().size() == 2; }))
        << "the menu opens beside the ready window";
    const std::vector<AccessibleNode> items = menuOfNextFocusedItem(app.pid(), [] {
        runTool(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("Down")});
    });
    QStringList names;
    for (const AccessibleNode& item : items) names << item.name();
    const QString expected = QStringLiteral(" Input: ") + microphone;
    EXPECT_TRUE(names.contains(QStringLiteral("\U0001F4BB") + expected) ||
                names.contains(QStringLiteral("\U0001F3A7") + expected))
        << names.join(u'\n').toStdString();
    EXPECT_FALSE(names.join(u'\n').contains(QStringLiteral("No microphone detected")));
    EXPECT_FALSE(names.join(u'\n').contains(QStringLiteral("Need help?")))
        << "no help row without a support address";
    QString menuWindow;
    for (const QString& id : windowsOutsideTheTray())
        if (windowGeometry(id).width() != 380) menuWindow = id;
    spin(300);
    saveShot(grabScreen(windowGeometry(menuWindow)), QStringLiteral("surfaces"),
             QStringLiteral("desktop_tray_menu"));

    // "Check for Updates..." asks the feed and says what it found.
    const auto updates = std::find_if(items.begin(), items.end(), [](const AccessibleNode& item) {
        return item.name() == QStringLiteral("Check for Updates...");
    });
    ASSERT_NE(updates, items.end());
    clickAt(updates->extents().center());
    ASSERT_TRUE(spinUntil([&] { return feed.requestCount() == 1; })) << app.log().toStdString();
    QString message;
    EXPECT_TRUE(spinUntil([&] {
        for (const QString& id : windowsOutsideTheTray())
            if (id != menuWindow && windowGeometry(id).width() != 380) message = id;
        return !message.isEmpty();
    })) << "the outcome shows by the tray";
    if (!message.isEmpty()) {
        spin(300);
        saveShot(grabScreen(windowGeometry(message)), QStringLiteral("surfaces"),
                 QStringLiteral("desktop_update_message"));
        EXPECT_TRUE(
            findAccessible(app.pid(), QStringLiteral("Tandril 1.0.0 is the newest version."))
                .has_value())
            << everythingShown().toStdString();
    }
    EXPECT_FALSE(app.log().contains(QStringLiteral("No system tray found")));
}

// Either click on the icon opens its menu in one place, under the icon on
// this panel at the top of the screen (a right click does not open it at the
// pointer, over the icon); Escape closes it and the next click opens it
// again.
TEST_F(TrayDesktop, EitherClickOnTheIconOpensItsMenuUnderTheIcon) {
    ASSERT_TRUE(trayer.start());
    ASSERT_TRUE(app.start()) << app.log().toStdString();
    const QString icon = iconInTheTray();
    ASSERT_FALSE(icon.isEmpty()) << "no icon in the tray";
    const QRect iconArea = windowGeometry(icon);
    // The menu comes as one more window beside what is open already (the
    // ready window, while it shows).
    QStringList before;
    const auto menuWindow = [&] {
        for (const QString& id : windowsOutsideTheTray())
            if (!before.contains(id)) return id;
        return QString();
    };

    QList<QRect> places;
    for (const int button : {1, 3, 1}) {
        SCOPED_TRACE(button);
        before = windowsOutsideTheTray();
        clickAt(iconArea.center(), button);
        QString menu;
        ASSERT_TRUE(spinUntil([&] { return !(menu = menuWindow()).isEmpty(); }))
            << "no menu opened\n"
            << app.log().toStdString();
        const QRect shown = windowGeometry(menu);
        EXPECT_TRUE(shown.top() > iconArea.bottom() && shown.top() <= Trayer::kHeight + 2)
            << "the menu hangs from the icon, clear of the panel, at " << shown.top();
        EXPECT_TRUE(shown.left() <= iconArea.center().x() &&
                    iconArea.center().x() <= shown.right() + 1)
            << "at the icon's place along the panel";
        places << shown;
        const std::vector<AccessibleNode> items = menuOfNextFocusedItem(app.pid(), [] {
            runTool(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("Down")});
        });
        QStringList names;
        for (const AccessibleNode& item : items) names << item.name();
        EXPECT_TRUE(names.contains(QStringLiteral("Open Tandril")))
            << names.join(u'\n').toStdString();
        EXPECT_TRUE(names.contains(QStringLiteral("Quit Tandril")));
        if (places.size() <= 2) {
            spin(300);
            saveShot(grabScreen(shown.united(Trayer::area())), QStringLiteral("surfaces"),
                     button == 1 ? QStringLiteral("desktop_tray_menu_left_click")
                                 : QStringLiteral("desktop_tray_menu_right_click"));
        }
        ASSERT_EQ(
            runTool(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("Escape")}),
            0);
        ASSERT_TRUE(spinUntil([&] { return !windowsOutsideTheTray().contains(menu); }))
            << "Escape closes it";
    }
    EXPECT_EQ(places.at(1), places.at(0)) << "a right click opens it where a left click does";
    EXPECT_TRUE(app.isRunning());
}

// The icon in a real tray, as the user sees it on a dark panel (most
// desktops' default) and on a light one: its glyph stands out on both.
TEST_F(TrayDesktop, TheIconIsSeenOnADarkAndALightTray) {
    for (const QString& panel : {QStringLiteral("#202020"), QStringLiteral("#f0f0f0")}) {
        SCOPED_TRACE(panel.toStdString());
        ASSERT_TRUE(trayer.start(panel));
        // The tint as the tray paints it, to a unit or two.
        QColor painted;
        ASSERT_TRUE(spinUntil([&] {
            painted = grabScreen(Trayer::area()).pixelColor(4, Trayer::kHeight / 2);
            const QColor wanted(panel);
            return std::abs(painted.red() - wanted.red()) <= 2 &&
                   std::abs(painted.green() - wanted.green()) <= 2 &&
                   std::abs(painted.blue() - wanted.blue()) <= 2;
        })) << "the panel is "
            << painted.name().toStdString();
        ASSERT_TRUE(app.start()) << app.log().toStdString();

        const QString icon = iconInTheTray();
        ASSERT_FALSE(icon.isEmpty()) << "no icon in the tray";
        spin(300);
        const QRect iconArea = windowGeometry(icon);
        const QImage shown = grabScreen(iconArea);
        saveShot(grabScreen(Trayer::area()), QStringLiteral("surfaces"),
                 QStringLiteral("desktop_tray_icon_on_%1").arg(panel.mid(1)));
        saveShot(shown.scaled(shown.size() * 8), QStringLiteral("surfaces"),
                 QStringLiteral("desktop_tray_icon_on_%1_zoomed").arg(panel.mid(1)));

        // A good part of the icon stands out from the panel: the light bars
        // on the dark one, their dark edge on the light one.
        int seen = 0;
        for (int y = 0; y < shown.height(); ++y)
            for (int x = 0; x < shown.width(); ++x)
                seen += contrastRatio(shown.pixelColor(x, y), painted) >= 3.0 ? 1 : 0;
        EXPECT_GT(seen, shown.width() * shown.height() / 10)
            << "pixels that stand out from the panel";

        app.stop();
        trayer.stop();
    }
}

}  // namespace
}  // namespace pralo
