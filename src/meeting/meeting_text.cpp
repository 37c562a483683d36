/*
 * Cleans the text a speech service returns for one meeting chunk and decides whether that text is
 * noise to be dropped. cleanFillers sanitises the text, runs the filler rules in list order, then
 * collapses white-space runs, strips leading commas and spaces and trims the ends.
 * isMeetingHallucination lower-cases the sanitised text and drops it when it is very short or
 * matches the fixed phrase set. Both tables are function-local statics, built on first use and
 * then shared by every call.
 */
#include "meeting/meeting_text.h"

#include <QRegularExpression>

#include "core/text_units.h"

namespace pralo {

namespace {

// A pattern and the text put in place of its matches.
struct FillerRule {
    QRegularExpression pattern;
    QString replacement;
};

// Applied in this order. The filler words keep the white space in front of
// them; the asides take the commas and spaces around them and put one space
// back, so neighbouring words stay apart.
const QList<FillerRule>& fillerPatterns() {
    // Worked example: "Uh, we should, you know, ship it" loses "Uh, " to the first rule, then ",
    // you know, " becomes " ", giving "we should ship it". The \b anchors leave words such as
    // "umbrella" alone. The "like" rule needs a word after it, so a trailing ", like" is kept.
    static const QList<FillerRule> rules = [] {
        auto rule = [](const char* pattern, const char* replacement) {
            return FillerRule{QRegularExpression(QString::fromLatin1(pattern), text::kUnicode),
                              QString::fromLatin1(replacement)};
        };
        // clang-format off
        return QList<FillerRule>{
            rule(R"(\b[Uu]h\b,?\s*)", ""),
            rule(R"(\b[Uu]m\b,?\s*)", ""),
            rule(R"(\b[Aa]h\b,?\s*)", ""),
            rule(R"(\b[Hh]mm\b,?\s*)", ""),
            rule(R"(,\s*you know\b,?\s*)", " "),
            rule(R"(,\s*like\b,?\s*(?=\w))", " "),
        };
        // clang-format on
    }();
    return rules;
}

bool isSpaceOrPunctuation(char32_t c) {
    return text::isSpace(c) || text::isPunctuation(c);
}

}  // namespace

// The text is sanitised first, so the patterns and the later clean-up run on the sanitised form.
QString cleanFillers(const QString& text) {
    QString result = text::sanitized(text);
    for (const FillerRule& rule : fillerPatterns()) {
        result = text::replaceMatches(result, rule.pattern, rule.replacement);
    }
    static const QRegularExpression runs(QStringLiteral(R"(\s{2,})"), text::kUnicode);
    static const QRegularExpression leading(QStringLiteral(R"(^[,\s]+)"), text::kUnicode);
    // Collapses runs of two or more white-space characters that were already in the input or that
    // a replacement left next to existing white space.
    result = text::replaceMatches(result, runs, QStringLiteral(" "));
    // An aside at the very start leaves a leading space or comma; this removes it.
    result = text::replaceMatches(result, leading, QString());
    // Trailing white space, such as a space after the last removed aside, is trimmed last.
    return text::trimmed(result, text::isSpace);
}

// Entries are kept both with and without a trailing dot, and the set also holds bare punctuation
// and a single space.
const QSet<QString>& meetingHallucinationPhrases() {
    static const QSet<QString> phrases = [] {
        QSet<QString> set;
        // clang-format off
        for (const char* phrase : {
                 "thank you", "thanks", "thank you.", "thanks.", "thank you for watching",
                 "thanks for watching", "bye", "bye.", "goodbye", "goodbye.", "okay", "okay.",
                 "ok", "ok.", "right", "right.", "yeah", "yeah.", "yes", "yes.", "no", "no.",
                 "hmm", "hmm.", "hm", "uh", "um", "uh.", "um.", "you", "you.", "so", "so.", "and",
                 "the", "i", "a", ".", "..", "...", ",", " ", "thank you so much", "subscribe",
                 "like and subscribe", "see you next time", "please subscribe",
                 "thanks for listening", "amen", "amen.", "got it", "got it.",
             }) {
            // clang-format on
            set.insert(QString::fromLatin1(phrase));
        }
        return set;
    }();
    return phrases;
}

// Example: "Thank you!" becomes "thank you!", its core "thank you" is in the set, so it is
// dropped. "OK" has a core of two graphemes and is dropped by length alone.
bool isMeetingHallucination(const QString& text) {
    const QString lower = text::sanitized(text).toLower();
    const QString core = text::trimmed(lower, isSpaceOrPunctuation);
    // Counts graphemes, not code units, so a letter with a combining mark counts once. An empty
    // core also gives true here.
    if (text::graphemeCount(core) < 3) return true;
    if (meetingHallucinationPhrases().contains(core)) return true;
    // Also tries the text trimmed of white space only, so an entry stored with its punctuation
    // matches as written.
    return meetingHallucinationPhrases().contains(text::trimmed(lower, text::isSpace));
}

}  // namespace pralo
