#pragma once

// A restart of the computer, for tests of the real program across one: the
// session's services end (scripts/services restart: the X server, the sound
// server, the session buses with the keyring, the Wayland sessions), the
// runtime folders are emptied as a restart empties a tmpfs, and a fresh set
// of services starts in the same folder; home folders stay, as the disk keeps
// them. A test that lives through it holds no connection to the services of
// its own (an X client ends with its server): it reaches the desktop through
// the programs it runs (xdotool, paplay, secret-tool, pralo_gnome_a11y), and
// its program is built with PRALO_TESTS_STAY_OFF_THE_DISPLAY.
#include <gtest/gtest.h>

#include <utility>

#include <QDir>
#include <QFile>
#include <QList>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QString>

namespace pralo::test {

// The folder of the set of services the test runs on (scripts/services
// names it in its env); empty outside one.
inline QString servicesSet() {
    return qEnvironmentVariable("PRALO_SERVICES_SET");
}

// What a set's env file exports, in order.
inline QList<std::pair<QString, QString>> servicesEnvironment(const QString& set) {
    QList<std::pair<QString, QString>> exported;
    QFile env(set + QStringLiteral("/env"));
    if (!env.open(QIODevice::ReadOnly)) return exported;
    static const QRegularExpression line(QStringLiteral("^export (\\w+)='(.*)'$"));
    for (const QString& text : QString::fromUtf8(env.readAll()).split(u'\n')) {
        const QRegularExpressionMatch match = line.match(text);
        if (match.hasMatch()) exported.append({match.captured(1), match.captured(2)});
    }
    return exported;
}

// Empties a folder as a restart empties a tmpfs; the folder itself stays
// (with its mode), as the session makes it again.
inline void emptyFolder(const QString& path) {
    QDir folder(path);
    for (const QString& name :
         folder.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
        const QString entry = folder.filePath(name);
        if (QFileInfo(entry).isDir() && !QFileInfo(entry).isSymLink()) {
            QDir(entry).removeRecursively();
        } else {
            QFile::remove(entry);
        }
    }
}

// Restarts the computer. `runtimeFolders`: the runtime folders of the
// programs under test (their own XDG_RUNTIME_DIR), emptied with the
// session's. Afterwards `environment` (a program's, whose own folders, HOME
// and XDG_*, stay) and this process's environment (so that the programs it
// runs reach them) name the new services.
inline void restartTheComputer(QProcessEnvironment& environment,
                               const QStringList& runtimeFolders) {
    const QString set = servicesSet();
    ASSERT_FALSE(set.isEmpty()) << "no set of services to restart (scripts/services start)";
    QProcess script;
    script.setProcessChannelMode(QProcess::ForwardedChannels);
    script.start(QStringLiteral(PRALO_SERVICES_SCRIPT), {QStringLiteral("restart"), set});
    ASSERT_TRUE(script.waitForFinished(240000)) << "the services did not come back";
    ASSERT_EQ(script.exitStatus(), QProcess::NormalExit);
    ASSERT_EQ(script.exitCode(), 0) << "scripts/services restart failed";
    for (const QString& folder : runtimeFolders) emptyFolder(folder);
    const QList<std::pair<QString, QString>> exported = servicesEnvironment(set);
    ASSERT_FALSE(exported.isEmpty()) << "the new services wrote no env";
    static const QStringList own = {
        QStringLiteral("HOME"), QStringLiteral("XDG_CONFIG_HOME"), QStringLiteral("XDG_DATA_HOME"),
        QStringLiteral("XDG_STATE_HOME"), QStringLiteral("XDG_RUNTIME_DIR")};
    for (const auto& [name, value] : exported) {
        qputenv(name.toLatin1().constData(), QFile::encodeName(value));
        if (!own.contains(name)) environment.insert(name, value);
    }
}

}  // namespace pralo::test
