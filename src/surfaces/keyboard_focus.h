#pragma once

class QFocusEvent;

namespace pralo {

// A focus ring is for people moving through a window with the keyboard. Qt
// gives the focus that moves on from a control being hidden or deleted the
// same reason as a press of Tab, so the reason alone cannot tell them apart.

// Starts watching the keys that move the focus (once per application); a
// control that draws a ring calls it when it is built.
void watchKeyboardFocus();

// True when the focus arrives because a Tab, Shift+Tab or arrow key press is
// being handled right now.
bool focusFromKeyboard(const QFocusEvent* event);

}  // namespace pralo
