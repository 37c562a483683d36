// The real `tandril` with its data folder on a full disk and none of its
// windows open (the tray is where it lives): what could not be saved is told
// through the desktop's notification service (a stand-in owning
// org.freedesktop.Notifications on the session bus), in one notification per
// problem that the next failure of the run replaces; where no notification
// service answers, in a notice of its own in a corner of the screen that
// leaves the editor the keyboard. History's entries outlive a quit on a full
// disk: they wait in the runtime folder and the next start takes them; a
// quit that cannot keep them there either says how many are lost.
#include <sys/stat.h>

#include <QDBusConnection>
#include <QDir>
#include <QFileInfo>

#include "integration/accessible_tree.h"
#include "integration/end_to_end_fixture.h"
#include "integration/small_home.h"
#include "support/notification_standin.h"

namespace pralo::test {
namespace {

const QString kToldLine = QStringLiteral("[Pralo] Told through the desktop's notifications: ");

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

    // SIGTERM, as a session's end sends it, with the event loop running, so
    // that the stand-in answers what the quit tells; whether it ended.
    bool quitApp() {
        app.terminate();
        return spinUntil([&] { return app.state() == QProcess::NotRunning; }, 10000) &&
               app.exitStatus() == QProcess::NormalExit;
    }

    // What the clipboard holds, as the editor reads it.
    QString clipboardText() {
        return QString::fromUtf8(editor.clipboard(QStringLiteral("text/plain")).value_or(""));
    }

    QString runtimeFolder() const { return home.filePath("runtime/tandril-history"); }

