#pragma once

#include <QIcon>
#include <QImage>
#include <QPainterPath>

class QPainter;

namespace pralo {

// States of the tray icon.
enum StatusIconState : int {
    StatusIdle = 0,
    StatusRecording = 1,
    StatusProcessing = 2,
    StatusMeeting = 3,
};

// The outline of a state's glyph as drawn into `square`, in its coordinates:
// the shapes of the 18 x 18 grid scaled to it, their sizes and places rounded
// to whole pixels. Empty for unknown states.
QPainterPath statusIconGlyph(const QRectF& square, int state);

// Draws the icon of a state into `square`, whatever its size. The panel's
// colour is unknown, so every glyph has a dark edge around its own colour
// (light for idle and processing, red for recording, green for meeting): the
// edge shows it on a light panel, the glyph on a dark one. Unknown states draw
// nothing.
void paintStatusIcon(QPainter& painter, const QRectF& square, int state);

// A new 18 x 18 point image for the state, `scale` device pixels per point.
QImage statusIcon(int state, qreal scale);

// The name of the state's symbolic icon in the icon theme, installed with the
// program ("tandril-idle-symbolic", ...): panels that recolour named symbolic
// icons draw it in their own text colour.
QString statusIconName(int state);

// The icon of the state for the tray: drawn afresh at whatever size the tray
// asks for (never a scaled bitmap). When the icon theme has the state's
// symbolic icon the icon carries its name, which a StatusNotifier panel
// prefers to the pixels.
QIcon statusTrayIcon(int state);

}  // namespace pralo
