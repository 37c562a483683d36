#include "ui/meeting_tab/meeting_review_logic.h"

namespace pralo {

std::optional<QString> meetingReviewTitle(const OptionalNotes& notes, const QString& subject) {
    if (notes && !notes->title.isEmpty()) return notes->title;
    if (!subject.isEmpty()) return subject;
    return std::nullopt;
}

ReviewFooterRow reviewFooterRow(int autoSendCountdown, bool autoSendCancelled,
                                bool autoSendCompleted) {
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
    if (trimmed.isEmpty()) return std::nullopt;
    return trimmed;
}

bool isBlankInstruction(const QString& instruction) {
    for (const QChar c : instruction) {
        if (c != QLatin1Char(' ') && c != QLatin1Char('\t')) return false;
    }
    return true;
}

QString meetingExportFileName(const QString& subject) {
    const QString base =
        subject.isEmpty() ? QStringLiteral("meeting_notes")
                          : QString(subject).replace(QLatin1Char(' '), QLatin1Char('_')).toLower();
    return base + QStringLiteral(".md");
}

}  // namespace pralo
