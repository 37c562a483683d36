#pragma once

#include <chrono>
#include <functional>

#include <QCoro/QCoroTask>
#include <QString>

namespace pralo {

// Timings of an insertion by paste.
namespace PasteTiming {
// Between putting the text on the clipboard and the paste key press, so the
// clipboard owner change has reached the target application.
inline constexpr std::chrono::milliseconds clipboardSettle{200};
// Between the key-down and key-up halves of the paste chord.
inline constexpr std::chrono::milliseconds keyGap{50};
// After the paste, before the user's clipboard is put back.
inline constexpr std::chrono::milliseconds restoreDelay{1000};
// How long the paste waits at most, in steps, for keys the user still holds
// (the trigger chord on a Wayland desktop) to go up.
inline constexpr std::chrono::milliseconds heldKeysWait{1000};
inline constexpr std::chrono::milliseconds heldKeysStep{20};
}  // namespace PasteTiming

// Inserts `text` at the cursor of the focused application: the clipboard is
// saved, the text put on it, and after a short wait the paste chord is sent;
// 1.0 s later every format of the saved clipboard is put back, unless someone
// has changed the clipboard meanwhile. Pastes that overlap restore the
// clipboard the first of them found.
//
// Returns true when the paste chord was sent (and for an empty text, which
// changes nothing). When it could not be sent, returns false, calls the
// failure hook, and leaves the text on the clipboard without a restore so the
// user can still paste it by hand. Main thread.
QCoro::Task<bool> pasteText(QString text);

// Sends one paste chord to the focused application. False (and logged) when
// no key can be sent here or the chord could not be sent.
QCoro::Task<bool> postCommandV();

// Puts `text` on the clipboard as plain text (for "copy that"); nothing is
// restored later. Main thread.
void copyToClipboard(const QString& text);

// Called whenever a paste could not be sent (the application beeps).
void setPasteFailureHook(std::function<void()> hook);

}  // namespace pralo
