// `cmake --install` into a temporary prefix, as a user installs into ~/.local
// or /usr/local: the program, its launcher and its icon, and the autostart
// entry that starts the program the way the launcher does.
#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QIcon>
#include <QLockFile>
#include <QMap>
#include <QPainter>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "platform/linux/autostart.h"
#include "support/contrast.h"
#include "support/screenshots.h"
#include "surfaces/status_icon.h"

namespace pralo {
namespace {

using test::contrastRatio;

constexpr int kTrayStates[] = {StatusIdle, StatusRecording, StatusProcessing, StatusMeeting};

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

struct Installed {
    QString failure;     // empty on success, else what cmake said
    QStringList listed;  // what the install's manifest names, sorted
};

// Installs the build into `prefix`. cmake writes the manifest of every install
// to the one file in the build folder, so the install and the read of what it
// listed hold a lock that other installs of this build (other tests, run at
// the same time) wait for.
Installed installInto(const QString& prefix) {
    QLockFile lock(QStringLiteral(PRALO_BUILD_DIR "/install_manifest.lock"));
    lock.setStaleLockTime(0);
    if (!lock.lock()) return {QStringLiteral("could not lock the build's manifest"), {}};
    const auto [installed, installLog] = run(
        QStringLiteral(PRALO_CMAKE), {QStringLiteral("--install"), QStringLiteral(PRALO_BUILD_DIR),
                                      QStringLiteral("--prefix"), prefix});
    if (installed != 0) return {installLog.isEmpty() ? QStringLiteral("failed") : installLog, {}};
    QFile manifest(QStringLiteral(PRALO_BUILD_DIR "/install_manifest.txt"));
    if (!manifest.open(QIODevice::ReadOnly | QIODevice::Text))
        return {QStringLiteral("no manifest"), {}};
    QStringList listed = QString::fromUtf8(manifest.readAll()).split(u'\n', Qt::SkipEmptyParts);
    listed.sort();
    return {QString(), listed};
}

// Every file under a folder, sorted.
QStringList filesUnder(const QString& folder) {
    QStringList files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) files << it.next();
    files.sort();
    return files;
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
        const Installed installed = installInto(prefix);
        ASSERT_TRUE(installed.failure.isEmpty()) << installed.failure.toStdString();

        const QString program = prefix + QStringLiteral("/bin/tandril");
        const QString launcher = prefix + QStringLiteral("/share/applications/tandril.desktop");
        const QString icon =
            prefix + QStringLiteral("/share/icons/hicolor/scalable/apps/tandril.svg");
        EXPECT_TRUE(QFileInfo(program).isExecutable());
        ASSERT_TRUE(QFileInfo::exists(launcher));
        ASSERT_TRUE(QFileInfo::exists(icon));

        // The manifest names everything put in place, so that removing what
        // it lists leaves nothing behind.
        QStringList expected{program, launcher, icon};
        for (int state : kTrayStates) {
            expected << prefix + QStringLiteral("/share/icons/hicolor/symbolic/apps/") +
                            statusIconName(state) + QStringLiteral(".svg");
        }
        expected.sort();
        EXPECT_EQ(filesUnder(prefix), expected);
        EXPECT_EQ(installed.listed, expected);

        const auto [valid, complaints] = run(validator, {launcher});
        EXPECT_EQ(valid, 0) << complaints.toStdString();
        EXPECT_TRUE(complaints.trimmed().isEmpty())
            << "not even a hint: " << complaints.toStdString();
        QMap<QString, QString> keys = desktopEntry(launcher);
        EXPECT_EQ(keys.value("Type"), "Application");
        EXPECT_EQ(keys.value("Name"), "Tandril");
        EXPECT_FALSE(keys.value("Comment").isEmpty());
        // True where the trigger is held and where each press starts or stops.
        EXPECT_FALSE(keys.value("Comment").contains("hold", Qt::CaseInsensitive))
            << keys.value("Comment").toStdString();
        EXPECT_EQ(keys.value("Exec"), Autostart::quoteExec(program)) << "the installed program";
        EXPECT_EQ(keys.value("Icon"), "tandril");
        EXPECT_TRUE(keys.value("Categories").split(u';').contains("Utility"));
        // The launcher gives each launch a startup id, which brings the
        // running copy's window forward with the keyboard.
        EXPECT_EQ(keys.value("StartupNotify"), "true");

