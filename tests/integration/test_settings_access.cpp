// The Settings tab of the running program as a screen reader, a switch device
// and a keyboard user reach it (see home_window_kit.h): every switch's action
// through the accessibility bus saves exactly as a click does, and the Tab key
// goes down the page in the order it is read.
#include <iostream>

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include "integration/end_to_end_fixture.h"
#include "integration/home_window_kit.h"
#include "support/focus_ring_probe.h"

using namespace pralo;
using namespace pralo::test;

namespace {

class SettingsAccess : public EndToEnd {
protected:
    void SetUp() override {
        EndToEnd::SetUp();
        if (HasFatalFailure() || IsSkipped()) return;
        if (!startSettings.isEmpty()) {
            ASSERT_NO_FATAL_FAILURE(writeSettings(startSettings));
        }
        // No on-device engine on this desktop, whatever is installed.
        environment.insert("PRALO_WHISPER_SERVER", home.filePath("no-whisper-server"));
        lockDisplay();  // the keyboard and the pointer are this test's
        ASSERT_TRUE(startApp()) << appLog.toStdString();
        // The ready window shows first and closes by itself.
        QElapsedTimer clock;
        clock.start();
        while (visibleAppWindows() == 0 && clock.elapsed() < 5000) spin(50);
        ASSERT_TRUE(waitForNoAppWindow(15000)) << describeAppWindows().toStdString();
        window = openHomeTab(tray, app.processId(), "Settings");
        ASSERT_TRUE(window.has_value());
        ASSERT_TRUE(settled([](const AccessibleNode& n) {
                        return n.roleName() == "check box" && n.name() == "Continuous Mode";
                    }).has_value())
            << "no Settings page on show";
    }

    // The first node of the window that `match` accepts within 10 s, asked afresh.
    std::optional<AccessibleNode> settled(const std::function<bool(const AccessibleNode&)>& match) {
        return waitForNode(
            *window,
            [&](const AccessibleNode& node) {
                node.clearCache();
                return match(node);
            },
            10000);
    }
    std::optional<AccessibleNode> switchNamed(const QString& name) {
        return settled([&](const AccessibleNode& n) {
            // Below the fold it is there all the same, out of sight.
            return n.roleName() == "check box" && n.name() == name && n.isPlaced();
        });
    }

    QJsonValue saved(const QString& key) {
        QFile file(home.filePath(".pralo/config.json"));
        if (!file.open(QIODevice::ReadOnly)) return {};
        return QJsonDocument::fromJson(file.readAll()).object().value(key);
    }
    bool waitForSaved(const QString& key, bool value) {
        return spinUntil([&] { return saved(key) == QJsonValue(value); }, 5000);
    }

    // Gives the keyboard to the home window (there is no window manager).
    void focusHomeWindow() {
        const QStringList ids = visibleWindows(app.processId(), "^Tandril$");
        ASSERT_FALSE(ids.isEmpty()) << describeAppWindows().toStdString();
        ASSERT_EQ(run("xdotool", {"windowfocus", "--sync", ids.first()}), 0);
        spin(200);
    }

    // The element with the keyboard focus now, as the tree reports it.
    std::optional<AccessibleNode> focused() {
        std::optional<AccessibleNode> now;
        spinUntil(
            [&] {
                now = window->find([](const AccessibleNode& n) {
                    n.clearCache();
                    return n.isFocused() && n.isShowing();
                });
                return now.has_value();
            },
            2000);
        return now;
    }
    // Presses `key` until the focus is on the element of that role and name.
    bool keyTo(const QString& key, const QString& role, const QString& name, int presses = 60) {
        for (int press = 0; press < presses; ++press) {
            if (run("xdotool", {"key", key}) != 0) return false;
            spin(120);
            const std::optional<AccessibleNode> now = focused();
            if (now && now->roleName() == role && now->name() == name) return true;
        }
        return false;
    }

