#pragma once

#include <chrono>
#include <functional>
#include <optional>

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include "core/dictation_spacing.h"

namespace pralo {

class KeyInjector;

// Spoken corrections of the text just inserted ("no i meant Jon"), and the
// vocabulary the system learns from corrections and rewrites.

// The spoken prefixes of a correction, in test order (each ends with a space).
const QStringList& correctionPrefixes();

// A correction is accepted while less than this has passed since the last
// dictation or correction paste.
inline constexpr std::chrono::milliseconds kCorrectionWindow{5000};
// Pause between selecting the previous insertion and pasting over it.
inline constexpr std::chrono::milliseconds kCorrectionPasteDelay{50};
// Learned terms kept in Config.professionVocabulary (newest at the end).
inline constexpr int kVocabularyLimit = 200;

// What the delegate remembers of its last insertion.
struct LastInsertion {
    QString text;  // lastText
    // lastPasteTime, on the shared time service's monotonic clock; none
    // before the first paste.
    std::optional<std::chrono::nanoseconds> pasteTime;
};

// The correction spoken in `transcript`, or none when it is no correction (no
// prefix, nothing after the prefix, or outside the window after the last
// paste). A qualifying correction may be learned as a vocabulary term; that
// settings change is made on the main thread.
std::optional<QString> detectVoiceCorrection(const QString& transcript, const LastInsertion& last);

// The previous insertion with the correction merged in: a correction of up to
// three words replaces one of the last five words of `lastText` (keeping that
// word's trailing marks), a longer one replaces everything.
QString correctedText(const QString& lastText, const QString& correction);

// What applying a correction needs of the application delegate.
struct VoiceCorrectionHooks {
    // While set, the delayed paste happens only if this object still exists.
    QPointer<QObject> owner;
    // Sends the Shift+Left presses; the shared injector when null.
    KeyInjector* injector = nullptr;
    // Inserts text at the cursor (over the selection); false when the paste
    // could not be sent. Asynchronous, like pasteText itself.
    std::function<QCoro::Task<bool>(QString text)> pasteText;
    // The delegate's lastText and lastPasteTime after a successful paste.
    std::function<void(const QString& text, std::chrono::nanoseconds pasteTime)> setLastInsertion;
    // Whether History's file holds it now.
    std::function<bool(const QString& text, double duration)> recordDictation;
    // Leaves the pasted text on the clipboard (History could not take it).
    std::function<void(const QString& text)> keepOnClipboard;
    std::function<void()> syncStats;
    std::function<void()> hideOverlay;
    std::function<void()> playEndCue;
    std::function<void()> rebuildMenu;
    // True when the run was cancelled meanwhile: the paste is then dropped.
    std::function<bool()> isCancelled;
};

// Builds the corrected text, selects the previous insertion backwards and
// pastes the corrected text over it after a short pause. `spacing` is what
// was pasted around `lastText`: it is selected with it and pasted again
// around the corrected text, which alone becomes the last text and goes to
// History. Main thread.
void applyVoiceCorrection(const QString& correction, double duration, const QString& lastText,
                          const VoiceCorrectionHooks& hooks, const Spacing& spacing = {});

// Learns the new capitalised words (four characters or more) that a rewrite
// introduced. The settings change is made on the main thread.
void learnVocabularyFromRewrite(const QString& before, const QString& after);

}  // namespace pralo
