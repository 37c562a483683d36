/*
 * Judges and tidies the raw text a recogniser returns for one chunk. isHallucination lower-cases,
 * sanitises and trims the text, then tests it against a fixed phrase set, runs of repeated words
 * or word pairs, and short texts opening with a stock phrase, but only when speechRatio is at most
 * 0.4. cleanTranscript strips control markers and extra spaces, collapses repeated groups through
 * removeRepeats, and drops one final period. It then either rewrites the text for a developer tool
 * or capitalises its first cluster. Each table is built once, and the helpers from text_units keep
 * every cut on a grapheme-cluster boundary.
 */
#include "speech/transcript_filters.h"

#include <algorithm>
#include <utility>
#include <vector>

#include <QHash>
#include <QRegularExpression>
#include <QStringList>

#include "core/log.h"
#include "core/text_units.h"

namespace pralo {

namespace {

// The volunteer subtitling community whose credit lines recognisers copy from
// their training material.
const QString kSubtitleDomain = QStringLiteral("amara.org");

// A text that starts with one of these counts as invented only while it stays within 59 clusters.
// The first prefix that matches decides.
const QStringList& shortPhrasePrefixes() {
    static const QStringList prefixes = {
        QStringLiteral("thank you"),    QStringLiteral("thanks for"),
        QStringLiteral("subscribe"),    QStringLiteral("like and subscribe"),
        QStringLiteral("subtitles by"), QStringLiteral("translated by"),
        QStringLiteral("copyright"),    QStringLiteral("don't forget to"),
        QStringLiteral("please like"),  QStringLiteral("please subscribe"),
    };
    return prefixes;
}

// Each phrase ends with a space, so the space after it is consumed too: "open quote hello" becomes
// "\"hello".
const QStringList kOpeningQuotePhrases = {
    QStringLiteral("quartz open "), QStringLiteral("quotes open "), QStringLiteral("quote open "),
    QStringLiteral("open quote "),  QStringLiteral("open quartz "), QStringLiteral("open quotes "),
};

// These phrases carry no leading space, so the space before them stays: "hello close quote"
// becomes "hello \"". "close quotes" is listed before "close quote"; in the other order "close
// quotes" would become "\"s".
const QStringList kClosingQuotePhrases = {
    QStringLiteral("quartz closed"), QStringLiteral("quotes closed"),
    QStringLiteral("quote closed"),  QStringLiteral("close quotes"),
    QStringLiteral("close quote"),   QStringLiteral("close quartz"),
    QStringLiteral("unquote"),       QStringLiteral("end quote"),
    QStringLiteral("end quartz"),
};

// A bare word between spaces becomes " \"", and the same word at the very end becomes a quote:
// "echo quote hi" gives "echo \"hi", and "say hi quote" gives "say hi \"".
const QStringList kQuoteWords = {
    QStringLiteral("quartz"),
    QStringLiteral("quotes"),
    QStringLiteral("quote"),
    QStringLiteral("courts"),
};

// Misheard command-line terms, spoken form to written form.
const std::vector<std::pair<QString, QString>> kTermCorrectionTable = {
    {QStringLiteral("gitch "), QStringLiteral("git ")},
    {QStringLiteral("get "), QStringLiteral("git ")},
    {QStringLiteral("get pull"), QStringLiteral("git pull")},
    {QStringLiteral("get push"), QStringLiteral("git push")},
    {QStringLiteral("get commit"), QStringLiteral("git commit")},
    {QStringLiteral("get status"), QStringLiteral("git status")},
    {QStringLiteral("get check out"), QStringLiteral("git checkout")},
    {QStringLiteral("get checkout"), QStringLiteral("git checkout")},
    {QStringLiteral("get merge"), QStringLiteral("git merge")},
    {QStringLiteral("get stash"), QStringLiteral("git stash")},
    {QStringLiteral("get log"), QStringLiteral("git log")},
    {QStringLiteral("get diff"), QStringLiteral("git diff")},
    {QStringLiteral("get add"), QStringLiteral("git add")},
    {QStringLiteral("get branch"), QStringLiteral("git branch")},
    {QStringLiteral("get rebase"), QStringLiteral("git rebase")},
    {QStringLiteral("get clone"), QStringLiteral("git clone")},
    {QStringLiteral("get init"), QStringLiteral("git init")},
    {QStringLiteral("get fetch"), QStringLiteral("git fetch")},
    {QStringLiteral("get remote"), QStringLiteral("git remote")},
    {QStringLiteral("get reset"), QStringLiteral("git reset")},
    {QStringLiteral("git comment"), QStringLiteral("git commit")},
    {QStringLiteral("comment -"), QStringLiteral("commit -")},
    {QStringLiteral("minus "), QStringLiteral("-")},
    {QStringLiteral("dash "), QStringLiteral("-")},
    {QStringLiteral("see dee "), QStringLiteral("cd ")},
    {QStringLiteral("pseudo "), QStringLiteral("sudo ")},
    {QStringLiteral("pseudo-"), QStringLiteral("sudo ")},
    {QStringLiteral("elless"), QStringLiteral("ls")},
    {QStringLiteral("grapp"), QStringLiteral("grep")},
    {QStringLiteral("make dear"), QStringLiteral("mkdir")},
};

// Spoken forms contain one another ("get " is inside every "get ..." form), so
// the order matters: longest spoken form first, table order among equals.
const std::vector<std::pair<QString, QString>>& termCorrections() {
    // Built on first use. For example, "get check out" (13 units) is tried before "get " (4).
    // Otherwise "get " would first produce "git check out", and the checkout form would never
    // match. "pseudo " and "pseudo-" are of equal length, so they keep their table order.
    static const auto ordered = [] {
        auto list = kTermCorrectionTable;
        std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) {
            return a.first.size() > b.first.size();
        });
        return list;
    }();
    return ordered;
}