    QByteArray startSettings;  // config.json at the start, when given
    std::optional<AccessibleNode> window;
};

// Each switch's one action, as a screen reader offers it, turns the setting
// over in config.json and back, and what depends on it follows: the Rewrite
// Style row comes and goes with Smart Rewrite. A click on a switch does the
// same, so the action and the pointer are one path.
TEST_F(SettingsAccess, EverySwitchsActionSavesTheSettingAsAClickDoes) {
    const struct {
        const char* name;
        const char* key;
    } switches[] = {
        {"Continuous Mode", "continuous_mode"}, {"Show Overlay", "show_overlay"},
        {"Play Sounds", "play_sounds"},         {"Silence Alert", "silence_notification"},
        {"Voice Commands", "voice_commands"},   {"Smart Rewrite", "smart_rewrite"},
        {"Auto-Capitalize", "auto_capitalize"}, {"Show App in Pill", "show_app_in_pill"},
    };
    const auto styleRowShown = [&] {
        const std::optional<AccessibleNode> picker = window->find([](const AccessibleNode& n) {
            n.clearCache();
            return n.roleName() == "combo box" && n.name() == "Rewrite Style";
        });
        return picker && picker->isPlaced();
    };
    for (const auto& s : switches) {
        SCOPED_TRACE(s.name);
        const QString key = QString::fromLatin1(s.key);
        std::optional<AccessibleNode> toggle = switchNamed(QString::fromLatin1(s.name));
        ASSERT_TRUE(toggle.has_value()) << "no switch on show";
        ASSERT_EQ(toggle->actions().first(), "Toggle")
            << toggle->actions().join(", ").toStdString();
        const bool before = toggle->isChecked();
        for (bool expected : {!before, before}) {
            ASSERT_TRUE(toggle->doAction("Toggle"));
            EXPECT_TRUE(waitForSaved(key, expected))
                << "config.json has " << key.toStdString() << " = "
                << QJsonDocument(QJsonObject{{key, saved(key)}}).toJson().toStdString();
            EXPECT_TRUE(spinUntil([&] {
                toggle->clearCache();
                return toggle->isChecked() == expected;
            })) << "the switch shows what was saved";
            if (key == "smart_rewrite") {
                EXPECT_EQ(spinUntil([&] { return styleRowShown() == expected; }), true)
                    << "the Rewrite Style row " << (expected ? "shows" : "goes");
            }
        }
    }

    // A click on the switch itself: the same change.
    focusHomeWindow();
    std::optional<AccessibleNode> sounds = switchNamed("Play Sounds");
    ASSERT_TRUE(sounds.has_value());
    const bool before = sounds->isChecked();
    clickAt(sounds->extents().center());
    EXPECT_TRUE(waitForSaved("play_sounds", !before));
}

// Tab goes through the page from top to bottom, never back up within it:
// the first stops are the top cards' (not a card further down made first),
// and each stop lies at or below the one before it on the page.
TEST_F(SettingsAccess, TheTabKeyGoesDownThePageInTheOrderItShows) {
    focusHomeWindow();
    // Where a node lies on the page: its place relative to the top card,
    // which moves with the page as it scrolls.
    const auto topCard = settled([](const AccessibleNode& n) { return n.name() == "Microphone"; });
    ASSERT_TRUE(topCard.has_value());
    const auto onPage = [&](const AccessibleNode& node) {
        topCard->clearCache();
        return node.extents().translated(0, -topCard->extents().top());
    };
    const auto focused = [&]() -> std::optional<AccessibleNode> {
        return window->find([](const AccessibleNode& n) {
            n.clearCache();
            return n.isFocused() && n.isShowing();
        });
    };

    QStringList seen;
    std::optional<QRect> previous;
    QString previousName;
    int stops = 0;
    for (int press = 0; press < 80; ++press) {
        ASSERT_EQ(run("xdotool", {"key", "Tab"}), 0);
        spin(120);
        std::optional<AccessibleNode> now;
        spinUntil([&] { return (now = focused()).has_value(); }, 2000);
        ASSERT_TRUE(now.has_value()) << "nothing focused after " << seen.join(" > ").toStdString();
        const QString name = now->roleName() + ": " + now->name();
        if (now->roleName() == "page tab") {
            // Out of the page into the tab bar: once round is enough.
            if (stops > 0) break;
            continue;
        }
        ++stops;
        seen << name;
        const QRect place = onPage(*now);
        if (previous) {
            EXPECT_GE(place.center().y(), previous->top())
                << name.toStdString() << " lies above " << previousName.toStdString()
                << " on the page\n"
                << seen.join(" > ").toStdString();
        }
        previous = place;
        previousName = name;
    }
    EXPECT_GT(stops, 8) << seen.join(" > ").toStdString();
    ASSERT_FALSE(seen.isEmpty());
    EXPECT_FALSE(seen.first().contains("Set Up Voice Profile")) << seen.join(" > ").toStdString();
    EXPECT_EQ(seen.first(), "check box: Continuous Mode") << seen.join(" > ").toStdString();
}

// Every pop-up of Settings reads over the bus as what it sets with its
// entry as its text ("Language, Auto-detect"); a list that was opened and
// closed leaves nothing that reads as focused or showing.
TEST_F(SettingsAccess, EveryPopUpIsNamedByWhatItSetsWithItsEntry) {
    focusHomeWindow();
    QStringList read;
    for (const AccessibleNode& node : accessibleNodes(app.processId())) {
        if (node.roleName() != "combo box") continue;
        read << node.name() + ", " + node.text();
        EXPECT_FALSE(node.name().isEmpty());
        EXPECT_NE(node.name(), node.text()) << "named by what it sets, not by its entry";
    }
    std::cout << "   " << read.join(" | ").toStdString() << "\n";
    EXPECT_TRUE(read.contains("Language, Auto-detect")) << read.join(" | ").toStdString();
    EXPECT_TRUE(read.contains("Trigger Key, Left Control")) << read.join(" | ").toStdString();
    EXPECT_GE(read.size(), 4) << read.join(" | ").toStdString();

    // Opened and closed: its entries are gone, nothing left focused.
    const auto language = settled([](const AccessibleNode& n) {
        return n.roleName() == "combo box" && n.name() == "Language";
    });
    ASSERT_TRUE(language.has_value());
    ASSERT_TRUE(language->doAction("Press") || language->doAction("Show Menu"));
    spin(600);
    std::vector<AccessibleNode> entries;
    for (const AccessibleNode& node : accessibleNodes(app.processId(), true)) {
        if (node.roleName() == "list item" && node.name() == "Auto-detect") entries.push_back(node);
    }
    ASSERT_FALSE(entries.empty()) << "the list is open";
    QStringList lists;
    for (const AccessibleNode& node : accessibleNodes(app.processId(), true)) {
        if (node.roleName() == "list") lists << node.name();
    }
    EXPECT_TRUE(lists.contains("Language"))
        << "the open list is named by what it sets: " << lists.join(" | ").toStdString();
    ASSERT_EQ(run("xdotool", {"key", "Escape"}), 0);
    spin(600);
    for (const AccessibleNode& entry : entries) {
        entry.clearCache();
        EXPECT_FALSE(entry.isFocused());
        EXPECT_FALSE(entry.isShowing());
    }
}

}  // namespace

