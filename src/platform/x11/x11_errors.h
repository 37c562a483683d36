#pragma once

struct _XDisplay;

namespace pralo {

// Xlib's default error handler ends the process, and any X call on a window
// that has just gone away (the active window closing) raises an error. Errors
// on connections registered here are ignored (the call then simply fails);
// errors on other connections go to the handler that was installed before.
void ignoreX11Errors(_XDisplay* display);
void forgetX11Display(_XDisplay* display);

}  // namespace pralo
