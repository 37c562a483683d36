// The shortcuts that one click adds to GNOME's keyboard settings, on GNOME 43
// (the headless session of scripts/services --gnome): a program whose path
// holds "%", spaces and quotes is bound so that gsd-media-keys runs that very
// program on the chord (it escapes each "%" itself: a command written with
// "%%" would run a path that is not there); and a settings write GNOME does
// not take (a locked key) is said on screen and in the log, never as added.
#include <linux/input-event-codes.h>
#include <unistd.h>

#include <QDir>
#include <QFile>

#include "integration/gnome_tandril_fixture.h"

namespace pralo::test {
namespace {

const QString kMediaKeys = QStringLiteral("org.gnome.settings-daemon.plugins.media-keys");
const QString kEntrySchema =
    QStringLiteral("org.gnome.settings-daemon.plugins.media-keys.custom-keybinding:") +
    QStringLiteral("/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/");

class GnomeShortcutCommands : public GnomeTandril {
protected:
    // Starts the program at `program` in the session, as a login starts it.
    bool startProgram(const QString& program) {
        app.setProcessEnvironment(environment);
        app.setProcessChannelMode(QProcess::SeparateChannels);
        QObject::connect(&app, &QProcess::readyReadStandardError,
                         [this] { appLog += QString::fromUtf8(app.readAllStandardError()); });
        app.start(program, {QStringLiteral("--at-login")});  // as a login starts it
        return app.waitForStarted(10000) && waitForLog(QStringLiteral("[Pralo] Ready.\n"), 20000);
    }

    // Past the desktop's question and the ready notice, in Settings at the
    // Hotkey card's "Add Shortcuts", which is then clicked.
    void clickAddShortcuts() {
        ASSERT_TRUE(waitForRemoteDesktopQuestion());
        ASSERT_TRUE(answerRemoteDesktopQuestion(true));
        ASSERT_TRUE(waitForLog(
            "[Pralo] Keys are pressed through the desktop (RemoteDesktop portal)\n", 10000));
        ASSERT_NO_FATAL_FAILURE(openSettingsAt(QStringLiteral("Add Shortcuts")));
        ASSERT_TRUE(click(QStringLiteral("Add Shortcuts")));
    }

