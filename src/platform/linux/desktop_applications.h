#pragma once

#include <map>
#include <memory>
#include <optional>
#include <vector>

#include <QFuture>
#include <QString>
#include <QStringList>

#include "platform/focus_reader.h"
#include "platform/key_injector.h"

namespace pralo {

// Terminal emulators, by window class, application name or desktop-file id
// (any case; the application tables' own terminals). They paste and copy
// with Ctrl+Shift+V / Ctrl+Shift+C, since Ctrl+C interrupts there.
bool isTerminalWindowClass(const QString& instance, const QString& className);

// The keys that paste in the application of that window class: Ctrl+V;
// Ctrl+Shift+V in terminals; Shift+Insert (the primary selection) in the
// terminals that have no Ctrl+Shift+V and pass it on as a control
// character (xterm, rxvt and their kin, as Debian builds them).
PasteKeys pasteKeysOfWindowClass(const QString& instance, const QString& className);

// The name and desktop-file id of a running application, from what its
// window or its accessibility object tells (an instance and a class name, as
// in WM_CLASS, and a process id): the desktop entry that launched it, or
// whose id, StartupWMClass or program (the first word of its Exec) matches
// its class or instance, gives both (the entry's Name, as the desktop shows
// it); otherwise the class is the name and the class lower-cased the id.
// Where several entries run the same program (an editor and its settings,
// "mousepad" and "mousepad --preferences"), the one whose fixed arguments
// the process's command line holds wins, the one with the most of them; with
// none that fit, or no command line to read, the plainest (fewest fixed
// arguments, shown in the applications before hidden). The
// entries of the applications folders (XDG_DATA_HOME and XDG_DATA_DIRS) are
// read once, off the main thread, from the making of this object; on the
// main thread a lookup never waits for that read (until it is done, only an
// entry named by its id is found). Entries found are cached for the run.
class DesktopApplications {
public:
    DesktopApplications();

    // `hintId` is an id the application names itself (may be empty). The
    // launch's id and the command line are read from the process `pid`,
    // which the application carries (0 where unknown).
    ActiveApplication applicationOf(const QString& instance, const QString& className, qint64 pid,
                                    const QString& hintId = QString());

    // What is known of a window: its WM_CLASS (or what stands for it), the
    // command line of its process (program first; empty when unknown) and
    // the id of the entry it was launched from or names itself.
    struct Window {
        QString instance;
        QString className;
        QStringList commandLine;
        QString hintId;
    };
    ActiveApplication applicationOf(const Window& window);

    // One desktop entry as the lookup reads it.
    struct Entry {
        QString id;
        QString name;  // in the user's language where the entry has it
        QString startupWmClass;
        QString program;  // the file name of the program its Exec runs
        // What its Exec gives the program whatever it opens (field codes
        // such as %U left out), in order.
        QStringList arguments;
        bool hidden = false;  // NoDisplay or Hidden: not among the applications
    };
    // Every entry of the applications folders, the first folder's first.
    using Entries = std::vector<Entry>;
    static Entries readEntries();

private:
    struct DesktopEntry {
        QString id;
        QString name;
    };
    std::optional<DesktopEntry> desktopEntryFor(const Window& window);

    std::map<QString, std::optional<DesktopEntry>> entryCache_;
    QFuture<std::shared_ptr<const Entries>> entries_;
};

}  // namespace pralo