// A profession with its learned terms: the profile row and both text boxes show.
class SettingsKeyboard : public SettingsAccess {
protected:
    SettingsKeyboard() {
        startSettings = R"({"profession": "doctor",
                            "profession_vocabulary": ["Kubernetes", "Pimbex"]})";
    }
    // The screen where `node` is, with `margin` more on every side.
    static QImage around(const AccessibleNode& node, int margin = 0) {
        return grabScreen(node.extents().adjusted(-margin, -margin, margin, margin));
    }
    static FocusRingSight expectRingBetween(const QImage& before, const QImage& after,
                                            const char* name) {
        FocusRingSight sight;
        sight.unfocused = before;
        sight.focused = after;
        measureRing(sight);
        saveFocusRingSight(sight, QStringLiteral("home"),
                           QStringLiteral("integration_") + QString::fromLatin1(name));
        EXPECT_GE(sight.ringPixels, sight.perimeter) << name << ": a ring shows on the screen";
        EXPECT_GE(sight.weakestSide, 0.4) << name;
        return sight;
    }
};

// With the keyboard alone the focus shows on the screen: Shift+Tab back onto
// each text box rings it where the page does not move; "Edit profile details"
// wears its ring 6 px clear of its texts; Return on it opens the profile
// editor, whose edge shows against the page, and Return on its "Done" closes
// it, and the row wears its ring again, as do the text boxes after it.
TEST_F(SettingsKeyboard, TheFocusShowsInTheTextBoxesAndAfterTheProfileEditor) {
    focusHomeWindow();
    ASSERT_TRUE(keyTo("Tab", "push button", "Sign Out")) << "Tab reaches the page's last stop";
    // Each text box's frame lies 8 pixels round the box itself.
    for (const char* box : {"Auto-learned terms", "Personal dictionary"}) {
        SCOPED_TRACE(box);
        const auto node = settled([&](const AccessibleNode& n) {
            return n.roleName() == "text" && n.name() == QString::fromLatin1(box);
        });
        ASSERT_TRUE(node.has_value());
        const QRect was = node->extents();
        const QImage before = around(*node, 8);
        ASSERT_EQ(run("xdotool", {"key", "shift+Tab"}), 0);
        spin(300);
        const auto now = focused();
        ASSERT_TRUE(now && now->name() == QString::fromLatin1(box));
        node->clearCache();
        ASSERT_EQ(node->extents(), was) << "the page stood still";
        expectRingBetween(before, around(*node, 8),
                          box == QLatin1String("Personal dictionary") ? "dictionary_shift_tab"
                                                                      : "auto_learned_shift_tab");
    }

    // The profile row: without and with its ring, then through the editor.
    ASSERT_TRUE(keyTo("shift+Tab", "push button", "Edit profile details"));
    ASSERT_EQ(run("xdotool", {"key", "shift+Tab"}), 0);
    spin(300);
    auto row = settled([](const AccessibleNode& n) {
        return n.roleName() == "push button" && n.name() == "Edit profile details";
    });
    ASSERT_TRUE(row.has_value());
    const QImage plain = around(*row);
    ASSERT_TRUE(keyTo("Tab", "push button", "Edit profile details", 1));
    const FocusRingSight ringed = expectRingBetween(plain, around(*row), "profile_row");
    EXPECT_GE(sideClearance(ringed), 6) << "clear pixels between the ring and the row's texts";

    const QStringList before = visibleWindows(app.processId());
    ASSERT_EQ(run("xdotool", {"key", "Return"}), 0);
    QString editor;
    ASSERT_TRUE(spinUntil(
        [&] {
            for (const QString& id : visibleWindows(app.processId()))
                if (!before.contains(id)) editor = id;
            return !editor.isEmpty();
        },
        5000))
        << "the profile editor opens\n"
        << describeAppWindows().toStdString();
    // The sheet has the page's colour: its edge stands out from the page
    // behind it all round.
    spin(300);
    const QImage sheet = grabScreen(windowGeometry(editor).adjusted(-12, -12, 12, 12));
    saveShot(sheet, QStringLiteral("home"), QStringLiteral("integration_profile_editor_edge"));
    const QColor page = QColor::fromRgbF(1.0, 0.94, 0.90);  // the home window's background
    EXPECT_GE(
        ringCoverage(sheet, QRect(QPoint(0, 0), sheet.size()).adjusted(13, 13, -13, -13), page),
        0.9)
        << "the profile editor's edge shows all round";
    // No window manager: the test gives the new window the keyboard, as one would.
    ASSERT_EQ(run("xdotool", {"windowfocus", "--sync", editor}), 0);
    spin(300);
    const auto application = applicationNode(app.processId(), 5000);
    ASSERT_TRUE(application.has_value());
    bool onDone = false;
    for (int press = 0; press < 40 && !onDone; ++press) {
        const auto now = application->find([](const AccessibleNode& n) {
            n.clearCache();
            return n.isFocused() && n.isShowing();
        });
        onDone = now && now->name() == "Done";
        if (!onDone) {
            ASSERT_EQ(run("xdotool", {"key", "Tab"}), 0);
            spin(120);
        }
    }
    ASSERT_TRUE(onDone) << "Tab reaches Done";
    ASSERT_EQ(run("xdotool", {"key", "Return"}), 0);
    ASSERT_TRUE(spinUntil([&] { return !visibleWindows(app.processId()).contains(editor); }, 5000));
    // The keyboard goes back to the home window, as a window manager gives it.
    focusHomeWindow();
    const auto back = focused();
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->name(), "Edit profile details");
    row->clearCache();
    expectRingBetween(plain, around(*row), "profile_row_after_editor");

    ASSERT_TRUE(keyTo("Tab", "text", "Personal dictionary"));
    const auto box = focused();
    ASSERT_TRUE(box.has_value());
    ASSERT_EQ(run("xdotool", {"key", "shift+Tab"}), 0);
    spin(300);
    const QImage away = around(*box, 8);
    ASSERT_TRUE(keyTo("Tab", "text", "Personal dictionary", 1));
    expectRingBetween(away, around(*box, 8), "dictionary_after_editor");
}

