#include "core/text_cleanup.h"

#include <mutex>
#include <utility>
#include <vector>

#include <QRegularExpression>

#include "core/app_ids.h"
#include "core/text_units.h"

namespace pralo {

namespace {

struct SpokenPunctuation {
    QString phrase;
    QString inserted;
};

const QString kEllipsis = QStringLiteral("...");

const std::vector<SpokenPunctuation>& spokenPunctuationTable() {
    static const std::vector<SpokenPunctuation> table = {
        {QStringLiteral("new paragraph"), QStringLiteral("\n\n")},
        {QStringLiteral("new line"), QStringLiteral("\n")},
        {QStringLiteral("next line"), QStringLiteral("\n")},
        {QStringLiteral("exclamation mark"), QStringLiteral("!")},
        {QStringLiteral("exclamation point"), QStringLiteral("!")},
        {QStringLiteral("question mark"), QStringLiteral("?")},
        {QStringLiteral("full stop"), QStringLiteral(".")},
        {QStringLiteral("period"), QStringLiteral(".")},
        {QStringLiteral("comma"), QStringLiteral(",")},
        {QStringLiteral("colon"), QStringLiteral(":")},
        {QStringLiteral("semicolon"), QStringLiteral(";")},
        {QStringLiteral("dash"), QStringLiteral(" \u2014 ")},
        {QStringLiteral("hyphen"), QStringLiteral("-")},
        {QStringLiteral("open quote"), QStringLiteral(" \"")},
        {QStringLiteral("close quote"), QStringLiteral("\"")},
        {QStringLiteral("open paren"), QStringLiteral(" (")},
        {QStringLiteral("close paren"), QStringLiteral(")")},
        {QStringLiteral("ellipsis"), kEllipsis},
        {QStringLiteral("tab"), QStringLiteral("\t")},
    };
    return table;
}

// The phrase as a whole word, followed by any marks the speech service put
// right after it and the white space after those. The white space before the
// phrase belongs to the match too; replacePhrase adds it, because a pattern
// that begins with optional white space has no first character to search for
// and would be tried at every position of the text.
//
// Line feeds and tabs are never swallowed: speech services do not produce
// them, so they come from an earlier "new line", "new paragraph", "tab" or a
// shortcut, and eating them would drop the break the user dictated ("period
// new paragraph" must keep its paragraph).
QRegularExpression phrasePattern(const QString& phrase) {
    return QRegularExpression(QStringLiteral("\\b") + QRegularExpression::escape(phrase) +
                                  QStringLiteral("\\b[.,!?;:]*[^\\S\\n\\t]*"),
                              text::kUnicode | QRegularExpression::CaseInsensitiveOption);
}

bool isSwallowableSpace(char32_t c) {
    return c != U'\n' && c != U'\t' && text::isSpace(c);
}

// Replaces every match of a phrase pattern, together with the white space
// right before it other than line feeds and tabs (the same matches as a
// leading run of that white space in front of the pattern would
// give, leftmost first), by `replacement`, inserted as it is.
QString replacePhrase(const QString& w, const QRegularExpression& pattern,
                      const QString& replacement) {
    if (!pattern.isValid() || w.isEmpty()) return w;
    text::GraphemeBoundaries bounds(w);
    QString out;
    qsizetype copied = 0;
    qsizetype search = 0;
    bool changed = false;
    while (search < w.size()) {
        const QRegularExpressionMatch m = pattern.match(w, search);
        if (!m.hasMatch()) break;
        qsizetype start = m.capturedStart();
        const qsizetype end = m.capturedEnd();
        while (start > search && isSwallowableSpace(w.at(start - 1).unicode())) --start;
        if (end == start || !bounds.isBoundary(start) || !bounds.isBoundary(end)) {
            // Cluster-splitting: leave it, look again one code point further.
            const qsizetype at = m.capturedStart();
            search = at + (w.at(at).isHighSurrogate() ? 2 : 1);
            continue;
        }
        out += QStringView(w).mid(copied, start - copied);
        out += replacement;
        copied = end;
        search = end;
        changed = true;
    }
    if (!changed) return w;
    out += QStringView(w).mid(copied);
    return out;
}

const std::vector<QRegularExpression>& punctuationPatterns() {
    static const std::vector<QRegularExpression> patterns = [] {
        std::vector<QRegularExpression> list;
        for (const auto& entry : spokenPunctuationTable())
            list.push_back(phrasePattern(entry.phrase));
        return list;
    }();
    return patterns;
}

// Shortcut phrases come from a handful of fixed tables; their compiled
// patterns are kept instead of being rebuilt for every dictation.
QRegularExpression shortcutPattern(const QString& phrase) {
    static std::mutex mutex;
    static QHash<QString, QRegularExpression> cache;
    std::lock_guard<std::mutex> lock(mutex);
    auto it = cache.constFind(phrase);
    if (it != cache.constEnd()) return *it;
    if (cache.size() >= 512) cache.clear();
    return *cache.insert(phrase, phrasePattern(phrase));
}

QString punctuationReplacement(const QString& inserted) {
    static const QStringList spaced = {
        QStringLiteral("."), QStringLiteral(","), QStringLiteral("!"),
        QStringLiteral("?"), QStringLiteral(":"), QStringLiteral(";"),
    };
    if (spaced.contains(inserted)) return inserted + QLatin1Char(' ');
    return inserted;
}

// A character that stands for a spoken ellipsis until the mark tidying is
// over, so that its three periods are not reduced to one. A noncharacter
// that the text does not hold; none when it holds them all.
QChar ellipsisStandIn(const QString& text) {
    for (char16_t c = 0xFDD0; c <= 0xFDEF; ++c) {
        if (!text.contains(QChar(c))) return QChar(c);
    }
    return QChar();
}

QString capitalize(const QString& text, QChar alsoEndsSentence) {
    QString out;
    out.reserve(text.size() + 8);
    bool capitalizeNext = true;
    text::forEachGrapheme(text, [&](qsizetype start, qsizetype length) {
        const QStringView cluster = QStringView(text).mid(start, length);
        if (capitalizeNext && QChar::isLetter(text::firstCodePoint(cluster))) {
            out += cluster.toString().toUpper();
            capitalizeNext = false;
            return true;
        }
        out += cluster;
        if (length == 1) {
            const QChar c = cluster.at(0);
            if (c == u'.' || c == u'!' || c == u'?' || c == u'\n' ||
                (!alsoEndsSentence.isNull() && c == alsoEndsSentence)) {
                capitalizeNext = true;
            }
        }
        return true;
    });
    return out;
}

QString tidy(QString w, QChar standIn) {
    static const QRegularExpression spaceRun(QStringLiteral("[^\\S\\n\\t]+"), text::kUnicode);
    static const QRegularExpression spacesBeforeNewline(QStringLiteral(" +\\n"), text::kUnicode);
    static const QRegularExpression repeatedMark(QStringLiteral("([.!?;:,])\\1+"), text::kUnicode);

    // White space before a mark goes (the look-behind keeps long runs linear).
    // A spoken ellipsis counts as a mark here, as its periods would.
    const auto spaceBeforePattern = [](QChar extra) {
        QString marks = QStringLiteral(".,!?;:");
        if (!extra.isNull()) marks += extra;
        return QRegularExpression(QStringLiteral("(?<!\\s)\\s+([") +
                                      QRegularExpression::escape(marks) + QStringLiteral("])"),
                                  text::kUnicode);
    };
    static const QRegularExpression usualSpaceBeforeMark = spaceBeforePattern(QChar(0xFDD0));
    const QRegularExpression spaceBeforeMark =
        standIn == QChar(0xFDD0) ? usualSpaceBeforeMark : spaceBeforePattern(standIn);
    const auto firstCapture = [](const QRegularExpressionMatch& m) { return m.captured(1); };

    w = text::replaceMatches(w, spaceRun, QStringLiteral(" "));
    w = text::replaceMatches(w, spacesBeforeNewline, QStringLiteral("\n"));
    w = text::replaceMatches(w, spaceBeforeMark, firstCapture);
    w = text::replaceMatches(w, repeatedMark, firstCapture);
    return w;
}

}  // namespace

const QHash<QString, QString>& voiceCommandTable() {
    static const QHash<QString, QString> table = {
        {QStringLiteral("delete that"), QStringLiteral("undo")},
        {QStringLiteral("undo that"), QStringLiteral("undo")},
        {QStringLiteral("select all"), QStringLiteral("select_all")},
        {QStringLiteral("copy that"), QStringLiteral("copy_last")},
    };
    return table;
}

QString plainOutsideText(const QString& text) {
    const auto dropped = [](char16_t c) {
        return (c < 0x20 && c != u'\t' && c != u'\n') || (c >= 0x7f && c <= 0x9f) ||
               (c >= 0x202a && c <= 0x202e) || (c >= 0x2066 && c <= 0x2069);
    };
    qsizetype first = 0;
    while (first < text.size() && !dropped(text[first].unicode())) ++first;
    if (first == text.size()) return text;
    QString out;
    out.reserve(text.size());
    out += QStringView(text).left(first);
    for (qsizetype i = first; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c == u'\r') {
            // CR LF and a lone CR are both one line break.
            out += u'\n';
            if (i + 1 < text.size() && text[i + 1] == u'\n') ++i;
        } else if (!dropped(c)) {
            out += QChar(c);
        }
    }
    return out;
}

