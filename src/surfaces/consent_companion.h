#pragma once

#include <QString>

class QWidget;

namespace pralo {

// Asks the desktop for its consent to press keys (see askPasteConsent) with
// a window of the program's own beside its question, saying what the
// question is for and what to answer. The question is asked over that
// window: GNOME hangs it from the top of the window that asks, so the window
// leaves room there and speaks below it. It opens over the middle of `near`
// (the window the request came from; null: the screen's middle) and goes
// once the desktop has answered. Nothing is asked, and nothing shows, while
// a question is open already or where none can be asked.
void askPasteConsentBeside(QWidget* near);

// The window beside an open question, if one shows (tests).
QWidget* consentCompanion();

}  // namespace pralo
