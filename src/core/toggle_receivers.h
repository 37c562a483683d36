#pragma once

#include <functional>

#include <QtGlobal>

namespace pralo {

// A desktop without global shortcuts starts and stops dictation with a
// command it runs from a key (`tandril --toggle-dictation`, carried by the
// door). While a window listens for the trigger itself (an onboarding step
// that records on its own), the latest such window takes those toggles
// instead of the dictation. Main thread.
class ToggleReceivers {
public:
    using Receiver = std::function<void()>;

    // Starts taking toggles; returns the id to stop with.
    static quint64 listen(Receiver receiver);
    static void stop(quint64 id);
    // Whether a window listens now.
    static bool listening();
    // Hands a toggle to the window that listens latest; false when none does.
    static bool deliver();
};

}  // namespace pralo