// The marks peeled from both ends before comparison, so "\"Thank you.\"" compares as "thank you".
bool isHallucinationTrim(char32_t c) {
    return c == U'.' || c == U',' || c == U'!' || c == U'?' || c == U'\u2026' || c == U'"' ||
           c == U' ';
}

// True when `text` starts with `prefix` and the prefix ends on a cluster
// boundary (a following combining mark makes it a different character).
bool startsWithWhole(const QString& text, const QString& prefix) {
    if (!text.startsWith(prefix)) return false;
    // The prefix length counts UTF-16 units and is checked against the cluster boundaries of the
    // whole text.
    return text::GraphemeBoundaries(text).isBoundary(prefix.size());
}

// At most `limit` + 1 clusters are counted, so long texts cost nothing here.
bool hasAtMostGraphemes(const QString& text, qsizetype limit) {
    // Each cluster takes at least one UTF-16 unit, so a text no longer than `limit` units cannot
    // exceed `limit` clusters.
    if (text.size() <= limit) return true;
    qsizetype count = 0;
    // The callback returns false once the count passes `limit`, so `count` ends at no more than
    // `limit` + 1.
    text::forEachGrapheme(text, [&](qsizetype, qsizetype) { return ++count <= limit; });
    return count <= limit;
}

QStringList spaceSeparatedWords(const QString& text) {
    // Only ASCII spaces split, so tabs and newlines stay inside words. Skipping empty parts means
    // runs of spaces yield no empty words.
    return text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

// Removes the last character when it is one of `marks` and a whole cluster.
bool chopTrailingMark(QString& text, QStringView marks) {
    // `back()` is a single UTF-16 unit. An empty text returns false, which ends the loop in
    // adaptForDeveloperTool.
    if (text.isEmpty() || !marks.contains(text.back())) return false;
    // The mark must start its own cluster; a mark fused with a following combining mark is left in
    // place.
    if (!text::GraphemeBoundaries(text).isBoundary(text.size() - 1)) return false;
    text.chop(1);
    return true;
}

// Lower-cases the text and removes every comma. It then turns spoken quote marks into quote
// characters, corrects misheard command terms, joins dotted flags and trims.
QString adaptForDeveloperTool(QString t) {
    t = t.toLower();
    t = text::replaceLiteral(t, QStringLiteral(","), QString());
    // Repeats until no end mark remains: "done?!" becomes "done".
    while (chopTrailingMark(t, u".!?")) {
    }

    const QString quote = QStringLiteral("\"");
    // The phrases are matched only where a word starts, so that "weekend quote"
    // keeps its word.
    for (const QString& phrase : kOpeningQuotePhrases) {
        t = text::replaceLiteral(t, phrase, quote, true);
    }
    for (const QString& phrase : kClosingQuotePhrases) {
        t = text::replaceLiteral(t, phrase, quote, true);
    }
    for (const QString& word : kQuoteWords) {
        t = text::replaceLiteral(t, QLatin1Char(' ') + word + QLatin1Char(' '),
                                 QStringLiteral(" \""));
        if (t.endsWith(QLatin1Char(' ') + word)) {
            t.chop(word.size());
            t += quote;
        }
    }
    // Only at the start of a word: "widget " must not become "widgit ".
    for (const auto& [spoken, written] : termCorrections()) {
        // Each correction runs over the whole text in sorted order, so later, shorter forms see
        // earlier results. "get commit minus m" becomes "git commit minus m" and then "git commit
        // -m".
        t = text::replaceLiteral(t, spoken, written, true);
    }

    static const QRegularExpression flagPeriod(QStringLiteral("-([a-z])\\.([a-z])"),
                                               text::kUnicode);
    // Joins a letter-period-letter group after a hyphen: "ls -l.a" becomes "ls -la".
    t = text::replaceMatches(t, flagPeriod, [](const QRegularExpressionMatch& m) {
        return QLatin1Char('-') + m.captured(1) + m.captured(2);
    });
    // The replacements can leave spaces at either end.
    return text::trimmedHorizontal(t);
}

}  // namespace

