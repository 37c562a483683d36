#pragma once

#include <QString>

namespace pralo::test {

// Asks an X window to close as a window manager does for Alt+F4 or a title
// bar's close button: a WM_DELETE_WINDOW message of the WM_PROTOCOLS kind.
// `windowId` as xdotool prints it (decimal). False when it could not be sent.
bool requestWindowClose(const QString& windowId);

}  // namespace pralo::test
