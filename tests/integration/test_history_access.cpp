// History of the running program with dictations that could not be
// transcribed, as a keyboard user and a screen reader meet it over the
// accessibility bus: Tab goes through those rows (above the list) before the
// list; Delete from the keyboard puts the keyboard on the next row, or on the
// list after the last one, without passing anywhere else, and the deletion is
// told; the rows' own texts read on their card. See end_to_end_fixture.h for
// what runs.
#include <iostream>

#include "core/kept_recordings.h"
#include "core/stats_store.h"
#include "integration/end_to_end_fixture.h"
#include "integration/home_window_kit.h"
#include "support/contrast.h"
#include "support/ink_colour.h"
#include "support/scoped_env.h"

using namespace pralo;
using namespace pralo::test;

namespace {

// The card colour the rows are drawn on.
const QColor kCard = QColor::fromRgbF(1.0, 0.97, 0.95);

class HistoryAccess : public EndToEnd {
protected:
    void SetUp() override {
        EndToEnd::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        ASSERT_TRUE(startAccessibilityClient());
        environment.insert("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
        lockDisplay();  // the keyboard is this test's
    }

    // A dictation in History and two that could not be transcribed, written
    // by the program's own stores into its data folder before it starts.
    void keepTwoRecordingsBesideOneDictation() {
        ScopedEnv homeFolder("HOME", home.path().toUtf8());
        recordDictation(QStringLiteral("Lunch is at noon on Friday."), 2.4);
        for (const double seconds : {4.0, 7.0}) {
            const QString audio = home.filePath(QStringLiteral("kept-%1.wav").arg(seconds));
            QFile file(audio);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write("RIFF");
            file.close();
            KeptRecording recording;
            recording.duration = seconds;
            recording.failure = TranscriptionFailure::NoAnswer;
            recording.chunks = {{audio, std::nullopt}};
            QString error;
            ASSERT_TRUE(KeptRecordings::keep(recording, &error)) << error.toStdString();
        }
    }

    void startAndOpenHistory() {
        ASSERT_TRUE(startApp()) << appLog.toStdString();
        QElapsedTimer clock;
        clock.start();
        while (visibleAppWindows() == 0 && clock.elapsed() < 5000) spin(50);
        ASSERT_TRUE(waitForNoAppWindow(15000)) << describeAppWindows().toStdString();
        window = openHomeTab(tray, app.processId(), QStringLiteral("History"));
        ASSERT_TRUE(window.has_value());
        ASSERT_TRUE(waitForNode(
                        *window,
                        [](const AccessibleNode& n) {
                            n.clearCache();
                            return n.isButton() && n.name() == "Delete" && n.isShowing();
                        },
                        10000)
                        .has_value())
            << "no row not transcribed on show";
        const QStringList ids = visibleWindows(app.processId(), "^Tandril$");
        ASSERT_FALSE(ids.isEmpty()) << describeAppWindows().toStdString();
        homeWindow = ids.first();
        ASSERT_EQ(run("xdotool", {"windowfocus", "--sync", homeWindow}), 0);
        spin(200);
    }

    // The element with the keyboard focus, as "role: name" (a row's button
    // with the row it is in).
    QString focusedNow() {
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
        if (!now) return QStringLiteral("(none)");
        QString text = now->roleName() + ": " + now->name();
        if (now->isButton() && now->description().startsWith("Not transcribed"))
            text += " (" + now->description() + ")";
        return text;
    }
    void key(const QString& name) {
        ASSERT_EQ(run("xdotool", {"key", name}), 0);
        spin(250);
    }
    // The rows' titles, top to bottom.
    QStringList rowTitles() {
        QStringList titles;
        for (const AccessibleNode& node : accessibleNodes(app.processId(), true)) {
            if (node.name().startsWith("Not transcribed") && !node.isButton() &&
                node.roleName() != "label")
                titles << node.name();
        }
        return titles;
    }

    std::optional<AccessibleNode> window;
    QString homeWindow;
};

TEST_F(HistoryAccess, TabMeetsTheRowsAboveTheListFirstAndADeleteMovesOnAndIsTold) {
    ASSERT_NO_FATAL_FAILURE(keepTwoRecordingsBesideOneDictation());
    ASSERT_NO_FATAL_FAILURE(startAndOpenHistory());
    spin(400);
    saveShot(grabScreen(windowGeometry(homeWindow)), QStringLiteral("home"),
             QStringLiteral("integration_history_not_transcribed"));
    const QStringList titles = rowTitles();
    ASSERT_EQ(titles.size(), 2) << titles.join(" | ").toStdString();

    // The rows' own texts on their card, as the screen shows them.
    const auto reason = window->find([](const AccessibleNode& n) {
        return n.roleName() == "label" && n.name() == "the speech service did not answer";
    });
    const auto remove =
        window->find([](const AccessibleNode& n) { return n.isButton() && n.name() == "Delete"; });
    ASSERT_TRUE(reason && remove);
    const double reasonContrast =
        contrastRatio(inkColour(grabScreen(reason->extents()), kCard), kCard);
    const double deleteContrast =
        contrastRatio(inkColour(grabScreen(remove->extents()), kCard), kCard);
    std::cout << "   on the screen: reason " << reasonContrast << " : 1, Delete " << deleteContrast
              << " : 1\n";
    EXPECT_GE(reasonContrast, 4.5);
    EXPECT_GE(deleteContrast, 4.5);

    // Tab from the page's tab: the rows, then the list.
    const auto tab = window->find([](const AccessibleNode& n) {
        return n.roleName() == "page tab" && n.name() == "History";
    });
    ASSERT_TRUE(tab && tab->doAction("SetFocus"));
    spin(300);
    ASSERT_EQ(focusedNow().toStdString(), "page tab: History");
    QStringList stops;
    for (int press = 0; press < 5; ++press) {
        ASSERT_NO_FATAL_FAILURE(key("Tab"));
        stops << focusedNow();
    }
    std::cout << "   Tab: " << stops.join(" > ").toStdString() << "\n";
    ASSERT_EQ(stops.mid(0, 4),
              QStringList({"push button: Try Again (" + titles[0] + ")",
                           "push button: Delete (" + titles[0] + ")",
                           "push button: Try Again (" + titles[1] + ")",
                           "push button: Delete (" + titles[1] + ")"}))
        << stops.join(" > ").toStdString();
    EXPECT_FALSE(stops[4].startsWith("push button")) << "then the list: " << stops[4].toStdString();
    const QString list = stops[4];

    // Delete of the first row, from the keyboard: the next row's Try Again.
    for (int press = 0; press < 3; ++press) ASSERT_NO_FATAL_FAILURE(key("shift+Tab"));
    ASSERT_EQ(focusedNow(), "push button: Delete (" + titles[0] + ")");
    const struct {
        const char* what;
        QString expectedFocus;
    } deletes[] = {
        {"the first of two", "push button: Try Again (" + titles[1] + ")"},
        {"the last one", list},
    };
    for (const auto& d : deletes) {
        SCOPED_TRACE(d.what);
        if (d.expectedFocus == list) {
            ASSERT_NO_FATAL_FAILURE(key("Tab"));
            ASSERT_TRUE(focusedNow().startsWith("push button: Delete"))
                << focusedNow().toStdString();
        }
        const int rowsBefore = int(rowTitles().size());
        HeardEvents heard(app.processId());
        ASSERT_NO_FATAL_FAILURE(key("space"));
        ASSERT_TRUE(spinUntil([&] { return int(rowTitles().size()) == rowsBefore - 1; }, 5000));
        EXPECT_EQ(focusedNow(), d.expectedFocus);
        ASSERT_TRUE(spinUntil(
            [&] { return !heard.of("object:state-changed:showing", "notification").empty(); },
            5000));
        spin(300);
        QStringList focusedOnTheWay;
        QStringList toldNotes;
        for (const HeardEvents::Event& e : heard.events()) {
            if (e.kind == "object:state-changed:focused" && e.detail == 1)
                focusedOnTheWay << e.role + ": " + e.name;
            if (e.kind == "object:state-changed:showing" && e.detail == 1 &&
                e.role == "notification")
                toldNotes << e.name;
        }
        std::cout << "   " << d.what << ": focus " << focusedOnTheWay.join(" > ").toStdString()
                  << "; told " << toldNotes.join(" | ").toStdString() << "\n";
        // Straight there: into a list, the list itself and then its row.
        ASSERT_FALSE(focusedOnTheWay.isEmpty());
        if (d.expectedFocus == list) {
            EXPECT_TRUE(focusedOnTheWay.last().startsWith("list item: "));
            EXPECT_EQ(focusedOnTheWay.size(), 2) << focusedOnTheWay.join(" > ").toStdString();
            EXPECT_EQ(focusedOnTheWay.first(), list);
        } else {
            EXPECT_EQ(focusedOnTheWay, QStringList{"push button: Try Again"});
        }
        EXPECT_EQ(toldNotes, QStringList{"Recording deleted"});
    }
    EXPECT_TRUE(rowTitles().isEmpty());
    saveShot(grabScreen(windowGeometry(homeWindow)), QStringLiteral("home"),
             QStringLiteral("integration_history_after_deletes"));
}

}  // namespace
