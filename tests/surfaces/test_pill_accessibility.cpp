// The pill to a screen reader: a status display read as what it shows.
#include <gtest/gtest.h>

#include <functional>

#include <QAccessible>
#include <QCoreApplication>

#include "core/config.h"
#include "support/manual_time_service.h"
#include "surfaces/overlay_window.h"
#include "surfaces/pill_content_view.h"
#include "surfaces_test_kit.h"

namespace pralo {
namespace {

TEST(PillAccessibility, ThePillIsReadAsWhatItShows) {
    const struct {
        const char* name;
        std::function<void(PillContentView&)> set;
        QString spoken;
    } cases[] = {
        {"meeting",
         [](PillContentView& v) {
             v.appLabel = QStringLiteral("Meeting");
             v.displayText = QStringLiteral("0:03");
         },
         QStringLiteral("Meeting \u00b7 0:03")},
        {"recording into an application, replacing its selection",
         [](PillContentView& v) {
             v.appLabel = QStringLiteral("Text Editor");
             v.isReplacing = true;
             v.displayText = QStringLiteral("1.25s");
         },
         QStringLiteral("Text Editor \u00b7 Replace \u00b7 1.25s")},
        {"processing with the hint",
         [](PillContentView& v) {
             v.displayText = QStringLiteral("2.40s");
             v.showCancel = true;
         },
         QStringLiteral("2.40s \u00b7 tap to stop")},
        {"warming up",
         [](PillContentView& v) {
             v.displayText = QStringLiteral("Warming up");
             v.useCompactDisplayFont = true;
         },
         QStringLiteral("Warming up")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PillContentView view;
        c.set(view);
        EXPECT_EQ(view.spokenText(), c.spoken);
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(&view);
        ASSERT_TRUE(iface);
        EXPECT_EQ(iface->role(), QAccessible::StatusBar);
        EXPECT_EQ(iface->text(QAccessible::Name), c.spoken);
    }
}

// The pill a meeting shows, as the overlay drives it: read with the time it
// shows now, whenever asked.
TEST(PillAccessibility, TheMeetingPillIsReadWithTheTimeItShows) {
    QCoreApplication::setApplicationName(QStringLiteral("Tandril"));
    test::ManualTimeService time;
    Config config;
    test::FakePointerWatcher watcher;
    OverlayWindow overlay{config, &watcher};

    overlay.showMeeting();
    time.runDue();
    PillContentView* view = overlay.contentView();
    ASSERT_TRUE(view);
    QAccessibleInterface* pill = QAccessible::queryAccessibleInterface(view);
    EXPECT_EQ(pill->text(QAccessible::Name), QStringLiteral("Meeting \u00b7 0:00"));
    for (const auto& [seconds, shown] :
         {std::pair{3.4, "Meeting \u00b7 0:03"}, std::pair{75.0, "Meeting \u00b7 1:15"}}) {
        overlay.updateMeetingTime(seconds);
        EXPECT_EQ(pill->text(QAccessible::Name), QString::fromUtf8(shown));
    }
    overlay.hide();
    time.runDue();
}

}  // namespace
}  // namespace pralo
