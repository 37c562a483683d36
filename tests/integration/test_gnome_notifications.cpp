// Tandril's notifications as GNOME 43 shows them (the headless session of
// scripts/services --gnome runs GNOME Shell's own notification service): a
// full disk with none of Tandril's windows open is one notification, which
// the next dictation brings up to date in its place rather than stacking a
// second, and whose banner shows its summary and body whole; and the pill
// never lies over a banner, which GNOME shows at the top centre.
#include <linux/input-event-codes.h>

#include <iostream>

#include <QImage>

#include "integration/gnome_tandril_fixture.h"
#include "integration/small_home.h"

namespace pralo::test {
namespace {

class GnomeNotifications : public GnomeTandril {
protected:
    // Tandril's notifications in the shell's message tray.
    std::vector<GnomeNotification> tandrils() {
        std::vector<GnomeNotification> mine;
        for (const GnomeNotification& n :
             gnomeNotifications().value_or(std::vector<GnomeNotification>{})) {
            if (n.source == QStringLiteral("Tandril")) mine.push_back(n);
        }
        return mine;
    }

    QString describeNotifications() {
        QString out;
        for (const GnomeNotification& n :
             gnomeNotifications().value_or(std::vector<GnomeNotification>{})) {
            out += n.source + QStringLiteral(": ") + n.title + QStringLiteral(" | ") + n.body +
                   QLatin1Char('\n');
        }
        return out;
    }