    const QList<int> dictateChord = {KEY_LEFTCTRL, KEY_LEFTALT, KEY_SPACE};
};

// The program lives in a folder whose name holds "%f" (a field code of a
// desktop entry's command line), spaces and both kinds of quotes: the click
// writes the command quoted, the card finds it again as the program's own,
// and gsd-media-keys runs that very program on the chord, which reaches the
// running copy.
TEST_F(GnomeShortcutCommands, AProgramPathWithPercentSpacesAndQuotesIsBoundAndRun) {
    markOnboarded();
    QTemporaryDir place(QStringLiteral(PRALO_BUILD_DIR) + QStringLiteral("/gnome-path-XXXXXX"));
    ASSERT_TRUE(place.isValid());
    const QString folder = place.filePath(QStringLiteral("50%f off/it's \"mine\""));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString program = folder + QStringLiteral("/tandril");
    // The same program under that name (beside the build, on its disk).
    ASSERT_EQ(::link(PRALO_TANDRIL, QFile::encodeName(program).constData()), 0);
    ASSERT_TRUE(startProgram(program)) << appLog.toStdString();
    ASSERT_NO_FATAL_FAILURE(clickAddShortcuts());

    ASSERT_TRUE(spinUntil([] {
        const auto list = gnomeSetting(kMediaKeys, QStringLiteral("custom-keybindings"));
        return list && list->count(QStringLiteral("custom-keybindings/custom")) == 2;
    }));
    const auto command = gnomeSetting(kEntrySchema + "custom0/", QStringLiteral("command"));
    ASSERT_TRUE(command);
    EXPECT_TRUE(command->contains(QStringLiteral("/50%f off/it"))) << command->toStdString();
    EXPECT_TRUE(waitForLog(QStringLiteral("[Pralo] Added the GNOME keyboard shortcut "
                                          "Ctrl+Alt+Space: "),
                           5000));
    QString said;
    EXPECT_EQ(
        gnomeAccessibility({QStringLiteral("--pid"), QString::number(app.processId())},
                           {QStringLiteral("find"), QStringLiteral("Trigger Key: Ctrl+Alt+Space")},
                           &said, 5000),
        0)
        << "found again as the program's own\n"
        << accessibleDump().toStdString();
    spin(800);
    saveShot(gnomeScreenshot(), QStringLiteral("gnome"), QStringLiteral("odd_path_added"));

    // The chord runs the command; the program it names reaches this copy.
    ASSERT_TRUE(keyboard.chord(dictateChord));
    EXPECT_TRUE(waitForLog(QStringLiteral("[Pralo] Dictation toggled by command\n"), 10000))
        << appLog.toStdString();
    ASSERT_TRUE(keyboard.chord(dictateChord));
    EXPECT_TRUE(spinUntil(
        [&] { return appLog.count(QStringLiteral("[Pralo] Dictation toggled by command\n")) == 2; },
        10000))
        << appLog.toStdString();
}

// GNOME's list of custom shortcuts is locked (a settings database with the key
// locked, as an administrator's lockdown does): the click adds nothing, the
// card says that GNOME did not take the shortcuts and why, the log says it as
// an error and never "Added", and nothing is left in GNOME's settings.
TEST_F(GnomeShortcutCommands, AShortcutGnomeDoesNotTakeIsSaidAndNotAdded) {
    markOnboarded();
    const QString database = home.filePath(QStringLiteral("dconf"));
    ASSERT_TRUE(QDir().mkpath(database + "/locked.d/locks"));
    {
        QFile keys(database + "/locked.d/00-shortcuts");
        ASSERT_TRUE(keys.open(QIODevice::WriteOnly));
        keys.write("[org/gnome/settings-daemon/plugins/media-keys]\ncustom-keybindings=@as []\n");
        QFile locks(database + "/locked.d/locks/00-shortcuts");
        ASSERT_TRUE(locks.open(QIODevice::WriteOnly));
        locks.write("/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings\n");
    }
    ASSERT_EQ(
        QProcess::execute(QStringLiteral("dconf"), {QStringLiteral("compile"), database + "/locked",
                                                    database + "/locked.d"}),
        0)
        << "dconf-cli is needed";
    {
        QFile profile(database + "/profile");
        ASSERT_TRUE(profile.open(QIODevice::WriteOnly));
        profile.write("user-db:user\nfile-db:" + QFile::encodeName(database) + "/locked\n");
    }
    environment.insert(QStringLiteral("DCONF_PROFILE"), database + "/profile");
    ASSERT_TRUE(startProgram(QStringLiteral(PRALO_TANDRIL))) << appLog.toStdString();
    ASSERT_NO_FATAL_FAILURE(clickAddShortcuts());

    const QString refused = QStringLiteral(
        "GNOME's keyboard settings did not take the shortcuts for dictating (Ctrl+Alt+Space) and "
        "AI commands (Ctrl+Alt+Shift+Space): its setting \"custom-keybindings\" is locked.");
    QString shown;
    EXPECT_TRUE(spinUntil(
        [&] {
            shown = accessibleDump();
            return shown.contains(refused + QStringLiteral(" Nothing could be added"));
        },
        10000))
        << shown.toStdString();
    spin(500);
    saveShot(gnomeScreenshot(), QStringLiteral("gnome"), QStringLiteral("shortcuts_not_taken"));
    EXPECT_TRUE(appLog.contains(
        QStringLiteral("[Pralo] ERROR: Could not add the GNOME keyboard shortcut Ctrl+Alt+Space "
                       "for dictating: its setting \"custom-keybindings\" is locked\n")))
        << appLog.toStdString();
    EXPECT_FALSE(appLog.contains(QStringLiteral("Added the GNOME keyboard shortcut")))
        << appLog.toStdString();
    EXPECT_EQ(gnomeSetting(kMediaKeys, QStringLiteral("custom-keybindings")),
              QStringLiteral("@as []"));
    for (const QString& entry : {QStringLiteral("custom0/"), QStringLiteral("custom1/")}) {
        EXPECT_EQ(gnomeSetting(kEntrySchema + entry, QStringLiteral("command")),
                  QStringLiteral("''"))
            << "nothing half made: " << entry.toStdString();
    }
}

}  // namespace
}  // namespace pralo::test
