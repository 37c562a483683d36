#pragma once

namespace pralo {

class DeferredFocusReader;
class PointerWatcher;
class PulseAudioInput;
class WaylandDesktop;
class X11DesktopSelections;

// What the program reads and presses on this desktop. The objects live for
// the run; the shared interfaces (keys, focus, clipboard, active application)
// point at them once this is made.
struct SessionBackends {
    DeferredFocusReader& focusReader;
    // The tray's XEmbed selection and the compositing manager; null where
    // the X server tells neither.
    X11DesktopSelections* desktopSelections;
    // Null where the pointer cannot be followed.
    PointerWatcher* pointerWatcher;
    // Null on an X11 session.
    WaylandDesktop* wayland;
};

// Keys, focus and clipboard: chosen once, by the kind of session; nothing
// past this point knows which.
SessionBackends wireSessionBackends(bool waylandSession);

// The microphone, the system audio, the sound cues and the speech engines.
PulseAudioInput& wireSoundAndSpeech();

}  // namespace pralo
