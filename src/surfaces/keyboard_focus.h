#pragma once

#include <QColor>

class QFocusEvent;
class QPainter;
class QRectF;
class QWidget;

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

// Whether `widget` wears the focus ring now: it has the focus, and the
// keyboard brought it there (or was used on it since), or the program gave it
// the focus with `focusWithRing`. A click gives the focus without a ring; a
// window that comes back to the front (a dialog over it closed) keeps the
// ring it had.
bool showsFocusRing(const QWidget* widget);

// Whether the focus is on a text field inside `frame`: a frame drawn around
// a field wears the ring whenever its field has the focus, as the caret
// alone is easily lost.
bool focusIsWithin(const QWidget* frame);

// Gives `widget` the focus and shows its ring at once, for a question that
// opens with its default answer focused.
void focusWithRing(QWidget* widget);

// The room a control drawn as its label alone (a text button) keeps on each
// side of the label for its focus ring: the ring's 2 px and as much clear
// space as filled controls have between their edge and their text.
inline constexpr int kTextRingRoomX = 8;
inline constexpr int kTextRingRoomY = 6;

// The ring every window draws around the control with the keyboard focus: a
// 2 px line in `ring` (the window's accent) that stands out against what is
// around it. Along the inside of `shape` (corner radius `radius`) where the
// control is light; where it is filled dark (`fill`, the colour just inside
// its edge) or already outlined in the ring's colour (`edge`), a little
// further in, in white on a dark fill, so it never melts into the control.
void paintFocusRing(QPainter& painter, const QRectF& shape, double radius, const QColor& fill,
                    const QColor& edge = QColor(), const QColor& ring = QColor());

}  // namespace pralo
