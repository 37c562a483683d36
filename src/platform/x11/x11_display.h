#pragma once

#include <QByteArray>

struct _XDisplay;

namespace pralo {

// Opens a connection of our own to `displayName` ($DISPLAY when empty). A busy
// server can refuse a local connection for a moment (EAGAIN), so a named
// display is tried a few times. Null when it cannot be opened.
_XDisplay* openX11Display(const QByteArray& displayName);

}  // namespace pralo
