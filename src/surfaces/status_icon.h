#pragma once

#include <QIcon>
#include <QImage>

namespace pralo {

// States of the tray icon.
enum StatusIconState : int {
    StatusIdle = 0,
    StatusRecording = 1,
    StatusProcessing = 2,
    StatusMeeting = 3,
};

// A new 18 x 18 point image for the state, `scale` device pixels per point.
// Idle and processing are black shapes meant to be tinted by the desktop;
// recording and meeting are coloured dots. Unknown states give a clear image.
QImage statusIcon(int state, qreal scale = 1.0);

// Whether the image of the state is a monochrome mask (idle, processing).
bool statusIconIsTemplate(int state);

// The image of the state at 1x, 2x and 3x, marked as a mask when it is one.
QIcon statusTrayIcon(int state);

}  // namespace pralo
