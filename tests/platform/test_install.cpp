// `cmake --install` into a temporary prefix, as a user installs into ~/.local
// or /usr/local: the program, its launcher and its icon, and the autostart
// entry that starts the program the way the launcher does.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QIcon>
#include <QMap>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "platform/linux/autostart.h"

namespace pralo {
namespace {

// Runs a program to its end; exit code and everything it printed.
std::pair<int, QString> run(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForFinished(60000)) return {-1, QStringLiteral("did not finish")};
    const QString output = QString::fromUtf8(process.readAll());
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1, output};
}

// The keys of the [Desktop Entry] group, unparsed values.
QMap<QString, QString> desktopEntry(const QString& path) {
    QMap<QString, QString> keys;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) return keys;
    for (const QString& line : QString::fromUtf8(file.readAll()).split(u'\n')) {
        const qsizetype equals = line.indexOf(u'=');
        if (equals > 0 && !line.startsWith(u'#'))
            keys.insert(line.left(equals), line.mid(equals + 1));
    }
    return keys;
}

TEST(Install, PutsTheProgramItsLauncherAndItsIconUnderThePrefix) {
    const QString validator =
        QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate"));
    ASSERT_FALSE(validator.isEmpty()) << "desktop-file-validate is missing (scripts/install-deps)";
    const QStringList savedPaths = QIcon::themeSearchPaths();
    const QString savedTheme = QIcon::themeName();

    // A folder name that needs quoting in a launcher, as much as a plain one.
    for (const QString& folder : {QStringLiteral("local"), QStringLiteral("my apps 100%")}) {
        SCOPED_TRACE(folder.toStdString());
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QString prefix = dir.filePath(folder);
        const auto [installed, installLog] =
            run(QStringLiteral(PRALO_CMAKE),
                {QStringLiteral("--install"), QStringLiteral(PRALO_BUILD_DIR),
                 QStringLiteral("--prefix"), prefix});
        ASSERT_EQ(installed, 0) << installLog.toStdString();

        const QString program = prefix + QStringLiteral("/bin/tandril");
        const QString launcher = prefix + QStringLiteral("/share/applications/tandril.desktop");
        const QString icon =
            prefix + QStringLiteral("/share/icons/hicolor/scalable/apps/tandril.svg");
        EXPECT_TRUE(QFileInfo(program).isExecutable());
        ASSERT_TRUE(QFileInfo::exists(launcher));
        ASSERT_TRUE(QFileInfo::exists(icon));

        const auto [valid, complaints] = run(validator, {launcher});
        EXPECT_EQ(valid, 0) << complaints.toStdString();
        EXPECT_TRUE(complaints.trimmed().isEmpty())
            << "not even a hint: " << complaints.toStdString();
        const QMap<QString, QString> keys = desktopEntry(launcher);
        EXPECT_EQ(keys.value("Type"), "Application");
        EXPECT_EQ(keys.value("Name"), "Tandril");
        EXPECT_FALSE(keys.value("Comment").isEmpty());
        EXPECT_EQ(keys.value("Exec"), Autostart::quoteExec(program)) << "the installed program";
        EXPECT_EQ(keys.value("Icon"), "tandril");
        EXPECT_TRUE(keys.value("Categories").split(u';').contains("Utility"));
        EXPECT_TRUE(keys.contains("StartupNotify"));

        // Login starts the same command with the same entry.
        const QString autostart = dir.filePath(QStringLiteral("tandril-autostart.desktop"));
        QFile entry(autostart);
        ASSERT_TRUE(entry.open(QIODevice::WriteOnly));
        entry.write(Autostart::entryText(program).toUtf8());
        entry.close();
        const auto [autostartValid, autostartComplaints] = run(validator, {autostart});
        EXPECT_EQ(autostartValid, 0) << autostartComplaints.toStdString();
        QMap<QString, QString> atLogin = desktopEntry(autostart);
        EXPECT_EQ(atLogin.take("X-GNOME-Autostart-enabled"), "true");
        EXPECT_EQ(atLogin, keys);

        // The icon is found in the hicolor theme under the prefix (the theme's
        // index comes with the system, as on any desktop) and drawn at any
        // size: the accent square with the white waveform.
        QIcon::setThemeSearchPaths(
            {prefix + QStringLiteral("/share/icons"), QStringLiteral("/usr/share/icons")});
        QIcon::setThemeName(QStringLiteral("hicolor"));
        const QIcon themed = QIcon::fromTheme(QStringLiteral("tandril"));
        ASSERT_FALSE(themed.isNull());
        for (int size : {16, 48, 256}) {
            const QImage image = themed.pixmap(QSize(size, size)).toImage();
            ASSERT_EQ(image.size(), QSize(size, size));
            EXPECT_EQ(image.pixelColor(size / 8, size / 2), QColor(0x29, 0x33, 0x85)) << size;
            // At 16 pixels the bars are under a pixel wide, so only blended.
            if (size >= 48) {
                EXPECT_EQ(image.pixelColor(size / 2, size / 2), QColor(Qt::white)) << size;
            }
            EXPECT_EQ(image.pixelColor(0, 0).alpha(), 0) << size << ": rounded corners";
        }
    }
    QIcon::setThemeSearchPaths(savedPaths);
    QIcon::setThemeName(savedTheme);
}

}  // namespace
}  // namespace pralo