    NotificationStandIn desktop;
    SmallHome small;
};

const QString kClipboardKept =
    QStringLiteral("[Pralo] History could not keep the dictation; it stays on the clipboard");

// One notification per problem: the first dictation History cannot take is
// told (what was not saved, that its text is on the clipboard), the second
// replaces that notification with the count (replaces_id), and the text is on
// the clipboard each time, as the notice says. A save that worked ends the
// run; the next failure replaces the notification again rather than adding
// one. No window of Tandril's opens meanwhile.
TEST_F(SaveProblemTold, AFullDiskWithNoWindowOpenIsToldInOneNotificationThatItsRunReplaces) {
    ASSERT_NO_FATAL_FAILURE(small.mountIn(home.path(), environment));
    if (IsSkipped()) return;
    ASSERT_TRUE(desktop.serve(QDBusConnection::sessionBus()))
        << "another notification service holds the name on this bus";
    ASSERT_NO_FATAL_FAILURE(startEditorAndApp());
    ASSERT_EQ(visibleAppWindows(), 0) << "none of Tandril's windows is open";

    ASSERT_NO_FATAL_FAILURE(small.fill());
    ASSERT_NO_FATAL_FAILURE(dictateInto(QStringLiteral("nowhere to keep it")));
    ASSERT_TRUE(waitForLogCount(kToldLine, 1, 10000)) << appLog.toStdString();
    ASSERT_TRUE(spinUntil([&] { return desktop.notices.size() >= 1; }));
    ASSERT_TRUE(waitForLog(kClipboardKept, 5000)) << appLog.toStdString();
    EXPECT_EQ(clipboardText(), editor.text()) << "the text is where the notice says";
    const NotificationStandIn::Notice first = desktop.notices.first();
    EXPECT_EQ(first.app, QStringLiteral("Tandril"));
    EXPECT_EQ(first.icon, QStringLiteral("tandril"));
    EXPECT_EQ(first.hints.value(QStringLiteral("desktop-entry")).toString(),
              QStringLiteral("tandril"));
    EXPECT_EQ(first.replaces, 0u);
    EXPECT_EQ(first.summary, QStringLiteral("Dictation not yet in History"));
    EXPECT_EQ(first.body, QStringLiteral("The disk is full. The text is on the clipboard."));

    // The same run: the notification is brought up to date in its place.
    const QString before = editor.text();
    ASSERT_NO_FATAL_FAILURE(dictateInto(QStringLiteral("still no room")));
    ASSERT_TRUE(waitForLogCount(kToldLine, 2, 10000)) << appLog.toStdString();
    ASSERT_TRUE(spinUntil([&] { return desktop.notices.size() >= 2; }));
    const NotificationStandIn::Notice second = desktop.notices.at(1);
    EXPECT_EQ(second.replaces, first.id) << "replaced, not stacked";
    EXPECT_EQ(second.summary, QStringLiteral("2 dictations not yet in History"));
    EXPECT_EQ(second.body, QStringLiteral("The disk is full. The newest is on the clipboard."));
    ASSERT_TRUE(waitForLogCount(kClipboardKept, 2, 5000)) << appLog.toStdString();
    EXPECT_EQ(clipboardText().trimmed(), editor.text().mid(before.size()).trimmed());

    // Room again: the next dictation saves everything kept.
    ASSERT_NO_FATAL_FAILURE(small.makeRoom());
    ASSERT_NO_FATAL_FAILURE(dictateInto(QStringLiteral("room at last")));
    ASSERT_TRUE(waitForLog(QStringLiteral("[Pralo] Statistics saved to "), 10000))
        << appLog.toStdString();
    EXPECT_EQ(small.history().size(), 3);

    // Full again: a new run, told in place of the earlier notification.
    ASSERT_NO_FATAL_FAILURE(small.fill());
    ASSERT_NO_FATAL_FAILURE(dictateInto(QStringLiteral("full once more")));
    ASSERT_TRUE(waitForLogCount(kToldLine, 3, 10000)) << appLog.toStdString();
    ASSERT_TRUE(spinUntil([&] { return desktop.notices.size() >= 3; }));
    spin(500);
    EXPECT_EQ(desktop.notices.size(), 3) << "one notice per failure that changed it";
    EXPECT_EQ(desktop.notices.at(2).replaces, first.id);
    EXPECT_EQ(desktop.notices.at(2).summary, QStringLiteral("Dictation not yet in History"));
    EXPECT_EQ(visibleAppWindows(), 0) << describeAppWindows().toStdString();
}

// A full disk across a quit: the quit sets the entry aside in the runtime
// folder (a private folder, a private file) and says so, with how long it
// lasts there; the next start with room puts it into History and lets the
// file go, and a start after that adds nothing.
TEST_F(SaveProblemTold, AnEntryThatAFullDiskKeptFromHistoryIsInHistoryAfterARestart) {
    ASSERT_NO_FATAL_FAILURE(small.mountIn(home.path(), environment));
    if (IsSkipped()) return;
    ASSERT_TRUE(desktop.serve(QDBusConnection::sessionBus()));
    ASSERT_NO_FATAL_FAILURE(startEditorAndApp());
    ASSERT_NO_FATAL_FAILURE(dictateInto(QStringLiteral("saved with room")));
    ASSERT_NO_FATAL_FAILURE(small.fill());
    ASSERT_NO_FATAL_FAILURE(dictateInto(QStringLiteral("kept across the quit")));
    ASSERT_TRUE(waitForLogCount(kToldLine, 1, 10000)) << appLog.toStdString();
    EXPECT_EQ(small.history(), QStringList{"Saved with room"});

    ASSERT_TRUE(quitApp()) << appLog.toStdString();
    const QDir folder(runtimeFolder());
    const QStringList files = folder.entryList({"stats-*.json"}, QDir::Files);
    ASSERT_EQ(files.size(), 1) << appLog.toStdString();
    const QString file = folder.filePath(files.first());
    EXPECT_TRUE(appLog.contains(
        QStringLiteral("[Pralo] History could not save 1 entry; kept in %1 for the next start")
            .arg(file)))
        << appLog.toStdString();
    struct stat st {};
    ASSERT_EQ(::lstat(QFile::encodeName(runtimeFolder()).constData(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    ASSERT_EQ(::lstat(QFile::encodeName(file).constData(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    // Told where it waits, and for how long, in place of the run's notice.
    ASSERT_EQ(desktop.notices.size(), 2) << appLog.toStdString();
    const NotificationStandIn::Notice& waits = desktop.notices.last();
    EXPECT_EQ(waits.replaces, desktop.notices.first().id);
    EXPECT_EQ(waits.summary, QStringLiteral("1 dictation waits for History"));
    EXPECT_EQ(waits.body,
              QStringLiteral("Kept until you log out or restart; start Tandril once the "
                             "disk has room to save it."));
    EXPECT_TRUE(appLog.contains(kToldLine + waits.summary)) << "told before the program ended";

    // The next start, with room.
    ASSERT_NO_FATAL_FAILURE(small.makeRoom());
    appLog.clear();
    ASSERT_TRUE(startApp()) << appLog.toStdString();
    EXPECT_TRUE(appLog.contains(
        QStringLiteral("[Pralo] History took 1 entry that the last run could not save")))
        << appLog.toStdString();
    EXPECT_EQ(small.history(), (QStringList{"Saved with room", "Kept across the quit"}));
    EXPECT_FALSE(QFileInfo::exists(file));

    // Once, not twice.
    ASSERT_TRUE(quitApp()) << appLog.toStdString();
    appLog.clear();
    ASSERT_TRUE(startApp()) << appLog.toStdString();
    EXPECT_FALSE(appLog.contains(QStringLiteral("[Pralo] History took"))) << appLog.toStdString();
    EXPECT_EQ(small.history(), (QStringList{"Saved with room", "Kept across the quit"}));
}

// A quit that finds the runtime folder full too: it says in the log and in
// the desktop's notification (in place of the run's notice about History) how
// many dictations History could not keep.
TEST_F(SaveProblemTold, AQuitThatCanKeepTheEntriesNowhereSaysHowManyAreLost) {
    ASSERT_NO_FATAL_FAILURE(small.mountIn(home.path(), environment));
    if (IsSkipped()) return;
    SmallDisk runtime;
    ASSERT_NO_FATAL_FAILURE(runtime.mountAt(home.filePath("runtime")));
    if (IsSkipped()) return;
    ASSERT_TRUE(desktop.serve(QDBusConnection::sessionBus()));
    ASSERT_NO_FATAL_FAILURE(startEditorAndApp());
    ASSERT_NO_FATAL_FAILURE(small.fill());
    ASSERT_NO_FATAL_FAILURE(dictateInto(QStringLiteral("first words lost")));
    ASSERT_NO_FATAL_FAILURE(dictateInto(QStringLiteral("second words lost")));
    ASSERT_TRUE(spinUntil([&] { return desktop.notices.size() >= 2; }, 10000));
    const uint told = desktop.notices.first().id;

    ASSERT_NO_FATAL_FAILURE(runtime.fill());
    ASSERT_TRUE(quitApp()) << appLog.toStdString();
    EXPECT_TRUE(appLog.contains(QStringLiteral(
        "[Pralo] ERROR: History could not keep 2 entries: they could not be set aside for the "
        "next start (No space left on device)")))
        << appLog.toStdString();
    ASSERT_EQ(desktop.notices.size(), 3) << appLog.toStdString();
    const NotificationStandIn::Notice& lost = desktop.notices.last();
    EXPECT_EQ(lost.replaces, told);
    EXPECT_EQ(lost.summary, QStringLiteral("History could not keep 2 dictations"));
    EXPECT_EQ(lost.body, QStringLiteral("Neither the disk nor the runtime folder took them."));
    EXPECT_TRUE(appLog.contains(kToldLine + lost.summary)) << "told before the program ended";
}

// No notification service on the bus: the notice comes in a window of its
// own, named by the problem (once: it has no title bar to say it again),
// read out as an alert, standing in the screen's corner clear of the editor,
// without the keyboard (the next letter the user types lands in the editor),
// and its OK lets it go.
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
    const QString title = QStringLiteral("Dictation not yet in History");
    ASSERT_TRUE(spinUntil([&] { return !visibleWindows(app.processId(), title).isEmpty(); }, 10000))
        << describeAppWindows().toStdString();
    const QString notice = visibleWindows(app.processId(), title).first();
    ASSERT_TRUE(startAccessibilityClient());
    std::optional<AccessibleNode> alert;
    ASSERT_TRUE(spinUntil(
        [&] {
            for (const AccessibleNode& node : accessibleNodes(app.processId(), true)) {
                if (node.roleName() == QStringLiteral("alert") &&
                    node.name() ==
                        title +
                            QStringLiteral(": The disk is full. The text is on the clipboard.")) {
                    alert = node;
                }
            }
            return alert.has_value();
        },
        10000));
    // Where a notification stands, not over the window the user types in.
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    const QRect placed = windowGeometry(notice);
    const QRect typedIn = windowGeometry(visibleWindows(editor.pid()).first());
    EXPECT_FALSE(placed.intersects(typedIn)) << "notice at " << placed.x() << "," << placed.y()
                                             << " " << placed.width() << "x" << placed.height();
    EXPECT_LE(screen.right() - placed.right(), 32)
        << "at the right edge: " << placed.x() << "," << placed.y() << " " << placed.width() << "x"
        << placed.height() << " on " << screen.width() << "x" << screen.height()
        << describeAppWindows().toStdString();
    EXPECT_LE(screen.bottom() - placed.bottom(), 32) << "at the bottom";

    // The letter the user types next goes to the editor.
    const QString before = editor.text();
    ASSERT_EQ(run("xdotool", {"type", "--delay", "40", "o"}), 0);
    EXPECT_TRUE(editor.waitForText(before + QStringLiteral("o"))) << editor.text().toStdString();
    saveShot(grabScreen(screen), QStringLiteral("x11"),
             QStringLiteral("save_problem_notice_alone"));

    ASSERT_TRUE(pressShownButton(app.processId(), QStringLiteral("OK")));
    EXPECT_TRUE(spinUntil([&] { return !isViewable(notice); }, 5000)) << "its OK lets it go";
}

}  // namespace
}  // namespace pralo::test
