#pragma once

#include <functional>

#include <QAccessible>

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

// Reads a painted progress line as a progress bar whose value is `percent()`
// (0 to 100). Call `announceProgress` after each change of the value.
void exposeAsProgressBar(QWidget* bar, std::function<double()> percent);
void announceProgress(QWidget* bar);

}  // namespace pralo
