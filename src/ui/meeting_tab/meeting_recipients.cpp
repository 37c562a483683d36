#include "ui/meeting_tab/meeting_recipients.h"

#include "core/keychain.h"

namespace pralo {

namespace {

QString trimSpacesAndTabs(const QString& text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    while (begin < end && blank(text[begin])) {
        ++begin;
    }
    while (end > begin && blank(text[end - 1])) {
        --end;
    }
    return text.mid(begin, end - begin);
}

}  // namespace

bool isSingleEmailAddress(const QString& text) {
    if (text.count(QLatin1Char('@')) != 1) {
        return false;
    }
    for (const QChar c : text) {
        if (c.isSpace() || c.category() == QChar::Other_Control ||
            QStringView(u",;<>").contains(c)) {
            return false;
        }
    }
    const qsizetype at = text.indexOf(QLatin1Char('@'));
    const QStringView domain = QStringView(text).mid(at + 1);
    const qsizetype dot = domain.indexOf(QLatin1Char('.'));
    return at > 0 && dot > 0 && dot < domain.size() - 1;
}

std::optional<QStringList> recipientsAfterAdd(const QStringList& recipients, const QString& typed,
                                              const std::optional<QString>& ownAddress) {
    const QString address = trimSpacesAndTabs(typed);
    if (!isSingleEmailAddress(address) || recipients.contains(address) ||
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
    return keychainLoad(QStringLiteral("google_user_email"));
}

}  // namespace pralo
