/*
 * Checks the tray menu from the plain row model up to the live QMenu and tray icon. buildMenuModel
 * turns a MenuState into MenuRow values. The two describe helpers flatten those rows and a real
 * QMenu into the same text lines, so one expectation covers both the model and what Qt shows. The
 * controller tests feed MenuBarController through Sources lambdas that read the fixture's fields,
 * so a changed field only appears after the next buildMenu call. Config::shared() is reset before
 * each controller test.
 */
#include <gtest/gtest.h>

#include <QCursor>

#include <QAction>
#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QMap>
#include <QMenu>
#include <QPointer>
#include <QSystemTrayIcon>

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
#include "surfaces/window_palette.h"

using namespace pralo;
using pralo::test::TempHome;

namespace {

// Gives each MenuAction the short name used after " -> " in describe lines. describe never asks
// for None, because it skips rows whose action is None; "?" is reached only by a value outside the
// listed enumerators.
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
        // A separator renders as "---" whatever its other fields hold, so text and enabled are not
        // checked on it.
        if (r.separator) {
            out << QStringLiteral("---");
            continue;
        }
        // Enabled rows get "* " and disabled rows two spaces, so a disabled "Personal Mode" row
        // reads "  Personal Mode".
        QString line = (r.enabled ? QStringLiteral("* ") : QStringLiteral("  ")) + r.text;
        if (r.action != MenuAction::None) line += QStringLiteral(" -> ") + actionName(r.action);
        out << line;
    }
    return out;
}

// The same description read from the real QMenu.
QStringList describe(const QMenu* menu) {
    QStringList out;
    // A QAction has no MenuAction, so these lines never carry " -> name"; compare them against a
    // model description passed through withoutActions.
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

// section(" -> ", 0, 0) keeps the text before the first " -> ", so "* Open ... -> showHistory"
// becomes "* Open ..." and a line without an action stays whole.
QStringList withoutActions(QStringList lines) {
    for (QString& l : lines) l = l.section(QStringLiteral(" -> "), 0, 0);
    return lines;
}

// Every MenuModel case starts from this state: work mode, no profession, no meeting, a built-in
// input and a support address, so each case changes only what it is about.
MenuState baseState() {
    MenuState s;
    s.hotkey = QStringLiteral("ctrl_l");
    s.dictationMode = QStringLiteral("work");
    // In order: today's words, sessions, WPM and saved text, then total words, sessions and saved
    // text, as the "Today:" and "Total:" rows show.
    s.stats = {120, 3, 142, QStringLiteral("2 min"), 45210, 870, QStringLiteral("9.4 hrs")};
    // Device name plus a flag; false gives the built-in icon in the Input row and true the
    // external one, as the ComposedLines cases show.
    s.input = {QStringLiteral("Built-in Audio Analog Stereo"), false};
    s.version = QStringLiteral("1.4.2");
    s.supportEmail = QStringLiteral("help@example.org");
    return s;
}

// Closing rows for baseState: update check, disabled version line, help row and quit, in groups
// split by separators. Cases that drop the help row or the update check spell out their own tail
// instead.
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

// hotkeyDisplayNames() yields these five pairs in this order. The lookup is an exact,
// case-sensitive match, and an unknown or empty key comes back unchanged.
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

// Each case edits a fresh baseState and expects the full row list, assembled from the shared head,
// middle and kTail pieces.
TEST(MenuModel, RowsForEveryState) {
    struct Case {
        const char* what;
        std::function<void(MenuState&)> change;
        QStringList rows;
    };
    // Hotkey line and the two statistics rows, all disabled; the separators split them from the
    // rest.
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
    // With no meeting running, one enabled item starts a meeting.
    const QStringList idleMeeting{"* Meeting Mode -> toggleMeeting"};

    // "other" yields no mode rows, just like no profession. Any other profession adds a disabled
    // mode line, a switch item and a separator between the statistics and the input row. An empty
    // or whitespace-only support address drops the help row together with its separator.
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
             // Only "work" reads as professional, so an empty mode falls through to the personal
             // rows.
             s.dictationMode = "";
         },
         head +
             QStringList{"  Personal Mode", "* Switch to Professional -> toggleDictationMode",
                         "---"} +
             middle + idleMeeting + kTail},
        {"meeting running",
         [](MenuState& s) {
             // A running meeting replaces the "Meeting Mode" item with a disabled status line and
             // a stop item.
             s.meeting = {true, "12:05", 14};
         },
         head + middle +
             QStringList{"  Meeting: 12:05 | 14 segments", "* Stop Meeting Mode -> toggleMeeting"} +
             kTail},
        {"meeting just started",
         [](MenuState& s) {
             // Zero segments still takes the plural.
             s.meeting = {true, "0:00", 0};
         },
         head + middle +
             QStringList{"  Meeting: 0:00 | 0 segments", "* Stop Meeting Mode -> toggleMeeting"} +
             kTail},
        {"no support address: no help row", [](MenuState& s) { s.supportEmail.clear(); },
         head + middle + idleMeeting +
             QStringList{"---", "* Check for Updates... -> checkForUpdates", "  Tandril v1.4.2",
                         "---", "* Quit Tandril -> quit"}},
        {"blank support address: no help row", [](MenuState& s) { s.supportEmail = " "; },
         head + middle + idleMeeting +
             QStringList{"---", "* Check for Updates... -> checkForUpdates", "  Tandril v1.4.2",
                         "---", "* Quit Tandril -> quit"}},
        {"no update feed in this build: no check that cannot succeed",
         [](MenuState& s) { s.checksForUpdates = false; },
         head + middle + idleMeeting +
             QStringList{"---", "  This build does not check for updates", "  Tandril v1.4.2",
                         "---", "* Need help? help@example.org -> emailHelp", "---",
                         "* Quit Tandril -> quit"}},
    };
    for (const Case& c : cases) {
        // SCOPED_TRACE tags any failure with the case name; the fresh state per pass keeps one
        // case's edits from leaking into the next.
        SCOPED_TRACE(c.what);
        MenuState s = baseState();
        c.change(s);
        EXPECT_EQ(describe(buildMenuModel(s)), c.rows);
    }
}

