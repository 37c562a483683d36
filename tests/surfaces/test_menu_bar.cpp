#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QVBoxLayout>
#include <QWidget>

#include "core/config.h"
#include "core/notification_center.h"
#include "core/stats_store.h"
#include "support/manual_time_service.h"
#include "support/screenshots.h"
#include "support/temp_home.h"
#include "surfaces/hotkey_display_names.h"
#include "surfaces/menu_bar_controller.h"
#include "surfaces/menu_model.h"
#include "surfaces/status_icon.h"

using namespace pralo;
using pralo::test::TempHome;

namespace {

const char* actionName(MenuAction a) {
    switch (a) {
        case MenuAction::None:
            return "";
        case MenuAction::ToggleDictationMode:
            return "toggleDictationMode";
        case MenuAction::ShowHistory:
            return "showHistory";
        case MenuAction::ToggleMeeting:
            return "toggleMeeting";
        case MenuAction::CheckForUpdates:
            return "checkForUpdates";
        case MenuAction::EmailHelp:
            return "emailHelp";
        case MenuAction::Quit:
            return "quit";
    }
    return "?";
}

// One row per line: "---" for a separator, "  text" for a disabled line and
// "* text -> action" for an item that does something.
QStringList describe(const QList<MenuRow>& rows) {
    QStringList out;
    for (const MenuRow& r : rows) {
        if (r.separator) {
            out << QStringLiteral("---");
            continue;
        }
        QString line = (r.enabled ? QStringLiteral("* ") : QStringLiteral("  ")) + r.text;
        if (r.action != MenuAction::None) line += QStringLiteral(" -> ") + actionName(r.action);
        out << line;
    }
    return out;
}

// The same description read from the real QMenu.
QStringList describe(const QMenu* menu) {
    QStringList out;
    for (const QAction* a : menu->actions()) {
        if (a->isSeparator()) {
            out << QStringLiteral("---");
            continue;
        }
        // The menu doubles "&" so that it is shown rather than taken as an accelerator.
        out << (a->isEnabled() ? QStringLiteral("* ") : QStringLiteral("  ")) +
                   QString(a->text()).replace(QStringLiteral("&&"), QStringLiteral("&"));
    }
    return out;
}

QStringList withoutActions(QStringList lines) {
    for (QString& l : lines) l = l.section(QStringLiteral(" -> "), 0, 0);
    return lines;
}

MenuState baseState() {
    MenuState s;
    s.hotkey = QStringLiteral("ctrl_l");
    s.dictationMode = QStringLiteral("work");
    s.stats = {120, 3, 142, QStringLiteral("2 min"), 45210, 870, QStringLiteral("9.4 hrs")};
    s.input = {QStringLiteral("Built-in Audio Analog Stereo"), false};
    s.version = QStringLiteral("1.4.2");
    s.supportEmail = QStringLiteral("help@example.org");
    return s;
}

const QStringList kTail{
    "---",
    "* Check for Updates... -> checkForUpdates",
    "  Tandril v1.4.2",
    "---",
    "* Need help? help@example.org -> emailHelp",
    "---",
    "* Quit Tandril -> quit",
};

}  // namespace

TEST(HotkeyDisplayNames, LinuxNamesInFixedOrder) {
    QStringList pairs;
    for (const HotkeyDisplayName& e : hotkeyDisplayNames()) pairs << e.key + "=" + e.name;
    EXPECT_EQ(pairs, (QStringList{"ctrl_l=Left Control", "shift_l=Left Shift", "cmd_l=Left Super",
                                  "option_r=Right Alt", "fn=Fn"}));
    EXPECT_EQ(hotkeyDisplayName("option_r"), "Right Alt");
    EXPECT_EQ(hotkeyDisplayName("alt_gr"), "alt_gr");
    EXPECT_EQ(hotkeyDisplayName("FN"), "FN") << "keys match exactly";
    EXPECT_EQ(hotkeyDisplayName(""), "");
}

