// The real `tandril` on an X desktop whose window manager (openbox) gives the
// keyboard to the windows that ask for it as they are told: what comes by
// itself while the user types in an editor (a notice that a save failed)
// leaves the keyboard in the editor, whatever window of Tandril is open, and
// is told by the desktop's notifications while that window is not the one in
// use.
#include <iostream>

#include <QStandardPaths>

#include "integration/accessible_tree.h"
#include "integration/end_to_end_fixture.h"
#include "integration/other_x11_client.h"
#include "integration/small_home.h"
#include "support/notification_standin.h"

namespace pralo::test {
namespace {

// openbox on the test display while it lives; the display has no window
// manager before and after.
class Openbox {
public:
    ~Openbox() { stop(); }

    bool start() {
        process_.start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
        if (!process_.waitForStarted(5000)) return false;
        return spinUntil(
            [] {
                QString out;
                runTool(QStringLiteral("xprop"),
                        {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")}, &out,
                        2000);
                return out.contains(QStringLiteral("window id"));
            },
            10000);
    }

    void stop() {
        if (process_.state() == QProcess::NotRunning) return;
        process_.terminate();
        if (!process_.waitForFinished(3000)) {
            process_.kill();
            process_.waitForFinished(3000);
        }
        // What it announced on the root window goes with it.
        runTool(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("-remove"),
                                          QStringLiteral("_NET_SUPPORTING_WM_CHECK")});
        runTool(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("-remove"),
                                          QStringLiteral("_NET_ACTIVE_WINDOW")});
    }

private:
    QProcess process_;
};

class WindowManagerDesktop : public EndToEnd {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(EndToEnd::SetUp());
        for (const char* tool : {"openbox", "xprop"}) {
            ASSERT_FALSE(QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
                << tool << " is missing (scripts/install-deps)";
        }
        ASSERT_TRUE(openbox.start()) << "openbox did not start on this display";
    }
    void TearDown() override {
        EndToEnd::TearDown();
        openbox.stop();
        desktop.stop();
    }

    // The window manager gives the editor the keyboard, as a click on it does.
    void focusEditor() override {
        const QStringList ids = visibleWindows(editor.pid());
        ASSERT_FALSE(ids.isEmpty());
        ASSERT_EQ(run("xdotool", {"windowactivate", "--sync", ids.first()}), 0);
        spin(300);
    }

    // The window that has the keyboard, as the window manager says.
    QString activeWindow() {
        QString out;
        runTool(QStringLiteral("xdotool"), {QStringLiteral("getactivewindow")}, &out, 5000);
        return out.trimmed();
    }

