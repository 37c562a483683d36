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
    // The program's settings read through a dconf profile of the test's
    // own, on a database that locks GNOME's list of custom shortcuts, as an
    // administrator's lockdown does.
    void useLockedShortcuts() {
        const QString database = home.filePath(QStringLiteral("dconf"));
        ASSERT_TRUE(QDir().mkpath(database + "/locked.d/locks"));
        {
            QFile keys(database + "/locked.d/00-shortcuts");
            ASSERT_TRUE(keys.open(QIODevice::WriteOnly));
            keys.write(
                "[org/gnome/settings-daemon/plugins/media-keys]\ncustom-keybindings=@as []\n");
            QFile locks(database + "/locked.d/locks/00-shortcuts");
            ASSERT_TRUE(locks.open(QIODevice::WriteOnly));
            locks.write("/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings\n");
        }
        ASSERT_EQ(QProcess::execute(
                      QStringLiteral("dconf"),
                      {QStringLiteral("compile"), database + "/locked", database + "/locked.d"}),
                  0)
            << "dconf-cli is needed";
        ASSERT_NO_FATAL_FAILURE(
            useProfile("user-db:user\nfile-db:" + QFile::encodeName(database) + "/locked\n"));
    }
    // A settings store that takes the program's writes and then does not
    // keep them: the session's dconf service cannot save the profile's own
    // user database (a folder stands where its file goes), and the program
    // learns so only once the service has answered.
    void useStoreThatKeepsNothing() {
        const QString config = gnomeSessionEnvironment().value(QStringLiteral("XDG_CONFIG_HOME"));
        ASSERT_FALSE(config.isEmpty());
        // (The name is part of a D-Bus object path: no dashes.)
        const QString name = QStringLiteral("tandril_kept_nothing_%1").arg(::getpid());
        unsaved_ = config + QStringLiteral("/dconf/") + name;
        ASSERT_TRUE(QDir().mkpath(unsaved_ + QStringLiteral("/not-a-database")));
        ASSERT_NO_FATAL_FAILURE(useProfile("user-db:" + name.toUtf8() + "\n"));
    }
    void useProfile(const QByteArray& text) {
        const QString profile = home.filePath(QStringLiteral("dconf-profile"));
        QFile file(profile);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
        environment.insert(QStringLiteral("DCONF_PROFILE"), profile);
    }
    void TearDown() override {
        GnomeTandril::TearDown();
        if (!unsaved_.isEmpty()) QDir(unsaved_).removeRecursively();
    }

    // Starts the program at `program` in the session, as a login starts it.
    bool startProgram(const QString& program) {
        app.setProcessEnvironment(environment);
        app.setProcessChannelMode(QProcess::SeparateChannels);
        QObject::connect(&app, &QProcess::readyReadStandardError,
                         [this] { appLog += QString::fromUtf8(app.readAllStandardError()); });
        app.start(program, {});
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

    // Whether the program shows an element of that name (and role) now.
    bool showing(const QString& name, const QString& role = {}, int waitMs = 15000) {
        QStringList command = {QStringLiteral("find"), name};
        if (!role.isEmpty()) command << role;
        return gnomeAccessibility({QStringLiteral("--pid"), QString::number(app.processId())},
                                  command, nullptr, waitMs) == 0;
    }
    // The names of what the program shows now, and of the one element with
    // the keyboard ("" when none).
    QStringList shownNames(QString* focusedName = nullptr) {
        QStringList names;
        for (const QString& line : accessibleDump().split(u'\n')) {
            const QStringList columns = line.trimmed().split(u'\t');
            if (!columns.value(2).contains(QStringLiteral("showing"))) continue;
            if (!columns.value(1).isEmpty()) names << columns.value(1);
            if (focusedName && columns.value(2).contains(QStringLiteral("focused")))
                *focusedName = columns.value(1);
        }
        return names;
    }
    QString focusedName() {
        QString name;
        shownNames(&name);
        return name;
    }

    // A first run of a user signed in before: the welcome, no profession,
    // the keys card; the desktop's question answered with Share.
    void walkToTheKeysCard() {
        ASSERT_TRUE(launchApp());
        ASSERT_TRUE(showing(QStringLiteral("Get Started"))) << appLog.toStdString();
        spin(800);  // the step comes in
        ASSERT_TRUE(click(QStringLiteral("Get Started")));
        ASSERT_TRUE(showing(QStringLiteral("Not listed \u2014 skip for now")));
        spin(500);
        ASSERT_TRUE(click(QStringLiteral("Not listed \u2014 skip for now")));
        if (showing(QStringLiteral("Switch in the home window"), {}, 3000)) {
            spin(500);
            ASSERT_TRUE(click(QStringLiteral("Got it")));
        }
        ASSERT_TRUE(showing(QStringLiteral("Two Quick Permissions")));
        ASSERT_TRUE(waitForRemoteDesktopQuestion()) << describeWindows().toStdString();
        ASSERT_TRUE(answerRemoteDesktopQuestion(true)) << describeWindows().toStdString();
        ASSERT_TRUE(waitForLog(
            "[Pralo] Keys are pressed through the desktop (RemoteDesktop portal)\n", 10000));
        ASSERT_TRUE(showing(QStringLiteral("Add Shortcuts"), QStringLiteral("push button")));
        spin(500);
    }

    // "Add Shortcuts" on a settings store that does not take the shortcuts:
    // the card says why (told as a notification, never "Added"), the keyboard
    // is on "Bind them by hand instead", Continue says what is missing; from
    // the keyboard, the commands by hand and on to the practice.
    void expectRefusalToldAndTheWayOnByHand(const QString& failure, const QString& name) {
        GnomeHeardEvents heard(app.processId(), {QStringLiteral("object:state-changed:showing")});
        ASSERT_TRUE(heard.listening());
        ASSERT_TRUE(click(QStringLiteral("Add Shortcuts"), QStringLiteral("push button")));
        EXPECT_TRUE(showing(failure, QStringLiteral("notification"), 10000))
            << shownNames().join(" | ").toStdString();
        ASSERT_TRUE(spinUntil([&] {
            return focusedName() == QStringLiteral("Bind them by hand instead");
        })) << "the keyboard is on the way on, not on "
            << focusedName().toStdString();
        // Told as it came; never as added.
        const auto told = [&] {
            int times = 0;
            for (const auto& event : heard.of(QStringLiteral("object:state-changed:showing"),
                                              QStringLiteral("notification"))) {
                if (event.detail == 1 && event.name == failure) ++times;
            }
            return times;
        };
        EXPECT_TRUE(spinUntil([&] { return told() > 0; }, 5000)) << "the failure is told";
        spin(1000);
        const QStringList names = shownNames();
        for (const QString& shown : names) {
            EXPECT_FALSE(shown.contains(QStringLiteral("Added to"))) << shown.toStdString();
        }
        EXPECT_FALSE(names.contains(QStringLiteral("Add Shortcuts")));
        EXPECT_TRUE(names.contains(QStringLiteral("No shortcut starts Tandril yet")))
            << "Continue says what is missing\n"
            << names.join(" | ").toStdString();
        EXPECT_FALSE(appLog.contains(QStringLiteral("Added the GNOME keyboard shortcut")))
            << appLog.toStdString();
        EXPECT_TRUE(appLog.contains(
            QStringLiteral("[Pralo] ERROR: Could not add the GNOME keyboard shortcut")));
        EXPECT_EQ(gnomeSetting(QStringLiteral("org.gnome.settings-daemon.plugins.media-keys"),
                               QStringLiteral("custom-keybindings")),
                  QStringLiteral("@as []"))
            << "nothing reached GNOME's own settings";
        saveShot(gnomeScreenshot(), QStringLiteral("gnome"), name);

        // From the keyboard: by hand, then Continue, to the practice.
        ASSERT_TRUE(keyboard.tap(KEY_SPACE));
        EXPECT_TRUE(
            showing(QStringLiteral("Copy the command"), QStringLiteral("push button"), 5000))
            << "the commands, to copy\n"
            << shownNames().join(" | ").toStdString();
        spin(500);
        saveShot(gnomeScreenshot(), QStringLiteral("gnome"), name + QStringLiteral("_by_hand"));
        ASSERT_TRUE(tabTo(QStringLiteral("Continue"))) << shownNames().join(" | ").toStdString();
        ASSERT_TRUE(keyboard.tap(KEY_ENTER));
        EXPECT_TRUE(showing(QStringLiteral("Press and Speak"), {}, 10000))
            << shownNames().join(" | ").toStdString();
    }

    const QList<int> dictateChord = {KEY_LEFTCTRL, KEY_LEFTALT, KEY_SPACE};
    QString unsaved_;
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
    ASSERT_NO_FATAL_FAILURE(useLockedShortcuts());
    ASSERT_TRUE(startProgram(QStringLiteral(PRALO_TANDRIL))) << appLog.toStdString();
    ASSERT_NO_FATAL_FAILURE(clickAddShortcuts());

    const QString refused = QStringLiteral(
        "GNOME did not add Ctrl+Alt+Space for dictating and Ctrl+Alt+Shift+Space for AI "
        "commands: custom keyboard shortcuts are locked on this computer.");
    QString shown;
    EXPECT_TRUE(spinUntil(
        [&] {
            shown = accessibleDump();
            return shown.contains(refused);
        },
        10000))
        << shown.toStdString();
    // The way on: the commands, to bind by hand.
    EXPECT_TRUE(shown.contains(QStringLiteral("\tCopy the command\t"))) << shown.toStdString();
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

namespace pralo::test {
namespace {

// A first run's "Add Shortcuts" on GNOME whose settings lock the list of
// custom shortcuts: refused at the click.
TEST_F(GnomeShortcutCommands, AFirstRunsAddShortcutsOnLockedSettingsIsToldAndLeadsOnByHand) {
    ASSERT_NO_FATAL_FAILURE(useLockedShortcuts());
    ASSERT_NO_FATAL_FAILURE(walkToTheKeysCard());
    ASSERT_NO_FATAL_FAILURE(expectRefusalToldAndTheWayOnByHand(
        QStringLiteral("GNOME did not add Ctrl+Alt+Space for dictating and Ctrl+Alt+Shift+Space "
                       "for AI commands: custom keyboard shortcuts are locked on this computer."),
        QStringLiteral("first_run_add_shortcuts_locked")));
    EXPECT_TRUE(appLog.contains(QStringLiteral("its setting \"custom-keybindings\" is locked")));
}

// The same where GNOME's settings store takes the writes and then does not
// keep them: "Added" for a moment at most, then the failure, told.
TEST_F(GnomeShortcutCommands, AFirstRunsAddShortcutsThatTheStoreDoesNotKeepIsToldAndLeadsOnByHand) {
    ASSERT_NO_FATAL_FAILURE(useStoreThatKeepsNothing());
    ASSERT_NO_FATAL_FAILURE(walkToTheKeysCard());
    ASSERT_NO_FATAL_FAILURE(expectRefusalToldAndTheWayOnByHand(
        QStringLiteral("GNOME did not add Ctrl+Alt+Space for dictating and Ctrl+Alt+Shift+Space "
                       "for AI commands: its settings could not be saved."),
        QStringLiteral("first_run_add_shortcuts_not_kept")));
    EXPECT_TRUE(appLog.contains(
        QStringLiteral("the desktop's settings store did not keep the list of custom shortcuts")))
        << appLog.toStdString();
}

}  // namespace
}  // namespace pralo::test
