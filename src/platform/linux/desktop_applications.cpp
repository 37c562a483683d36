#include "platform/linux/desktop_applications.h"

#include <tuple>
#include <utility>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QSet>
#include <QStandardPaths>
#include <QStringList>
#include <QThread>
#include <QtConcurrent/QtConcurrentRun>

#include "core/app_ids.h"
#include "core/atomic_file.h"
#include "platform/linux/desktop_exec.h"

namespace pralo {

namespace {

// The desktop-file id an application was launched with, from its environment.
QString launchedDesktopId(qint64 pid) {
    if (pid <= 0) return QString();
    QFile environ(QStringLiteral("/proc/%1/environ").arg(pid));
    if (!environ.open(QIODevice::ReadOnly)) return QString();
    const QByteArray all = environ.read(1 << 20);
    for (const QByteArray& entry : all.split('\0')) {
        if (entry.startsWith("GIO_LAUNCHED_DESKTOP_FILE=") ||
            entry.startsWith("BAMF_DESKTOP_FILE_HINT=")) {
            const QString path = QString::fromLocal8Bit(entry.mid(entry.indexOf('=') + 1));
            QString id = QFileInfo(path).fileName();
            if (id.endsWith(QLatin1String(".desktop"))) id.chop(8);
            return id;
        }
    }
    return QString();
}

// The command line of a process, program first; empty when it cannot be read.
QStringList commandLineOf(qint64 pid) {
    if (pid <= 0) return {};
    QFile file(QStringLiteral("/proc/%1/cmdline").arg(pid));
    if (!file.open(QIODevice::ReadOnly)) return {};
    QByteArray all = file.read(64 * 1024);
    if (all.endsWith('\0')) all.chop(1);
    QStringList words;
    if (all.isEmpty()) return words;
    for (const QByteArray& word : all.split('\0')) words << QString::fromLocal8Bit(word);
    return words;
}

struct ParsedEntry {
    QString name;
    QString localizedName;
    QString startupWmClass;
    QString program;  // the file name of what Exec runs
    QStringList arguments;
    bool hidden = false;
};

// Windows whose entries are remembered at most; a few dozen applications
// run in a session.
constexpr std::size_t kMaxCachedWindows = 512;

// Desktop entries are a few KB; translations make some of them larger.
constexpr qint64 kMaxDesktopFileBytes = 1024 * 1024;

ParsedEntry parseDesktopFile(const QString& path) {
    ParsedEntry entry;
    // Read without waiting: a pipe among the desktop files must not hang the
    // context read of a dictation.
    const std::optional<QByteArray> content = readFileLimited(path, kMaxDesktopFileBytes);
    if (!content) return entry;
    const QString locale = QLocale().name();                          // e.g. de_DE
    const QString language = locale.section(QLatin1Char('_'), 0, 0);  // e.g. de
    bool inMain = false;
    for (const QByteArray& raw : content->split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.startsWith(QLatin1Char('['))) {
            inMain = line == QLatin1String("[Desktop Entry]");
            continue;
        }
        if (!inMain) continue;
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq <= 0) continue;
        const QString key = line.left(eq).trimmed();
        const QString value = line.mid(eq + 1).trimmed();
        if (key == QLatin1String("Name")) {
            entry.name = value;
        } else if (key == QStringLiteral("Name[%1]").arg(locale) ||
                   (entry.localizedName.isEmpty() &&
                    key == QStringLiteral("Name[%1]").arg(language))) {
            entry.localizedName = value;
        } else if (key == QLatin1String("StartupWMClass")) {
            entry.startupWmClass = value;
        } else if (key == QLatin1String("Exec")) {
            const std::optional<DesktopExec> exec = DesktopExec::read(value);
            entry.program = exec ? QFileInfo(exec->programPath()).fileName() : QString();
            entry.arguments = exec ? exec->fixedArguments() : QStringList();
        } else if (key == QLatin1String("NoDisplay") || key == QLatin1String("Hidden")) {
            entry.hidden = entry.hidden || value == QLatin1String("true");
        }
    }
    return entry;
}

QStringList applicationDirs() {
    return QStandardPaths::locateAll(QStandardPaths::GenericDataLocation,
                                     QStringLiteral("applications"),
                                     QStandardPaths::LocateDirectory);
}

}  // namespace

bool isTerminalWindowClass(const QString& instance, const QString& className) {
    return isTerminalApp(instance) || isTerminalApp(className);
}

PasteKeys pasteKeysOfWindowClass(const QString& instance, const QString& className) {
    // Their default key bindings paste the primary selection on Shift+Insert
    // (xterm's and rxvt's own manuals); Ctrl+Shift+V reaches the shell as ^V.
    static const QStringList primaryOnly = {
        QStringLiteral("xterm"),        QStringLiteral("uxterm"),
        QStringLiteral("debian-xterm"), QStringLiteral("debian-uxterm"),
        QStringLiteral("urxvt"),        QStringLiteral("rxvt"),
        QStringLiteral("rxvt-unicode"), QStringLiteral("eterm"),
    };
    if (primaryOnly.contains(instance.toLower()) || primaryOnly.contains(className.toLower())) {
        return PasteKeys::ShiftInsert;
    }
    return isTerminalWindowClass(instance, className) ? PasteKeys::ControlShiftV
                                                      : PasteKeys::ControlV;
}

DesktopApplications::DesktopApplications()
    : entries_(QtConcurrent::run([] { return std::make_shared<const Entries>(readEntries()); })) {}

