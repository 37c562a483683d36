// The pill, the result panel, the ready window and the onboarding window on a
// real X server: where
// clicks land, what the screen shows around rounded corners with and without
// a compositing manager, and dragging.
#include <gtest/gtest.h>

#include <QMouseEvent>
#include <QProcess>
#include <QWindow>

#include "core/config.h"
#include "desktop_kit.h"
#include "platform/x11/x11_desktop_selections.h"
#include "support/manual_time_service.h"
#include "surfaces/overlay_window.h"
#include "surfaces/pill_content_view.h"
#include "surfaces/style.h"
#include "ui/onboarding/onboarding_window.h"
#include "ui/onboarding/welcome_back_view.h"
#include "ui/onboarding/welcome_back_window.h"

namespace pralo {
namespace {

using namespace std::chrono_literals;
using namespace pralo::test;

const QColor kBackdrop(40, 160, 90);

// A plain green window over the whole screen, under everything shown later,
// that counts the clicks reaching it.
class Backdrop : public QWidget {
public:
    Backdrop() {
        setWindowFlags(Qt::FramelessWindowHint);
        QPalette colours = palette();
        colours.setColor(QPalette::Window, kBackdrop);
        setPalette(colours);
        setAutoFillBackground(true);
        setGeometry(QGuiApplication::primaryScreen()->geometry());
        show();
        spinUntil([this] { return isVisible() && windowHandle()->isExposed(); });
    }
    int presses = 0;

protected:
    void mousePressEvent(QMouseEvent*) override { ++presses; }
};

class PillOnDesktop : public ::testing::Test {
protected:
    void SetUp() override {
        PRALO_REQUIRE_DESKTOP();
        overlay.onCancel = [this] { ++cancels; };
    }

    // A processing pill that has been widened for its cancel hint.
    void showCancelHint() {
        overlay.showRecording(false, QString());
        time.runDue();
        time.advance(1230ms);
        overlay.showProcessing();
        time.runDue();
        time.advance(3000ms);  // the hint comes
        time.advance(250ms);   // and the pill widens
        ASSERT_NE(overlay.contentView(), nullptr);
        ASSERT_TRUE(overlay.contentView()->showCancel);
        ASSERT_EQ(overlay.window()->width(), qRound(pillExpandedMinWidth));
        spin(100);  // the X server has the new geometry
    }

    // The "tap to stop" words on the screen.
    QRect tapToStopWords() {
        PillContentView* view = overlay.contentView();
        for (const PillElement& element : view->layout()) {
            if (element.kind != PillElement::Kind::CancelText) continue;
            const int width = qRound(view->textWidth(PillFont::Cancel, element.text));
            const QPoint topLeft = view->mapToGlobal(QPoint(qRound(element.x), 10));
            return {topLeft, QSize(width, 14)};
        }
        return {};
    }

