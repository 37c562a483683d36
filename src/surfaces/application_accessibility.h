#pragma once

namespace pralo {

// What assistive technologies (screen readers, AT-SPI clients) see of the
// program as a whole, beyond Qt's own stand-ins:
// - a popup menu (the tray menu, a context menu) is among the program's
//   windows while it is open, as in any other toolkit, not only announced
//   item by item as the keyboard moves in it;
// - only the element that has the keyboard reads as focused: the inner
//   widget of a text box or a list (whose focus it hands on to the box)
//   does not read as focused beside it.
// Installed once, as soon as the application object exists and before the
// program's tree is first asked for.
void installApplicationAccessibility();

}  // namespace pralo
