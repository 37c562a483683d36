#include <gtest/gtest.h>

#include <QDir>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>

#include "ui/onboarding/welcome_back_view.h"
#include "ui/onboarding/welcome_back_window.h"
#include "ui_onboarding/onboarding_test_kit.h"

using namespace pralo;
using pralo::test::labelText;
using pralo::test::pixelAt;
using pralo::test::screenshot;

TEST(WelcomeBack, ShowsTheTriggerKeyAndDismissesOncePerClick) {
    int dismissed = 0;
    WelcomeBackView view(QStringLiteral("Left Control"), [&dismissed] { ++dismissed; });
    view.show();
    EXPECT_EQ(view.size(), QSize(380, 320));
    EXPECT_EQ(labelText(&view, QStringLiteral("title")), QStringLiteral("Tandril is running"));
    EXPECT_EQ(labelText(&view, QStringLiteral("hint")),
              QStringLiteral("Hold [Left Control], speak, release \u2014 text appears"));
    EXPECT_EQ(labelText(&view, QStringLiteral("menuHint")),
              QStringLiteral("Look for the waveform icon in your system tray"));
    for (QLabel* label : view.findChildren<QLabel*>())
        EXPECT_EQ(label->textFormat(), Qt::PlainText);
    screenshot(&view, QStringLiteral("welcome_back"));

    EXPECT_EQ(dismissed, 0) << "nothing but the button dismisses";
    QTest::mouseClick(view.button(), Qt::LeftButton);
    EXPECT_EQ(dismissed, 1);
    QTest::mouseClick(view.button(), Qt::LeftButton);
    EXPECT_EQ(dismissed, 2);

    // The button sits 28 above the bottom; the icon 32 below the top.
    const QRect button = view.button()->geometry();
    EXPECT_EQ(view.height() - button.bottom() - 1, 28);
    EXPECT_EQ(button.size(), QSize(246, 52));
}

TEST(WelcomeBack, NeverPointsAtATrayThatIsNotThere) {
    WelcomeBackView view(QStringLiteral("Left Control"), [] {});
    view.show();
    EXPECT_EQ(view.trayHint(), TrayHint::Icon);
    auto* line = view.findChild<QLabel*>(QStringLiteral("menuHint"));
    const QColor hintColour = line->palette().color(QPalette::WindowText);

    // A tray may still be starting: nothing is said about it yet.
    view.setTrayHint(TrayHint::Pending);
    EXPECT_EQ(line->text(), QString());

    view.setTrayHint(TrayHint::Missing);
    EXPECT_EQ(line->text(),
              QStringLiteral("No system tray was found.\nStart Tandril again to open its "
                             "window.\nTo quit, run \u201Cpkill -x tandril\u201D in a terminal."));
    EXPECT_GT(line->palette().color(QPalette::WindowText).alphaF(), hintColour.alphaF())
        << "easier to read than the hint it replaces";
    QCoreApplication::sendPostedEvents();
    EXPECT_LE(line->geometry().right(), 380);
    EXPECT_GE(line->height(), line->heightForWidth(line->width())) << "every line shows";
    EXPECT_EQ(view.height() - view.button()->geometry().bottom() - 1, 28);
    EXPECT_EQ(labelText(&view, QStringLiteral("hint")),
              QStringLiteral("Hold [Left Control], speak, release \u2014 text appears"));
    screenshot(&view, QStringLiteral("welcome_back_no_tray"));

    // A tray that turns up after all gets its hint back, in its own colour.
    view.setTrayHint(TrayHint::Icon);
    EXPECT_EQ(line->text(), QStringLiteral("Look for the waveform icon in your system tray"));
    EXPECT_EQ(line->palette().color(QPalette::WindowText), hintColour);
}