    Openbox openbox;
    SmallHome small;
    // The desktop's notification service, on the session bus.
    NotificationStandIn desktop;
};

// The home window is open behind the editor the user types in, and the data
// folder's disk is full: the dictation still lands in the editor, and the
// notice that its statistics could not be saved shows in the home window
// without the keyboard; since that window is not the one in use, the
// desktop's notifications tell it too, once. The next key the user types
// lands in the editor; the notice stays until it is let go.
TEST_F(WindowManagerDesktop, AFullDiskBehindTheEditorIsOneNotificationAndANoticeInTheWindow) {
    ASSERT_NO_FATAL_FAILURE(small.mountIn(home.path(), environment));
    if (IsSkipped()) return;
    ASSERT_TRUE(desktop.serve(QDBusConnection::sessionBus()))
        << "another notification service holds the name on this bus";
    ASSERT_NO_FATAL_FAILURE(startEditorAndApp());

    // Launched again: the home window opens, with the keyboard.
    QProcess again;
    again.setProcessEnvironment(environment);
    again.start(QStringLiteral(PRALO_TANDRIL), {});
    ASSERT_TRUE(again.waitForStarted(5000));
    ASSERT_TRUE(spinUntil([&] { return again.state() == QProcess::NotRunning; }, 10000));
    ASSERT_TRUE(spinUntil([&] { return visibleWindows(app.processId()).size() == 1; }, 10000))
        << describeAppWindows().toStdString();
    const QString homeWindow = visibleWindows(app.processId()).first();

    // Back to the editor, typing there; the home window stays open behind it.
    focusEditor();
    const QString editorWindow = visibleWindows(editor.pid()).first();
    ASSERT_EQ(activeWindow(), QString::number(editorWindow.toULongLong()));
    ASSERT_EQ(run("xdotool", {"type", "--delay", "40", "abc"}), 0);
    ASSERT_TRUE(editor.waitForText(QStringLiteral("abc")));

    ASSERT_NO_FATAL_FAILURE(small.fill());
    transcriptAnswer = R"({"text":"nowhere to keep it"})";
    ASSERT_NO_FATAL_FAILURE(dictate(QStringLiteral("nowhere to keep it")));
    ASSERT_TRUE(editor.waitFor(
        [&] { return editor.text().contains(QStringLiteral("Nowhere to keep it")); }, 20000))
        << editor.text().toStdString() << "\n"
        << appLog.toStdString();
    ASSERT_TRUE(startAccessibilityClient());
    std::optional<AccessibleNode> notice;
    ASSERT_TRUE(spinUntil(
        [&] {
            for (const AccessibleNode& node : accessibleNodes(app.processId(), true)) {
                if (node.roleName() == QStringLiteral("alert") &&
                    node.name().startsWith(QStringLiteral("Dictation not yet in History: "))) {
                    notice = node;
                }
            }
            return notice.has_value();
        },
        10000))
        << appLog.toStdString();
    for (const QString& id : visibleWindows(app.processId())) {
        QString title;
        runTool(QStringLiteral("xdotool"), {QStringLiteral("getwindowname"), id}, &title, 5000);
        EXPECT_NE(title.trimmed(), QStringLiteral("Dictation not yet in History"))
            << "inside the home window, no window of its own";
    }
    EXPECT_TRUE(isViewable(homeWindow)) << "the home window stays open\n"
                                        << describeAppWindows().toStdString();
    const QString told = QStringLiteral(
        "[Pralo] Told through the desktop's notifications: Dictation not yet in "
        "History");
    ASSERT_TRUE(waitForLog(told, 10000)) << appLog.toStdString();
    ASSERT_TRUE(spinUntil([&] { return !desktop.notices.isEmpty(); }, 5000));
    EXPECT_EQ(desktop.notices.first().summary, QStringLiteral("Dictation not yet in History"));
    EXPECT_EQ(desktop.notices.first().body,
              QStringLiteral("The disk is full. The text is on the clipboard."));

    spin(500);
    EXPECT_EQ(activeWindow(), QString::number(editorWindow.toULongLong()))
        << "the editor keeps the keyboard";
    const QString before = editor.text();
    ASSERT_EQ(run("xdotool", {"type", "--delay", "40", "o"}), 0);
    EXPECT_TRUE(editor.waitForText(before + QStringLiteral("o"))) << editor.text().toStdString();
    spin(300);
    EXPECT_TRUE(findAccessible(app.processId(), notice->name()).has_value())
        << "the key did not reach the notice";
    saveShot(grabScreen(QGuiApplication::primaryScreen()->geometry()), QStringLiteral("x11"),
             QStringLiteral("openbox_save_notice_not_focused"));
    EXPECT_EQ(desktop.notices.size(), 1) << "one notification";
    EXPECT_EQ(appLog.count(told), 1) << appLog.toStdString();
}

// The editor the user types in stands with its title bar across the pill's
// usual place at the top centre (no banners come on this desktop): once the
// read at the press has found that window, the pill stands off its title bar,
// and stays off it through the dictation, whose text lands in the editor.
TEST_F(WindowManagerDesktop, ThePillStandsOffTheTitleBarOfTheWindowInUse) {
    ASSERT_NO_FATAL_FAILURE(startEditorAndApp());
    const QString editorWindow = visibleWindows(editor.pid()).first();
    ASSERT_EQ(run("xdotool", {"windowsize", "--sync", editorWindow, "900", "420"}), 0);
    ASSERT_EQ(run("xdotool", {"windowmove", "--sync", editorWindow, "190", "60"}), 0);
    focusEditor();
    // The title bar openbox draws above the editor: from its frame's top to
    // the window's own.
    const auto titleBar = [&] {
        QString extents;
        runTool(QStringLiteral("xprop"),
                {QStringLiteral("-id"), editorWindow, QStringLiteral("_NET_FRAME_EXTENTS")},
                &extents, 5000);
        const QStringList sides = extents.section(u'=', 1).split(u',', Qt::SkipEmptyParts);
        // Where the window's inside is, as the X server has it.
        QString info;
        runTool(QStringLiteral("xwininfo"), {QStringLiteral("-id"), editorWindow}, &info, 5000);
        const auto value = [&](const QString& key) {
            return info.section(key, 1).section(u'\n', 0, 0).trimmed().toInt();
        };
        const QRect inside(value(QStringLiteral("Absolute upper-left X:")),
                           value(QStringLiteral("Absolute upper-left Y:")),
                           value(QStringLiteral("Width:")), value(QStringLiteral("Height:")));
        if (sides.size() != 4) return QRect();
        const int left = sides[0].trimmed().toInt(), right = sides[1].trimmed().toInt();
        const int top = sides[2].trimmed().toInt();
        return QRect(inside.left() - left, inside.top() - top, inside.width() + left + right, top);
    };
    ASSERT_TRUE(spinUntil([&] { return titleBar().height() > 0; }, 5000)) << "openbox decorates";
    const QRect bar = titleBar();
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    ASSERT_TRUE(bar.intersects(QRect(screen.center().x() - 49, screen.top() + 48, 98, 34)))
        << "the title bar lies where the pill stands by default: " << bar.y() << "+"
        << bar.height();

    const QString wav = speech(QStringLiteral("off the title bar"));
    transcriptAnswer = R"({"text":"off the title bar"})";
    // The pill: the program's small window on screen.
    const auto pill = [&]() -> std::optional<QRect> {
        for (const QString& id : visibleWindows(app.processId())) {
            const QRect frame = windowGeometry(id);
            if (!frame.isEmpty() && frame.height() < 60) return frame;
        }
        return std::nullopt;
    };
    ASSERT_NO_FATAL_FAILURE(pressTrigger());
    ASSERT_TRUE(spinUntil([&] { return pill().has_value(); }, 5000))
        << "the pill shows at the press";
    EXPECT_TRUE(spinUntil([&] { return !pill() || !pill()->intersects(bar); }, 3000))
        << "over the title bar at " << pill()->y();
    QProcess player;
    player.start(QStringLiteral("paplay"), {QStringLiteral("-d"), QStringLiteral("mic"), wav});
    while (player.state() != QProcess::NotRunning) {
        if (const std::optional<QRect> placed = pill()) {
            EXPECT_FALSE(placed->intersects(bar)) << "back at " << placed->y();
        }
        player.waitForFinished(100);
        QCoreApplication::processEvents();
    }
    const std::optional<QRect> placed = pill();
    ASSERT_TRUE(placed.has_value()) << "the pill shows while the key is held";
    EXPECT_FALSE(placed->intersects(bar));
    EXPECT_TRUE(screen.contains(*placed));
    saveShot(grabScreen(screen), QStringLiteral("x11"),
             QStringLiteral("openbox_pill_off_the_title_bar"));
    std::cout << "title bar at " << bar.x() << "," << bar.y() << " " << bar.width() << "x"
              << bar.height() << "; pill at " << placed->x() << "," << placed->y() << " "
              << placed->width() << "x" << placed->height() << "\n";
    ASSERT_NO_FATAL_FAILURE(releaseTrigger());
    EXPECT_TRUE(editor.waitForText(QStringLiteral("Off the title bar"), 20000))
        << editor.text().toStdString() << "\n"
        << appLog.toStdString();
}

// The home window is open behind the editor the user typed in last. A launch
// that carries a startup id stamped after those keys (as a panel's launcher
// stamps it with the click's time) brings the window forward with the
// keyboard, the id on the window for the window manager to read. (openbox
// also lets a launch without one through, from a terminal: GNOME does not;
// see the GNOME session's test.)
TEST_F(WindowManagerDesktop, ALaunchWithAStartupIdGetsTheKeyboardFromTheEditorInUse) {
    ASSERT_NO_FATAL_FAILURE(startEditorAndApp());
    const auto launch = [&](const QByteArray& startupId) {
        QProcessEnvironment launched = environment;
        if (!startupId.isEmpty()) launched.insert("DESKTOP_STARTUP_ID", startupId);
        QProcess again;
        again.setProcessEnvironment(launched);
        again.start(QStringLiteral(PRALO_TANDRIL), {});
        return again.waitForStarted(5000) &&
               spinUntil([&] { return again.state() == QProcess::NotRunning; }, 10000) &&
               again.exitCode() == 0;
    };
    ASSERT_TRUE(launch({}));
    ASSERT_TRUE(spinUntil([&] { return visibleWindows(app.processId()).size() == 1; }, 10000));
    const QString homeWindow =
        QString::number(visibleWindows(app.processId()).first().toULongLong());
    ASSERT_TRUE(spinUntil([&] { return activeWindow() == homeWindow; }, 5000));

    focusEditor();
    ASSERT_EQ(activeWindow(), QString::number(visibleWindows(editor.pid()).first().toULongLong()));
    ASSERT_EQ(run("xdotool", {"type", "--delay", "40", "abc"}), 0);
    ASSERT_TRUE(editor.waitForText(QStringLiteral("abc")));

    OtherX11Client launcher;
    ASSERT_TRUE(launcher.isOpen());
    const QByteArray startupId =
        "panel-4711-host-tandril-1_TIME" + QByteArray::number(qulonglong(launcher.serverTime()));
    ASSERT_TRUE(launch(startupId));
    EXPECT_TRUE(spinUntil([&] { return activeWindow() == homeWindow; }, 3000))
        << "the launch's window has the keyboard";
    EXPECT_EQ(launcher.textProperty(homeWindow.toULong(), "_NET_STARTUP_ID"), startupId);
    ASSERT_EQ(run("xdotool", {"type", "--delay", "40", "x"}), 0);
    spin(300);
    EXPECT_EQ(editor.text(), QStringLiteral("abc"));
}

}  // namespace
}  // namespace pralo::test