    ManualTimeService time;
    Config config;
    OverlayWindow overlay{config};
    int cancels = 0;
};

TEST_F(PillOnDesktop, EveryPartOfTheTapToStopWordsTakesTheClick) {
    ASSERT_NO_FATAL_FAILURE(showCancelHint());
    const QRect words = tapToStopWords();
    ASSERT_FALSE(words.isEmpty());
    const QWidget* pill = overlay.window();
    ASSERT_GT(words.right(), pill->x() + qRound(pillBaseWidth)) << "the words reach past 98 pixels";

    const QPoint points[] = {words.topLeft() + QPoint(1, 2), words.center(),
                             words.bottomRight() - QPoint(1, 2)};
    for (const QPoint& point : points) {
        const int before = cancels;
        clickAt(point);
        EXPECT_TRUE(spinUntil([&] { return cancels == before + 1; }, 3000))
            << "a click at " << point.x() << "," << point.y() << " on a pill from " << pill->x()
            << " to " << pill->x() + pill->width();
    }
}

TEST_F(PillOnDesktop, ClicksReachTheDesktopExceptWhileTheHintShows) {
    Backdrop backdrop;
    overlay.showRecording(false, QString());
    time.runDue();
    spin(100);
    clickAt(overlay.window()->geometry().center());
    EXPECT_TRUE(spinUntil([&] { return backdrop.presses == 1; }, 3000))
        << "a recording pill lets clicks through";

    ASSERT_NO_FATAL_FAILURE(showCancelHint());
    clickAt(tapToStopWords().center());
    EXPECT_TRUE(spinUntil([&] { return cancels == 1; }, 3000));
    EXPECT_EQ(backdrop.presses, 1);

    // A progress text narrows the pill again; the pill keeps the clicks on it,
    // which no longer cancel.
    overlay.showTranscriptionProgress(2, 3);
    time.runDue();
    spin(100);
    const QRect narrowed = overlay.window()->geometry();
    clickAt(QPoint(narrowed.right() - 4, narrowed.center().y()));
    spin(300);
    EXPECT_EQ(cancels, 1);
    EXPECT_EQ(backdrop.presses, 1);

    overlay.showRecording(false, QString());
    time.runDue();
    spin(100);
    clickAt(overlay.window()->geometry().center());
    EXPECT_TRUE(spinUntil([&] { return backdrop.presses == 2; }, 3000))
        << "every new pill ignores the mouse again";
    EXPECT_EQ(cancels, 1);
}

// ---- rounded corners ---------------------------------------------------------

bool near(const QColor& a, const QColor& b, int tolerance) {
    return std::abs(a.red() - b.red()) <= tolerance &&
           std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

// What the screen shows at the top-left corner of a rounded window: the
// pixels of the 8 x 8 square that the rounding cuts into.
struct CornerLook {
    bool cornerShowsWhatIsBehind = false;  // the very corner pixel is the backdrop
    int black = 0;                         // pixels that are black
    int blended = 0;                       // pixels between the backdrop and the window's colour
};

CornerLook cornerLook(const QImage& shot, QPoint corner, const QColor& surface) {
    CornerLook look;
    look.cornerShowsWhatIsBehind = near(shot.pixelColor(corner), kBackdrop, 8);
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 8; ++x) {
            const QColor c = shot.pixelColor(corner + QPoint(x, y));
            if (c.red() < 6 && c.green() < 6 && c.blue() < 6) ++look.black;
            if (!near(c, kBackdrop, 12) && !near(c, surface, 12) &&
                c.green() > std::min(kBackdrop.green(), surface.green()) + 10)
                ++look.blended;
        }
    }
    return look;
}

class RoundedOnDesktop : public ::testing::Test {
protected:
    void SetUp() override {
        PRALO_REQUIRE_DESKTOP();
        ASSERT_TRUE(selections.isAvailable());
        ASSERT_FALSE(selections.isCompositing()) << "a compositing manager already runs";
        CompositorWatch::setShared(&selections);
        QCoreApplication::setApplicationName(QStringLiteral("Tandril"));
    }
    void TearDown() override {
        overlay.hide();
        time.advance(300ms);
        if (compositor.state() != QProcess::NotRunning) {
            compositor.terminate();
            compositor.waitForFinished(3000);
        }
        CompositorWatch::setShared(nullptr);
    }

    bool startCompositor() {
        compositor.start(QStringLiteral("xcompmgr"), {});
        if (!compositor.waitForStarted(5000)) return false;
        return spinUntil([this] { return selections.isCompositing(); });
    }
    bool stopCompositor() {
        compositor.terminate();
        compositor.waitForFinished(3000);
        return spinUntil([this] { return !selections.isCompositing(); });
    }

    // The screen around `window` once it has settled, saved under `name`.
    QImage shot(QWidget* window, const QString& name) {
        spin(400);
        const QImage image = grabScreen(window->geometry().adjusted(-8, -8, 8, 8));
        saveShot(image, QStringLiteral("surfaces"), name);
        return image;
    }

    Backdrop backdrop;
    X11DesktopSelections selections;
    QProcess compositor;
    ManualTimeService time;
    Config config;
    OverlayWindow overlay{config};
};

// The rounded windows: the pill, the result panel, the ready window and the
// onboarding window.
struct RoundedCase {
    const char* name;
    QColor surface;  // the window's colour near its top-left corner
};

TEST_F(RoundedOnDesktop, CornersShowWhatIsBehindWithOrWithoutACompositor) {
    WelcomeBackWindow ready;
    OnboardingWindowController onboarding;
    auto show = [&](const std::string& which) -> QWidget* {
        if (which == "onboarding") {
            onboarding.show(0, false, false, nullptr, [] {});
            return onboarding.window();
        }
        if (which == "pill") {
            overlay.showRecording(false, QString());
            time.runDue();
            time.advance(150ms);
            return overlay.window();
        }
        if (which == "panel") {
            overlay.showAIResult(QStringLiteral("An answer."));
            time.runDue();
            time.advance(300ms);
            return overlay.window();
        }
        ready.show({QStringLiteral("Left Control"), TrayHint::Icon, {}, {}}, [] {});
        return ready.window();
    };
    const RoundedCase cases[] = {
        {"pill", QColor(33, 33, 38)},
        {"panel", QColor(34, 34, 39)},
        {"ready", QColor(255, 240, 230)},
        {"onboarding", QColor(255, 240, 230)},
    };
    for (bool composited : {false, true}) {
        if (composited) {
            ASSERT_TRUE(startCompositor());
        }
        for (const RoundedCase& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (composited ? " with" : " without") +
                         " a compositor");
            QWidget* window = show(c.name);
            ASSERT_NE(window, nullptr);
            const QImage image = shot(
                window,
                QStringLiteral("desktop_%1_%2")
                    .arg(QString::fromLatin1(c.name), composited ? "compositor" : "no_compositor"));
            const CornerLook look = cornerLook(image, QPoint(8, 8), c.surface);
            EXPECT_TRUE(look.cornerShowsWhatIsBehind) << "the corner is cut away";
            EXPECT_EQ(look.black, 0) << "no black corners";
            if (composited) {
                EXPECT_GT(look.blended, 2) << "an antialiased edge";
                EXPECT_TRUE(window->mask().isEmpty());
            } else {
                EXPECT_FALSE(window->mask().isEmpty()) << "cut to its outline";
            }
            if (std::string(c.name) == "ready") ready.close();
            if (std::string(c.name) == "onboarding") onboarding.view()->state().finish();
            overlay.hide();
            time.advance(300ms);
        }
    }
}