// The Dashboard has nothing that takes the keyboard and everything on it
// fits: Tab stays on its tab (with its ring), never on an unseen page.
TEST_F(SettingsAccess, OnTheDashboardTabStaysOnItsTab) {
    const auto tab = settled([](const AccessibleNode& n) {
        return n.roleName() == "page tab" && n.name() == "Dashboard";
    });
    ASSERT_TRUE(tab.has_value());
    ASSERT_TRUE(tab->doAction("Press"));
    ASSERT_TRUE(settled([](const AccessibleNode& n) {
                    return n.name() == "AI Commands" && n.isShowing();
                }).has_value());
    focusHomeWindow();
    QStringList stops;
    for (int press = 0; press < 4; ++press) {
        ASSERT_EQ(run("xdotool", {"key", "Tab"}), 0);
        spin(150);
        const auto now = focused();
        stops << (now ? now->roleName() + ": " + now->name() : QStringLiteral("(none)"));
        if (press == 0) {
            saveShot(grabScreen(window->extents()), QStringLiteral("home"),
                     QStringLiteral("integration_dashboard_first_tab"));
        }
    }
    EXPECT_EQ(stops, QStringList(4, QStringLiteral("page tab: Dashboard")))
        << stops.join(" > ").toStdString();
}

// The output modes are one stop of the Tab key, at the chosen one; the arrows
// move round them and choose, and each choice is saved as a click saves it.
TEST_F(SettingsAccess, TheOutputModesAreOneStopWhoseArrowsChooseAndSave) {
    focusHomeWindow();
    ASSERT_TRUE(keyTo("Tab", "radio button", "Same language"));
    const auto describe = [&] {
        const auto now = focused();
        return now ? now->roleName() + ": " + now->name() : QStringLiteral("(none)");
    };
    ASSERT_EQ(run("xdotool", {"key", "Tab"}), 0);
    spin(150);
    EXPECT_NE(describe().section(u':', 0, 0), "radio button") << "one stop";
    ASSERT_EQ(run("xdotool", {"key", "shift+Tab"}), 0);
    spin(150);
    EXPECT_EQ(describe(), "radio button: Same language");
    const struct {
        const char* key;
        const char* name;
        const char* saved;
    } moves[] = {{"Right", "Translate to English", "translate"},
                 {"Down", "Roman script", "transliterate"},
                 {"Right", "Same language", "transcribe"},
                 {"Left", "Roman script", "transliterate"},
                 {"Up", "Translate to English", "translate"}};
    for (const auto& move : moves) {
        SCOPED_TRACE(move.key);
        ASSERT_EQ(run("xdotool", {"key", move.key}), 0);
        spin(200);
        EXPECT_EQ(describe(), QStringLiteral("radio button: ") + move.name);
        const auto now = focused();
        ASSERT_TRUE(now.has_value());
        EXPECT_TRUE(now->isChecked());
        EXPECT_TRUE(spinUntil([&] { return saved("output_mode") == QJsonValue(move.saved); }))
            << "config.json has " << saved("output_mode").toString().toStdString();
    }
}

