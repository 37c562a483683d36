/*
 * Pure decisions for the post-meeting review, all taken from values passed in, with no state of
 * their own.
 */
#include "ui/meeting_tab/meeting_review_logic.h"

#include "core/text_units.h"

namespace pralo {

std::optional<QString> meetingReviewTitle(const OptionalNotes& notes, const QString& subject) {
    if (notes && !notes->title.isEmpty()) return notes->title;
    if (!subject.isEmpty()) return subject;
    return std::nullopt;
}

ReviewFooterRow reviewFooterRow(int autoSendCountdown, bool autoSendCancelled,
                                bool autoSendCompleted) {
    // The countdown is checked first, so a running countdown that has not been cancelled wins over
    // completed.
    if (autoSendCountdown >= 1 && !autoSendCancelled) return ReviewFooterRow::autoSend;
    if (autoSendCompleted) return ReviewFooterRow::sent;
    return ReviewFooterRow::none;
}

QString autoSendText(int secondsLeft) {
    return QStringLiteral("Auto-sending in ") + QString::number(secondsLeft) +
           QStringLiteral("s...");
}

std::optional<QString> shownUserNotes(const QString& userNotes) {
    const QString trimmed = userNotes.trimmed();
    // Text of only spaces and line breaks, such as "  \n ", gives none.
    if (trimmed.isEmpty()) return std::nullopt;
    return trimmed;
}

bool isBlankInstruction(const QString& instruction) {
    return text::trimmedHorizontal(instruction).isEmpty();
}

}  // namespace pralo