// Rows are read by index in baseState's layout without mode rows: 0 is the hotkey line, 2 today, 3
// total, 5 input, and 9 the meeting status when a meeting runs.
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
             // continuousMode turns "Hold" into "Toggle".
             s.continuousMode = true;
             s.hotkey = "fn";
         },
         0, "Toggle [Fn] to dictate"},
        {"unknown key shown as is", [](MenuState& s) { s.hotkey = "caps"; }, 0,
         "Hold [caps] to dictate"},
        {"Super key", [](MenuState& s) { s.hotkey = "cmd_l"; }, 0, "Hold [Left Super] to dictate"},
        {"the desktop's chord (Wayland)",
         [](MenuState& s) {
             s.hotkey = "ctrl_l";
             // A non-empty desktopTrigger takes the place of the hotkey's name inside the
             // brackets.
             s.desktopTrigger = "Ctrl+Alt+Space";
         },
         0, "Hold [Ctrl+Alt+Space] to dictate"},
        {"no chord bound yet: no stand-in in brackets",
         [](MenuState& s) {
             s.continuousMode = true;
             s.desktopTrigger = "your shortcut";
             // triggerUnbound replaces the whole line, whatever the mode or the trigger text.
             s.triggerUnbound = true;
         },
         0, "No shortcut starts a dictation yet"},
        // A count of one takes the singular, any other count the plural.
        {"one word in one session today",
         [](MenuState& s) { s.stats = {1, 1, 60, "0 min", 1, 1, "0 min"}; }, 2,
         "Today:  1 word  |  1 session  |  60 WPM  |  0 min saved"},
        {"one word in one session in all",
         [](MenuState& s) { s.stats = {1, 1, 60, "0 min", 1, 1, "0 min"}; }, 3,
         "Total:  1 word  |  1 session  |  0 min saved"},
        {"nothing yet", [](MenuState& s) { s.stats = {0, 0, 0, "0 min", 0, 0, "0 min"}; }, 2,
         "Today:  0 words  |  0 sessions  |  0 WPM  |  0 min saved"},
        {"a meeting with one segment",
         [](MenuState& s) {
             s.meeting = {true, "0:07", 1};
         },
         9, "Meeting: 0:07 | 1 segment"},
        {"no grouping of big numbers", [](MenuState& s) { s.stats.totalWords = 1234567; }, 3,
         "Total:  1234567 words  |  870 sessions  |  9.4 hrs saved"},
        {"external microphone",
         [](MenuState& s) {
             s.input = {"USB Microphone", true};
         },
         5, "\U0001F3A7 Input: USB Microphone"},
        {"no microphone",
         [](MenuState& s) {
             // An empty device name gives the "No microphone detected" text, but the icon still
             // follows the flag.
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

    // An empty version is shown as "v?" instead of leaving the line bare.
    MenuState s = baseState();
    s.version.clear();
    EXPECT_TRUE(describe(buildMenuModel(s)).contains("  Tandril v?"));
}

// capitalizedWords upper-cases the first letter of each space-separated word and lower-cases the
// rest. "/" and "-" do not start a new word, and doubled spaces are kept.
TEST(MenuModel, ProfessionCapitalisation) {
    EXPECT_EQ(capitalizedWords("software developer"), "Software Developer");
    EXPECT_EQ(capitalizedWords("DATA scientist"), "Data Scientist");
    EXPECT_EQ(capitalizedWords("product  manager/lead"), "Product  Manager/lead");
    EXPECT_EQ(capitalizedWords(""), "");
    MenuState s = baseState();
    s.profession = "unknown-code";
    // With a profession set, the mode line sits at index 5, straight after the head rows, and an
    // unknown code goes through the same capitalisation.
    EXPECT_EQ(buildMenuModel(s).at(5).text, "Professional Mode (Unknown-code)");
}

namespace {

class MenuBarControllerTest : public ::testing::Test {
protected:
    // Every test starts from the default settings, whatever ran before.
    MenuBarControllerTest() { Config::shared() = Config(); }

    TempHome home;  // before the first use of Config::shared()

    // Each lambda captures this and reads the field when called, so a test changes what the next
    // build sees by assigning to stats, input or meeting.
    MenuBarController::Sources sources() {
        return {[this] { return stats; }, [this] { return input; }, [this] { return meeting; }};
    }

    // Each count is one, to exercise the singular forms in the rows.
    MenuStats stats{5, 1, 90, "0 min", 5, 1, "0 min"};
    InputDeviceInfo input{"Webcam Mic", true};
    MeetingStatus meeting;
};

}  // namespace

TEST_F(MenuBarControllerTest, MenuMirrorsTheModelAndCurrentState) {
    // The application version and the PRALO_SUPPORT_EMAIL variable feed the version and help rows.
    QCoreApplication::setApplicationVersion("2.0.1");
    qputenv("PRALO_SUPPORT_EMAIL", "support@example.org");
    Config::shared().profession = "lawyer";
    MenuBarController controller(sources());

    ASSERT_NE(controller.menu(), nullptr);
    int builds = 0;
    // The first build happens in the constructor, before this connection, so only later builds are
    // counted.
    QObject::connect(&controller, &MenuBarController::menuBuilt, [&builds] { ++builds; });
    // The live menu must show exactly the model's rows, minus the action names a QAction cannot
    // carry.
    EXPECT_EQ(describe(controller.menu()), withoutActions(describe(controller.menuModel())));
    const QStringList rows = describe(controller.menuModel());
    EXPECT_EQ(rows.first(), "  Hold [Left Control] to dictate");
    EXPECT_TRUE(rows.contains("  Today:  5 words  |  1 session  |  90 WPM  |  0 min saved"));
    EXPECT_TRUE(rows.contains("  Professional Mode (Lawyer)"));
    EXPECT_TRUE(rows.contains("  \U0001F3A7 Input: Webcam Mic"));
    EXPECT_TRUE(rows.contains("  Tandril v2.0.1"));
    EXPECT_TRUE(rows.contains("* Need help? support@example.org -> emailHelp"));
    EXPECT_EQ(controller.statusIconState(), StatusIdle);

    // A snapshot: nothing changes until the next build, which replaces the menu.
    meeting = {true, "0:00", 0};
    input = {"Speakers & Mic", false};
    EXPECT_FALSE(describe(controller.menuModel()).contains("* Stop Meeting Mode -> toggleMeeting"));
    // QPointer turns null when the menu is deleted, which lets the test see that the old menu is
    // discarded.
    QPointer<QMenu> old = controller.menu();
    controller.buildMenu();
    EXPECT_NE(controller.menu(), old.data());
    // One build means the explicit buildMenu call above; menuBuilt fires once per build.
    EXPECT_EQ(builds, 1) << "an item shown elsewhere follows each build";
    const QStringList rebuilt = describe(controller.menuModel());
    EXPECT_TRUE(rebuilt.contains("  Meeting: 0:00 | 0 segments"));
    EXPECT_TRUE(rebuilt.contains("  \U0001F4BB Input: Speakers & Mic"));
    EXPECT_EQ(describe(controller.menu()), withoutActions(rebuilt));
    QStringList shown;
    for (const QAction* a : controller.menu()->actions()) shown << a->text();
    EXPECT_TRUE(shown.contains(QStringLiteral("\U0001F4BB Input: Speakers && Mic")));
    // The old menu is removed by deferred deletion, so posted DeferredDelete events must be
    // flushed before the QPointer can read null.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(old.isNull()) << "the old menu is thrown away";
}

// Either click on the icon opens the menu, in one place: where the panel
// placed the click when it says (a StatusNotifier icon has no place of its
// own), else where the tray keeps the icon; a tray that tells neither gets
// it at the pointer, for both clicks alike.
TEST_F(MenuBarControllerTest, BothClicksOpenTheMenuInOnePlace) {
    MenuBarController controller(sources());
    // An explicit point is where the panel put the click, and the menu's top-left goes exactly
    // there.
    controller.openMenu(QPoint(300, 200));
    ASSERT_TRUE(controller.menu()->isVisible());
    EXPECT_EQ(controller.menu()->geometry().topLeft(), QPoint(300, 200)) << "the panel's place";
    controller.menu()->hide();

    // A known cursor position gives both clicks the same pointer; only their agreement is checked,
    // not the exact spot.
    QCursor::setPos(QPoint(120, 90));
    QList<QPoint> places;
    for (const auto reason : {QSystemTrayIcon::Trigger, QSystemTrayIcon::Context}) {
        // Emitting activated directly stands in for the tray reporting a click with that reason.
        emit controller.statusItem()->activated(reason);
        ASSERT_TRUE(controller.menu()->isVisible()) << reason;
        places << controller.menu()->geometry().topLeft();
        controller.menu()->hide();
    }
    EXPECT_EQ(places.first(), places.last()) << "left and right click alike";
    EXPECT_EQ(controller.statusItem()->contextMenu(), nullptr)
        << "the tray is not given the menu to open at the pointer on its own";
    // A middle click is not one of the reasons that open the menu.
    emit controller.statusItem()->activated(QSystemTrayIcon::MiddleClick);
    EXPECT_FALSE(controller.menu()->isVisible());
}

// Something the menu shows changes while it is open (a device, a figure, the
// desktop's shortcuts at the start): the open menu stays under the user, and
// the next opening shows the new rows; an item shown elsewhere follows at once.
TEST_F(MenuBarControllerTest, ARebuildLeavesTheOpenMenuOpenAndTheNextOpeningShowsIt) {
    MenuBarController controller(sources());
    int builds = 0;
    QObject::connect(&controller, &MenuBarController::menuBuilt, [&builds] { ++builds; });
    controller.openMenu(QPoint(300, 200));
    QPointer<QMenu> open = controller.menu();
    ASSERT_TRUE(open->isVisible());

    input = {"Speakers & Mic", false};
    // Rebuilding while the menu is open updates the model and counts as a build, but keeps the
    // visible QMenu in place.
    controller.buildMenu();
    // Flushing deferred deletes here proves the open menu was not queued for deletion.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_FALSE(open.isNull()) << "the open menu is not thrown away";
    EXPECT_EQ(controller.menu(), open.data());
    EXPECT_TRUE(open->isVisible());
    EXPECT_EQ(builds, 1);
    EXPECT_TRUE(describe(controller.menuModel()).contains("  \U0001F4BB Input: Speakers & Mic"));

    open->hide();
    // processEvents lets the controller handle the hide first; only then is the old menu queued
    // and flushed.
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(open.isNull()) << "replaced once it closed";
    EXPECT_EQ(describe(controller.menu()), withoutActions(describe(controller.menuModel())));
    controller.openMenu(QPoint(300, 200));
    EXPECT_TRUE(controller.menu()->isVisible());
    controller.menu()->hide();
}

TEST_F(MenuBarControllerTest, StatisticsComeFromTheStatisticsStore) {
    // ManualTimeService controls the clock the recorded dictations are stamped with.
    test::ManualTimeService time;
    recordDictation(QStringLiteral("one two three four five six seven eight"), 6.0);
    recordDictation(QStringLiteral("nine ten"), 3.0);
    // A null stats source makes the controller read the statistics store that recordDictation
    // fills; input still comes from the fixture.
    MenuBarController controller({nullptr, [this] { return input; }, nullptr});
    const QStringList rows = describe(controller.menuModel());
    // 10 words in 9 s: 66 words per minute; 10/40 - 9/60 minutes saved is under one.
    EXPECT_EQ(rows.at(2), "  Today:  10 words  |  2 sessions  |  66 WPM  |  0 min saved");
    EXPECT_EQ(rows.at(3), "  Total:  10 words  |  2 sessions  |  0 min saved");

    // The next rebuild shows the next dictation.
    recordDictation(QString(QStringLiteral("word ")).repeated(200).trimmed(), 30.0);
    // Statistics are read only at build time, so the new dictation appears only after this
    // rebuild.
    controller.buildMenu();
    EXPECT_EQ(describe(controller.menuModel()).at(3),
              "  Total:  210 words  |  3 sessions  |  4 min saved");
}

TEST_F(MenuBarControllerTest, SwitchingModeSavesAndRebuilds) {
    Config::shared().profession = "developer";
    MenuBarController controller(sources());
    // The action is looked up again on each call, because triggering it rebuilds the menu with new
    // QActions.
    auto switchAction = [&]() -> QAction* {
        for (QAction* a : controller.menu()->actions())
            if (a->text().startsWith("Switch to")) return a;
        return nullptr;
    };

    ASSERT_NE(switchAction(), nullptr);
    EXPECT_EQ(switchAction()->text(), "Switch to Personal");
    // Triggering saves the new mode to Config and rebuilds the menu at once.
    switchAction()->trigger();
    EXPECT_EQ(Config::shared().dictationMode, "personal");
    EXPECT_EQ(switchAction()->text(), "Switch to Professional");
    // Written to the settings file at once.
    Config reread;
    reread.load();
    EXPECT_EQ(reread.dictationMode, "personal");

    // Any value other than "work" switches to "work".
    Config::shared().dictationMode = "something else";
    // toggleDictationMode can also be called directly, without going through the menu item.
    controller.toggleDictationMode();
    EXPECT_EQ(Config::shared().dictationMode, "work");
    EXPECT_TRUE(
        describe(controller.menuModel()).contains("  Professional Mode (Software Developer)"));
}

TEST_F(MenuBarControllerTest, HotkeyChangeRebuildsUntilTheControllerIsGone) {
    // A unique_ptr lets the controller be destroyed partway through while the notification center
    // lives on.
    auto controller = std::make_unique<MenuBarController>(sources());
    Config::shared().hotkey = "option_r";
    Config::shared().continuousMode = true;
    NotificationCenter::shared().post(Notifications::HotkeyChanged, QStringLiteral("option_r"));
    // The posted notification is delivered by the event loop, so it must run before the menu shows
    // the change.
    QCoreApplication::processEvents();
    EXPECT_EQ(controller->menuModel().first().text, "Toggle [Right Alt] to dictate");
    EXPECT_EQ(controller->menu()->actions().first()->text(), "Toggle [Right Alt] to dictate");

    // After this, a further HotkeyChanged must not reach the destroyed controller.
    controller.reset();
    NotificationCenter::shared().post(Notifications::HotkeyChanged, QStringLiteral("fn"));
    QCoreApplication::processEvents();  // must not touch the destroyed controller
}

TEST_F(MenuBarControllerTest, ActionsCallTheirCallbacks) {
    // Setting both variables before construction makes the first build include the help row and an
    // enabled update check.
    qputenv("PRALO_SUPPORT_EMAIL", "support@example.org");
    qputenv("PRALO_UPDATE_FEED_URL", "https://updates.example.org/tandril.json");
    MenuBarController controller(sources());
    QStringList calls;
    QList<QUrl> opened;
    // openUrl is replaced so that the help row's mailto URL is recorded instead of being handed
    // on.
    controller.openUrl = [&](const QUrl& url) { opened << url; };

    // Without callbacks every item does nothing.
    for (QAction* a : controller.menu()->actions())
        if (a->isEnabled() && !a->text().startsWith("Need help")) a->trigger();
    // The help row was skipped above because it goes through openUrl, which is already set and
    // would record a URL.
    EXPECT_TRUE(calls.isEmpty());

    controller.onShowHistory = [&] { calls << "history"; };
    controller.onToggleMeeting = [&] { calls << "meeting"; };
    controller.onQuit = [&] { calls << "quit"; };
    controller.onCheckForUpdates = [&] { calls << "updates"; };
    for (QAction* a : controller.menu()->actions())
        if (a->isEnabled()) a->trigger();
    // Calls follow the menu's top-to-bottom order; the help row goes to openUrl, not to calls.
    EXPECT_EQ(calls, (QStringList{"history", "meeting", "updates", "quit"}));
    ASSERT_EQ(opened.size(), 1);
    // Spaces in the subject are percent-encoded as %20 in the fully encoded form.
    EXPECT_EQ(opened[0].toString(QUrl::FullyEncoded),
              "mailto:support@example.org?subject=Tandril%20help%20request");
    EXPECT_EQ(opened[0].scheme(), "mailto");

    // Without a support address there is nothing to write to.
    qunsetenv("PRALO_SUPPORT_EMAIL");
    // emailHelp checks the address when called rather than using the one read at build time, so
    // nothing new is opened.
    controller.emailHelp();
    EXPECT_EQ(opened.size(), 1);

    // Info lines are disabled and do nothing even when triggered.
    for (QAction* a : controller.menu()->actions())
        if (!a->isEnabled() && !a->isSeparator()) a->trigger();
    EXPECT_EQ(calls.size(), 4);

    // A build without an update feed offers no check: the line says so.
    qunsetenv("PRALO_UPDATE_FEED_URL");
    // The feed variable is read at build time, so only a rebuild turns the update row into the
    // disabled notice.
    controller.buildMenu();
    QStringList updateRows = describe(controller.menu()).filter("update", Qt::CaseInsensitive);
    EXPECT_EQ(updateRows, QStringList{"  This build does not check for updates"});
    // Every action, disabled ones included, is triggered; none of the calls made from here on may
    // be an update check.
    for (QAction* a : controller.menu()->actions()) a->trigger();
    EXPECT_FALSE(calls.mid(4).contains("updates"));
}

TEST_F(MenuBarControllerTest, StatusIconStates) {
    MenuBarController controller(sources());
    for (int state : {StatusRecording, StatusProcessing, StatusMeeting, StatusIdle}) {
        controller.setStatusIcon(state);
        EXPECT_EQ(controller.statusIconState(), state);
        // Both icons are rendered at 22x22 and compared as images, so the check is on the pixels
        // rather than on QIcon identity.
        EXPECT_TRUE(controller.statusItem()->icon().pixmap(QSize(22, 22)).toImage() ==
                    statusTrayIcon(state).pixmap(QSize(22, 22)).toImage())
            << state;
    }
}

TEST_F(MenuBarControllerTest, MenuScreenshot) {
    Config::shared().profession = "developer";
    meeting = {true, "12:05", 14};
    MenuBarController controller(sources());
    // adjustSize gives the menu its real size before the screenshot is taken.
    controller.menu()->adjustSize();
    test::saveScreenshot(controller.menu(), QStringLiteral("surfaces"),
                         QStringLiteral("tray_menu"));
}

// The menu is drawn in the windows' colours, not the toolkit's plain ones:
// the card colour behind its rows, the main text, the accent for the row the
// keyboard is on, and figures that stay readable.
TEST_F(MenuBarControllerTest, TheMenuIsDrawnInTheWindowsColours) {
    MenuBarController controller(sources());
    QMenu* menu = controller.menu();
    const QPalette palette = menu->palette();
    EXPECT_EQ(palette.color(QPalette::Active, QPalette::Window), WindowPalette::bg());
    EXPECT_EQ(palette.color(QPalette::Active, QPalette::Base), WindowPalette::bgCard());
    EXPECT_EQ(palette.color(QPalette::Active, QPalette::WindowText), WindowPalette::textPrimary());
    EXPECT_EQ(palette.color(QPalette::Active, QPalette::Highlight), WindowPalette::accent());
    EXPECT_EQ(palette.color(QPalette::Active, QPalette::HighlightedText),
              WindowPalette::accentText());
    EXPECT_EQ(palette.color(QPalette::Disabled, QPalette::Text), WindowPalette::textSecondary());

    // What shows is those colours: most of the menu is the page or the card.
    menu->adjustSize();
    const QImage image = menu->grab().toImage();
    QMap<QRgb, int> counts;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) ++counts[image.pixel(x, y) | 0xff000000u];
    QRgb commonest = 0;
    // A missing key reads as zero, and the strict ">" keeps the lowest-keyed colour among equal
    // counts.
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (it.value() > counts.value(commonest)) commonest = it.key();
    const QColor ground(commonest);
    // Allows up to 6 per channel between the commonest colour and a palette colour.
    const auto near = [&](const QColor& c) {
        return std::abs(ground.red() - c.red()) <= 6 && std::abs(ground.green() - c.green()) <= 6 &&
               std::abs(ground.blue() - c.blue()) <= 6;
    };
    EXPECT_TRUE(near(WindowPalette::bg()) || near(WindowPalette::bgCard()))
        << ground.name().toStdString();
    test::saveScreenshot(menu, QStringLiteral("surfaces"), QStringLiteral("tray_menu_colours"));
}