// A screen reader moves through Settings by its headings, the cards'
// titles, and hears what a group of choices chooses as it enters it.
TEST_F(SettingsAccess, CardTitlesAreHeadingsAndGroupsOfChoicesAreNamed) {
    // The cards shown: no Legal Glossary (the profession is not a lawyer's)
    // and no Help & Support (this build has no support address or web site).
    QStringList headings;
    for (const AccessibleNode& node : accessibleNodes(app.processId())) {
        if (node.roleName() == "heading" && node.isPlaced()) headings << node.name();
    }
    EXPECT_EQ(headings.join(" | ").toStdString(),
              "Microphone | Recording | Transcription | Voice Isolation | Intelligence | Hotkey | "
              "Profession & Mode | Personal Dictionary | Account");
    const struct {
        const char* group;
        const char* choice;
    } groups[] = {{"Output Mode", "Same language"},
                  {"Output Mode", "Translate to English"},
                  {"Mode", "Professional"}};
    for (const auto& g : groups) {
        SCOPED_TRACE(g.choice);
        const auto group = window->find([&](const AccessibleNode& n) {
            return n.name() == QString::fromUtf8(g.group) && !n.isButton() &&
                   n.find([&](const AccessibleNode& c) {
                       return c.roleName() == "radio button" &&
                              c.name() == QString::fromUtf8(g.choice);
                   });
        });
        ASSERT_TRUE(group.has_value()) << "no group named " << g.group;
        std::cout << "   " << group->roleName().toStdString() << " '" << g.group << "' holds "
                  << g.choice << "\n";
        EXPECT_EQ(group->roleName(), "panel");
    }
}