QString capitalizeSentences(const QString& text) {
    return capitalize(text, QChar());
}

CleanupResult cleanUpTranscript(const QString& text, const QString& appBundleId,
                                const CleanupOptions& options) {
    const QString t = text::sanitized(text::trimmedHorizontal(text));
    if (t.isEmpty()) return {text, {}};

    const QString key = text::trimmed(t.toLower(), [](char32_t c) { return c == U'.'; });
    const auto command = voiceCommandTable().constFind(key);
    if (command != voiceCommandTable().constEnd()) return {QString(), {*command}};

    for (const auto& shortcut : options.shortcuts) {
        if (shortcut.spoken.toLower() == key) return {shortcut.output, {}};
    }

    QString w = t;
    // Outputs are inserted as they are: a "$" or "\" in them is plain text.
    for (const auto& shortcut : options.shortcuts) {
        if (shortcut.spoken.isEmpty()) continue;
        w = replacePhrase(w, shortcutPattern(shortcut.spoken), shortcut.output);
    }

    const QChar standIn = ellipsisStandIn(w);
    const auto& table = spokenPunctuationTable();
    const auto& patterns = punctuationPatterns();
    for (size_t i = 0; i < table.size(); ++i) {
        const bool isEllipsis = table[i].inserted == kEllipsis;
        const QString replacement = isEllipsis && !standIn.isNull()
                                        ? QString(standIn)
                                        : punctuationReplacement(table[i].inserted);
        w = replacePhrase(w, patterns[i], replacement);
    }

    if (!isDeveloperApp(appBundleId) && options.autoCapitalize) w = capitalize(w, standIn);

    w = tidy(w, standIn);
    if (!standIn.isNull()) w.replace(standIn, kEllipsis);
    return {text::trimmedHorizontal(w), {}};
}

}  // namespace pralo