TEST_F(RoundedOnDesktop, AWindowOnScreenFollowsTheCompositorComingAndGoing) {
    overlay.showRecording(false, QString());
    time.runDue();
    time.advance(150ms);
    QWidget* pill = overlay.window();
    spin(200);
    EXPECT_FALSE(pill->mask().isEmpty());
    ASSERT_TRUE(startCompositor());
    EXPECT_TRUE(spinUntil([&] { return pill->mask().isEmpty(); }));
    ASSERT_TRUE(stopCompositor());
    EXPECT_TRUE(spinUntil([&] { return !pill->mask().isEmpty(); }));
    const CornerLook look = cornerLook(shot(pill, QStringLiteral("desktop_pill_after_compositor")),
                                       QPoint(8, 8), QColor(33, 33, 38));
    EXPECT_TRUE(look.cornerShowsWhatIsBehind);
    EXPECT_EQ(look.black, 0);
}

// Presses the window's plain background near its top-left corner and drags it
// by `by`, in two moves, as a hand would.
void dragBackground(QWidget* window, QPoint by) {
    const QPoint grab = window->geometry().topLeft() + QPoint(40, 60);
    const QPoint halfway = grab + by / 2;
    const QPoint end = grab + by;
    ASSERT_EQ(
        runTool(QStringLiteral("xdotool"),
                {"mousemove", QString::number(grab.x()), QString::number(grab.y()), "mousedown",
                 "1", "mousemove", QString::number(halfway.x()), QString::number(halfway.y()),
                 "mousemove", QString::number(end.x()), QString::number(end.y()), "mouseup", "1"}),
        0);
}

TEST_F(RoundedOnDesktop, TheReadyWindowMovesWithItsBackground) {
    WelcomeBackWindow ready;
    bool dismissed = false;
    ASSERT_TRUE(ready.show({QStringLiteral("Left Control"), TrayHint::Icon, {}, {}},
                           [&] { dismissed = true; }));
    QWidget* window = ready.window();
    spin(300);
    const QPoint start = window->pos();
    ASSERT_NO_FATAL_FAILURE(dragBackground(window, QPoint(120, 70)));
    EXPECT_TRUE(spinUntil([&] { return window->pos() == start + QPoint(120, 70); }))
        << window->pos().x() << "," << window->pos().y();
    EXPECT_FALSE(dismissed);

    // The button still only dismisses.
    clickAt(window->mapToGlobal(ready.view()->button()->geometry().center()));
    EXPECT_TRUE(spinUntil([&] { return dismissed; }));
    EXPECT_EQ(window->pos(), start + QPoint(120, 70));
}

TEST_F(RoundedOnDesktop, TheOnboardingWindowMovesWithItsBackground) {
    OnboardingWindowController onboarding;
    onboarding.show(0, false, false, nullptr, [] {});
    QWidget* window = onboarding.window();
    ASSERT_NE(window, nullptr);
    spin(300);
    const QPoint start = window->pos();
    ASSERT_NO_FATAL_FAILURE(dragBackground(window, QPoint(120, 70)));
    EXPECT_TRUE(spinUntil([&] { return window->pos() == start + QPoint(120, 70); }))
        << window->pos().x() << "," << window->pos().y();
    EXPECT_EQ(onboarding.view()->state().step(), 0) << "a drag is no click on a step";
    onboarding.view()->state().finish();
}

}  // namespace
}  // namespace pralo
