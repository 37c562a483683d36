#pragma once

#include <functional>
#include <memory>

#include <QRegularExpression>
#include <QString>
#include <QStringView>
#include <QTextBoundaryFinder>

namespace pralo {

// Helpers for working on dictated text in user-perceived characters (extended
// grapheme clusters), so that no edit ever leaves a combining mark, half an
// emoji sequence or half a surrogate pair behind.
namespace text {

// Options every pattern of the text pipeline is compiled with: \w, \s, \b and
// case folding follow Unicode, not ASCII.
constexpr QRegularExpression::PatternOptions kUnicode =
    QRegularExpression::UseUnicodePropertiesOption;

// Replaces unpaired surrogates by U+FFFD. Such text cannot be encoded or pasted
// anyway, and the regular-expression engine refuses to match on it.
QString sanitized(const QString& text);

// Space separators and the tab: the white space that trimming removes while
// keeping line breaks.
bool isHorizontalSpace(char32_t c);
// What \s matches with Unicode properties: separators plus tab, line feed,
// vertical tab, form feed and carriage return.
bool isSpace(char32_t c);
bool isPunctuation(char32_t c);

// Lazily computed grapheme boundaries of one string. Pure-ASCII neighbourhoods
// are answered without building the boundary table.
class GraphemeBoundaries {
public:
    explicit GraphemeBoundaries(const QString& text) : text_(text) {}
    bool isBoundary(qsizetype pos) const;

private:
    const QString& text_;
    mutable std::unique_ptr<QTextBoundaryFinder> finder_;
};

// Number of user-perceived characters.
qsizetype graphemeCount(const QString& text);

// The first / last `n` user-perceived characters (all of them when there are
// fewer; none for n <= 0).
QString firstGraphemes(const QString& text, qsizetype n);
QString lastGraphemes(const QString& text, qsizetype n);

// Calls `visit` with the start and length of each grapheme cluster, in order.
// Stops early when `visit` returns false.
void forEachGrapheme(const QString& text,
                     const std::function<bool(qsizetype start, qsizetype length)>& visit);

// Removes whole clusters from both ends while every code point of the cluster
// satisfies `strip`.
QString trimmed(const QString& text, const std::function<bool(char32_t)>& strip);
QString trimmedStart(const QString& text, const std::function<bool(char32_t)>& strip);
// Spaces and tabs at both ends; line breaks stay.
QString trimmedHorizontal(const QString& text);

// First code point of a string (0 for an empty one).
char32_t firstCodePoint(QStringView text);
// Length in code units of the first cluster (0 for an empty string).
qsizetype firstGraphemeLength(const QString& text);

// Replaces every match of `re`, left to right, by what `replacement` returns for
// it. A match that does not start and end on cluster boundaries is skipped, so
// clusters are never split.
QString replaceMatches(const QString& text, const QRegularExpression& re,
                       const std::function<QString(const QRegularExpressionMatch&)>& replacement);
// Same, with a literal replacement text (no capture references).
QString replaceMatches(const QString& text, const QRegularExpression& re,
                       const QString& replacement);

// Literal, case-sensitive replacement of every non-overlapping occurrence. With
// `atWordStart` only occurrences that begin the text or follow a character that
// is neither a letter nor a digit are replaced.
QString replaceLiteral(const QString& text, const QString& from, const QString& to,
                       bool atWordStart = false);

// The ellipsis a shortened text ends with.
inline constexpr char16_t kEllipsis = u'\u2026';

// `text` shortened for its room: the longest beginning that ends a word and
// that `fits` once an ellipsis follows it (white space and the punctuation
// that would dangle before the ellipsis dropped: "cut short, and" becomes
// "cut short…"). Where not even the first word fits, it is cut between two
// user-perceived characters (as in scripts written without spaces); where
// not even the ellipsis fits, nothing is left. A text that fits whole comes
// back as it is. `fits` must accept every beginning of a text it accepts.
QString shortenedAtWord(const QString& text, const std::function<bool(const QString&)>& fits);

// The words around the `length` code units at `at` in `text`, at most
// `around` code units either side: each side that is cut begins (or ends) at
// a word, with an ellipsis ("…the Budget talk…"), as shortenedAtWord ends
// one. A text that fits whole comes back as it is.
QString excerptAtWords(const QString& text, qsizetype at, qsizetype length, qsizetype around);

}  // namespace text
}  // namespace pralo
