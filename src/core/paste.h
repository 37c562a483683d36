#pragma once

#include <chrono>
#include <functional>

#include <QCoro/QCoroTask>
#include <QFuture>
#include <QString>

#include "platform/clipboard.h"

namespace pralo {

class DictationPill;

// Timings of an insertion by paste.
namespace PasteTiming {
// Between putting the text on the clipboard and the paste key press, so the
// clipboard owner change has reached the target application.
inline constexpr std::chrono::milliseconds clipboardSettle{200};
// After the paste, before the user's clipboard is put back.
inline constexpr std::chrono::milliseconds restoreDelay{1000};
// The user's clipboard is read for the restore from the press on, beside
// the recording: an owner that is slow has the whole dictation to hand its
// formats over, up to this long.
inline constexpr std::chrono::milliseconds pressSaveDeadline{60000};
// How long the paste itself waits at most for that read to end (or, when
// the clipboard changed hands since the press, for a read of its own). What
// came by then is put back; an owner that gave nothing is not: the
// dictation stays.
inline constexpr std::chrono::milliseconds saveDeadline{500};
// The paste keys go in a pause of the user's own typing, where the desktop
// shows every key: no key for this long, waited for at most typingWait.
inline constexpr std::chrono::milliseconds typingPause{100};
inline constexpr std::chrono::milliseconds typingWait{300};
// How long the paste waits at most, in steps, for keys the user still holds
// (the trigger chord on a Wayland desktop) to go up.
inline constexpr std::chrono::milliseconds heldKeysWait{1000};
inline constexpr std::chrono::milliseconds heldKeysStep{20};
// Where the clipboard sees its readers: how long after the paste keys an
// application may take to read the text (as long as the restore waits, so a
// reader late within it gets the text, never the old content), and how
// often the paste looks. Where the application has not read it by then, the
// window system is asked whether it still answers (within the same time).
inline constexpr std::chrono::milliseconds takenWait = restoreDelay;
inline constexpr std::chrono::milliseconds takenStep{5};
// An application may read one paste's text more than once (a browser reads
// it to check the paste, then again to insert it): once it has read the
// text, the text stays on the clipboard until the application has read
// nothing more of it for this long, or the paste's limit (takenWait after
// the keys) has passed, and a later paste's text waits for that.
inline constexpr std::chrono::milliseconds readsSettle{150};
}  // namespace PasteTiming

// Starts reading every format of the user's clipboard for the next paste's
// restore (the recording's start calls it, after the recorder). Nothing
// waits for it here.
void saveClipboardAtPress();

// Whether that read of the clipboard is under way (or has ended) and the
// clipboard has not changed hands since, so that what it brings is what the
// clipboard holds now.
bool pressReadUnderWay();

// The clipboard's text as that read brings it: once the text has come, the
// read has ended, or `wait` has passed (then with no text, and unanswered
// unless other formats came). A slow owner that hands its formats over is
// asked nothing more for it.
QCoro::Task<Clipboard::TextRead> pressReadText(std::chrono::milliseconds wait);

// Inserts `text` at the cursor of the focused application: the text is put
// on the clipboard, and after a short wait, in a pause of the user's typing,
// the paste chord is sent; 1.0 s later every format of the user's clipboard
// (read from the press on) is put back, unless someone has changed the
// clipboard meanwhile. Pastes that overlap restore the clipboard the first
// of them found. Formats whose owner did not hand them over are not put
// back; an owner that handed over none leaves the dictation on the
// clipboard. A terminal that pastes only the primary selection gets the text
// there too (given back the same way) and Shift+Insert.
//
// Where the clipboard sees who reads it, the paste counts only once the
// focused application has read the text after the paste keys (a read before
// them is a clipboard manager's copy, not the paste); the paste returns as
// soon as that read comes, and its text stays on the clipboard until it has
// landed (lastPasteLanded). The paste first waits for the one before it to
// land.
//
// Returns true when the paste chord was sent and, where that can be seen,
// the text taken (and for an empty text, which changes nothing). When the
// chord could not be sent, or no application took the text within
// PasteTiming::takenWait, returns false, calls the failure hook, and leaves
// the text on the clipboard without a restore so the user can still paste it
// by hand (tellFailedPaste() says how), or so that an application that is
// not responding gets it once it answers again. Main thread.
//
// `keptFirst`, when given, is what must be done before the paste keys go
// (the dictation written to History): the keys wait for it. `beforeKeys`,
// when given, is asked last, right before the keys: they wait for it, and
// when it says false no key goes and the user's clipboard is put back at
// once (false is returned, without the failure hook).
QCoro::Task<bool> pasteText(QString text, QFuture<void> keptFirst = {},
                            std::function<QCoro::Task<bool>()> beforeKeys = {});

// Resumes once the last paste has landed: where the clipboard sees its
// readers, once the application the keys went to has read the text and
// then read nothing more of it for PasteTiming::readsSettle, or its limit
// has passed, or its text has left the clipboard; at once where there is no
// such paste or readers are not seen. Every paste's text waits for this
// before it goes onto the clipboard, so a text dictated next never replaces
// one before its application has read it. Main thread.
QCoro::Task<> lastPasteLanded();

// Sends one paste chord to the focused application. False (and logged) when
// no key can be sent here or the chord could not be sent.
QCoro::Task<bool> postCommandV();

// The keys that paste into the focused application, for a person to press:
// "Ctrl+V", "Ctrl+Shift+V" in a terminal, "Shift+Insert" in xterm's kind.
QString pasteKeys();

// Shows on `pill` what became of the last paste that failed: that the
// focused application is not responding (the text waits on the clipboard
// for it), else the keys that paste the text by hand.
void tellFailedPaste(DictationPill& pill);

// Puts `text` on the clipboard as plain text (for "copy that"); nothing is
// restored later. Main thread.
void copyToClipboard(const QString& text);

// Leaves a dictation's `text` on the clipboard after its paste (History could
// not keep it, and the clipboard is then where the person finds it): the
// restore of the user's clipboard does not come, and a text already taken
// off the clipboard is put back on it. Main thread.
void keepOnClipboard(const QString& text);

// Called whenever a paste could not be sent (the application beeps).
void setPasteFailureHook(std::function<void()> hook);

}  // namespace pralo