// The switches that cannot be turned on here (Offline Mode without an engine,
// Filter Background Voices without a voice profile) are there for a screen
// reader as on the screen: showing once scrolled to, off, unavailable, and
// saying why.
TEST_F(SettingsAccess, TheOfflineSwitchSaysWhyItCannotBeTurnedOn) {
    focusHomeWindow();
    const struct {
        const char* name;
        const char* why;
    } switches[] = {
        {"Filter Background Voices", "Set up voice profile first"},
        {"Offline Mode",
         "Not supported on this computer \u2014 requires whisper.cpp's whisper-server"},
    };
    const QRect page = window->extents();
    for (const auto& s : switches) {
        SCOPED_TRACE(s.name);
        const auto toggle = switchNamed(QString::fromUtf8(s.name));
        ASSERT_TRUE(toggle.has_value()) << "not in the tree";
        EXPECT_FALSE(toggle->isEnabled());
        EXPECT_FALSE(toggle->isChecked());
        EXPECT_EQ(toggle->description().toStdString(), s.why);
        // Scrolled to with the wheel, as a person would: it shows.
        for (int turn = 0; turn < 40 && !toggle->isShowing(); ++turn) {
            ASSERT_EQ(run("xdotool", {"mousemove", QString::number(page.center().x()),
                                      QString::number(page.center().y()), "click", "5"}),
                      0);
            spin(120);
            toggle->clearCache();
        }
        EXPECT_TRUE(toggle->isShowing()) << "on the screen, it reads as showing";
        bool inShownTree = false;
        for (const AccessibleNode& node : accessibleNodes(app.processId(), true)) {
            inShownTree |= node.roleName() == "check box" && node.name() == s.name;
        }
        EXPECT_TRUE(inShownTree) << "a screen reader's walk of what shows meets it";
    }
}

// A dictation into a text box of the program's own: its text is read as the
// context of any other application's (the program does not wait on itself for
// it), and the dictated text is pasted there.
TEST_F(SettingsKeyboard, ADictationIntoTheProgramsOwnTextBoxReadsItAndPastesThere) {
    focusHomeWindow();
    ASSERT_TRUE(keyTo("Tab", "push button", "Sign Out"));
    ASSERT_TRUE(keyTo("shift+Tab", "text", "Personal dictionary", 3));
    ASSERT_EQ(run("xdotool", {"type", "--delay", "20", "Quillon "}), 0);
    const auto box = focused();
    ASSERT_TRUE(box.has_value());
    ASSERT_TRUE(spinUntil([&] {
        box->clearCache();
        return box->text().endsWith(QStringLiteral("Quillon "));
    }));
    const qsizetype before = box->text().size();

    transcriptAnswer = R"({"text":"Marrowfat"})";
    dictate(QStringLiteral("marrowfat"));
    EXPECT_TRUE(spinUntil(
        [&] {
            box->clearCache();
            return box->text().endsWith(QStringLiteral("Quillon Marrowfat"));
        },
        15000))
        << box->text().toStdString() << "\n"
        << appLog.toStdString();
    EXPECT_TRUE(appLog.contains(
        QStringLiteral(
            "[Pralo] Context: app=Tandril bundle=tandril selected=0chars existing=%1chars")
            .arg(before)))
        << appLog.toStdString();
    // Counted as a paste: the old clipboard comes back, no "press Ctrl+V".
    EXPECT_TRUE(waitForLog("[Pralo] CGEvent paste OK\n", 5000)) << appLog.toStdString();
    EXPECT_FALSE(appLog.contains("No application took the pasted text")) << appLog.toStdString();
}
