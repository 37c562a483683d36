// The Wayland test kit against the real KWin session of scripts/services: keys
// pressed through the test's RemoteDesktop session reach a native Wayland
// text field, the Wayland clipboard is read and set from outside, and a
// shortcut bound through the GlobalShortcuts portal fires on its chord. The
// Wayland tests of the program rely on each of these.
#include <gtest/gtest.h>

#include <iostream>

#include "accessible_tree.h"
#include "support/editor_process.h"
#include "wayland_end_to_end_fixture.h"
#include "wayland_kit.h"

namespace pralo::test {
namespace {

class WaylandKit : public ::testing::Test {
protected:
    void SetUp() override {
        PRALO_REQUIRE_WAYLAND();
        ASSERT_TRUE(keyboard.open()) << keyboard.error().toStdString();
    }

    // The test editor as a native Wayland window with the keyboard focus.
    void startEditor(const QStringList& arguments = {}) {
        editor.setPlatform(QStringLiteral("wayland"));
        ASSERT_TRUE(editor.start(QStringLiteral(PRALO_TEST_EDITOR), arguments,
                                 waylandSessionEnvironment()));
        ASSERT_EQ(editor.runningOn(), QStringLiteral("wayland"));
    }

    RemoteKeyboard keyboard;
    EditorProcess editor;
};

TEST_F(WaylandKit, KeysAndChordsReachTheFocusedWaylandTextField) {
    ASSERT_NO_FATAL_FAILURE(startEditor());
    // KWin gave the new window the focus by itself.
    const QList<KWinWindow> windows = kwinWindowsOf(editor.pid());
    ASSERT_EQ(windows.size(), 1);
    EXPECT_TRUE(windows.first().active);
    EXPECT_TRUE(windows.first().normal);

    ASSERT_TRUE(keyboard.tap(KEY_H) && keyboard.tap(KEY_I)) << keyboard.error().toStdString();
    ASSERT_TRUE(keyboard.chord({KEY_LEFTSHIFT, KEY_1}));
    EXPECT_TRUE(editor.waitForText(QStringLiteral("hi!"))) << editor.text().toStdString();
    EXPECT_TRUE(keyboard.held().isEmpty());
    // The accessibility bus names the focused field and its text, as it does
    // for an X11 window.
    ASSERT_TRUE(startAccessibilityClient());
    const std::optional<AccessibleNode> root = applicationNode(editor.pid(), 10000);
    ASSERT_TRUE(root);
    EXPECT_TRUE(waitForNode(
        *root, [](const AccessibleNode& node) { return node.isFocused() && node.text() == "hi!"; },
        10000));

    // What the field copies is on the Wayland clipboard for everyone.
    ASSERT_TRUE(keyboard.chord({KEY_LEFTCTRL, KEY_A}));
    ASSERT_TRUE(keyboard.chord({KEY_LEFTCTRL, KEY_C}));
    EXPECT_TRUE(spinUntil([] { return waylandClipboard() == QByteArray("hi!"); }))
        << waylandClipboard().value_or("<none>").toStdString();
}

TEST_F(WaylandKit, TextSetOnTheWaylandClipboardIsPastedWholeWithCtrlV) {
    ASSERT_NO_FATAL_FAILURE(startEditor({QStringLiteral("--text"), QStringLiteral("Tea: ")}));
    const QString text = QStringLiteral("caf\u00e9 for 3 \u20ac \U0001F642 \u65e5\u672c");
    WaylandClipboardOwner clipboard;
    ASSERT_TRUE(clipboard.set(text.toUtf8(), QStringLiteral("text/plain;charset=utf-8")));
    EXPECT_TRUE(waylandClipboardTypes().contains(QStringLiteral("text/plain;charset=utf-8")))
        << waylandClipboardTypes().join(u' ').toStdString();

    ASSERT_TRUE(keyboard.chord({KEY_LEFTCTRL, KEY_V})) << keyboard.error().toStdString();
    EXPECT_TRUE(editor.waitForText(QStringLiteral("Tea: ") + text)) << editor.text().toStdString();
    // The editor reads the clipboard of its own window system: the Wayland one.
    EXPECT_EQ(editor.clipboard(QStringLiteral("text/plain;charset=utf-8")), text.toUtf8());
}

TEST_F(WaylandKit, AnotherWindowTakesTheFocusAndTheKitGivesItBack) {
    ASSERT_NO_FATAL_FAILURE(startEditor({QStringLiteral("--title"), QStringLiteral("first")}));
    EditorProcess second;
    second.setPlatform(QStringLiteral("wayland"));
    ASSERT_TRUE(second.start(QStringLiteral(PRALO_TEST_EDITOR),
                             {QStringLiteral("--title"), QStringLiteral("second")},
                             waylandSessionEnvironment()));
    ASSERT_TRUE(keyboard.tap(KEY_B));
    EXPECT_TRUE(second.waitForText(QStringLiteral("b")));

    ASSERT_TRUE(activateWindowOf(editor.pid()));
    ASSERT_TRUE(keyboard.tap(KEY_A));
    EXPECT_TRUE(editor.waitForText(QStringLiteral("a"))) << editor.text().toStdString();
    EXPECT_EQ(second.text(), QStringLiteral("b"));
}

// The binding the program makes for its trigger on this desktop: one stable
// session token, the chord held through the RemoteDesktop keyboard.
TEST_F(WaylandKit, AShortcutBoundThroughThePortalIsActivatedWhileItsChordIsHeld) {
    const QString id = QStringLiteral("kit-chord");
    const QList<int> chord = {KEY_LEFTCTRL, KEY_LEFTALT, KEY_LEFTSHIFT, KEY_F11};
    ASSERT_TRUE(forgetPortalShortcuts(QStringLiteral("pralo_test_kit")));
    PortalShortcuts shortcuts;
    const auto bound =
        shortcuts.bind(QStringLiteral("pralo_test_kit"),
                       {{id, QStringLiteral("Kit chord"), QStringLiteral("CTRL+ALT+SHIFT+F11")}});
    ASSERT_TRUE(bound) << shortcuts.error().toStdString();
    ASSERT_EQ(bound->size(), 1);
    EXPECT_EQ(bound->first().id, id);
    EXPECT_FALSE(bound->first().triggerDescription.isEmpty()) << "the desktop names the keys";

    // A tap: one press, one release.
    ASSERT_TRUE(keyboard.chord(chord)) << keyboard.error().toStdString();
    ASSERT_TRUE(spinUntil([&] { return shortcuts.count(id, false) == 1; }))
        << shortcuts.events().size() << " events";
    EXPECT_EQ(shortcuts.count(id, true), 1);
    EXPECT_TRUE(shortcuts.events().first().activated);

    // A hold: Activated (repeated while held), then one Deactivated at the release.
    shortcuts.clearEvents();
    const qint64 pressedAt = shortcuts.clock().elapsed();
    ASSERT_TRUE(keyboard.hold(chord, 1500));
    const qint64 releasedAt = shortcuts.clock().elapsed();
    ASSERT_TRUE(spinUntil([&] { return shortcuts.count(id, false) == 1; }));
    spin(300);  // nothing more comes after the release
    const QList<PortalShortcuts::Event> events = shortcuts.events();
    ASSERT_GE(shortcuts.count(id, true), 1);
    EXPECT_EQ(shortcuts.count(id, false), 1);
    EXPECT_TRUE(events.first().activated);
    EXPECT_FALSE(events.last().activated) << "the release is the last event";
    std::cout << "[ measured ] GlobalShortcuts on KWin: Activated "
              << events.first().atMs - pressedAt << " ms after the press was sent, repeated from "
              << (events.size() > 2 ? events.at(1).atMs - pressedAt : -1) << " ms on, "
              << shortcuts.count(id, true) << " Activated in a " << (releasedAt - pressedAt)
              << " ms hold, Deactivated " << events.last().atMs - releasedAt
              << " ms after the release was sent\n";

    // A later session under the same token (the program's next run) gets the
    // same binding back and hears the chord.
    shortcuts.close();
    shortcuts.clearEvents();
    const auto again =
        shortcuts.bind(QStringLiteral("pralo_test_kit"),
                       {{id, QStringLiteral("Kit chord"), QStringLiteral("CTRL+ALT+SHIFT+F11")}});
    ASSERT_TRUE(again) << shortcuts.error().toStdString();
    ASSERT_TRUE(keyboard.chord(chord));
    EXPECT_TRUE(spinUntil([&] { return shortcuts.count(id, false) == 1; }));
    EXPECT_EQ(shortcuts.count(id, true), 1);
}

// KWin keeps what a token bound: the next session under that token gets the
// keys it had, whatever it asks for now, until the kit forgets them.
TEST_F(WaylandKit, ForgettingATokensShortcutsLetsTheNextBindingChooseItsKeys) {
    const QString token = QStringLiteral("pralo_test_kit_forget");
    const QString id = QStringLiteral("kit-forget");
    const auto bindTo = [&](PortalShortcuts& shortcuts, const char* trigger) {
        return shortcuts.bind(token, {{id, QStringLiteral("Kit forget"), QLatin1String(trigger)}});
    };
    const auto fires = [&](PortalShortcuts& shortcuts, int key) {
        shortcuts.clearEvents();
        keyboard.chord({KEY_LEFTCTRL, KEY_LEFTALT, KEY_LEFTSHIFT, key});
        return spinUntil([&] { return shortcuts.count(id, false) == 1; }, 2000);
    };
    ASSERT_TRUE(forgetPortalShortcuts(token));
    {
        PortalShortcuts first;
        ASSERT_TRUE(bindTo(first, "CTRL+ALT+SHIFT+F9")) << first.error().toStdString();
        ASSERT_TRUE(fires(first, KEY_F9));
    }
    {
        PortalShortcuts kept;
        ASSERT_TRUE(bindTo(kept, "CTRL+ALT+SHIFT+F10")) << kept.error().toStdString();
        EXPECT_TRUE(fires(kept, KEY_F9)) << "the keys bound first stay";
        EXPECT_FALSE(fires(kept, KEY_F10));
    }
    ASSERT_TRUE(forgetPortalShortcuts(token));
    PortalShortcuts fresh;
    ASSERT_TRUE(bindTo(fresh, "CTRL+ALT+SHIFT+F10")) << fresh.error().toStdString();
    EXPECT_TRUE(fires(fresh, KEY_F10));
    EXPECT_FALSE(fires(fresh, KEY_F9));
    fresh.close();
    EXPECT_TRUE(forgetPortalShortcuts(token));
}

// The program's own windows come and go as KWin lists them, and the editor
// has the keyboard again once the ready notice has closed.
TEST_F(WaylandEndToEnd, TheProgramStartsBesideAWaylandEditorThatKeepsTheKeyboard) {
    ASSERT_NO_FATAL_FAILURE(startEditorAndApp());
    EXPECT_EQ(editor.runningOn(), QStringLiteral("wayland"));
    ASSERT_TRUE(keyboard.tap(KEY_X)) << keyboard.error().toStdString();
    EXPECT_TRUE(editor.waitForText(QStringLiteral("x"))) << editor.text().toStdString();
    // The editor took the clipboard over, as the user's own copy.
    EXPECT_EQ(waylandClipboard(), QByteArray("user clipboard"));
}

}  // namespace
}  // namespace pralo::test
