#include "core/dictation_spacing.h"

#include <string_view>

#include <QTextBoundaryFinder>

#include "core/app_ids.h"
#include "core/text_units.h"

namespace pralo {

namespace {

// What a text is like where it meets the dictation.
enum class Edge {
    None,      // nothing there: the text's start or end
    Word,      // a letter, a digit, a symbol such as an emoji
    Closing,   // a mark that ends a word, a phrase or a sentence
    Opening,   // a mark that begins one
    Space,     // white space, line breaks included
    Unspaced,  // a script written without spaces between words
    Other,     // dashes, slashes, other punctuation and symbols
};

constexpr std::u16string_view kClosing = u".,;:!?)]}\u2026\u203C\u2047\u2048\u2049";
constexpr std::u16string_view kOpening = u"([{\u00BF\u00A1";
// Quotation marks that close in one language and open in another.
constexpr std::u16string_view kQuotes =
    u"\"'\u201C\u201D\u2018\u2019\u201B\u201F\u00AB\u00BB\u2039\u203A";
// Low quotation marks, which only open.
constexpr std::u16string_view kLowQuotes = u"\u201A\u201E";

bool among(std::u16string_view set, char32_t c) {
    return c <= 0xFFFF && set.find(char16_t(c)) != std::u16string_view::npos;
}

bool isUnspacedScript(char32_t c) {
    // CJK punctuation, kana, and the full-width forms that go with them.
    if ((c >= 0x3000 && c <= 0x30FF) || (c >= 0x31F0 && c <= 0x31FF) ||
        (c >= 0xFF00 && c <= 0xFFEF)) {
        return true;
    }
    switch (QChar::script(c)) {
        case QChar::Script_Han:
        case QChar::Script_Hiragana:
        case QChar::Script_Katakana:
        case QChar::Script_Bopomofo:
            return true;
        default:
            return false;
    }
}

// `c` where a text begins (`atStart`) or ends; quotation marks are decided
// by their neighbours, not here.
Edge edgeOf(char32_t c, bool atStart) {
    if (text::isSpace(c)) return Edge::Space;
    if (isUnspacedScript(c)) return Edge::Unspaced;
    if (among(kClosing, c)) return Edge::Closing;
    if (among(kOpening, c)) return Edge::Opening;
    if (QChar::isLetterOrNumber(c) || QChar::category(c) == QChar::Symbol_Other) return Edge::Word;
    // A currency sign begins an amount; it ends none ("$" + "5").
    if (atStart && QChar::category(c) == QChar::Symbol_Currency) return Edge::Word;
    return Edge::Other;
}

// What is looked at of each end of a text, in UTF-16 units: far more than a
// character with its accents or a run of quotation marks takes, and a long
// dictation is not read whole for its ends.
constexpr qsizetype kEdgeLength = 64;

char32_t codePointAt(QStringView text, qsizetype i) {
    const QChar c = text.at(i);
    if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
        return QChar::surrogateToUcs4(c, text.at(i + 1));
    }
    return c.unicode();
}

// How `text` ends: by the first code point of its last user-perceived
// character (a letter with its accents, an emoji with its modifiers). A run
// of quotation marks closes after a word or a closing mark, and opens
// otherwise.
Edge endOf(QStringView whole) {
    const QStringView text = whole.right(kEdgeLength);
    QTextBoundaryFinder clusters(QTextBoundaryFinder::Grapheme, text);
    clusters.toEnd();
    bool quoted = false;
    for (qsizetype start = clusters.toPreviousBoundary(); start >= 0;
         start = clusters.toPreviousBoundary()) {
        const char32_t c = codePointAt(text, start);
        if (among(kLowQuotes, c)) return Edge::Opening;
        if (!among(kQuotes, c)) {
            const Edge edge = edgeOf(c, false);
            if (!quoted) return edge;
            return edge == Edge::Word || edge == Edge::Closing ? Edge::Closing : Edge::Opening;
        }
        quoted = true;
    }
    return quoted ? Edge::Opening : Edge::None;
}

// How `text` begins. A run of quotation marks opens before a word or an
// opening mark, and closes otherwise.
Edge startOf(QStringView whole) {
    const QStringView text = whole.left(kEdgeLength);
    QTextBoundaryFinder clusters(QTextBoundaryFinder::Grapheme, text);
    bool quoted = false;
    for (qsizetype start = 0; start >= 0 && start < text.size();
         start = clusters.toNextBoundary()) {
        const char32_t c = codePointAt(text, start);
        if (among(kLowQuotes, c)) return Edge::Opening;
        if (!among(kQuotes, c)) {
            const Edge edge = edgeOf(c, true);
            if (!quoted) return edge;
            return edge == Edge::Word || edge == Edge::Opening ? Edge::Opening : Edge::Closing;
        }
        quoted = true;
    }
    return quoted ? Edge::Closing : Edge::None;
}

bool joinedBySpace(Edge left, Edge right) {
    return (left == Edge::Word || left == Edge::Closing) &&
           (right == Edge::Word || right == Edge::Opening);
}

}  // namespace

Spacing spacingAt(const std::optional<TextAtCursor>& cursor, const QString& text,
                  const QString& appId) {
    if (!cursor || isDeveloperApp(appId)) return {};
    Spacing spacing;
    if (joinedBySpace(endOf(cursor->before), startOf(text))) spacing.before = QStringLiteral(" ");
    if (joinedBySpace(endOf(text), startOf(cursor->after))) spacing.after = QStringLiteral(" ");
    return spacing;
}

namespace {

// A no-break space where a field keeps a typed or pasted space as one.
QString plainSpaces(QString text) {
    return text.replace(QChar(0x00A0), QLatin1Char(' '));
}

}  // namespace

bool showsPaste(const std::optional<TextAtCursor>& read, const QString& pasted) {
    if (!read || pasted.isEmpty()) return false;
    const QString tail = plainSpaces(pasted.right(TextAtCursor::kLimit));
    return plainSpaces(read->before).endsWith(tail);
}

std::optional<TextAtCursor> textWhereItLands(const std::optional<TextAtCursor>& read,
                                             const QString& pasted) {
    if (read || pasted.isEmpty()) return read;
    QString before = pasted.right(TextAtCursor::kLimit);
    // Whole characters: half a surrogate pair at the cut goes.
    if (!before.isEmpty() && before.front().isLowSurrogate()) before.remove(0, 1);
    return TextAtCursor{before, QString()};
}

}  // namespace pralo
