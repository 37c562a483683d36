#pragma once

struct _XDisplay;

namespace pralo {

// Xlib's default error handler ends the process, and any X call on a window
// that has just gone away (the active window closing) raises an error. Errors
// on connections registered here are ignored (the call then simply fails);
// errors on other connections go to the handler that was installed before.
void ignoreX11Errors(_XDisplay* display);
void forgetX11Display(_XDisplay* display);

// A connection to the X server that breaks (the server ended, as at a
// logout) ends the program as the display's loss (DisplayLoss::lost), from
// whichever connection and thread notices it first: Xlib's own handling
// would end the process at once, the words under way lost. Call it once the
// application object exists (Qt installs its own handler when it connects).
void endOnX11ConnectionLoss();

}  // namespace pralo
