#pragma once

#include <QString>

class QWidget;

namespace pralo {

// The window of `widget` as the desktop's portal names the parent of its
// questions: "x11:<window id in hex>" for a window on X11 (or Xwayland).
// Empty where the window has no such name (a native Wayland window, or no
// window yet), so the desktop asks without a parent.
QString portalHandle(QWidget* widget);

}  // namespace pralo
