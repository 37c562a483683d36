#pragma once

namespace pralo {

// Assistive technologies (screen readers, AT-SPI clients) see the history list
// as a list of entries, each named by its text and described by its metadata
// line, with a "Copy" button and, for a long collapsed text, a "Show more..."
// button before it that can be pressed.
void installHistoryAccessibility();

}  // namespace pralo
