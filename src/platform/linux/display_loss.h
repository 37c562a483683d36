#pragma once

#include <chrono>
#include <functional>

#include <QString>

namespace pralo {

// The display going away (the X server or the Wayland compositor ends, as at
// a logout) ends the program: nothing can be shown, read or pasted any more,
// and Qt ends the process from its next turn of the event loop. Before the
// end, the words under way are kept: `keep` runs on the main thread, at once
// and without the event loop (its next turn is Qt's end), then the process
// ends with status 1. Whoever notices the loss first calls lost(): Qt's own
// word that its connection broke (caught from its messages), the X error
// handler, the program's own Wayland connection.
namespace DisplayLoss {

// How long the keeping may take before the process ends without it.
inline constexpr std::chrono::milliseconds kKeepLimit{3000};

// Installs the watch on Qt's messages; `keep` is what runs at the loss. Call
// it on the main thread, once the application object exists.
void install(std::function<void()> keep, std::chrono::milliseconds limit = kKeepLimit);

// The display is gone (`what` says how, for the log). On the main thread the
// words are kept and the process ends here; on another thread the main
// thread is asked to, and this one waits for the end (ending the process
// itself should the main thread not answer within the limit). Never returns.
[[noreturn]] void lost(const QString& what);

// Whether `message` is Qt's own word that its display connection broke (it
// ends the process right after saying so).
bool isConnectionLoss(const QString& message);

}  // namespace DisplayLoss

}  // namespace pralo
