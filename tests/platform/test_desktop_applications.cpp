// The name an application goes by, from its desktop entry in the folders the
// desktop reads (XDG_DATA_HOME, then XDG_DATA_DIRS): found by the id it was
// launched with, by its class, by the class its entry names, or by the
// program its entry runs; the entry's Name, in the user's language, is the
// name. The folders are read off the main thread, which never waits for it.
#include <gtest/gtest.h>

#include <thread>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include "platform/linux/desktop_applications.h"
#include "support/scoped_env.h"
#include "support/spin.h"

namespace pralo {
namespace {

class DesktopApplicationsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(home.isValid() && system.isValid());
        QDir().mkpath(home.filePath("applications"));
        QDir().mkpath(system.filePath("applications"));
    }

    static void write(const QTemporaryDir& root, const QString& id, const QByteArray& text) {
        QFile file(root.filePath(QStringLiteral("applications/") + id + ".desktop"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
    }

    // Applications made after the folders hold their entries, each read done.
    static DesktopApplications ready() {
        DesktopApplications applications;
        // A lookup from another thread (a window system's worker) waits for
        // the read: done after it.
        std::thread worker([&applications] {
            applications.applicationOf(QStringLiteral("-"), QStringLiteral("-"), 0);
        });
        worker.join();
        return applications;
    }

    QTemporaryDir home;
    QTemporaryDir system;
    test::ScopedEnv dataHome{"XDG_DATA_HOME", home.path().toUtf8()};
    test::ScopedEnv dataDirs{"XDG_DATA_DIRS", system.path().toUtf8()};
    test::ScopedEnv language{"LANGUAGE", std::nullopt};
};

TEST_F(DesktopApplicationsTest, TheEntrysNameIsFoundByEveryWayAnApplicationIsKnown) {
    write(system, "org.gnome.TextEditor",
          "[Desktop Entry]\nName=Text Editor\nExec=gnome-text-editor %U\nType=Application\n");
    write(system, "code", "[Desktop Entry]\nName=Visual Studio Code\nExec=/usr/share/code/code\n");
    write(system, "org.wezfurlong.wezterm",
          "[Desktop Entry]\nName=WezTerm\nExec=wezterm start --cwd "
          ".\nStartupWMClass=org.wezfurlong.wezterm\n");
    write(system, "org.mozilla.firefox",
          "[Desktop Entry]\nName=Firefox ESR\nExec=\"/usr/lib/firefox-esr/firefox-esr\" %u\n");
    write(system, "envapp", "[Desktop Entry]\nName=Env App\nExec=env FOO=1 -u BAR envapp-bin\n");
    write(system, "shadowed", "[Desktop Entry]\nName=From the system\n");
    write(home, "shadowed", "[Desktop Entry]\nName=The user's own\n");
    write(system, "mail",
          "[Desktop Entry]\nName=Mail\nName[de]=E-Mail\n[Desktop Action new]\nName=New\n");
    write(system, "nameless", "[Desktop Entry]\nExec=nameless\n");
    DesktopApplications applications = ready();

    const struct {
        const char* name;
        const char* instance;
        const char* className;
        const char* hint;
        const char* shownName;
        const char* id;
    } cases[] = {
        {"by the program its entry runs", "gnome-text-editor", "gnome-text-editor", "",
         "Text Editor", "org.gnome.TextEditor"},
        {"by its class as the id", "code", "Code", "", "Visual Studio Code", "code"},
        {"by the class its entry names", "wezterm", "org.wezfurlong.wezterm", "", "WezTerm",
         "org.wezfurlong.wezterm"},
        {"by a quoted program path", "Navigator", "firefox-esr", "", "Firefox ESR",
         "org.mozilla.firefox"},
        {"past env and its variables", "envapp-bin", "envapp-bin", "", "Env App", "envapp"},
        {"the launch's own id first", "gnome-text-editor", "gnome-text-editor", "code",
         "Visual Studio Code", "code"},
        {"the user's own entry over the system's", "shadowed", "shadowed", "", "The user's own",
         "shadowed"},
        {"an action's name is not the entry's", "mail", "mail", "", "Mail", "mail"},
        {"an entry without a name keeps the class", "nameless", "Nameless", "", "Nameless",
         "nameless"},
        {"no entry: the class", "unknown-tool", "Unknown-Tool", "", "Unknown-Tool", "unknown-tool"},
        {"a launch id whose entry is gone", "x", "X-Thing", "gone.app", "X-Thing", "gone.app"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ActiveApplication app = applications.applicationOf(QString::fromUtf8(c.instance),
                                                                 QString::fromUtf8(c.className), 0,
                                                                 QString::fromUtf8(c.hint));
        EXPECT_EQ(app.name, QString::fromUtf8(c.shownName));
        EXPECT_EQ(app.id, QString::fromUtf8(c.id));
    }
}

TEST_F(DesktopApplicationsTest, TheNameIsInTheUsersLanguageWhereTheEntryHasIt) {
    test::ScopedEnv lang{"LANG", QByteArray("de_DE.UTF-8")};
    test::ScopedEnv all{"LC_ALL", QByteArray("de_DE.UTF-8")};
    QLocale::setDefault(QLocale(QStringLiteral("de_DE")));
    write(system, "mail", "[Desktop Entry]\nName=Mail\nName[de]=E-Mail\nExec=mail-client\n");
    DesktopApplications applications = ready();
    EXPECT_EQ(applications.applicationOf("mail-client", "mail-client", 0).name, "E-Mail");
    QLocale::setDefault(QLocale::c());
}

// Several entries run the same program: an application and its settings
// ("mousepad" and "mousepad --preferences"), a viewer and its slideshow. The
// one whose fixed arguments the process's command line holds names it, the
// one with the most of them; without a command line, or where none fits, the
// plainest, one shown among the applications before a hidden one.
TEST_F(DesktopApplicationsTest, OfEntriesRunningTheSameProgramTheOneThatRanItNamesTheWindow) {
    // The settings entry sorts first, as it does among the desktop's files.
    write(system, "org.xfce.mousepad-settings",
          "[Desktop Entry]\nName=Text Editor Settings\nExec=mousepad --preferences\n");
    write(system, "org.xfce.mousepad", "[Desktop Entry]\nName=Mousepad\nExec=mousepad %U\n");
    write(system, "org.example.Slideshow",
          "[Desktop Entry]\nName=Slideshow\nExec=viewer --slideshow --loop\n"
          "StartupWMClass=Viewer\n");
    write(system, "org.example.Viewer",
          "[Desktop Entry]\nName=Viewer\nExec=viewer %f\nStartupWMClass=Viewer\n");
    write(system, "org.example.Tool-hidden",
          "[Desktop Entry]\nName=Tool Helper\nExec=tool\nNoDisplay=true\n");
    write(system, "org.example.Tool", "[Desktop Entry]\nName=Tool\nExec=tool\n");
    write(system, "org.example.Percent",
          "[Desktop Entry]\nName=Percent Run\nExec=pct --rate=100%% --file=%f\n");
    write(system, "org.example.Percent-plain", "[Desktop Entry]\nName=Percent\nExec=pct %F\n");
    DesktopApplications applications = ready();

    const struct {
        const char* name;
        const char* className;
        QStringList commandLine;
        const char* shownName;
        const char* id;
    } cases[] = {
        {"no command line: the plainest", "mousepad", {}, "Mousepad", "org.xfce.mousepad"},
        {"the program alone", "mousepad", {"mousepad"}, "Mousepad", "org.xfce.mousepad"},
        {"the program with a file (a field code's place)",
         "mousepad",
         {"/usr/bin/mousepad", "/home/ada/notes.txt"},
         "Mousepad",
         "org.xfce.mousepad"},
        {"the settings' own option",
         "mousepad",
         {"mousepad", "--preferences"},
         "Text Editor Settings",
         "org.xfce.mousepad-settings"},
        {"by the class both entries name, no command line",
         "Viewer",
         {},
         "Viewer",
         "org.example.Viewer"},
        {"by the class, with a picture",
         "Viewer",
         {"viewer", "/pics/a.png"},
         "Viewer",
         "org.example.Viewer"},
        {"by the class, its options among others",
         "Viewer",
         {"viewer", "--slideshow", "--fullscreen", "--loop", "/pics"},
         "Slideshow",
         "org.example.Slideshow"},
        {"options out of their order do not fit",
         "Viewer",
         {"viewer", "--loop", "--slideshow"},
         "Viewer",
         "org.example.Viewer"},
        {"shown before hidden", "tool", {"tool"}, "Tool", "org.example.Tool"},
        {"a doubled percent is a percent",
         "pct",
         {"pct", "--rate=100%", "--file=/tmp/x"},
         "Percent Run",
         "org.example.Percent"},
        {"a word with a field code is no fixed argument",
         "pct",
         {"pct", "--file=/tmp/x"},
         "Percent",
         "org.example.Percent-plain"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ActiveApplication app = applications.applicationOf(DesktopApplications::Window{
            QString::fromUtf8(c.className), QString::fromUtf8(c.className), c.commandLine, {}});
        EXPECT_EQ(app.name, QString::fromUtf8(c.shownName));
        EXPECT_EQ(app.id, QString::fromUtf8(c.id));
    }
}

// The command line is the running process's own, read by its id.
TEST_F(DesktopApplicationsTest, TheCommandLineIsReadFromTheProcess) {
    write(system, "sleep-help", "[Desktop Entry]\nName=Sleep Help\nExec=sleep --help\n");
    write(system, "sleep-long", "[Desktop Entry]\nName=Long Sleep\nExec=sleep 1000\n");
    DesktopApplications applications = ready();
    QProcess sleeper;
    sleeper.start(QStringLiteral("sleep"), {QStringLiteral("1000")});
    ASSERT_TRUE(sleeper.waitForStarted());
    // Its program, once it runs it (the fork comes first).
    ASSERT_TRUE(test::spinUntil([&] {
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(sleeper.processId()));
        if (!cmdline.open(QIODevice::ReadOnly)) return false;
        const QByteArray program = cmdline.readAll().split('\0').first();
        return QFileInfo(QString::fromLocal8Bit(program)).fileName() == QLatin1String("sleep");
    }));
    const ActiveApplication app = applications.applicationOf("sleep", "sleep", sleeper.processId());
    sleeper.kill();
    sleeper.waitForFinished();
    EXPECT_EQ(app.name, "Long Sleep");
    EXPECT_EQ(app.id, "sleep-long");
}

// On the main thread nothing waits for the folders: until they are read only
// an entry whose id the class is can be found, and a miss is asked again.
TEST_F(DesktopApplicationsTest, TheMainThreadNeverWaitsForTheFolders) {
    write(system, "org.gnome.TextEditor",
          "[Desktop Entry]\nName=Text Editor\nExec=gnome-text-editor %U\n");
    write(system, "code", "[Desktop Entry]\nName=Visual Studio Code\nExec=code\n");
    DesktopApplications applications;
    const ActiveApplication early = applications.applicationOf("code", "code", 0);
    EXPECT_EQ(early.name, "Visual Studio Code") << "an id is looked up at once";
    const auto editor = [&] {
        return applications.applicationOf("gnome-text-editor", "gnome-text-editor", 0).name;
    };
    const QString first = editor();
    EXPECT_TRUE(first == "gnome-text-editor" || first == "Text Editor") << first.toStdString();
    EXPECT_TRUE(test::spinUntil([&] { return editor() == "Text Editor"; }))
        << "found once every entry is read";
}

}  // namespace
}  // namespace pralo
