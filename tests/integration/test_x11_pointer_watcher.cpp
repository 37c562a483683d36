/*
 * Integration tests for the X11 pointer watcher on a real X display: button presses are produced
 * with xdotool and the test reads back what the watcher reports. SetUp builds one watcher per test
 * on the display named by DISPLAY. click() moves the pointer and presses a button in a child
 * process. waitFor() then pumps the Qt event loop, so the watcher can read the resulting X events
 * and call the registered handlers on this thread.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QThread>

#include "platform/x11/x11_pointer_watcher.h"

namespace pralo {
namespace {

struct Press {
    QPoint position;
};

class X11PointerWatcherTest : public ::testing::Test {
protected:
    void SetUp() override {
        display_ = qgetenv("DISPLAY");
        // With PRALO_INTEGRATION=1, a missing display or missing XInput is a failure rather than a
        // skip. FAIL() returns from SetUp, so the GTEST_SKIP after it is not reached.
        const bool required = qgetenv("PRALO_INTEGRATION") == "1";
        if (display_.isEmpty()) {
            if (required) FAIL() << "no X display (start scripts/services)";
            GTEST_SKIP() << "no X display; set PRALO_INTEGRATION=1 with scripts/services";
        }
        watcher_ = std::make_unique<X11PointerWatcher>(display_);
        if (!watcher_->isAvailable()) {
            if (required) FAIL() << "X display without XInput 2.2: " << display_.constData();
            GTEST_SKIP() << "X display without XInput 2.2";
        }
    }

    // Presses a button through XTest, as a user would.
    void click(int x, int y, int button) {
        QProcess xdotool;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), QString::fromLocal8Bit(display_));
        xdotool.setProcessEnvironment(env);
        xdotool.start(QStringLiteral("xdotool"),
                      {QStringLiteral("mousemove"), QString::number(x), QString::number(y),
                       QStringLiteral("click"), QString::number(button)});
        ASSERT_TRUE(xdotool.waitForFinished(10000));
        ASSERT_EQ(xdotool.exitCode(), 0) << xdotool.readAllStandardError().toStdString();
    }

    // Lets the watcher read the X events that the click produced.
    void waitFor(const std::function<bool()>& done, int timeoutMs = 3000) {
        QElapsedTimer timer;
        timer.start();
        // Stops as soon as the predicate holds or the timeout passes, and reports neither case.
        // The callers' assertions that follow decide the result.
        while (!done() && timer.elapsed() < timeoutMs) {
            // Each pass gives the event loop up to 50 ms, then sleeps 5 ms, so a 3000 ms wait is a
            // few dozen passes at most.
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
            QThread::msleep(5);
        }
    }

    QByteArray display_;
    std::unique_ptr<X11PointerWatcher> watcher_;
};

TEST_F(X11PointerWatcherTest, ReportsLeftAndRightPressesWithThePointerPosition) {
    std::vector<QPoint> presses;
    const auto id = watcher_->addButtonPressMonitor([&](QPoint p) { presses.push_back(p); });
    ASSERT_NE(id, 0u);

    click(300, 200, 1);
    waitFor([&] { return presses.size() >= 1; });
    ASSERT_EQ(presses.size(), 1u);
    EXPECT_EQ(presses[0], QPoint(300, 200));

    click(40, 50, 2);  // middle button: not a click that closes anything
    click(640, 400, 3);
    // Waiting for two presses after the middle and right clicks shows the middle press is not
    // reported: had it been, presses[1] would be (40, 50).
    waitFor([&] { return presses.size() >= 2; });
    ASSERT_EQ(presses.size(), 2u);
    EXPECT_EQ(presses[1], QPoint(640, 400));

    watcher_->removeMonitor(id);
    click(10, 10, 1);
    // The predicate is never true, so this waits the full 300 ms, leaving time for any late
    // callback.
    waitFor([] { return false; }, 300);
    EXPECT_EQ(presses.size(), 2u) << "nothing after the monitor is gone";
}

TEST_F(X11PointerWatcherTest, AHandlerMayRemoveMonitorsWhileBeingCalled) {
    int first = 0;
    int second = 0;
    // Set before the click, so the first handler removes the real second monitor and not id 0.
    PointerWatcher::MonitorId secondId = 0;
    const auto firstId = watcher_->addButtonPressMonitor([&](QPoint) {
        ++first;
        watcher_->removeMonitor(secondId);
    });
    secondId = watcher_->addButtonPressMonitor([&](QPoint) { ++second; });
    click(100, 100, 1);
    waitFor([&] { return first >= 1; });
    EXPECT_EQ(first, 1);
    // The second handler is never called for the same press, so a removal made during dispatch
    // takes effect at once.
    EXPECT_EQ(second, 0);
    // The handler captures locals by reference and the watcher outlives this body, so it is
    // removed here.
    watcher_->removeMonitor(firstId);
}

}  // namespace
}  // namespace pralo
