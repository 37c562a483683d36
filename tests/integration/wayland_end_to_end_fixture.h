#pragma once

// The end-to-end fixture (end_to_end_fixture.h: the real `tandril`, loopback
// speech service and backend, the virtual microphone, the test editor) on the
// headless KDE Plasma Wayland session of scripts/services: the program and
// the editor start as a login on that session starts them (the editor a
// native Wayland window), the trigger chord is held and released through the
// test's own RemoteDesktop keyboard, windows are those KWin lists, and the
// clipboard is the Wayland one (wayland_kit.h).
//
// A derived fixture sets, in its constructor, `triggerChord` (evdev keys) to
// the chord the program binds on this desktop and `shortcutToken` to the
// session token it binds it under: the fixture forgets what KWin kept of that
// token before and after each test, so that every test binds afresh.
//
//   TEST_F(WaylandDictation, ...) {
//       ASSERT_NO_FATAL_FAILURE(startEditorAndApp());
//       dictate(QStringLiteral("Hello, this is a test."));
//       EXPECT_TRUE(editor.waitForText(QStringLiteral("Hello, this is a test."), 15000));
//       EXPECT_EQ(waylandClipboard(), QByteArray("user clipboard"));
//   }
#include "integration/end_to_end_fixture.h"
#include "integration/wayland_kit.h"

namespace pralo::test {

class WaylandEndToEnd : public EndToEnd {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(EndToEnd::SetUp());
        if (IsSkipped()) return;
        PRALO_REQUIRE_WAYLAND();
        environment = waylandSessionEnvironment(environment);
        editor.setPlatform(QStringLiteral("wayland"));
        ASSERT_TRUE(keyboard.open()) << keyboard.error().toStdString();
        if (!shortcutToken.isEmpty()) {
            ASSERT_TRUE(forgetPortalShortcuts(shortcutToken));
        }
    }

    void TearDown() override {
        spin(300);  // a paste chord still in flight ends first
        keyboard.releaseAll();
        stopApp();
        if (!shortcutToken.isEmpty()) {
            EXPECT_TRUE(forgetPortalShortcuts(shortcutToken));
        }
        EndToEnd::TearDown();
    }

    void pressTrigger() override {
        ASSERT_FALSE(triggerChord.isEmpty()) << "the test names the program's trigger chord";
        for (int key : triggerChord)
            ASSERT_TRUE(keyboard.press(key)) << keyboard.error().toStdString();
    }

    void releaseTrigger() override {
        for (auto key = triggerChord.crbegin(); key != triggerChord.crend(); ++key) {
            ASSERT_TRUE(keyboard.release(*key)) << keyboard.error().toStdString();
        }
    }

    int visibleAppWindows() override { return kwinWindowsOf(app.processId()).size(); }

    QString describeAppWindows() override {
        QString out;
        for (const KWinWindow& window : kwinWindowsOf(app.processId())) {
            out += QStringLiteral("%1 (%2) at %3,%4 %5x%6%7\n")
                       .arg(window.caption, window.resourceClass)
                       .arg(window.geometry.x())
                       .arg(window.geometry.y())
                       .arg(window.geometry.width())
                       .arg(window.geometry.height())
                       .arg(window.active ? QStringLiteral(" active") : QString());
        }
        return out;
    }

    // KWin hands the focus back on request.
    void focusEditor() override {
        ASSERT_TRUE(activateWindowOf(editor.pid())) << describeAppWindows().toStdString();
        spin(200);
    }

    RemoteKeyboard keyboard;
    QList<int> triggerChord;  // the program's trigger on this desktop (KEY_LEFTCTRL, ...)
    QString shortcutToken;    // the GlobalShortcuts session token the program binds it under
};

}  // namespace pralo::test