    // A dictation through the command a desktop shortcut runs, into the editor.
    void dictate(const QString& words) {
        transcriptAnswer = QByteArray(R"({"text":")") + words.toUtf8() + R"("})";
        const QString before = editor.text();
        ASSERT_EQ(runInGnome(QStringLiteral(PRALO_TANDRIL), {QStringLiteral("--toggle-dictation")}),
                  0)
            << appLog.toStdString();
        spin(400);
        say(words);
        ASSERT_EQ(runInGnome(QStringLiteral(PRALO_TANDRIL), {QStringLiteral("--toggle-dictation")}),
                  0);
        ASSERT_TRUE(editor.waitFor([&] { return editor.text().size() > before.size(); }, 20000))
            << editor.text().toStdString() << "\n"
            << appLog.toStdString();
        // The pill goes once the text is in.
        ASSERT_TRUE(spinUntil([&] { return appWindows().empty(); }, 10000))
            << describeWindows().toStdString();
    }

    // The banner that shows `title`, once the shell draws it; its whole text
    // is checked by the caller.
    std::optional<GnomeBanner> bannerTitled(const QString& title) {
        std::optional<GnomeBanner> shown;
        spinUntil(
            [&] {
                shown = gnomeBanner();
                return shown && shown->title == title;
            },
            10000);
        return shown && shown->title == title ? shown : std::nullopt;
    }

    // Banners shown, and nothing of an earlier run's in the shell's list,
    // before or after.
    void showBanners() {
        // The session keeps banners off so that none covers other tests' windows.
        ASSERT_TRUE(setGnomeSetting(QStringLiteral("org.gnome.desktop.notifications"),
                                    QStringLiteral("show-banners"), QStringLiteral("true")));
        ASSERT_TRUE(clearGnomeNotifications());
    }
    void TearDown() override {
        GnomeTandril::TearDown();
        if (!gnomeSessionUp()) return;
        setGnomeSetting(QStringLiteral("org.gnome.desktop.notifications"),
                        QStringLiteral("show-banners"), QStringLiteral("false"));
        clearGnomeNotifications();
    }

    // Started beside the editor, the question answered, the ready notice let
    // go: none of Tandril's windows is open, and the editor has the keyboard.
    void startWithNoWindowOpen() {
        ASSERT_NO_FATAL_FAILURE(startEditor());
        ASSERT_TRUE(startApp()) << appLog.toStdString();
        ASSERT_TRUE(waitForRemoteDesktopQuestion()) << describeWindows().toStdString();
        ASSERT_TRUE(answerRemoteDesktopQuestion(true)) << describeWindows().toStdString();
        ASSERT_TRUE(waitForLog(
            "[Pralo] Keys are pressed through the desktop (RemoteDesktop portal)\n", 10000));
        // No tray here: the ready notice says so; once it is let go, none of
        // Tandril's windows is open.
        ASSERT_TRUE(waitForLog("No system tray found", 10000)) << appLog.toStdString();
        // Clicked once mutter has the notice on the screen: before, the
        // pointer's click goes to the window beneath.
        ASSERT_TRUE(spinUntil([&] { return !appWindows().empty(); }, 10000))
            << describeWindows().toStdString();
        ASSERT_TRUE(click(QStringLiteral("Got it"), QStringLiteral("push button")))
            << accessibleDump().toStdString();
        ASSERT_TRUE(spinUntil([&] { return appWindows().empty(); }, 10000))
            << describeWindows().toStdString() << appLog.toStdString() << accessibleDump().toStdString();
        ASSERT_TRUE(activateGnomeWindow(kEditorTitle));
        ASSERT_TRUE(editor.waitUntilFocused()) << describeWindows().toStdString();
    }

    SmallHome small;
};

TEST_F(GnomeNotifications, AFullDiskWithNoWindowOpenIsOneBannerThatTheNextDictationReplaces) {
    ASSERT_NO_FATAL_FAILURE(small.mountIn(home.path(), environment));
    if (IsSkipped()) return;
    ASSERT_NO_FATAL_FAILURE(showBanners());
    ASSERT_TRUE(tandrils().empty()) << describeNotifications().toStdString();
    ASSERT_NO_FATAL_FAILURE(startWithNoWindowOpen());

    ASSERT_NO_FATAL_FAILURE(small.fill());
    ASSERT_NO_FATAL_FAILURE(dictate(QStringLiteral("nowhere to keep it")));
    ASSERT_TRUE(waitForLog(QStringLiteral("[Pralo] Told through the desktop's notifications: "
                                          "Dictation not yet in History"),
                           10000))
        << appLog.toStdString();
    const std::optional<GnomeBanner> first =
        bannerTitled(QStringLiteral("Dictation not yet in History"));
    ASSERT_TRUE(first.has_value()) << describeNotifications().toStdString();
    EXPECT_EQ(first->body, QStringLiteral("The disk is full. The text is on the clipboard."));
    EXPECT_FALSE(first->titleCut) << "the summary shows whole";
    EXPECT_FALSE(first->bodyCut) << "the body shows whole";
    saveShot(gnomeScreenshot(), QStringLiteral("gnome"), QStringLiteral("full_disk_banner"));
    ASSERT_EQ(tandrils().size(), 1u) << describeNotifications().toStdString();

    // The second dictation of the run: the same notification, brought up to date.
    ASSERT_NO_FATAL_FAILURE(dictate(QStringLiteral("still no room")));
    const std::optional<GnomeBanner> second =
        bannerTitled(QStringLiteral("2 dictations not yet in History"));
    ASSERT_TRUE(second.has_value())
        << describeNotifications().toStdString() << appLog.toStdString();
    EXPECT_EQ(second->body, QStringLiteral("The disk is full. The newest is on the clipboard."));
    EXPECT_FALSE(second->titleCut);
    EXPECT_FALSE(second->bodyCut);
    saveShot(gnomeScreenshot(), QStringLiteral("gnome"),
             QStringLiteral("full_disk_banner_replaced"));
    const std::vector<GnomeNotification> held = tandrils();
    ASSERT_EQ(held.size(), 1u) << "replaced, not stacked\n"
                               << describeNotifications().toStdString();
    EXPECT_EQ(held.front().title, QStringLiteral("2 dictations not yet in History"));
    std::cout << "GNOME shows: \"" << second->title.toStdString() << "\" / \""
              << second->body.toStdString() << "\"\n";

    // Nothing of Tandril's opened, and the editor kept the keyboard.
    EXPECT_TRUE(appWindows().empty()) << describeWindows().toStdString();
    EXPECT_TRUE(focused(kEditorTitle)) << describeWindows().toStdString() << appLog.toStdString();
}

// Another program's banner at the top centre, where GNOME shows them, and a
// dictation meanwhile: the pill stands at the bottom of the screen, clear of
// the banner (whose words stay whole to read) and of the editor's title bar,
// while it records; the text lands in the editor.
TEST_F(GnomeNotifications, ThePillStandsClearOfABannerAndOfTheEditorsTitleBar) {
    markOnboarded();
    ASSERT_NO_FATAL_FAILURE(showBanners());
    ASSERT_NO_FATAL_FAILURE(startWithNoWindowOpen());
    // A calendar's reminder, urgent: its banner stays until it is let go.
    const QString title = QStringLiteral("Meeting at three");
    ASSERT_EQ(runInGnome(
                  QStringLiteral("gdbus"),
                  {QStringLiteral("call"), QStringLiteral("--session"), QStringLiteral("--dest"),
                   QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("--object-path"),
                   QStringLiteral("/org/freedesktop/Notifications"), QStringLiteral("--method"),
                   QStringLiteral("org.freedesktop.Notifications.Notify"),
                   QStringLiteral("Calendar"), QStringLiteral("0"), QString(), title,
                   QStringLiteral("The room moved to the second floor."), QStringLiteral("[]"),
                   QStringLiteral("{'urgency': <byte 2>}"), QStringLiteral("0")}),
              0);
    // Where the banner settles once it has slid in.
    std::optional<GnomeBanner> banner;
    ASSERT_TRUE(spinUntil(
        [&] {
            const std::optional<GnomeBanner> now = gnomeBanner();
            const bool settled = now && banner && now->title == title &&
                                 now->frame == banner->frame && !now->frame.isEmpty();
            banner = now;
            return settled;
        },
        10000))
        << describeNotifications().toStdString();

    transcriptAnswer = R"({"text":"clear of the banner"})";
    ASSERT_EQ(runInGnome(QStringLiteral(PRALO_TANDRIL), {QStringLiteral("--toggle-dictation")}), 0)
        << appLog.toStdString();
    const auto pill = [&]() -> std::optional<QRect> {
        for (const GnomeWindow& window : appWindows()) {
            if (window.frame.height() < 60) return window.frame;
        }
        return std::nullopt;
    };
    ASSERT_TRUE(spinUntil([&] { return pill().has_value(); }, 10000))
        << describeWindows().toStdString();
    const std::optional<GnomeWindow> editorWindow = gnomeWindow(kEditorTitle);
    ASSERT_TRUE(editorWindow.has_value());
    const QRect titleBar(editorWindow->frame.topLeft(), QSize(editorWindow->frame.width(), 48));
    const QRect placed = *pill();
    EXPECT_FALSE(placed.intersects(banner->frame))
        << "the pill at " << placed.x() << "," << placed.y() << " " << placed.width() << "x"
        << placed.height() << " covers the banner at " << banner->frame.x() << ","
        << banner->frame.y() << " " << banner->frame.width() << "x" << banner->frame.height();
    EXPECT_FALSE(placed.intersects(titleBar)) << describeWindows().toStdString();
    const std::optional<GnomeBanner> seen = gnomeBanner();
    ASSERT_TRUE(seen.has_value());
    EXPECT_EQ(seen->title, title);
    EXPECT_FALSE(seen->titleCut);
    // Photographed once the shell has drawn the pill whole (it fades in): its
    // dark face, not the desktop's blue, at its right end.
    QImage screen;
    EXPECT_TRUE(spinUntil(
        [&] {
            screen = gnomeScreenshot();
            const QColor face = screen.pixelColor(placed.right() - 12, placed.center().y());
            return !screen.isNull() && face.blue() < 80;
        },
        20000))
        << "the pill is drawn";
    saveShot(screen, QStringLiteral("gnome"), QStringLiteral("pill_beside_banner"));
    std::cout << "banner at " << banner->frame.x() << "," << banner->frame.y() << " "
              << banner->frame.width() << "x" << banner->frame.height() << "; pill at "
              << placed.x() << "," << placed.y() << " " << placed.width() << "x" << placed.height()
              << "\n";

    sayThenStop(
        QStringLiteral("clear of the banner"),
        [&] {
            ASSERT_EQ(
                runInGnome(QStringLiteral(PRALO_TANDRIL), {QStringLiteral("--toggle-dictation")}),
                0);
        });
    EXPECT_TRUE(editor.waitForText(QStringLiteral("Clear of the banner"), 20000))
        << editor.text().toStdString() << "\n"
        << appLog.toStdString();
}

}  // namespace
}  // namespace pralo::test
