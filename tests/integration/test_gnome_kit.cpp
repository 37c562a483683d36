// The GNOME test kit against the real GNOME 43 session of scripts/services:
// the desktop's consent question for pressing keys comes in front and is
// answered as a person answers it, the top bar's × ends the session it
// granted, a custom shortcut set through GSettings runs its command on its
// chord, and the seat's keyboard types into a Wayland window. The GNOME tests
// of the program rely on each of these.
#include <gtest/gtest.h>

#include <linux/input-event-codes.h>

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QFile>
#include <QTemporaryDir>

#include "gnome_kit.h"
#include "platform/wayland/portal_request.h"
#include "support/editor_process.h"
#include "support/run_task.h"

namespace pralo::test {
namespace {

// Counts the Closed signals of one portal session.
class ClosedWatch : public QObject {
    Q_OBJECT
public:
    int closed = 0;
public slots:
    void onClosed(const QDBusMessage&) { ++closed; }
};

// A RemoteDesktop session of the test's own on the GNOME session's portal:
// its Start is what asks the person. Shared with the request, which may
// still answer after a failed test has gone.
struct ConsentState {
    QString session;
    std::optional<portal::Response> started;
};

// The requests' arguments (built outside the coroutine: g++ 12 rejects
// braced lists inside them).
QVariantList createArguments() {
    QVariantMap options;
    options.insert(QStringLiteral("session_handle_token"),
                   portal::nextToken(QStringLiteral("kit")));
    return {options};
}

QVariantList selectArguments(const QString& session) {
    QVariantMap options;
    options.insert(QStringLiteral("types"), 1u);  // the keyboard
    return {QVariant::fromValue(QDBusObjectPath(session)), options};
}

QVariantList startArguments(const QString& session) {
    return {QVariant::fromValue(QDBusObjectPath(session)), QString(), QVariantMap()};
}

QCoro::Task<> askForKeys(std::shared_ptr<ConsentState> state) {
    const portal::Response created = co_await portal::request(
        gnomeBus(), portal::kRemoteDesktop, QStringLiteral("CreateSession"), createArguments());
    state->session = portal::objectPath(created.results.value(QStringLiteral("session_handle")));
    if (!created.ok() || state->session.isEmpty()) {
        state->started = created;
        co_return;
    }
    const portal::Response selected =
        co_await portal::request(gnomeBus(), portal::kRemoteDesktop,
                                 QStringLiteral("SelectDevices"), selectArguments(state->session));
    if (!selected.ok()) {
        state->started = selected;
        co_return;
    }
    state->started =
        co_await portal::request(gnomeBus(), portal::kRemoteDesktop, QStringLiteral("Start"),
                                 startArguments(state->session));
}

class GnomeKit : public ::testing::Test {
protected:
    void SetUp() override { PRALO_REQUIRE_GNOME(); }
};

TEST_F(GnomeKit, TheConsentQuestionComesInFrontAndIsAnsweredAsAPersonAnswersIt) {
    // Cancel: the request ends with the person's refusal.
    {
        auto refused = std::make_shared<ConsentState>();
        askForKeys(refused);
        const auto question = waitForRemoteDesktopQuestion();
        ASSERT_TRUE(question);
        EXPECT_FALSE(question->x11);
        EXPECT_TRUE(spinUntil([] {
            const auto window = gnomeWindow(QStringLiteral("Remote desktop"));
            return window && window->focused;
        }));
        const auto windows = gnomeWindows();
        ASSERT_TRUE(windows);
        EXPECT_EQ(windows->back().title, QStringLiteral("Remote desktop"));
        const QImage screen = gnomeScreenshot();
        ASSERT_FALSE(screen.isNull());
        EXPECT_EQ(screen.size(), QSize(1280, 800));
        saveShot(screen, QStringLiteral("gnome_kit"), QStringLiteral("consent_question"));
        ASSERT_TRUE(answerRemoteDesktopQuestion(false));
        ASSERT_TRUE(spinUntil([&] { return refused->started.has_value(); }, 10000));
        EXPECT_EQ(refused->started->code, 1u);
        EXPECT_TRUE(spinUntil([] { return !gnomeWindow(QStringLiteral("Remote desktop")); }));
    }
    // Share: the keyboard is granted, and the top bar's × ends the session.
    auto granted = std::make_shared<ConsentState>();
    askForKeys(granted);
    ASSERT_TRUE(waitForRemoteDesktopQuestion());
    ASSERT_TRUE(answerRemoteDesktopQuestion(true));
    ASSERT_TRUE(spinUntil([&] { return granted->started.has_value(); }, 10000));
    ASSERT_EQ(granted->started->code, 0u) << granted->started->error.toStdString();
    EXPECT_EQ(granted->started->results.value(QStringLiteral("devices")).toUInt() & 1u, 1u);
    EXPECT_FALSE(granted->started->results.contains(QStringLiteral("restore_token")));

    ClosedWatch watch;
    ASSERT_TRUE(gnomeBus().connect(portal::kService, granted->session,
                                   QStringLiteral("org.freedesktop.portal.Session"),
                                   QStringLiteral("Closed"), &watch, SLOT(onClosed(QDBusMessage))));
    ASSERT_TRUE(stopSharingFromTopBar());
    EXPECT_TRUE(spinUntil([&] { return watch.closed == 1; }, 10000));
}

TEST_F(GnomeKit, ACustomShortcutSetThroughGSettingsRunsItsCommandOnItsChord) {
    ASSERT_TRUE(clearGnomeCustomShortcuts());
    QTemporaryDir folder;
    const QString marker = folder.filePath(QStringLiteral("ran"));
    const QString path =
        QStringLiteral("/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/kit0/");
    const QString schema =
        QStringLiteral("org.gnome.settings-daemon.plugins.media-keys.custom-keybinding:") + path;
    ASSERT_TRUE(setGnomeSetting(schema, QStringLiteral("name"), QStringLiteral("kit")));
    ASSERT_TRUE(
        setGnomeSetting(schema, QStringLiteral("command"), QStringLiteral("touch ") + marker));
    ASSERT_TRUE(
        setGnomeSetting(schema, QStringLiteral("binding"), QStringLiteral("<Control><Alt>j")));
    ASSERT_TRUE(setGnomeSetting(QStringLiteral("org.gnome.settings-daemon.plugins.media-keys"),
                                QStringLiteral("custom-keybindings"),
                                QStringLiteral("['") + path + QStringLiteral("']")));
    GnomeKeyboard keyboard;
    // gsd-media-keys grabs the chord as the setting arrives.
    EXPECT_TRUE(spinUntil(
        [&] {
            keyboard.chord({KEY_LEFTCTRL, KEY_LEFTALT, KEY_J});
            return QFile::exists(marker);
        },
        10000));
    EXPECT_TRUE(clearGnomeCustomShortcuts());
    EXPECT_EQ(gnomeSetting(QStringLiteral("org.gnome.settings-daemon.plugins.media-keys"),
                           QStringLiteral("custom-keybindings")),
              QStringLiteral("@as []"));
}

TEST_F(GnomeKit, TheSeatsKeyboardTypesIntoTheFocusedWaylandWindow) {
    EditorProcess editor;
    editor.setPlatform(QStringLiteral("wayland"));
    ASSERT_TRUE(editor.start(QStringLiteral(PRALO_TEST_EDITOR),
                             {QStringLiteral("--title"), QStringLiteral("kit editor")},
                             gnomeSessionEnvironment()));
    ASSERT_EQ(editor.runningOn(), QStringLiteral("wayland"));
    ASSERT_TRUE(activateGnomeWindow(QStringLiteral("kit editor")));
    const auto window = gnomeWindow(QStringLiteral("kit editor"));
    ASSERT_TRUE(window);
    EXPECT_FALSE(window->x11);
    GnomeKeyboard keyboard;
    ASSERT_TRUE(keyboard.tap(KEY_H) && keyboard.tap(KEY_I));
    ASSERT_TRUE(keyboard.chord({KEY_LEFTSHIFT, KEY_1}));
    EXPECT_TRUE(editor.waitForText(QStringLiteral("hi!"))) << editor.text().toStdString();
}

}  // namespace
}  // namespace pralo::test

#include "test_gnome_kit.moc"
