#include "surfaces/link_detector.h"

#include <QRegularExpression>

namespace pralo {

namespace {

// One pattern with three alternatives, so matches come leftmost first and
// never overlap. Characters that end an address: white space, quotes and
// angle brackets (they delimit addresses in mail and markup).
const QRegularExpression& linkPattern() {
    static const QRegularExpression pattern(
        QStringLiteral(
            R"((?<![\p{L}\p{N}_])(?<scheme>(?:https?://|mailto:)[^\s<>"'`]+))"
            R"(|(?<![\p{L}\p{N}_./@-])(?<www>www\.[\p{L}\p{N}-]+(?:\.[\p{L}\p{N}-]+)+(?:[/?#:][^\s<>"'`]*)?))"
            R"(|(?<![\p{L}\p{N}_.%+-])(?<mail>[\p{L}\p{N}._%+-]+@[\p{L}\p{N}-]+(?:\.[\p{L}\p{N}-]+)*\.\p{L}{2,}))"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
    return pattern;
}

// Sentence punctuation after an address belongs to the sentence; a closing
// bracket belongs to the address only when the address opened it.
qsizetype trimmedLength(const QString& text, qsizetype start, qsizetype length) {
    static const QString trailing = QStringLiteral(".,;:!?");
    while (length > 0) {
        const QChar last = text.at(start + length - 1);
        if (trailing.contains(last)) {
            --length;
            continue;
        }
        QChar open;
        if (last == u')') open = u'(';
        if (last == u']') open = u'[';
        if (last == u'}') open = u'{';
        if (!open.isNull()) {
            const QStringView run = QStringView(text).mid(start, length);
            if (run.count(open) < run.count(last)) {
                --length;
                continue;
            }
        }
        break;
    }
    return length;
}

}  // namespace

bool isOpenableLink(const QUrl& url) {
    if (!url.isValid()) return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == u"http" || scheme == u"https") return !url.host().isEmpty();
    if (scheme == u"mailto") return url.path().contains(u'@');
    return false;
}

std::vector<DetectedLink> detectLinks(const QString& text) {
    std::vector<DetectedLink> links;
    auto it = linkPattern().globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        const qsizetype start = match.capturedStart();
        const qsizetype length = trimmedLength(text, start, match.capturedLength());
        const QString written = text.mid(start, length);
        QString target;
        if (match.hasCaptured(QStringLiteral("scheme"))) {
            target = written;
        } else if (match.hasCaptured(QStringLiteral("www"))) {
            target = QStringLiteral("http://") + written;
        } else {
            target = QStringLiteral("mailto:") + written;
        }
        // Something that only looks like an address (no host, stray characters)
        // stays plain text.
        if (!isOpenableLink(QUrl(target))) continue;
        links.push_back({start, length, target});
    }
    return links;
}

}  // namespace pralo
