#pragma once

#include <optional>

#include <QString>

#include "meeting/meeting_types.h"

namespace pralo {

// What the review after a meeting shows, decided from the controller's values.

// The header title: the notes' title when it has a character, else the
// subject when it has one, else none (nothing is trimmed).
std::optional<QString> meetingReviewTitle(const OptionalNotes& notes, const QString& subject);

// The row above the action bar.
enum class ReviewFooterRow { none, autoSend, sent };
ReviewFooterRow reviewFooterRow(int autoSendCountdown, bool autoSendCancelled,
                                bool autoSendCompleted);
// "Auto-sending in <n>s..."
QString autoSendText(int secondsLeft);

// The user's notes trimmed of white space and line breaks, none when nothing is left.
std::optional<QString> shownUserNotes(const QString& userNotes);

// Whether a refine instruction is blank (only spaces and tabs, or nothing).
bool isBlankInstruction(const QString& instruction);

}  // namespace pralo
