#include "core/dictation_spacing.h"

#include <algorithm>
#include <iterator>
#include <string_view>
#include <utility>

#include <QTextBoundaryFinder>
#include <QVarLengthArray>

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
    Other,     // dashes, slashes, other punctuation and symbols, and an
               // embedded object's placeholder, which stands for no word
};

// The marks that end a sentence or a phrase in the scripts written with
// spaces (Unicode's Terminal_Punctuation there, less the marks that stand
// for a space themselves, such as Ethiopic's word space), and the ellipsis.
// Ranges of code points, in order.
constexpr std::pair<char32_t, char32_t> kTerminal[] = {
    {U'!', U'!'},         {U',', U','},         {U'.', U'.'},         {U':', U';'},
    {U'?', U'?'},         {0x037E, 0x037E},     {0x0387, 0x0387},     {0x0589, 0x0589},
    {0x05C3, 0x05C3},     {0x060C, 0x060C},     {0x061B, 0x061B},     {0x061D, 0x061F},
    {0x06D4, 0x06D4},     {0x0700, 0x070A},     {0x070C, 0x070C},     {0x07F8, 0x07F9},
    {0x0830, 0x083E},     {0x085E, 0x085E},     {0x0964, 0x0965},     {0x0F08, 0x0F08},
    {0x0F0D, 0x0F12},     {0x1362, 0x1368},     {0x166E, 0x166E},     {0x1735, 0x1736},
    {0x1802, 0x1805},     {0x1808, 0x1809},     {0x1944, 0x1945},     {0x1B5A, 0x1B5B},
    {0x1B5D, 0x1B5F},     {0x1C3B, 0x1C3F},     {0x1C7E, 0x1C7F},     {0x2026, 0x2026},
    {0x203C, 0x203D},     {0x2047, 0x2049},     {0x2E2E, 0x2E2E},     {0x2E3C, 0x2E3C},
    {0xFE50, 0xFE57},
};

constexpr std::u16string_view kOpening = u"\u00BF\u00A1";
// Marks that close on one side of a word and open on the other: the
// quotation marks that close in one language and open in another, and the
// emphasis marks of plain-text markup (**bold**, _italic_, `code`).
constexpr std::u16string_view kTwoWay =
    u"\"'\u201C\u201D\u2018\u2019\u201B\u201F\u00AB\u00BB\u2039\u203A*_~`";
// Low quotation marks, which only open.
constexpr std::u16string_view kLowQuotes = u"\u201A\u201E";
// Signs that follow an amount (50%, 3‰, 20 °C, 5 €): after a number they end
// it, as its unit.
constexpr std::u16string_view kUnitSigns = u"%\u2030\u2031\u00B0\u2032\u2033\u2034\u066A\u2103\u2109";

bool among(std::u16string_view set, char32_t c) {
    return c <= 0xFFFF && set.find(char16_t(c)) != std::u16string_view::npos;
}

bool isTerminal(char32_t c) {
    const auto after = std::upper_bound(
        std::begin(kTerminal), std::end(kTerminal), c,
        [](char32_t value, const std::pair<char32_t, char32_t>& range) {
            return value < range.first;
        });
    return after != std::begin(kTerminal) && c <= std::prev(after)->second;
}

// A space that binds what it separates: French sets its guillemets and
// some signs off with one.
bool isNoBreakSpace(char32_t c) {
    return c == 0x00A0 || c == 0x202F || c == 0x2007;
}

bool isUnitSign(char32_t c) {
    return among(kUnitSigns, c) || QChar::category(c) == QChar::Symbol_Currency;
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
        // The scripts whose words a line breaker finds by dictionary
        // (Unicode's line-break class SA).
        case QChar::Script_Thai:
        case QChar::Script_Lao:
        case QChar::Script_Khmer:
        case QChar::Script_Myanmar:
        case QChar::Script_TaiLe:
        case QChar::Script_NewTaiLue:
        case QChar::Script_TaiTham:
        case QChar::Script_TaiViet:
            return true;
        default:
            return false;
    }
}

