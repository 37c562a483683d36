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
// How long the paste waits at most for the application that holds the
// clipboard to hand over its content (to put it back afterwards). A content
// that does not come in time is not put back: the dictation stays.
inline constexpr std::chrono::milliseconds saveDeadline{500};
// How long the paste waits at most, in steps, for keys the user still holds
// (the trigger chord on a Wayland desktop) to go up.
inline constexpr std::chrono::milliseconds heldKeysWait{1000};
inline constexpr std::chrono::milliseconds heldKeysStep{20};
// Where the clipboard sees its readers: how long after the paste keys an
// application may take to read the text (as long as the restore waits, so a
// reader late within it gets the text, never the old content), and how
// often the paste looks.
inline constexpr std::chrono::milliseconds takenWait = restoreDelay;
inline constexpr std::chrono::milliseconds takenStep{5};
}  // namespace PasteTiming

// Inserts `text` at the cursor of the focused application: the clipboard is
// saved, the text put on it, and after a short wait the paste chord is sent;
// 1.0 s later every format of the saved clipboard is put back, unless someone
// has changed the clipboard meanwhile. Pastes that overlap restore the
// clipboard the first of them found. A clipboard whose owner did not hand
// its content over within PasteTiming::saveDeadline is not put back.
//
// Where the clipboard sees who reads it, the paste counts only once an
// application has read the text after the paste keys (a read before them is
// a clipboard manager's copy, not the paste; where the window system names
// the reader, only the focused application's read counts); the paste
// returns as soon as that read comes.
//
// Returns true when the paste chord was sent and, where that can be seen,
// the text taken (and for an empty text, which changes nothing). When the
// chord could not be sent, or no application took the text within
// PasteTiming::takenWait, returns false, calls the failure hook, and leaves
// the text on the clipboard without a restore so the user can still paste it
// by hand (with pasteKeys()). Main thread.
QCoro::Task<bool> pasteText(QString text);

// Sends one paste chord to the focused application. False (and logged) when
// no key can be sent here or the chord could not be sent.
QCoro::Task<bool> postCommandV();

// The keys that paste into the focused application, for a person to press:
// "Ctrl+V", or "Ctrl+Shift+V" in a terminal.
QString pasteKeys();

// Puts `text` on the clipboard as plain text (for "copy that"); nothing is
// restored later. Main thread.
void copyToClipboard(const QString& text);

// Called whenever a paste could not be sent (the application beeps).
void setPasteFailureHook(std::function<void()> hook);

}  // namespace pralo
