#include "platform/linux/desktop_url_opener.h"

#include <QCoro/QCoroProcess>
#include <QCoro/QCoroSignal>
#include <QDesktopServices>
#include <QPointer>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>

#include "core/time_service.h"

namespace pralo {

namespace {

bool isProgram(const QString& name) {
    return !name.isEmpty() && !QStandardPaths::findExecutable(name).isEmpty();
}

// The program of a browser command: its first word.
QString programOf(const QString& command) {
    return command.section(u' ', 0, 0, QString::SectionSkipEmpty);
}

bool hasDisplay() {
    return !qEnvironmentVariableIsEmpty("DISPLAY") ||
           !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

// $BROWSER as xdg-open reads it: commands separated by colons, xdg-open
// itself left out.
QStringList browserCommands() {
    QStringList commands = qEnvironmentVariable("BROWSER").split(u':', Qt::SkipEmptyParts);
    commands.removeAll(QStringLiteral("xdg-open"));
    return commands;
}

// The graphical browsers xdg-open tries by name, in its order, when $BROWSER
// is not set. The text-mode ones it tries after them (www-browser, links2,
// elinks, links, lynx, w3m) are left out: started by a program without a
// terminal they show the person nothing, and when they fail xdg-open prints
// the address.
constexpr const char* kGraphicalBrowsers[] = {
    "x-www-browser", "firefox",   "iceweasel", "seamonkey",        "mozilla",
    "epiphany",      "konqueror", "chromium",  "chromium-browser", "google-chrome",
};

// Whether xdg-open hands URLs to the desktop's own opener, which starts only
// the default handler: KDE always, the others when their opener is there.
bool desktopOpenerDecides() {
    const QStringList desktops =
        qEnvironmentVariable("XDG_CURRENT_DESKTOP").split(u':', Qt::SkipEmptyParts);
    const auto is = [&](std::initializer_list<const char*> names) {
        for (const char* name : names) {
            for (const QString& desktop : desktops) {
                if (desktop.compare(QLatin1String(name), Qt::CaseInsensitive) == 0) return true;
            }
        }
        return false;
    };
    const auto anyOf = [](std::initializer_list<const char*> programs) {
        for (const char* program : programs) {
            if (isProgram(QString::fromLatin1(program))) return true;
        }
        return false;
    };
    if (is({"KDE"}) || !qEnvironmentVariableIsEmpty("KDE_FULL_SESSION")) return true;
    if (is({"GNOME", "GNOME-Classic", "GNOME-Flashback", "Cinnamon", "X-Cinnamon", "MATE"}) ||
        !qEnvironmentVariableIsEmpty("GNOME_DESKTOP_SESSION_ID") ||
        !qEnvironmentVariableIsEmpty("MATE_DESKTOP_SESSION_ID")) {
        return anyOf({"gio", "gvfs-open", "gnome-open", "mate-open"});
    }
    if (is({"XFCE"})) return anyOf({"exo-open", "gio", "gvfs-open"});
    if (is({"Deepin"})) return anyOf({"dde-open"});
    if (is({"ENLIGHTENMENT"})) return anyOf({"enlightenment_open"});
    return false;
}

// Whether xdg-open's own fallbacks would start a browser, before any handler
// is looked up.
bool xdgOpenFallbackFinds() {
    if (desktopOpenerDecides()) return false;
    const QStringList commands = browserCommands();
    // A $BROWSER that is set is all xdg-open tries.
    if (!commands.isEmpty()) {
        for (const QString& command : commands) {
            if (isProgram(programOf(command))) return true;
        }
        return false;
    }
    if (!hasDisplay()) return false;
    for (const char* browser : kGraphicalBrowsers) {
        if (isProgram(QString::fromLatin1(browser))) return true;
    }
    return false;
}

// Without xdg-open, the browser Qt starts itself.
bool qtFindsABrowser() {
    QString named = qEnvironmentVariable("DEFAULT_BROWSER");
    if (named.isEmpty()) named = qEnvironmentVariable("BROWSER");
    if (isProgram(named)) return true;
    for (const char* browser : {"google-chrome", "firefox", "mozilla", "opera"}) {
        if (isProgram(QString::fromLatin1(browser))) return true;
    }
    return false;
}

// Whether xdg-mime names a default handler for `scheme`. Only the scheme goes
// to it, never the address.
QCoro::Task<bool> hasDefaultHandler(QString scheme) {
    const QString query = QStandardPaths::findExecutable(QStringLiteral("xdg-mime"));
    if (query.isEmpty()) co_return false;
    QProcess process;
    process.setProgram(query);
    process.setArguments({QStringLiteral("query"), QStringLiteral("default"),
                          QStringLiteral("x-scheme-handler/") + scheme});
    process.setStandardInputFile(QProcess::nullDevice());
    // The time-out counts from the question, whenever the program starts.
    TimeService& time = TimeService::shared();
    QPointer<QProcess> running(&process);
    const TimeService::TimerId timer =
        time.singleShot(DesktopUrlOpener::kHandlerQueryTimeout, [running] {
            if (running) running->kill();
        });
    const bool started = co_await qCoro(process).start();
    if (started && process.state() != QProcess::NotRunning) {
        co_await qCoro(&process, &QProcess::finished);
    }
    time.cancel(timer);
    if (!started) co_return false;
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) co_return false;
    co_return !process.readAllStandardOutput().trimmed().isEmpty();
}

}  // namespace

DesktopUrlOpener::DesktopUrlOpener(std::function<bool(const QUrl&)> handOver)
    : handOver_(handOver ? std::move(handOver)
                         : [](const QUrl& url) { return QDesktopServices::openUrl(url); }) {}

QCoro::Task<bool> DesktopUrlOpener::canOpen(QUrl url) {
    if (!url.isValid()) co_return false;
    if (!isProgram(QStringLiteral("xdg-open"))) co_return qtFindsABrowser();
    if (xdgOpenFallbackFinds()) co_return true;
    if (!hasDisplay() && !desktopOpenerDecides()) co_return false;
    co_return co_await hasDefaultHandler(url.scheme());
}

void DesktopUrlOpener::checkCanOpen(const QUrl& url, Answer answer) {
    [](QUrl url, Answer answer) -> QCoro::Task<> {
        const bool possible = co_await canOpen(std::move(url));
        answer(possible);
    }(url, std::move(answer));
}

bool DesktopUrlOpener::open(const QUrl& url) {
    return url.isValid() && handOver_(url);
}

}  // namespace pralo