DesktopApplications::Entries DesktopApplications::readEntries() {
    Entries entries;
    QSet<QString> seen;
    for (const QString& dir : applicationDirs()) {
        const auto files = QDir(dir).entryInfoList({QStringLiteral("*.desktop")}, QDir::Files);
        for (const QFileInfo& file : files) {
            // The first folder's entry of an id stands; later ones are hidden by it.
            const QString id = file.completeBaseName();
            if (seen.contains(id)) continue;
            seen.insert(id);
            const ParsedEntry parsed = parseDesktopFile(file.filePath());
            entries.push_back(
                {id, !parsed.localizedName.isEmpty() ? parsed.localizedName : parsed.name,
                 parsed.startupWmClass, parsed.program, parsed.arguments, parsed.hidden});
        }
    }
    return entries;
}

ActiveApplication DesktopApplications::applicationOf(const QString& instance,
                                                     const QString& className, qint64 pid,
                                                     const QString& hintId) {
    ActiveApplication application = applicationOf(
        Window{instance, className, commandLineOf(pid),
               hintId.isEmpty() ? launchedDesktopId(pid) : hintId});
    application.pid = pid > 0 ? pid : 0;
    return application;
}

ActiveApplication DesktopApplications::applicationOf(const Window& window) {
    if (const auto entry = desktopEntryFor(window)) return {entry->name, entry->id};
    return {window.className, window.className.toLower()};
}

namespace {

// Whether `fixed` stand in `given` in the same order (others between them).
bool holdsInOrder(const QStringList& given, const QStringList& fixed) {
    qsizetype at = 0;
    for (const QString& argument : fixed) {
        while (at < given.size() && given.at(at) != argument) ++at;
        if (at == given.size()) return false;
        ++at;
    }
    return true;
}

// Of the entries that run a window's program, the one that ran it: the one
// whose fixed arguments its command line holds, the most of them; else the
// plainest, shown in the applications before hidden; else the first.
const DesktopApplications::Entry* bestOf(
    const std::vector<const DesktopApplications::Entry*>& candidates,
    const QStringList& commandLine) {
    const QStringList given = commandLine.mid(1);
    const DesktopApplications::Entry* best = nullptr;
    const auto rank = [&](const DesktopApplications::Entry* entry) {
        const bool fits = !commandLine.isEmpty() && holdsInOrder(given, entry->arguments);
        const qsizetype count = entry->arguments.size();
        return std::tuple(fits, fits ? count : -count, !entry->hidden);
    };
    for (const DesktopApplications::Entry* entry : candidates) {
        if (!best || rank(entry) > rank(best)) best = entry;
    }
    return best;
}

}  // namespace

std::optional<DesktopApplications::DesktopEntry> DesktopApplications::desktopEntryFor(
    const Window& window) {
    const QString key = window.hintId + QLatin1Char('\n') + window.instance + QLatin1Char('\n') +
                        window.className + QLatin1Char('\n') +
                        window.commandLine.join(QLatin1Char('\0'));
    if (auto cached = entryCache_.find(key); cached != entryCache_.end()) return cached->second;

    // Off the main thread (a window system's worker) the read is waited for;
    // on it, a read not done yet leaves only the entries named by their id.
    if (!entries_.isFinished() && QCoreApplication::instance() &&
        QThread::currentThread() != QCoreApplication::instance()->thread()) {
        entries_.waitForFinished();
    }
    const std::shared_ptr<const Entries> all =
        entries_.isFinished() ? entries_.result() : std::shared_ptr<const Entries>();
    const auto named = [&window](const Entry& entry) -> std::optional<DesktopEntry> {
        return DesktopEntry{entry.id, entry.name.isEmpty() ? window.className : entry.name};
    };
    const auto lookup = [&](const QString& id) -> std::optional<DesktopEntry> {
        if (id.isEmpty()) return std::nullopt;
        if (all) {
            for (const Entry& entry : *all) {
                if (entry.id == id) return named(entry);
            }
            return std::nullopt;
        }
        for (const QString& dir : applicationDirs()) {
            const QString path = dir + QLatin1Char('/') + id + QStringLiteral(".desktop");
            if (QFileInfo::exists(path)) {
                const ParsedEntry parsed = parseDesktopFile(path);
                Entry entry;
                entry.id = id;
                entry.name = !parsed.localizedName.isEmpty() ? parsed.localizedName : parsed.name;
                return named(entry);
            }
        }
        return std::nullopt;
    };

    std::optional<DesktopEntry> result = lookup(window.hintId);
    if (!result && !window.hintId.isEmpty()) {
        // The launcher told us the id but the file is gone: the id still holds.
        result = DesktopEntry{window.hintId, window.className};
    }
    for (const QString& id : {window.className, window.className.toLower(), window.instance,
                              window.instance.toLower()}) {
        if (result) break;
        result = lookup(id);
    }
    const auto matches = [&window](const QString& value) {
        return !value.isEmpty() && ((!window.className.isEmpty() &&
                                     value.compare(window.className, Qt::CaseInsensitive) == 0) ||
                                    (!window.instance.isEmpty() &&
                                     value.compare(window.instance, Qt::CaseInsensitive) == 0));
    };
    // The entries that say their windows' class, else those whose program
    // the application's name is ("gnome-text-editor" runs from
    // org.gnome.TextEditor.desktop); of several, the one that ran it.
    for (const auto field : {&Entry::startupWmClass, &Entry::program}) {
        if (result || !all) break;
        std::vector<const Entry*> candidates;
        for (const Entry& entry : *all) {
            if (matches(entry.*field)) candidates.push_back(&entry);
        }
        if (const Entry* best = bestOf(candidates, window.commandLine)) result = named(*best);
    }
    // Until every entry is read, a miss is no answer for the run. Command
    // lines differ from process to process: the cache stays small.
    if (entryCache_.size() >= kMaxCachedWindows) entryCache_.clear();
    if (result || all) entryCache_[key] = result;
    return result;
}

}  // namespace pralo