        // Login starts the same program with the same entry, as at login.
        const QString autostart = dir.filePath(QStringLiteral("tandril-autostart.desktop"));
        QFile entry(autostart);
        ASSERT_TRUE(entry.open(QIODevice::WriteOnly));
        entry.write(Autostart::entryText(program).toUtf8());
        entry.close();
        const auto [autostartValid, autostartComplaints] = run(validator, {autostart});
        EXPECT_EQ(autostartValid, 0) << autostartComplaints.toStdString();
        QMap<QString, QString> atLogin = desktopEntry(autostart);
        EXPECT_EQ(atLogin.take("X-GNOME-Autostart-enabled"), "true");
        EXPECT_EQ(atLogin.take("Exec"), Autostart::quoteExec(program) + " --at-login");
        keys.remove("Exec");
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

// The tray's symbolic icons come with the program: found by name in the
// hicolor theme under the prefix, so the tray icon carries their names for
// panels that recolour them. A panel that shows them as they are still shows
// each on a light and a dark panel (mid-tone colours, at least 3 : 1 against
// #f0f0f0 and #202020), and one that paints them all in its text colour still
// tells them apart by shape.
TEST(Install, TheTraysSymbolicIconsAreFoundByNameAndSeenAsTheyAre) {
    const QStringList savedPaths = QIcon::themeSearchPaths();
    const QString savedTheme = QIcon::themeName();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const Installed installed = installInto(dir.path());
    ASSERT_TRUE(installed.failure.isEmpty()) << installed.failure.toStdString();

    QIcon::setThemeSearchPaths(
        {dir.filePath(QStringLiteral("share/icons")), QStringLiteral("/usr/share/icons")});
    QIcon::setThemeName(QStringLiteral("hicolor"));
    constexpr int kSize = 32;
    QList<QImage> shapes;
    for (int state : kTrayStates) {
        const QString name = statusIconName(state);
        SCOPED_TRACE(name.toStdString());
        ASSERT_TRUE(QIcon::hasThemeIcon(name));
        EXPECT_EQ(statusTrayIcon(state).name(), name);

        const QImage image = QIcon::fromTheme(name)
                                 .pixmap(QSize(kSize, kSize))
                                 .toImage()
                                 .convertToFormat(QImage::Format_ARGB32);
        ASSERT_EQ(image.size(), QSize(kSize, kSize));
        int opaque = 0;
        for (int y = 0; y < kSize; ++y) {
            for (int x = 0; x < kSize; ++x) {
                const QColor c = image.pixelColor(x, y);
                if (c.alpha() < 255) continue;
                ++opaque;
                EXPECT_GE(contrastRatio(c, QColor(0xf0, 0xf0, 0xf0)), 3.0)
                    << c.name().toStdString();
                EXPECT_GE(contrastRatio(c, QColor(0x20, 0x20, 0x20)), 3.0)
                    << c.name().toStdString();
            }
        }
        EXPECT_GT(opaque, kSize) << "a glyph is drawn";
        shapes << image;
    }
    // As a panel shows them when it does not recolour them, on a dark and a
    // light strip, enlarged four times.
    QImage strips(4 * (kSize + 8) + 8, 2 * (kSize + 16), QImage::Format_RGB32);
    {
        QPainter painter(&strips);
        for (int row = 0; row < 2; ++row) {
            const int top = row * (kSize + 16);
            painter.fillRect(0, top, strips.width(), kSize + 16,
                             row == 0 ? QColor(0x20, 0x20, 0x20) : QColor(0xf0, 0xf0, 0xf0));
            for (int i = 0; i < shapes.size(); ++i)
                painter.drawImage(8 + i * (kSize + 8), top + 8, shapes[i]);
        }
    }
    test::saveScreenshot(strips.scaled(strips.size() * 4), QStringLiteral("surfaces"),
                         QStringLiteral("status_icons_symbolic_unrecoloured"));

    // Shapes alone: a fifth of what either covers is covered by one only.
    for (int a = 0; a < shapes.size(); ++a) {
        for (int b = a + 1; b < shapes.size(); ++b) {
            int either = 0, one = 0;
            for (int y = 0; y < kSize; ++y) {
                for (int x = 0; x < kSize; ++x) {
                    const bool inA = shapes[a].pixelColor(x, y).alpha() >= 128;
                    const bool inB = shapes[b].pixelColor(x, y).alpha() >= 128;
                    either += inA || inB;
                    one += inA != inB;
                }
            }
            EXPECT_GE(one, either / 5) << statusIconName(kTrayStates[a]).toStdString() << " and "
                                       << statusIconName(kTrayStates[b]).toStdString();
        }
    }
    QIcon::setThemeSearchPaths(savedPaths);
    QIcon::setThemeName(savedTheme);
}

}  // namespace
}  // namespace pralo
