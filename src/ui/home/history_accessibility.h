#pragma once

class QAccessibleInterface;

namespace pralo {

class HistoryListView;

// Assistive technologies (screen readers, AT-SPI clients) see the history list
// as a list of entries, each named by its text and described by its metadata
// line, with a "Copy" button and, for a long collapsed text, a "Show more..."
// button that can be pressed. The rows are painted, so these objects stand in
// for widgets.
void installHistoryAccessibility();
QAccessibleInterface* makeHistoryRowAccessible(HistoryListView* view, int row);

}  // namespace pralo
