#pragma once

#include <functional>
#include <optional>
#include <vector>

#include <QRect>
#include <QString>

namespace pralo::test {

// One element of another program's user interface as its accessibility
// bridge reports it: what a screen reader would read.
struct AccessibleNode {
    QString role;   // e.g. "menu item", "label"
    QString name;   // a label's or menu item's text
    QRect extents;  // on the screen; empty when unknown
};

// Every element the program with process id `pid` shows, depth first.
std::vector<AccessibleNode> accessibleNodes(qint64 pid);

// The first element of `pid` whose name is `name`; nothing when none.
std::optional<AccessibleNode> findAccessible(qint64 pid, const QString& name);

// Popup menus are not among a program's windows on the accessibility bus; a
// menu item is announced when it gets the focus. Runs `act` (a key press in
// the open menu), waits until `pid` focuses a menu item and returns the items
// of its menu, top to bottom. Empty when none is focused within the time-out.
std::vector<AccessibleNode> menuOfNextFocusedItem(qint64 pid, const std::function<void()>& act,
                                                  int timeoutMs = 5000);

}  // namespace pralo::test
