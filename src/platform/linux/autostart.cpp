#include "platform/linux/autostart.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "core/atomic_file.h"
#include "core/paths.h"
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
    text.replace(QStringLiteral("@TANDRIL_EXEC@"), quoteExec(executable));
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

}  // namespace pralo::Autostart
