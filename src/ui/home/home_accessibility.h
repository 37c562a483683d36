#pragma once

namespace pralo {

// Assistive technologies see the home window as a window, its tab bar as a
// list of page tabs (the selected one marked) that can be pressed.
void installHomeAccessibility();

}  // namespace pralo