const QSet<QString>& hallucinations() {
    // Entries are lower case with no end marks, because isHallucination compares after lowering
    // and trimming. The empty entry matches a text that trims to nothing, such as "?!".
    static const QSet<QString> set = [] {
        const QString& d = kSubtitleDomain;
        QSet<QString> s = {
            QString(),
            QStringLiteral("."),
            QStringLiteral("..."),
            QStringLiteral("\u2026"),
            QStringLiteral("thank you for watching"),
            QStringLiteral("thanks for watching"),
            QStringLiteral("thank you for watching and see you in the next video"),
            QStringLiteral("thank you for watching this video"),
            QStringLiteral("thank you so much for watching"),
            QStringLiteral("thanks for watching guys"),
            QStringLiteral("if you enjoyed this video please like and subscribe"),
            QStringLiteral("subscribe"),
            QStringLiteral("please subscribe"),
            QStringLiteral("like and subscribe"),
            QStringLiteral("please like and subscribe"),
            QStringLiteral("don't forget to subscribe"),
            QStringLiteral("don't forget to like and subscribe"),
            QStringLiteral("hit the bell icon"),
            QStringLiteral("hit the notification bell"),
            QStringLiteral("see you next time"),
            QStringLiteral("see you in the next video"),
            QStringLiteral("see you in the next one"),
            QStringLiteral("bye bye"),
            QStringLiteral("goodbye"),
            QStringLiteral("bye"),
            QStringLiteral("thanks for listening"),
            QStringLiteral("thank you for listening"),
            QStringLiteral("thanks for tuning in"),
            QStringLiteral("subtitles by the ") + d + QStringLiteral(" community"),
            QStringLiteral("subtitles made by the ") + d + QStringLiteral(" community"),
            QStringLiteral("translated by"),
            QStringLiteral("copyright"),
            QStringLiteral("all rights reserved"),
            QStringLiteral("oh"),
            QStringLiteral("uh"),
            QStringLiteral("um"),
            QStringLiteral("hmm"),
            QStringLiteral("huh"),
            QStringLiteral("ah"),
            QStringLiteral("music"),
            QStringLiteral("music playing"),
            QStringLiteral("applause"),
            QStringLiteral("laughter"),
            d,
            QStringLiteral("sous-titres r\u00e9alis\u00e9s par la communaut\u00e9 d'") + d,
            QStringLiteral("\u3054\u8996\u8074\u3042\u308a\u304c\u3068\u3046\u3054\u3056\u3044"
                           "\u307e\u3057\u305f"),
        };
        return s;
    }();
    return set;
}

