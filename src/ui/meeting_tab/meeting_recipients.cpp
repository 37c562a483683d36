/*
 * Applies the rules of the recipient editors: whether an address may be added, whether the add
 * button shows, and the summary line. The signed-in address comes from the shared Google auth
 * manager.
 */
#include "ui/meeting_tab/meeting_recipients.h"

#include "backend/google_auth_manager.h"
#include "core/text_units.h"
#include "meeting/meeting_notes.h"

namespace pralo {

std::optional<QStringList> recipientsAfterAdd(const QStringList& recipients, const QString& typed,
                                              const std::optional<QString>& ownAddress) {
    const QString address = text::trimmedHorizontal(typed);
    // The trimmed text is what gets validated, compared and stored. Comparisons are exact, so the
    // same address in another letter case is still accepted.
    if (!isValidRecipient(address) || recipients.contains(address) ||
        (ownAddress && *ownAddress == address)) {
        return std::nullopt;
    }
    QStringList added = recipients;
    added.append(address);
    return added;
}

bool canOfferAdd(const QString& typed) {
    return typed.contains(QLatin1Char('@'));
}

QString recipientsSummary(const std::optional<QString>& ownAddress, qsizetype extraCount) {
    const QString own = ownAddress.value_or(QStringLiteral("you"));
    if (extraCount == 0) {
        return QStringLiteral("Email to: ") + own;
    }
    return QStringLiteral("Email to: ") + own + QStringLiteral(" + ") +
           QString::number(extraCount) + QStringLiteral(" more");
}

std::optional<QString> signedInEmail() {
    return GoogleAuthManager::shared().userEmail();
}

}  // namespace pralo
