#pragma once

#include <QColor>
#include <QIcon>
#include <QImage>

class QPainter;

namespace pralo {

// States of the tray icon.
enum StatusIconState : int {
    StatusIdle = 0,
    StatusRecording = 1,
    StatusProcessing = 2,
    StatusMeeting = 3,
};

// The colour of the idle and processing shapes: the desktop palette's text
// colour, so a dark theme gets a light icon.
QColor statusIconInk();

// Draws the icon of a state into `square`, whatever its size: the shapes are
// laid out on an 18 x 18 grid scaled to it. Idle and processing are drawn in
// `ink`; recording is a red and meeting a green dot. Unknown states draw nothing.
void paintStatusIcon(QPainter& painter, const QRectF& square, int state, const QColor& ink);

// A new 18 x 18 point image for the state, `scale` device pixels per point.
QImage statusIcon(int state, qreal scale, const QColor& ink);

// Whether the image of the state is a single-colour shape (idle, processing).
bool statusIconIsTemplate(int state);

// The icon of the state for the tray: drawn afresh at whatever size the tray
// asks for (never a scaled bitmap), idle and processing in `ink`.
QIcon statusTrayIcon(int state, const QColor& ink);

}  // namespace pralo
