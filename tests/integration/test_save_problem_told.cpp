// The real `tandril` with its data folder on a full disk and none of its
// windows open (the tray is where it lives): what could not be saved is told
// through the desktop's notification service (a stand-in owning
// org.freedesktop.Notifications on the session bus), once per run of
// failures and again after a save that worked; where no notification service
// answers, in a notice window of its own that leaves the editor the keyboard.
#include <QDBusConnection>

#include "integration/accessible_tree.h"
#include "integration/end_to_end_fixture.h"
#include "integration/small_home.h"
#include "support/notification_standin.h"

namespace pralo::test {
namespace {

const QString kToldLine = QStringLiteral("[Pralo] Told through the desktop's notifications: ");
const QString kNotSaved = QStringLiteral("[Pralo] ERROR: Statistics could not be saved to ");

class SaveProblemTold : public EndToEnd {
protected:
    void TearDown() override {
        EndToEnd::TearDown();
        desktop.stop();
    }

    // A dictation that lands in the editor (a full disk keeps no word from it).
    void dictateInto(const QString& words) {
        transcriptAnswer = QByteArray(R"({"text":")") + words.toUtf8() + R"("})";
        const QString before = editor.text();
        ASSERT_NO_FATAL_FAILURE(dictate(words));
        ASSERT_TRUE(editor.waitFor([&] { return editor.text().size() > before.size(); }, 20000))
            << editor.text().toStdString() << "\n"
            << appLog.toStdString();
        // The pill goes once the text is in.
        ASSERT_TRUE(waitForNoAppWindow(10000)) << describeAppWindows().toStdString();
    }

    // Waits until the log has `line` `times` times.
    bool waitForLogCount(const QString& line, int times, int timeoutMs) {
        return spinUntil([&] { return appLog.count(line) >= times; }, timeoutMs);
    }

    NotificationStandIn desktop;
    SmallHome small;
};

// One Notify per run of failures: the first failure is told, with what was
// not saved, why, that it is kept and what to do; the second failure of the
// same run tells nothing more; a save that worked ends the run, and the next
// failure is told again. No window of Tandril's opens meanwhile.
TEST_F(SaveProblemTold, AFullDiskWithNoWindowOpenIsToldThroughTheDesktopOncePerRun) {
    ASSERT_NO_FATAL_FAILURE(small.mountIn(home.path(), environment));
    if (IsSkipped()) return;
    ASSERT_TRUE(desktop.serve(QDBusConnection::sessionBus()))
        << "another notification service holds the name on this bus";
    ASSERT_NO_FATAL_FAILURE(startEditorAndApp());
    ASSERT_EQ(visibleAppWindows(), 0) << "none of Tandril's windows is open";

    ASSERT_NO_FATAL_FAILURE(small.fill());
    ASSERT_NO_FATAL_FAILURE(dictateInto(QStringLiteral("nowhere to keep it")));
    // Each store that could not write says so: History, and the dictation's
    // text held on its way there.
    const QStringList toldOnce = {
        QStringLiteral("A dictation's text could not be written to disk on its way to your "
                       "history (No space left on device). It goes into your history as usual; "
                       "until there is room it is kept only in memory. Make room on the disk."),
        QStringLiteral("Your dictation history could not be saved (No space left on device). It "
                       "is kept and saved again after the next dictation or when Tandril quits. "
                       "Make room on the disk.")};
    ASSERT_TRUE(waitForLogCount(kToldLine, 2, 10000)) << appLog.toStdString();
    ASSERT_TRUE(spinUntil([&] { return desktop.notices.size() >= 2; }));
    QStringList bodies;
    for (const NotificationStandIn::Notice& told : desktop.notices) {
        EXPECT_EQ(told.app, QStringLiteral("Tandril"));
        EXPECT_EQ(told.summary, QStringLiteral("Not saved"));
        bodies << told.body;
    }
    bodies.sort();
    EXPECT_EQ(bodies, toldOnce);
    EXPECT_EQ(visibleAppWindows(), 0) << "nothing of Tandril's opened\n"
                                      << describeAppWindows().toStdString();

    // The same run of failures: logged, not told again.
    const int failedBefore = int(appLog.count(kNotSaved));
    ASSERT_NO_FATAL_FAILURE(dictateInto(QStringLiteral("still no room")));
    ASSERT_TRUE(waitForLogCount(kNotSaved, failedBefore + 1, 10000)) << appLog.toStdString();

    // Room again: the next dictation saves everything kept.
    ASSERT_NO_FATAL_FAILURE(small.makeRoom());
    ASSERT_NO_FATAL_FAILURE(dictateInto(QStringLiteral("room at last")));
    ASSERT_TRUE(waitForLog(QStringLiteral("[Pralo] Statistics saved to "), 10000))
        << appLog.toStdString();

    // Full again: a new run, told again.
    ASSERT_NO_FATAL_FAILURE(small.fill());
    ASSERT_NO_FATAL_FAILURE(dictateInto(QStringLiteral("full once more")));
    ASSERT_TRUE(waitForLogCount(kToldLine, 4, 10000)) << appLog.toStdString();
    ASSERT_TRUE(spinUntil([&] { return desktop.notices.size() >= 4; }));
    spin(500);
    // Told in order: a Notify for the second failure would have come before.
    EXPECT_EQ(desktop.notices.size(), 4);
    EXPECT_EQ(appLog.count(kToldLine), 4) << appLog.toStdString();
    bodies.clear();
    for (const NotificationStandIn::Notice& told : desktop.notices.mid(2)) bodies << told.body;
    bodies.sort();
    EXPECT_EQ(bodies, toldOnce);
    EXPECT_EQ(visibleAppWindows(), 0) << describeAppWindows().toStdString();
}

// No notification service on the bus: the notice comes in a window of its
// own, named "Not Saved", read out as an alert, without the keyboard (the
// next letter the user types lands in the editor), and its OK lets it go.
TEST_F(SaveProblemTold, WithoutANotificationServiceANoticeOfItsOwnLeavesTheEditorTheKeyboard) {
    ASSERT_NO_FATAL_FAILURE(small.mountIn(home.path(), environment));
    if (IsSkipped()) return;
    ASSERT_NO_FATAL_FAILURE(startEditorAndApp());
    ASSERT_NO_FATAL_FAILURE(small.fill());
    transcriptAnswer = R"({"text":"nowhere to keep it"})";
    ASSERT_NO_FATAL_FAILURE(dictate(QStringLiteral("nowhere to keep it")));
    ASSERT_TRUE(editor.waitForText(QStringLiteral("Nowhere to keep it"), 20000))
        << editor.text().toStdString() << "\n"
        << appLog.toStdString();
    ASSERT_TRUE(waitForLog(QStringLiteral("[Pralo] No notification service answered"), 15000))
        << appLog.toStdString();
    ASSERT_TRUE(spinUntil(
        [&] { return !visibleWindows(app.processId(), QStringLiteral("Not Saved")).isEmpty(); },
        10000))
        << describeAppWindows().toStdString();
    const QString notice = visibleWindows(app.processId(), QStringLiteral("Not Saved")).first();
    ASSERT_TRUE(startAccessibilityClient());
    std::optional<AccessibleNode> alert;
    ASSERT_TRUE(spinUntil(
        [&] {
            for (const AccessibleNode& node : accessibleNodes(app.processId(), true)) {
                if (node.roleName() == QStringLiteral("alert") &&
                    node.name().startsWith(QStringLiteral("Not Saved: ")) &&
                    node.name().contains(
                        QStringLiteral("Your dictation history could not be saved"))) {
                    alert = node;
                }
            }
            return alert.has_value();
        },
        10000));

    // The letter the user types next goes to the editor.
    const QString before = editor.text();
    ASSERT_EQ(run("xdotool", {"type", "--delay", "40", "o"}), 0);
    EXPECT_TRUE(editor.waitForText(before + QStringLiteral("o"))) << editor.text().toStdString();
    saveShot(grabScreen(QGuiApplication::primaryScreen()->geometry()), QStringLiteral("x11"),
             QStringLiteral("save_problem_notice_alone"));

    ASSERT_TRUE(pressShownButton(app.processId(), QStringLiteral("OK")));
    EXPECT_TRUE(spinUntil([&] { return !isViewable(notice); }, 5000)) << "its OK lets it go";
}

}  // namespace
}  // namespace pralo::test