// `c` where a text begins (`atStart`) or ends; two-way marks are decided
// by their neighbours, not here.
Edge edgeOf(char32_t c, bool atStart) {
    if (c == 0xFFFC) return Edge::Other;
    if (text::isSpace(c)) return Edge::Space;
    if (isUnspacedScript(c)) return Edge::Unspaced;
    if (among(kLowQuotes, c) || among(kOpening, c)) return Edge::Opening;
    switch (QChar::category(c)) {
        case QChar::Punctuation_Close:
        case QChar::Punctuation_FinalQuote:
            return Edge::Closing;
        case QChar::Punctuation_Open:
        case QChar::Punctuation_InitialQuote:
            return Edge::Opening;
        case QChar::Symbol_Other:
            return Edge::Word;
        case QChar::Symbol_Currency:
            // A currency sign begins an amount ("$" + "5").
            return atStart ? Edge::Word : Edge::Other;
        default:
            break;
    }
    if (isTerminal(c)) return Edge::Closing;
    if (QChar::isLetterOrNumber(c)) return Edge::Word;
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

// The user-perceived characters at one end of a text (a letter with its
// accents, an emoji with its modifiers), each by its first code point,
// nearest the end first.
using Characters = QVarLengthArray<char32_t, kEdgeLength>;

Characters lastCharacters(QStringView whole) {
    const QStringView text = whole.right(kEdgeLength);
    QTextBoundaryFinder clusters(QTextBoundaryFinder::Grapheme, text);
    clusters.toEnd();
    Characters found;
    for (qsizetype start = clusters.toPreviousBoundary(); start >= 0;
         start = clusters.toPreviousBoundary()) {
        found.append(codePointAt(text, start));
    }
    return found;
}

Characters firstCharacters(QStringView whole) {
    const QStringView text = whole.left(kEdgeLength);
    QTextBoundaryFinder clusters(QTextBoundaryFinder::Grapheme, text);
    Characters found;
    for (qsizetype start = 0; start >= 0 && start < text.size();
         start = clusters.toNextBoundary()) {
        found.append(codePointAt(text, start));
    }
    return found;
}

// How the text ends whose last character is `at`: a unit sign ends a number
// before it, set off by a no-break space or not.
Edge endAt(const Characters& c, qsizetype at) {
    if (isUnitSign(c[at])) {
        qsizetype number = at + 1;
        if (number < c.size() && isNoBreakSpace(c[number])) ++number;
        if (number < c.size() && QChar::isNumber(c[number])) return Edge::Closing;
    }
    return edgeOf(c[at], false);
}

// Past a run of two-way marks starting at `at`, and past a no-break space
// that binds them to the text beyond it (« Oui »): where that text is.
qsizetype pastMarks(const Characters& c, qsizetype at, bool* marked) {
    qsizetype i = at;
    while (i < c.size() && among(kTwoWay, c[i])) ++i;
    *marked = i > at;
    if (*marked && i + 1 < c.size() && isNoBreakSpace(c[i]) && !text::isSpace(c[i + 1])) ++i;
    return i;
}

// How `text` ends. A run of two-way marks closes after a word or a closing
// mark, and opens otherwise.
Edge endOf(QStringView text) {
    const Characters c = lastCharacters(text);
    bool marked = false;
    const qsizetype at = pastMarks(c, 0, &marked);
    if (!marked) return c.isEmpty() ? Edge::None : endAt(c, 0);
    if (at == c.size()) return Edge::Opening;
    const Edge inner = endAt(c, at);
    return inner == Edge::Word || inner == Edge::Closing ? Edge::Closing : Edge::Opening;
}

// How `text` begins. A run of two-way marks opens before a word or an
// opening mark, and closes otherwise.
Edge startOf(QStringView text) {
    const Characters c = firstCharacters(text);
    bool marked = false;
    const qsizetype at = pastMarks(c, 0, &marked);
    if (!marked) return c.isEmpty() ? Edge::None : edgeOf(c[0], true);
    if (at == c.size()) return Edge::Closing;
    const Edge inner = edgeOf(c[at], true);
    return inner == Edge::Word || inner == Edge::Opening ? Edge::Opening : Edge::Closing;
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
