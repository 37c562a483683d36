#pragma once

#include <optional>

#include <QString>
#include <QStringList>

namespace pralo {

// The rules of the recipient editors of the meeting review and of a saved
// meeting's e-mail card.

// The list after adding `typed` (spaces and tabs trimmed from both ends), or
// none when the address is refused: not a single address (see
// isValidRecipient), already in the list
// (exact text), or the signed-in user's own address (exact text).
std::optional<QStringList> recipientsAfterAdd(const QStringList& recipients, const QString& typed,
                                              const std::optional<QString>& ownAddress);

// Whether the add button is offered: the raw field text holds an "@".
bool canOfferAdd(const QString& typed);

// "Email to: <own or you>" and, with extra recipients, " + <n> more".
QString recipientsSummary(const std::optional<QString>& ownAddress, qsizetype extraCount);

// The signed-in user's address from the keychain, none when nobody is signed in.
std::optional<QString> signedInEmail();

}  // namespace pralo
