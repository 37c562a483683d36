#pragma once

#include <QString>

class QWidget;

namespace pralo {

// Asks the desktop for its consent to press keys (see askPasteConsent) with
// a card of the program's own beside its question, saying what the question
// is for and what to answer. The question is asked over the card's window,
// which opens over the middle of `near` (the window the request came from;
// null: the screen's middle) without taking the keyboard, follows the
// question where the window system shows it (GNOME hangs it from the top of
// the window that asks: the window then leaves it room and speaks below it)
// and goes once the desktop has answered. Nothing is asked, and nothing
// shows, while a question is open already or where none can be asked.
void askPasteConsentBeside(QWidget* near);

// The window beside an open question, if one shows (tests).
QWidget* consentCompanion();

}  // namespace pralo
