#pragma once

#include <functional>

#include "platform/launch_token.h"

class QWidget;

namespace pralo {

// A window the person asked for (a launch of the program, Open Tandril, a
// click) comes forward with the keyboard. A window manager that keeps windows
// from taking the keyboard from the one in use (GNOME's) lets it only with
// proof that the person asked: a launch carries that proof from the desktop
// (see LaunchToken), and the window it brings up shows it: on Wayland the
// activation token (xdg-activation, which Qt's Wayland platform reads from
// XDG_ACTIVATION_TOKEN when the window is activated), on an X server the
// startup id (LaunchFeedback). Without proof the window is raised and asked
// to be activated, as every toolkit does.
class LaunchActivation {
public:
    // Runs `handle` as the answer to a launch that carried `token`: a window
    // it brings forward (bringForward) takes the keyboard with the launch's
    // proof.
    static void during(const LaunchToken& token, const std::function<void()>& handle);
};

// Shows `window` (restored when minimised), raises it and gives it the
// keyboard, with the proof of the launch being answered, if any.
void bringForward(QWidget* window);

}  // namespace pralo