bool isHallucination(const QString& text, float speechRatio) {
    // Sanitising and trimming come first, so surrounding spaces and quote marks do not hide a
    // stock phrase.
    QString t = text::trimmedHorizontal(text::sanitized(text)).toLower();
    t = text::trimmed(t, isHallucinationTrim);

    // Text from a recording with a higher speech ratio is never discarded, however it reads.
    if (speechRatio > 0.4f) return false;
    // Equality is by canonical equivalence: a decomposed "é" is the same text.
    if (hallucinations().contains(t.normalized(QString::NormalizationForm_C))) return true;

    const QStringList words = spaceSeparatedWords(t);
    // Three identical words in a row, such as "no no no", mark the text.
    if (words.size() >= 3) {
        for (qsizetype i = 2; i < words.size(); ++i) {
            if (words[i] == words[i - 1] && words[i - 1] == words[i - 2]) return true;
        }
    }
    // Overlapping adjacent pairs are counted. In "go on go on go on", the third "go on" appears at
    // i = 5.
    if (words.size() >= 6) {
        QHash<QString, int> pairs;
        for (qsizetype i = 1; i < words.size(); ++i) {
            if (++pairs[words[i - 1] + QLatin1Char(' ') + words[i]] >= 3) return true;
        }
    }

    for (const QString& prefix : shortPhrasePrefixes()) {
        // Returns on the first matching prefix, so a long "thanks for ..." text returns false
        // without trying the other prefixes.
        if (startsWithWhole(t, prefix)) return hasAtMostGraphemes(t, 59);
    }
    return false;
}

QString removeRepeats(const QString& text) {
    const QStringList words = spaceSeparatedWords(text);
    const qsizetype count = words.size();
    // Fewer than five words come back unchanged. Longer texts are rejoined with single spaces.
    if (count < 5) return text;

    QStringList lower;
    lower.reserve(count);
    for (const QString& w : words) lower.append(w.toLower());

    // For 5 words the largest group is 2. Otherwise it is a third of the word count, capped at 5:
    // 6 words give 2, 9 give 3, and 20 give 5.
    const qsizetype maxSize = count == 5 ? 2 : std::min<qsizetype>(count / 3, 5);
    QStringList out;
    out.reserve(count);
    qsizetype pos = 0;
    while (pos < count) {
        bool collapsed = false;
        // Larger groups are tried first, so a repeated three-word phrase is not reduced to a pair.
        for (qsizetype size = maxSize; size >= 2; --size) {
            // Skips sizes with no room for even a second copy after `pos`.
            if (pos + 2 * size > count) continue;
            qsizetype occurrences = 1;
            qsizetype next = pos + size;
            // Counts consecutive copies, comparing the lower-cased words.
            while (next + size <= count) {
                bool same = true;
                for (qsizetype k = 0; k < size; ++k) {
                    if (lower[next + k] != lower[pos + k]) {
                        same = false;
                        break;
                    }
                }
                if (!same) break;
                ++occurrences;
                next += size;
            }
            if (occurrences < 3) continue;

            const QStringList group = words.mid(pos, size);
            out.append(group);
            log(QStringLiteral("[Pralo] Dedup: removed %1 repeats of '%2'")
                    .arg(occurrences - 1)
                    .arg(group.join(QLatin1Char(' '))));
            // Jumps past every copy and resumes scanning after the last one.
            pos = next;
            collapsed = true;
            break;
        }
        if (!collapsed) {
            out.append(words[pos]);
            ++pos;
        }
    }
    return out.join(QLatin1Char(' '));
}

QString cleanTranscript(const QString& text, bool isDevApp, bool autoCapitalize) {
    // Removes markers of the form "<|x|>" that contain no pipe.
    static const QRegularExpression controlMarker(QStringLiteral("<\\|[^|]*\\|>"), text::kUnicode);
    static const QRegularExpression spaceRun(QStringLiteral("  +"), text::kUnicode);

    QString t = text::sanitized(text);
    t = text::replaceMatches(t, controlMarker, QString());
    t = text::replaceMatches(t, spaceRun, QStringLiteral(" "));
    t = text::trimmedHorizontal(t);
    // Runs after spaces are collapsed, because removeRepeats splits on single spaces.
    t = removeRepeats(t);

    // One final period goes; an ellipsis of periods stays.
    if (t.endsWith(QLatin1Char('.')) && !t.endsWith(QStringLiteral(".."))) {
        // Trims again, because "done ." would otherwise keep a trailing space.
        if (chopTrailingMark(t, u".")) t = text::trimmedHorizontal(t);
    }

    // The developer path lower-cases everything and so skips capitalisation.
    if (isDevApp) return adaptForDeveloperTool(t);

    if (autoCapitalize && QChar::isLower(text::firstCodePoint(t))) {
        // The whole first cluster is upper-cased, so a letter followed by combining marks is not
        // split.
        const qsizetype len = text::firstGraphemeLength(t);
        t = t.left(len).toUpper() + t.mid(len);
    }
    return t;
}

}  // namespace pralo
