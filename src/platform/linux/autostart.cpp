#include "platform/linux/autostart.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include "core/atomic_file.h"
#include "core/paths.h"
#include "platform/linux/command_line.h"
#include "platform/linux/desktop_exec.h"
#include "platform/linux/launcher_template.h"

namespace pralo::Autostart {

namespace {

// Our own entry is a few hundred bytes.
constexpr qint64 kMaxEntryBytes = 64 * 1024;

QString configHome() {
    const QString xdg = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (!xdg.isEmpty() && QDir::isAbsolutePath(xdg)) return xdg;
    return QDir::homePath() + QStringLiteral("/.config");
}

// Whether `program`, as a desktop entry names it, is `executable`: the same
// file, by its path or found on the PATH.
bool isProgram(const QString& program, const QString& executable) {
    if (program.isEmpty()) return false;
    if (program == executable) return true;
    const QString path = program.contains(u'/') ? program : QStandardPaths::findExecutable(program);
    const QString canonical = QFileInfo(path).canonicalFilePath();
    return !canonical.isEmpty() && canonical == QFileInfo(executable).canonicalFilePath();
}

// The Exec key's line in the entry's main group, if there is one.
std::optional<qsizetype> execLine(const QStringList& lines) {
    bool mainGroup = false;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString line = lines.at(i).trimmed();
        if (line.startsWith(u'[')) {
            mainGroup = line == QLatin1String("[Desktop Entry]");
            continue;
        }
        if (!mainGroup || !line.startsWith(QLatin1String("Exec"))) continue;
        if (line.mid(4).trimmed().startsWith(u'=')) return i;
    }
    return std::nullopt;
}

}  // namespace

QString entryPath() {
    return configHome() + QStringLiteral("/autostart/tandril.desktop");
}

bool isEnabled() {
    // Read without waiting: a pipe in the entry's place must not hang start-up.
    const std::optional<QByteArray> entry = readFileLimited(entryPath(), kMaxEntryBytes);
    if (!entry) return false;
    for (const QByteArray& raw : entry->split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line == QLatin1String("Hidden=true")) return false;
        if (line == QLatin1String("X-GNOME-Autostart-enabled=false")) return false;
    }
    return true;
}

QString quoteExec(const QString& path) {
    // Desktop entry quoting: inside double quotes, escape " ` $ and \ with a
    // backslash; then the value itself escapes each backslash once more.
    QString quoted;
    for (const QChar c : path) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') ||
            c == QLatin1Char('\\')) {
            quoted += QLatin1Char('\\');
        }
        quoted += c;
    }
    quoted.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    // A literal percent sign would read as a field code.
    quoted.replace(QLatin1Char('%'), QStringLiteral("%%"));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

QString entryText(const QString& executable) {
    // The installed launcher's text, so that login starts the program the
    // same way the application menu does.
    QString text = QString::fromUtf8(kLauncherTemplate);
    // Login starts it without opening a window: the person is not asking
    // for it now.
    text.replace(QStringLiteral("@TANDRIL_EXEC@"),
                 quoteExec(executable) + u' ' + CommandLine::atLoginOption());
    if (!text.endsWith(QLatin1Char('\n'))) text += QLatin1Char('\n');
    return text + QStringLiteral("X-GNOME-Autostart-enabled=true\n");
}

std::optional<QString> enable(const QString& executable) {
    const QString path = entryPath();
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder)) return QStringLiteral("cannot create %1").arg(folder);
    if (!writeFileAtomically(path, entryText(executable).toUtf8(), 0644)) {
        return QStringLiteral("cannot write %1").arg(path);
    }
    return std::nullopt;
}

std::optional<ExecLine> readExec(const QString& value, const QString& option) {
    const std::optional<DesktopExec> read = DesktopExec::read(value);
    if (!read) return std::nullopt;
    ExecLine exec;
    exec.program = read->programPath();
    exec.hasOption = read->arguments().contains(option);
    exec.withOption = read->withArgumentAfterProgram(option);
    return exec;
}

Update bringUpToDate(const QString& executable) {
    const QString path = entryPath();
    const std::optional<QByteArray> entry = readFileLimited(path, kMaxEntryBytes);
    if (!entry) return {};
    QStringList lines = QString::fromUtf8(*entry).split(u'\n');
    const std::optional<qsizetype> at = execLine(lines);
    if (!at) return {Update::Outcome::Foreign, {}};
    const QString line = lines.at(*at);
    const std::optional<ExecLine> exec =
        readExec(line.mid(line.indexOf(u'=') + 1), CommandLine::atLoginOption());
    if (!exec || !isProgram(exec->program, executable)) return {Update::Outcome::Foreign, {}};
    if (exec->hasOption) return {};
    lines[*at] = QStringLiteral("Exec=") + exec->withOption;
    if (!writeFileAtomically(path, lines.join(u'\n').toUtf8(), 0644)) {
        return {Update::Outcome::Failed, QStringLiteral("cannot write %1").arg(path)};
    }
    return {Update::Outcome::Updated, {}};
}

}  // namespace pralo::Autostart
