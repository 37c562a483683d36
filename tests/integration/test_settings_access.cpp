// The Settings tab of the running program as a screen reader, a switch device
// and a keyboard user reach it (see home_window_kit.h): every switch's action
// through the accessibility bus saves exactly as a click does, and the Tab key
// goes down the page in the order it is read.
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include "integration/end_to_end_fixture.h"
#include "integration/home_window_kit.h"

using namespace pralo;
using namespace pralo::test;

namespace {

class SettingsAccess : public EndToEnd {
protected:
    void SetUp() override {
        EndToEnd::SetUp();
        if (HasFatalFailure() || IsSkipped()) return;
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
            return n.roleName() == "check box" && n.name() == name && n.isShowing();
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
            return n.roleName() == "combo box" && n.description() == "Rewrite Style";
        });
        return picker && picker->isShowing();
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

}  // namespace
