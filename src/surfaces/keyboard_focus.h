#pragma once

#include <utility>

#include <QColor>

#include <QList>
#include <QRect>
#include <QWidget>

class QFocusEvent;
class QAbstractButton;
class QPainter;
class QRectF;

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

// Gives the focus to the first control in `area` that the Tab key stops at,
// in the window's Tab order, with its ring when `withRing` (the keyboard was
// in use): for a screen that takes the place of the one the focus was in.
// False when `area` has none.
bool focusFirstStop(QWidget* area, bool withRing);

// Puts the focus at the start of a screen that has just taken the place of
// another (a step, a page, a view): on its heading, so that a screen reader
// says where the user is now (markHeading); else on its first control (with
// its ring when `withRing`); else on the screen itself.
void focusScreenStart(QWidget* area, bool withRing = false);

// Whether `widget` is a stop of the Tab key in its window now.
bool isTabStop(const QWidget* widget);

// Shows and hides the widgets of `changes` (each with whether it shows now).
// Where the focus is inside one that goes, it moves first, straight to the
// next stop of the Tab key that stays (with its ring where it wore one): Qt
// would hand it from one going control to the next, and a screen reader
// would say each of them on the way.
void setShownKeepingFocus(const QList<std::pair<QWidget*, bool>>& changes);

// Moves the focus to the next (or previous) stop of the Tab key, taking the
// parts of a window in `parts`' order (the page before the window's foot,
// whatever was made first) and round. False, with nothing done, when the
// focus is on no stop of them.
bool focusNextInParts(const QList<QWidget*>& parts, bool next);

// Buttons of which one is chosen (radio buttons, a row of modes) become one
// stop of the Tab key, at the chosen one (the first shown while none is);
// the arrow keys move to the one before or after, round the ends, and
// choose it as a click does. The group lives as long as the first button.
void makeChoiceGroup(const QList<QAbstractButton*>& choices);

// Scrolls every page around `widget` so that `area` of it (its coordinates;
// all of it when empty) shows. A page does so itself for Tab within it, not
// for the key that comes into it from outside (from a tab bar above it), nor
// for a row of a list that the arrows reach.
void bringIntoView(QWidget* widget, const QRect& area = {});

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

// A layer over a control whose content covers all of it (a page, a text box
// and its scroll bar), drawing the focus ring round it while the control
// wears the ring. It lets the pointer through and stays on top.
class FocusRingLayer : public QWidget {
public:
    FocusRingLayer(QWidget* control, double radius, const QColor& fill);
    // Lies over `area` of the control from now on (all of it when empty,
    // following its size).
    void place(const QRect& area = {});

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QWidget* control_;
    double radius_;
    QColor fill_;
    bool wholeControl_ = true;
};

}  // namespace pralo
