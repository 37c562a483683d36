#pragma once

#include <map>
#include <optional>

#include <QString>

#include "platform/focus_reader.h"
#include "platform/key_injector.h"

namespace pralo {

// Terminal emulators, by window class or application name (any case). They
// paste and copy with Ctrl+Shift+V / Ctrl+Shift+C, since Ctrl+C interrupts
// there.
bool isTerminalWindowClass(const QString& instance, const QString& className);

// The keys that paste in the application of that window class: Ctrl+V;
// Ctrl+Shift+V in terminals; Shift+Insert (the primary selection) in the
// terminals that have no Ctrl+Shift+V and pass it on as a control
// character (xterm, rxvt and their kin, as Debian builds them).
PasteKeys pasteKeysOfWindowClass(const QString& instance, const QString& className);

// The name and desktop-file id of a running application, from what its
// window or its accessibility object tells (an instance and a class name, as
// in WM_CLASS, and a process id): the desktop entry that launched it or that
// matches its class gives both; otherwise the class is the name and the class
// lower-cased the id. Entries found are cached for the run.
class DesktopApplications {
public:
    // `hintId` is an id the application names itself (may be empty).
    ActiveApplication applicationOf(const QString& instance, const QString& className, qint64 pid,
                                    const QString& hintId = QString());

private:
    struct Window {
        QString instance;
        QString className;
    };
    struct DesktopEntry {
        QString id;
        QString name;
    };
    std::optional<DesktopEntry> desktopEntryFor(const Window& window, const QString& hintId);

    std::map<QString, std::optional<DesktopEntry>> entryCache_;
};

}  // namespace pralo
