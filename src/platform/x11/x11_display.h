#pragma once

#include <chrono>

#include <QByteArray>

struct _XDisplay;

namespace pralo {

// Opens a connection of our own to `displayName` ($DISPLAY when empty). A busy
// server can refuse a local connection for a moment (EAGAIN), so a named
// display is tried a few times. Null when it cannot be opened.
_XDisplay* openX11Display(const QByteArray& displayName);

// The X server's time now, as the note of a property change tells it: an
// empty append to a property of `window` (a window of this connection that
// selects PropertyChangeMask) and its PropertyNotify, waited for at most
// `limit`. CurrentTime (0) when the note does not come in time. Other events
// stay queued.
unsigned long x11ServerTime(_XDisplay* display, unsigned long window,
                            std::chrono::milliseconds limit);

}  // namespace pralo