namespace {

// What the notice says on a KDE Plasma desktop with its shortcut bound.
ReadyNoticeText kdeNotice() {
    SessionKeys keys;
    keys.trigger = SessionKeys::Trigger::Shortcut;
    keys.desktop = SessionKeys::Desktop::Kde;
    keys.dictateKeys = QStringLiteral("Ctrl+Alt+Space");
    keys.commandKeys = QStringLiteral("Ctrl+Alt+Shift+Space");
    return readyNoticeText(keys);
}

// Pixels between the lowest painted line of text and the top of "Got it",
// read off the notice as it is drawn.
int gapAboveButton(WelcomeBackView& view) {
    const QImage image = view.grab().toImage().convertToFormat(QImage::Format_ARGB32);
    const QColor background = pixelAt(image, 4, view.height() / 2);
    const int buttonTop = view.button()->geometry().top();
    for (int y = buttonTop - 1; y >= 0; --y) {
        for (int x = 0; x < image.width(); ++x) {
            if (!pralo::test::near(image.pixelColor(x, y), background, 8)) return buttonTop - 1 - y;
        }
    }
    return buttonTop;
}

}  // namespace

// The notice has no empty band: without a tray line it is shorter by that
// line, a Wayland note makes it taller by its own, and the gap above "Got it"
// stays what it is in the notice with a tray.
TEST(WelcomeBack, TheGapAboveTheButtonIsTheSameWhateverTheNoticeSays) {
    WelcomeBackView standard(QStringLiteral("Left Control"), [] {});
    standard.show();
    QCoreApplication::sendPostedEvents();
    ASSERT_EQ(standard.size(), QSize(380, 320));
    const int gap = gapAboveButton(standard);
    EXPECT_GT(gap, 40);

    struct Case {
        const char* name;
        TrayHint hint;
        bool wayland;
        int height;  // 0: at least 320, the gap may give way to wrapped lines
    };
    const int trayLine = 12 + QFontMetrics(onboardingFont(FontWeight::Medium, 12)).height();
    const Case cases[] = {
        {"welcome_back_tray_pending", TrayHint::Pending, false, 320 - trayLine},
        {"welcome_back_no_tray_found", TrayHint::Missing, false, 320},
        {"welcome_back_wayland", TrayHint::Icon, true, 0},
        {"welcome_back_wayland_tray_pending", TrayHint::Pending, true, 0},
        {"welcome_back_wayland_no_tray", TrayHint::Missing, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WelcomeBackView view(QStringLiteral("Left Control"), [] {});
        view.setTrayHint(c.hint);
        if (c.wayland) view.showSessionNote(QString(), kdeNotice().note);
        view.show();
        QCoreApplication::sendPostedEvents();
        EXPECT_EQ(view.width(), 380);
        if (c.height > 0) {
            EXPECT_NEAR(view.height(), c.height, 1);
        } else {
            EXPECT_GE(view.height(), 320);
        }
        if (c.hint != TrayHint::Missing) {
            // Lines end in letters that reach more or less far down.
            EXPECT_NEAR(gapAboveButton(view), gap, 3) << "no band where a line is missing";
        } else {
            EXPECT_GE(gapAboveButton(view), 24);
        }
        EXPECT_EQ(view.height() - view.button()->geometry().bottom() - 1, 28);
        for (QLabel* label : view.findChildren<QLabel*>()) {
            if (!label->isVisibleTo(&view)) continue;
            EXPECT_GE(label->height(), label->heightForWidth(label->width()))
                << label->objectName().toStdString() << ": every line shows";
            EXPECT_LE(label->geometry().bottom(), view.button()->geometry().top());
        }
        auto* note = view.findChild<QLabel*>(QStringLiteral("waylandNote"));
        ASSERT_NE(note, nullptr);
        EXPECT_EQ(note->isVisibleTo(&view), c.wayland);
        screenshot(&view, QString::fromLatin1(c.name));
    }

    // On X11 nothing is said of Wayland.
    EXPECT_FALSE(
        standard.findChild<QLabel*>(QStringLiteral("waylandNote"))->isVisibleTo(&standard));
    // Where the desktop has no shortcuts for applications, the key hint
    // itself changes: the chord is the user's own key for the command.
    SessionKeys command;
    command.trigger = SessionKeys::Trigger::Command;
    command.desktop = SessionKeys::Desktop::Gnome;
    const ReadyNoticeText text = readyNoticeText(command);
    WelcomeBackView wayland(sessionTriggerName(command), [] {});
    wayland.showSessionNote(text.hint, text.note);
    wayland.show();
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(labelText(&wayland, QStringLiteral("hint")), text.hint);
    EXPECT_EQ(labelText(&wayland, QStringLiteral("waylandNote")), text.note);
    EXPECT_EQ(wayland.height() - wayland.button()->geometry().bottom() - 1, 28);
    screenshot(&wayland, QStringLiteral("welcome_back_wayland_toggle_command"));
}

TEST(WelcomeBack, KeyNamesOfAnyLength) {
    WelcomeBackView empty(QString(), [] {});
    EXPECT_EQ(labelText(&empty, QStringLiteral("hint")),
              QStringLiteral("Hold [], speak, release \u2014 text appears"));

    const QString longName = QStringLiteral("A very long trigger key name that needs two lines");
    WelcomeBackView wrapped(longName, [] {});
    wrapped.show();
    auto* hint = wrapped.findChild<QLabel*>(QStringLiteral("hint"));
    ASSERT_NE(hint, nullptr);
    EXPECT_TRUE(hint->wordWrap());
    EXPECT_LE(hint->geometry().right(), 380);
    EXPECT_EQ(wrapped.height() - wrapped.button()->geometry().bottom() - 1, 28)
        << "the flexible gap gives way, the button stays";
    screenshot(&wrapped, QStringLiteral("welcome_back_long_key"));
}

TEST(WelcomeBack, PillButtonLook) {
    PillButton accent(QStringLiteral("Got it"), true);
    EXPECT_EQ(accent.sizeHint(), QSize(246, 52));
    EXPECT_EQ(accent.fillColor(), OnboardingPalette::accent());
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QCoreApplication::sendEvent(&accent, &enter);
    EXPECT_EQ(accent.fillColor(), OnboardingPalette::accentHover());

    PillButton wide(QStringLiteral("A title that is much wider than one hundred and ninety"),
                    false);
    const int textWidth = QFontMetrics(wide.font()).horizontalAdvance(wide.text());
    ASSERT_GT(textWidth, 190);
    EXPECT_EQ(wide.sizeHint().width(), textWidth + 56);
    EXPECT_NEAR(wide.fillColor().alphaF(), 0.03, 0.005);
}

TEST(WelcomeBack, WindowSitsAboveTheCentreOfItsScreen) {
    EXPECT_EQ(WelcomeBackWindow::placement(QRect(0, 0, 1280, 800)), QRect(450, 140, 380, 320));
    EXPECT_EQ(WelcomeBackWindow::placement(QRect(1920, 100, 1280, 800)),
              QRect(2370, 240, 380, 320));

    WelcomeBackWindow window;
    bool dismissed = false;
    ASSERT_TRUE(window.show(QStringLiteral("Fn"), [&dismissed] { dismissed = true; }));
    ASSERT_NE(window.window(), nullptr);
    EXPECT_TRUE(window.window()->isVisible());
    EXPECT_EQ(window.window()->size(), QSize(380, 320));
    screenshot(window.window(), QStringLiteral("ready_window"));

    // The window follows the notice's height and keeps its top.
    const QPoint topLeft = window.window()->pos();
    for (const TrayHint hint : {TrayHint::Pending, TrayHint::Missing, TrayHint::Icon}) {
        window.setTrayHint(hint);
        QCoreApplication::sendPostedEvents();
        EXPECT_EQ(window.window()->size(), window.view()->size());
        EXPECT_EQ(window.window()->pos(), topLeft);
    }
    EXPECT_EQ(window.window()->height(), 320);
    window.setTrayHint(TrayHint::Pending);
    QCoreApplication::sendPostedEvents();
    EXPECT_LT(window.window()->height(), 320);
    screenshot(window.window(), QStringLiteral("ready_window_tray_pending"));
    window.showSessionNote(QString(), kdeNotice().note);
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(window.window()->size(), window.view()->size());
    EXPECT_GT(window.window()->height(), 320);
    screenshot(window.window(), QStringLiteral("ready_window_wayland"));
    window.close();
    EXPECT_FALSE(window.window()->isVisible());
}
