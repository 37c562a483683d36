#include "platform/linux/desktop_url_opener.h"

#include <QDesktopServices>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>

namespace pralo {

namespace {

bool isProgram(const QString& name) {
    return !name.isEmpty() && !QStandardPaths::findExecutable(name).isEmpty();
}

// The browser variable Qt reads, as it reads it.
QString browserVariable() {
    const QString preferred = qEnvironmentVariable("DEFAULT_BROWSER");
    return preferred.isEmpty() ? qEnvironmentVariable("BROWSER") : preferred;
}

// xdg-open reads $BROWSER as a list of commands separated by colons.
bool browserListHasProgram() {
    const QStringList commands = qEnvironmentVariable("BROWSER").split(u':', Qt::SkipEmptyParts);
    for (const QString& command : commands) {
        if (isProgram(command.section(u' ', 0, 0, QString::SectionSkipEmpty))) return true;
    }
    return false;
}

// The desktop file xdg-open would start for `scheme` (empty: none).
QString defaultHandler(const QString& scheme) {
    const QString query = QStandardPaths::findExecutable(QStringLiteral("xdg-mime"));
    if (query.isEmpty()) return {};
    QProcess process;
    process.start(query, {QStringLiteral("query"), QStringLiteral("default"),
                          QStringLiteral("x-scheme-handler/") + scheme});
    if (!process.waitForFinished(3000)) {
        process.kill();
        process.waitForFinished(1000);
        return {};
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) return {};
    return QString::fromLocal8Bit(process.readAllStandardOutput()).trimmed();
}

}  // namespace

bool DesktopUrlOpener::canOpen(const QUrl& url) {
    if (isProgram(QStringLiteral("xdg-open"))) {
        return browserListHasProgram() || !defaultHandler(url.scheme()).isEmpty();
    }
    if (isProgram(browserVariable())) return true;
    for (const char* browser : {"google-chrome", "firefox", "mozilla", "opera"}) {
        if (isProgram(QString::fromLatin1(browser))) return true;
    }
    return false;
}

bool DesktopUrlOpener::open(const QUrl& url) {
    if (!url.isValid() || !canOpen(url)) return false;
    return QDesktopServices::openUrl(url);
}

}  // namespace pralo