TEST(MenuModel, RowsForEveryState) {
    struct Case {
        const char* what;
        std::function<void(MenuState&)> change;
        QStringList rows;
    };
    const QStringList head{
        "  Hold [Left Control] to dictate",
        "---",
        "  Today:  120 words  |  3 sessions  |  142 WPM  |  2 min saved",
        "  Total:  45210 words  |  870 sessions  |  9.4 hrs saved",
        "---",
    };
    const QStringList middle{
        "  \U0001F4BB Input: Built-in Audio Analog Stereo",
        "---",
        "* Open Tandril -> showHistory",
        "---",
    };
    const QStringList idleMeeting{"* Meeting Mode -> toggleMeeting"};

    const Case cases[] = {
        {"no profession", [](MenuState&) {}, head + middle + idleMeeting + kTail},
        {"profession other", [](MenuState& s) { s.profession = "other"; },
         head + middle + idleMeeting + kTail},
        {"professional mode", [](MenuState& s) { s.profession = "developer"; },
         head +
             QStringList{"  Professional Mode (Software Developer)",
                         "* Switch to Personal -> toggleDictationMode", "---"} +
             middle + idleMeeting + kTail},
        {"personal mode",
         [](MenuState& s) {
             s.profession = "datascience";
             s.dictationMode = "personal";
         },
         head +
             QStringList{"  Personal Mode", "* Switch to Professional -> toggleDictationMode",
                         "---"} +
             middle + idleMeeting + kTail},
        {"empty dictation mode counts as personal",
         [](MenuState& s) {
             s.profession = "doctor";
             s.dictationMode = "";
         },
         head +
             QStringList{"  Personal Mode", "* Switch to Professional -> toggleDictationMode",
                         "---"} +
             middle + idleMeeting + kTail},
        {"meeting running",
         [](MenuState& s) {
             s.meeting = {true, "12:05", 14};
         },
         head + middle +
             QStringList{"  Meeting: 12:05 | 14 segments", "* Stop Meeting Mode -> toggleMeeting"} +
             kTail},
        {"meeting just started",
         [](MenuState& s) {
             s.meeting = {true, "0:00", 0};
         },
         head + middle +
             QStringList{"  Meeting: 0:00 | 0 segments", "* Stop Meeting Mode -> toggleMeeting"} +
             kTail},
        {"no support address: no help row",
         [](MenuState& s) { s.supportEmail.clear(); },
         head + middle + idleMeeting +
             QStringList{"---", "* Check for Updates... -> checkForUpdates", "  Tandril v1.4.2",
                         "---", "* Quit Tandril -> quit"}},
        {"blank support address: no help row",
         [](MenuState& s) { s.supportEmail = " "; },
         head + middle + idleMeeting +
             QStringList{"---", "* Check for Updates... -> checkForUpdates", "  Tandril v1.4.2",
                         "---", "* Quit Tandril -> quit"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MenuState s = baseState();
        c.change(s);
        EXPECT_EQ(describe(buildMenuModel(s)), c.rows);
    }
}

TEST(MenuModel, ComposedLines) {
    struct Case {
        const char* what;
        std::function<void(MenuState&)> change;
        int row;
        QString text;
    };
    const Case cases[] = {
        {"toggle with Fn",
         [](MenuState& s) {
             s.continuousMode = true;
             s.hotkey = "fn";
         },
         0, "Toggle [Fn] to dictate"},
        {"unknown key shown as is", [](MenuState& s) { s.hotkey = "caps"; }, 0,
         "Hold [caps] to dictate"},
        {"Super key", [](MenuState& s) { s.hotkey = "cmd_l"; }, 0, "Hold [Left Super] to dictate"},
        {"one session stays plural",
         [](MenuState& s) { s.stats = {1, 1, 60, "0 min", 1, 1, "0 min"}; }, 2,
         "Today:  1 words  |  1 sessions  |  60 WPM  |  0 min saved"},
        {"no grouping of big numbers", [](MenuState& s) { s.stats.totalWords = 1234567; }, 3,
         "Total:  1234567 words  |  870 sessions  |  9.4 hrs saved"},
        {"external microphone",
         [](MenuState& s) {
             s.input = {"USB Microphone", true};
         },
         5, "\U0001F3A7 Input: USB Microphone"},
        {"no microphone",
         [](MenuState& s) {
             s.input = {"", false};
         },
         5, "\U0001F4BB No microphone detected"},
        {"no microphone, external flag",
         [](MenuState& s) {
             s.input = {"", true};
         },
         5, "\U0001F3A7 No microphone detected"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MenuState s = baseState();
        c.change(s);
        EXPECT_EQ(buildMenuModel(s).at(c.row).text, c.text);
    }

    MenuState s = baseState();
    s.version.clear();
    EXPECT_TRUE(describe(buildMenuModel(s)).contains("  Tandril v?"));
}

TEST(MenuModel, ProfessionCapitalisation) {
    EXPECT_EQ(capitalizedWords("software developer"), "Software Developer");
    EXPECT_EQ(capitalizedWords("DATA scientist"), "Data Scientist");
    EXPECT_EQ(capitalizedWords("product  manager/lead"), "Product  Manager/lead");
    EXPECT_EQ(capitalizedWords(""), "");
    MenuState s = baseState();
    s.profession = "unknown-code";
    EXPECT_EQ(buildMenuModel(s).at(5).text, "Professional Mode (Unknown-code)");
}

namespace {

class MenuBarControllerTest : public ::testing::Test {
protected:
    // Every test starts from the default settings, whatever ran before.
    MenuBarControllerTest() { Config::shared() = Config(); }

    TempHome home;  // before the first use of Config::shared()

    MenuBarController::Sources sources() {
        return {[this] { return stats; }, [this] { return input; }, [this] { return meeting; }};
    }

    MenuStats stats{5, 1, 90, "0 min", 5, 1, "0 min"};
    InputDeviceInfo input{"Webcam Mic", true};
    MeetingStatus meeting;
};

}  // namespace

TEST_F(MenuBarControllerTest, MenuMirrorsTheModelAndCurrentState) {
    QCoreApplication::setApplicationVersion("2.0.1");
    qputenv("PRALO_SUPPORT_EMAIL", "support@example.org");
    Config::shared().profession = "lawyer";
    MenuBarController controller(sources());

    ASSERT_NE(controller.menu(), nullptr);
    EXPECT_EQ(controller.statusItem()->contextMenu(), controller.menu());
    EXPECT_EQ(describe(controller.menu()), withoutActions(describe(controller.menuModel())));
    const QStringList rows = describe(controller.menuModel());
    EXPECT_EQ(rows.first(), "  Hold [Left Control] to dictate");
    EXPECT_TRUE(rows.contains("  Today:  5 words  |  1 sessions  |  90 WPM  |  0 min saved"));
    EXPECT_TRUE(rows.contains("  Professional Mode (Lawyer)"));
    EXPECT_TRUE(rows.contains("  \U0001F3A7 Input: Webcam Mic"));
    EXPECT_TRUE(rows.contains("  Tandril v2.0.1"));
    EXPECT_TRUE(rows.contains("* Need help? support@example.org -> emailHelp"));
    EXPECT_EQ(controller.statusIconState(), StatusIdle);

    // A snapshot: nothing changes until the next build, which replaces the menu.
    meeting = {true, "0:00", 0};
    input = {"Speakers & Mic", false};
    EXPECT_FALSE(describe(controller.menuModel()).contains("* Stop Meeting Mode -> toggleMeeting"));
    QPointer<QMenu> old = controller.menu();
    controller.buildMenu();
    EXPECT_NE(controller.menu(), old.data());
    EXPECT_EQ(controller.statusItem()->contextMenu(), controller.menu());
    const QStringList rebuilt = describe(controller.menuModel());
    EXPECT_TRUE(rebuilt.contains("  Meeting: 0:00 | 0 segments"));
    EXPECT_TRUE(rebuilt.contains("  \U0001F4BB Input: Speakers & Mic"));
    EXPECT_EQ(describe(controller.menu()), withoutActions(rebuilt));
    QStringList shown;
    for (const QAction* a : controller.menu()->actions()) shown << a->text();
    EXPECT_TRUE(shown.contains(QStringLiteral("\U0001F4BB Input: Speakers && Mic")));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(old.isNull()) << "the old menu is thrown away";
}

TEST_F(MenuBarControllerTest, StatisticsComeFromTheStatisticsStore) {
    test::ManualTimeService time;
    recordDictation(QStringLiteral("one two three four five six seven eight"), 6.0);
    recordDictation(QStringLiteral("nine ten"), 3.0);
    MenuBarController controller({nullptr, [this] { return input; }, nullptr});
    const QStringList rows = describe(controller.menuModel());
    // 10 words in 9 s: 66 words per minute; 10/40 - 9/60 minutes saved is under one.
    EXPECT_EQ(rows.at(2), "  Today:  10 words  |  2 sessions  |  66 WPM  |  0 min saved");
    EXPECT_EQ(rows.at(3), "  Total:  10 words  |  2 sessions  |  0 min saved");

    // The next rebuild shows the next dictation.
    recordDictation(QString(QStringLiteral("word ")).repeated(200).trimmed(), 30.0);
    controller.buildMenu();
    EXPECT_EQ(describe(controller.menuModel()).at(3),
              "  Total:  210 words  |  3 sessions  |  4 min saved");
}

TEST_F(MenuBarControllerTest, SwitchingModeSavesAndRebuilds) {
    Config::shared().profession = "developer";
    MenuBarController controller(sources());
    auto switchAction = [&]() -> QAction* {
        for (QAction* a : controller.menu()->actions())
            if (a->text().startsWith("Switch to")) return a;
        return nullptr;
    };

    ASSERT_NE(switchAction(), nullptr);
    EXPECT_EQ(switchAction()->text(), "Switch to Personal");
    switchAction()->trigger();
    EXPECT_EQ(Config::shared().dictationMode, "personal");
    EXPECT_EQ(switchAction()->text(), "Switch to Professional");
    // Written to the settings file at once.
    Config reread;
    reread.load();
    EXPECT_EQ(reread.dictationMode, "personal");

    // Any value other than "work" switches to "work".
    Config::shared().dictationMode = "something else";
    controller.toggleDictationMode();
    EXPECT_EQ(Config::shared().dictationMode, "work");
    EXPECT_TRUE(
        describe(controller.menuModel()).contains("  Professional Mode (Software Developer)"));
}

TEST_F(MenuBarControllerTest, HotkeyChangeRebuildsUntilTheControllerIsGone) {
    auto controller = std::make_unique<MenuBarController>(sources());
    Config::shared().hotkey = "option_r";
    Config::shared().continuousMode = true;
    NotificationCenter::shared().post(Notifications::HotkeyChanged, QStringLiteral("option_r"));
    QCoreApplication::processEvents();
    EXPECT_EQ(controller->menuModel().first().text, "Toggle [Right Alt] to dictate");
    EXPECT_EQ(controller->menu()->actions().first()->text(), "Toggle [Right Alt] to dictate");

    controller.reset();
    NotificationCenter::shared().post(Notifications::HotkeyChanged, QStringLiteral("fn"));
    QCoreApplication::processEvents();  // must not touch the destroyed controller
}

TEST_F(MenuBarControllerTest, ActionsCallTheirCallbacks) {
    qputenv("PRALO_SUPPORT_EMAIL", "support@example.org");
    MenuBarController controller(sources());
    QStringList calls;
    QList<QUrl> opened;
    controller.openUrl = [&](const QUrl& url) { opened << url; };

    // Without callbacks every item does nothing.
    for (QAction* a : controller.menu()->actions())
        if (a->isEnabled() && !a->text().startsWith("Need help")) a->trigger();
    EXPECT_TRUE(calls.isEmpty());

    controller.onShowHistory = [&] { calls << "history"; };
    controller.onToggleMeeting = [&] { calls << "meeting"; };
    controller.onQuit = [&] { calls << "quit"; };
    controller.onCheckForUpdates = [&] { calls << "updates"; };
    for (QAction* a : controller.menu()->actions())
        if (a->isEnabled()) a->trigger();
    EXPECT_EQ(calls, (QStringList{"history", "meeting", "updates", "quit"}));
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened[0].toString(QUrl::FullyEncoded),
              "mailto:support@example.org?subject=Tandril%20help%20request");
    EXPECT_EQ(opened[0].scheme(), "mailto");

    // Without a support address there is nothing to write to.
    qunsetenv("PRALO_SUPPORT_EMAIL");
    controller.emailHelp();
    EXPECT_EQ(opened.size(), 1);

    // Info lines are disabled and do nothing even when triggered.
    for (QAction* a : controller.menu()->actions())
        if (!a->isEnabled() && !a->isSeparator()) a->trigger();
    EXPECT_EQ(calls.size(), 4);
}

TEST_F(MenuBarControllerTest, StatusIconStates) {
    MenuBarController controller(sources());
    for (int state : {StatusRecording, StatusProcessing, StatusMeeting, StatusIdle}) {
        controller.setStatusIcon(state);
        EXPECT_EQ(controller.statusIconState(), state);
        EXPECT_FALSE(controller.statusItem()->icon().isNull());
        EXPECT_EQ(controller.statusItem()->icon().isMask(), state == 0 || state == 2);
    }
}

TEST(StatusIcon, ShapesAndColours) {
    const qreal scale = 4;  // pixel (x, y) of the image covers points x/4 .. (x+1)/4 from the top
    auto at = [&](const QImage& image, double x, double yFromBottom) {
        return image.pixelColor(int(x * scale), int((18 - yFromBottom) * scale));
    };

    const QImage idle = statusIcon(StatusIdle, scale, Qt::black);
    EXPECT_EQ(idle.size(), QSize(72, 72));
    EXPECT_EQ(idle.deviceIndependentSize(), QSizeF(18, 18));
    // Five bars, tallest in the middle; the gaps between them are clear.
    EXPECT_EQ(at(idle, 9, 9), QColor(Qt::black));
    EXPECT_EQ(at(idle, 9, 3), QColor(Qt::black));      // middle bar reaches low
    EXPECT_EQ(at(idle, 2, 9), QColor(Qt::black));      // outer bar around the centre line
    EXPECT_EQ(at(idle, 2, 4).alpha(), 0);              // outer bar is short
    EXPECT_EQ(at(idle, 5.5, 5.5), QColor(Qt::black));  // second bar
    EXPECT_EQ(at(idle, 3.6, 9).alpha(), 0);            // gap between bars one and two
    EXPECT_EQ(at(idle, 9, 16).alpha(), 0);

    const QImage recording = statusIcon(StatusRecording, scale, Qt::black);
    EXPECT_EQ(at(recording, 9, 9).rgba(), qRgba(242, 64, 64, 255));  // 0.95, 0.25, 0.25
    EXPECT_EQ(at(recording, 4.5, 9).alpha(), 255);
    EXPECT_EQ(at(recording, 3.5, 9).alpha(), 0);
    EXPECT_EQ(at(recording, 4.5, 4.5).alpha(), 0);  // a circle, not a square

    const QImage meeting = statusIcon(StatusMeeting, scale, Qt::black);
    EXPECT_EQ(at(meeting, 9, 9).rgba(), qRgba(56, 191, 128, 255));  // 0.22, 0.75, 0.5

    const QImage processing = statusIcon(StatusProcessing, scale, Qt::black);
    for (double x : {5.0, 9.0, 13.0}) EXPECT_EQ(at(processing, x, 9), QColor(Qt::black)) << x;
    for (double x : {3.1, 7.1, 11.1, 14.9}) EXPECT_EQ(at(processing, x, 9).alpha(), 0) << x;
    EXPECT_EQ(at(processing, 9, 11).alpha(), 0);

    EXPECT_TRUE(statusIconIsTemplate(StatusIdle));
    EXPECT_FALSE(statusIconIsTemplate(StatusRecording));
    EXPECT_TRUE(statusIconIsTemplate(StatusProcessing));
    EXPECT_FALSE(statusIconIsTemplate(StatusMeeting));
}

// The tray asks for the size it shows; the shapes are drawn at that size, so
// they are as sharp at 48 pixels as at 16.
TEST(StatusIcon, DrawnAtTheSizeTheTrayAsksFor) {
    const QColor ink(Qt::black);
    for (int size : {16, 22, 24, 37, 48, 96}) {
        const QIcon icon = statusTrayIcon(StatusIdle, ink);
        const QImage shown = icon.pixmap(QSize(size, size))
                                 .toImage()
                                 .convertToFormat(QImage::Format_ARGB32_Premultiplied);
        ASSERT_EQ(shown.size(), QSize(size, size)) << size;
        EXPECT_EQ(shown, statusIcon(StatusIdle, size / 18.0, ink)
                             .convertToFormat(QImage::Format_ARGB32_Premultiplied))
            << size << ": painted at that size, not scaled from another";
    }
    // High-density trays: twice the pixels for the same size.
    const QPixmap dense = statusTrayIcon(StatusRecording, ink).pixmap(QSize(22, 22), 2.0);
    EXPECT_EQ(dense.size(), QSize(44, 44));
    EXPECT_EQ(dense.devicePixelRatio(), 2.0);
    EXPECT_EQ(dense.toImage().pixelColor(22, 22).rgba(), qRgba(242, 64, 64, 255));

    // At 48 pixels the middle bar is over five pixels wide and fully inked.
    const QImage large = statusTrayIcon(StatusIdle, ink).pixmap(QSize(48, 48)).toImage();
    for (int x = 22; x <= 25; ++x) EXPECT_EQ(large.pixelColor(x, 24).alpha(), 255) << x;
}

TEST(StatusIcon, IdleAndProcessingTakeTheInkDotsKeepTheirColours) {
    struct Case {
        int state;
        QPointF probe;  // on the 18-point grid, from the top left
        bool inked;
    };
    const Case cases[] = {{StatusIdle, {9, 9}, true},
                          {StatusProcessing, {9, 9}, true},
                          {StatusRecording, {9, 9}, false},
                          {StatusMeeting, {9, 9}, false}};
    const QColor light(236, 236, 236);
    for (const Case& c : cases) {
        const QImage dark = statusIcon(c.state, 2, Qt::black);
        const QImage onDark = statusIcon(c.state, 2, light);
        const QColor a = dark.pixelColor((c.probe * 2).toPoint());
        const QColor b = onDark.pixelColor((c.probe * 2).toPoint());
        if (c.inked) {
            EXPECT_EQ(a, QColor(Qt::black)) << c.state;
            EXPECT_EQ(b, light) << c.state;
        } else {
            EXPECT_EQ(a, b) << c.state << ": the dots have their own colour";
        }
    }
}

namespace {

// The four icons side by side on a light and a dark panel, at 18 and 48
// pixels, inked as the palette of that panel would ink them.
QImage statusIconSheet() {
    QWidget sheet;
    auto* rows = new QVBoxLayout(&sheet);
    for (const auto& [panel, ink] : {std::pair{QColor(216, 216, 216), QColor(Qt::black)},
                                     std::pair{QColor(40, 40, 44), QColor(236, 236, 236)}}) {
        auto* row = new QWidget;
        row->setAutoFillBackground(true);
        QPalette colours = row->palette();
        colours.setColor(QPalette::Window, panel);
        row->setPalette(colours);
        auto* layout = new QHBoxLayout(row);
        for (int size : {18, 48}) {
            for (int state : {0, 1, 2, 3}) {
                auto* label = new QLabel;
                label->setPixmap(statusTrayIcon(state, ink).pixmap(QSize(size, size)));
                layout->addWidget(label);
            }
        }
        rows->addWidget(row);
    }
    sheet.adjustSize();
    return sheet.grab().toImage();
}

}  // namespace

TEST(StatusIcon, Screenshots) {
    test::saveScreenshot(statusIconSheet(), QStringLiteral("surfaces"),
                         QStringLiteral("status_icons"));
    for (int state : {0, 1, 2, 3}) {
        test::saveScreenshot(statusIcon(state, 4, Qt::black), QStringLiteral("surfaces"),
                             QStringLiteral("status_icon_%1").arg(state));
    }
}

TEST_F(MenuBarControllerTest, TrayIconFollowsThePalettesTextColour) {
    const QPalette original = QGuiApplication::palette();
    MenuBarController controller(sources());
    auto inkShown = [&] {
        return controller.statusItem()->icon().pixmap(QSize(36, 36)).toImage().pixelColor(18, 18);
    };
    QPalette light = original;
    light.setColor(QPalette::WindowText, QColor(20, 20, 20));
    QApplication::setPalette(light);
    EXPECT_EQ(inkShown(), QColor(20, 20, 20));

    // A dark theme: light text, so a light icon.
    QPalette dark = original;
    dark.setColor(QPalette::WindowText, QColor(240, 240, 240));
    QApplication::setPalette(dark);
    EXPECT_EQ(inkShown(), QColor(240, 240, 240)) << "drawn again when the palette changes";
    controller.setStatusIcon(StatusProcessing);
    EXPECT_EQ(inkShown(), QColor(240, 240, 240));
    controller.setStatusIcon(StatusRecording);
    EXPECT_EQ(inkShown().rgba(), qRgba(242, 64, 64, 255));
    QApplication::setPalette(original);
}

TEST_F(MenuBarControllerTest, MenuScreenshot) {
    Config::shared().profession = "developer";
    meeting = {true, "12:05", 14};
    MenuBarController controller(sources());
    controller.menu()->adjustSize();
    test::saveScreenshot(controller.menu(), QStringLiteral("surfaces"),
                         QStringLiteral("tray_menu"));
}
