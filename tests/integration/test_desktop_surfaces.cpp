// The pill, the result panel and the ready window on a real X server: where
// clicks land, what the screen shows around rounded corners with and without
// a compositing manager, and dragging.
#include <gtest/gtest.h>

#include <QMouseEvent>
#include <QWindow>

#include "core/config.h"
#include "desktop_kit.h"
#include "support/manual_time_service.h"
#include "surfaces/overlay_window.h"
#include "surfaces/pill_content_view.h"
#include "surfaces/style.h"

namespace pralo {
namespace {

using namespace std::chrono_literals;
using namespace pralo::test;

// A plain window under the top of the screen that counts the clicks reaching it.
class Backdrop : public QWidget {
public:
    Backdrop() {
        setWindowFlags(Qt::FramelessWindowHint);
        QPalette colours = palette();
        colours.setColor(QPalette::Window, QColor(40, 160, 90));
        setPalette(colours);
        setAutoFillBackground(true);
        const QRect screen = QGuiApplication::primaryScreen()->geometry();
        setGeometry(screen.x(), screen.y(), screen.width(), 200);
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

}  // namespace
}  // namespace pralo
