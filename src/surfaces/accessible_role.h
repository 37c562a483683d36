#pragma once

#include <chrono>
#include <functional>

#include <QAccessible>
#include <QString>

class QWidget;

namespace pralo {

// What assistive technologies make of a widget the windows paint themselves,
// where Qt's own guess (a nameless filler) says nothing.

// Reads `widget` as `role`: a window as a frame or dialog named by its title,
// a drawn key as a label, a symbol that says something as an image, a text
// that appears to report a failure as an alert (read out as it shows). Its
// name is its accessible name, else a label's text, else a window's title.
// Set before anything asks for the widget's accessible interface.
void setAccessibleRole(QWidget* widget, QAccessible::Role role);

// Reads `widget` as the heading of its screen, named `name` (a label's own
// text when empty). A heading made of several labels reads as one: its
// labels are not read apart. A heading can hold the focus a screen change
// puts on it (focusScreenStart), so a screen reader says where the user is.
void markHeading(QWidget* widget, const QString& name = {});
bool isHeading(const QWidget* widget);

// Reads `widget` as the group of choices it holds (radio buttons, a row of
// modes), named `name`, so that a screen reader says what the choice is for
// as it enters it.
void markGroup(QWidget* widget, const QString& name);

// Reads `widget` as a notification: what it says is spoken when it shows,
// and again at each tellShown (Qt 6.4 has no announcement of its own; a
// notification that shows is what screen readers on this desktop speak).
void markNotification(QWidget* widget);
// Speaks what the notification `widget` says now, once, if it is on screen:
// a new name first (setAccessibleName), then this.
void tellShown(QWidget* widget);

// How long a status stands before it is told (tellStatus).
inline constexpr std::chrono::milliseconds kStatusSettle{250};
// Tells what the status line `line` (a notification) says now, `told` (its
// words without what changes by the second), as a polite live region does:
// once it has stood for kStatusSettle, and once per status. A status replaced
// sooner, which nobody could read, is not told; the line's name keeps the
// status last told until the next is, so a screen reader that reads it a
// moment after the event still reads the status it was told of. The first
// status (before the line shows) is its name, told as the line shows; one
// still standing when the line hides is not told.
void tellStatus(QWidget* line, const QString& told);

// What an element that opens and closes (a disclosure, a row that shows all
// of its text) is to assistive technologies: expandable, and exactly one of
// expanded and collapsed. Never checked: it is no switch.
void setExpansionState(QAccessible::State& state, bool expanded);
// Tells assistive technologies, once, that `face` opened or closed (its state
// says which). Qt's bridge to the desktop's accessibility bus passes on no
// change of "expanded": the bus hears it from the bridge's own connection,
// for the element a screen reader knows, as "object:state-changed:expanded".
void tellExpansionChanged(QAccessibleInterface* face);

// Whether `widget`, shown, lies wholly out of sight: scrolled out of its
// page or beyond its window's edge. Assistive technologies do not read it
// as showing then.
bool isOutOfSight(const QWidget* widget);

// Reads a painted progress line as a progress bar whose name says how far it
// is (`percent()`, 0 to 100): "Setup progress, 25%". No value of its own, so
// no step actions either (Qt's bridge offers Increase and Decrease for every
// value). Call `announceProgress` after each change.
void exposeAsProgressBar(QWidget* bar, std::function<double()> percent);
// Reads a text that counts (a running time) as a label named by what it
// counts ("Elapsed time"), `value()` its value and its text the value's
// text, read whenever asked: a screen reader is not told at every tick.
void exposeAsValue(QWidget* widget, std::function<double()> value);
void announceProgress(QWidget* bar);
// What such a bar is called now.
QString progressBarName(QWidget* bar);

}  // namespace pralo
