#include <gtest/gtest.h>

#include <QDir>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>

#include "ui_onboarding/onboarding_test_kit.h"
#include "ui/onboarding/welcome_back_view.h"
#include "ui/onboarding/welcome_back_window.h"

using namespace pralo;
using pralo::test::labelText;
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
    window.close();
    EXPECT_FALSE(window.window()->isVisible());
}
