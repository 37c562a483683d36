/*
 * Works on dictated text in grapheme clusters. A GraphemeBoundaries object answers whether a
 * position is a cluster boundary, building its QTextBoundaryFinder only when a pair that is not
 * pure ASCII is asked about. The trimming, replacing and first-cluster helpers consult it so that
 * cuts and edits land only on boundaries. The code-point readers step over surrogate pairs so the
 * classification predicates see whole code points. shortenedAtWord binary-searches the longest
 * word end, or failing that cluster end, that still fits with an ellipsis, and excerptAtWords
 * builds on it, starting the excerpt at a word shortly before the match.
 */
#include "core/text_units.h"

namespace pralo::text {

namespace {

// Code point starting at `i` (a lone surrogate comes back as itself).
char32_t codePointAt(const QString& s, qsizetype i, qsizetype* length = nullptr) {
    const char16_t c = s.at(i).unicode();
    // A high surrogate followed by a low one is combined with length 2; anything else, even a lone
    // surrogate, comes back as one unit with length 1, so callers always advance at least one
    // unit.
    if (QChar::isHighSurrogate(c) && i + 1 < s.size() && s.at(i + 1).isLowSurrogate()) {
        if (length) *length = 2;
        return QChar::surrogateToUcs4(c, s.at(i + 1).unicode());
    }
    if (length) *length = 1;
    return c;
}

// Code point ending at `end` (exclusive).
char32_t codePointBefore(const QString& s, qsizetype end, qsizetype* length = nullptr) {
    const char16_t c = s.at(end - 1).unicode();
    // The mirror of codePointAt, looking back: `end >= 2` guards the read at end - 2. For "a"
    // followed by an emoji pair and end = 3, it returns the emoji with length 2.
    if (QChar::isLowSurrogate(c) && end >= 2 && s.at(end - 2).isHighSurrogate()) {
        if (length) *length = 2;
        return QChar::surrogateToUcs4(s.at(end - 2).unicode(), c);
    }
    if (length) *length = 1;
    return c;
}

}  // namespace

QString sanitized(const QString& text) {
    const qsizetype n = text.size();
    qsizetype i = 0;
    // The first pass only looks, so text with no surrogate at all comes back as the same QString
    // without a copy being made.
    for (; i < n; ++i) {
        if (text.at(i).isSurrogate()) break;
    }
    if (i == n) return text;

    QString out = text;
    // Continues from the first surrogate found; a valid pair is skipped whole by the extra ++i so
    // its low half is never taken for a lone one. Example: "a", U+D800, "b" becomes "a", U+FFFD,
    // "b".
    for (; i < n; ++i) {
        const QChar c = out.at(i);
        if (c.isHighSurrogate() && i + 1 < n && out.at(i + 1).isLowSurrogate()) {
            ++i;
        } else if (c.isSurrogate()) {
            out[i] = QChar(QChar::ReplacementCharacter);
        }
    }
    return out;
}

bool isHorizontalSpace(char32_t c) {
    return c == U'\t' || QChar::category(c) == QChar::Separator_Space;
}

bool isSpace(char32_t c) {
    // Tab, line feed, vertical tab, form feed and carriage return are controls, not in any
    // separator category, so they are matched by range.
    if (c >= 0x09 && c <= 0x0D) return true;
    switch (QChar::category(c)) {
        case QChar::Separator_Space:
        case QChar::Separator_Line:
        case QChar::Separator_Paragraph:
            return true;
        default:
            return false;
    }
}

bool isPunctuation(char32_t c) {
    switch (QChar::category(c)) {
        case QChar::Punctuation_Connector:
        case QChar::Punctuation_Dash:
        case QChar::Punctuation_Open:
        case QChar::Punctuation_Close:
        case QChar::Punctuation_InitialQuote:
        case QChar::Punctuation_FinalQuote:
        case QChar::Punctuation_Other:
            return true;
        default:
            return false;
    }
}

bool GraphemeBoundaries::isBoundary(qsizetype pos) const {
    // Both ends of the text and any position outside it count as boundaries, so callers may test 0
    // and size() without guards.
    if (pos <= 0 || pos >= text_.size()) return true;
    const char16_t before = text_.at(pos - 1).unicode();
    const char16_t after = text_.at(pos).unicode();
    // Between two ASCII characters there is always a break, except inside CR LF.
    if (before < 0x80 && after < 0x80) return !(before == u'\r' && after == u'\n');
    // Built on the first question that is not pure ASCII and kept for later calls; text_ is held
    // by reference, so the string must outlive this object.
    if (!finder_) {
        finder_ = std::make_unique<QTextBoundaryFinder>(QTextBoundaryFinder::Grapheme, text_);
    }
    finder_->setPosition(pos);
    return finder_->isAtBoundary();
}

qsizetype graphemeCount(const QString& text) {
    qsizetype count = 0;
    // Counts one per cluster; empty text gives 0 because forEachGrapheme then never calls back.
    forEachGrapheme(text, [&](qsizetype, qsizetype) {
        ++count;
        return true;
    });
    return count;
}

QString firstGraphemes(const QString& text, qsizetype n) {
    if (n <= 0) return QString();
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype end = 0;
    // Each toNextBoundary moves one cluster on; if the finder runs out (-1) before n clusters, the
    // whole text is returned. For "héllo" with a precomposed é and n = 2 the result is "hé".
    for (qsizetype i = 0; i < n; ++i) {
        const qsizetype next = finder.toNextBoundary();
        if (next < 0) return text;
        end = next;
    }
    return text.left(end);
}

QString lastGraphemes(const QString& text, qsizetype n) {
    if (n <= 0) return QString();
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    // Walks back from the end one cluster per step; running out before n steps returns the whole
    // text.
    finder.toEnd();
    qsizetype start = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const qsizetype previous = finder.toPreviousBoundary();
        if (previous < 0) return text;
        start = previous;
    }
    return text.mid(start);
}

void forEachGrapheme(const QString& text,
                     const std::function<bool(qsizetype start, qsizetype length)>& visit) {
    if (text.isEmpty()) return;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype start = 0;
    while (start < text.size()) {
        finder.setPosition(start);
        qsizetype end = finder.toNextBoundary();
        // A boundary that does not move forward (-1 at the end) is taken as the text's end, so the
        // loop always advances and ends.
        if (end <= start) end = text.size();
        if (!visit(start, end - start)) return;
        start = end;
    }
}

namespace {

// Start of the text after the clusters at its front that `strip` removes.
qsizetype strippedFront(const QString& text, const GraphemeBoundaries& bounds,
                        const std::function<bool(char32_t)>& strip) {
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n) {
        qsizetype j = i;
        // The inner loop walks the code points of one cluster: the cluster is removed only if
        // every one of them passes `strip`, otherwise the start of that cluster is returned, so a
        // space carrying a combining mark stays.
        do {
            qsizetype len = 1;
            if (!strip(codePointAt(text, j, &len))) return i;
            j += len;
        } while (j < n && !bounds.isBoundary(j));
        i = j;
    }
    return i;
}

// End of the text before the clusters at its back that `strip` removes.
qsizetype strippedBack(const QString& text, qsizetype floor, const GraphemeBoundaries& bounds,
                       const std::function<bool(char32_t)>& strip) {
    qsizetype e = text.size();
    // `floor` is where the front trim stopped, so the back never crosses it; text that strips
    // entirely gives start == end and an empty result.
    while (e > floor) {
        qsizetype j = e;
        do {
            qsizetype len = 1;
            if (!strip(codePointBefore(text, j, &len))) return e;
            j -= len;
        } while (j > floor && !bounds.isBoundary(j));
        e = j;
    }
    return e;
}

}  // namespace

QString trimmed(const QString& text, const std::function<bool(char32_t)>& strip) {
    if (text.isEmpty()) return text;
    GraphemeBoundaries bounds(text);
    const qsizetype start = strippedFront(text, bounds, strip);
    const qsizetype end = strippedBack(text, start, bounds, strip);
    // Nothing stripped: the same string comes back.
    if (start == 0 && end == text.size()) return text;
    return text.mid(start, end - start);
}

QString trimmedStart(const QString& text, const std::function<bool(char32_t)>& strip) {
    if (text.isEmpty()) return text;
    GraphemeBoundaries bounds(text);
    const qsizetype start = strippedFront(text, bounds, strip);
    return start == 0 ? text : text.mid(start);
}

QString trimmedHorizontal(const QString& text) {
    return trimmed(text, isHorizontalSpace);
}

char32_t firstCodePoint(QStringView text) {
    if (text.isEmpty()) return 0;
    const char16_t c = text.at(0).unicode();
    // A lone high surrogate, or one at the very end, is returned as itself rather than combined.
    if (QChar::isHighSurrogate(c) && text.size() > 1 && text.at(1).isLowSurrogate()) {
        return QChar::surrogateToUcs4(c, text.at(1).unicode());
    }
    return c;
}

qsizetype firstGraphemeLength(const QString& text) {
    const qsizetype n = text.size();
    if (n == 0) return 0;
    GraphemeBoundaries bounds(text);
    qsizetype j = 0;
    // At least one code point is always taken, so a non-empty string gives at least 1, then whole
    // code points are added until a boundary.
    do {
        qsizetype len = 1;
        codePointAt(text, j, &len);
        j += len;
    } while (j < n && !bounds.isBoundary(j));
    return j;
}

QString replaceMatches(const QString& text, const QRegularExpression& re,
                       const std::function<QString(const QRegularExpressionMatch&)>& replacement) {
    // An invalid pattern or empty text leaves the text unchanged.
    if (!re.isValid() || text.isEmpty()) return text;
    GraphemeBoundaries bounds(text);
    QString out;
    qsizetype copied = 0;
    qsizetype search = 0;
    bool changed = false;
    const qsizetype n = text.size();
    // `<= n` lets a pattern that can match at the very end be tried there.
    while (search <= n) {
        const QRegularExpressionMatch m = re.match(text, search);
        if (!m.hasMatch()) break;
        const qsizetype s = m.capturedStart();
        const qsizetype e = m.capturedEnd();
        if (e == s || !bounds.isBoundary(s) || !bounds.isBoundary(e)) {
            // Empty or cluster-splitting match: leave it and look again one
            // code point further on.
            if (s >= n) break;
            // Stepping a whole code point rather than one unit keeps the next search from starting
            // inside a surrogate pair.
            qsizetype len = 1;
            codePointAt(text, s, &len);
            search = s + len;
            continue;
        }
        // The output is only built once a first replacement happens; with none, the original
        // string is returned at the end.
        if (!changed) out.reserve(n);
        out += QStringView(text).mid(copied, s - copied);
        out += replacement(m);
        copied = e;
        // Searching resumes after the match, so matches never overlap and replacement text is
        // never searched again.
        search = e;
        changed = true;
    }
    if (!changed) return text;
    out += QStringView(text).mid(copied);
    return out;
}

QString replaceMatches(const QString& text, const QRegularExpression& re,
                       const QString& replacement) {
    return replaceMatches(text, re, [&](const QRegularExpressionMatch&) { return replacement; });
}

QString replaceLiteral(const QString& text, const QString& from, const QString& to,
                       bool atWordStart) {
    if (from.isEmpty() || text.size() < from.size()) return text;
    qsizetype at = text.indexOf(from);
    if (at < 0) return text;
    GraphemeBoundaries bounds(text);
    QString out;
    qsizetype copied = 0;
    bool changed = false;
    while (at >= 0) {
        const qsizetype end = at + from.size();
        // Both ends must be cluster boundaries; with atWordStart the code point before must also
        // be neither letter nor digit. "cat" at 3 in "concat" is skipped; at 2 in "a cat" it is
        // replaced.
        bool ok = bounds.isBoundary(at) && bounds.isBoundary(end);
        if (ok && atWordStart && at > 0) {
            ok = !QChar::isLetterOrNumber(codePointBefore(text, at));
        }
        if (ok) {
            out += QStringView(text).mid(copied, at - copied);
            out += to;
            copied = end;
            changed = true;
            at = text.indexOf(from, end);
        } else {
            // A rejected occurrence is passed by one unit only, so an overlapping occurrence
            // starting inside it can still be replaced.
            at = text.indexOf(from, at + 1);
        }
    }
    if (!changed) return text;
    out += QStringView(text).mid(copied);
    return out;
}

namespace {

// What is left of `head` before an ellipsis: no white space, and no
// punctuation that opens, joins or ends a clause, dangles before it.
QString withoutDanglingEnd(const QString& head) {
    qsizetype end = head.size();
    while (end > 0) {
        const QChar c = head.at(end - 1);
        // Walks back over white space and the listed punctuation; closing brackets and final
        // quotes are not listed, so ")" and a closing quote stay. A surrogate stops the walk. "cut
        // short, " becomes "cut short".
        if (c.isSurrogate()) break;
        bool dangles = c.isSpace();
        switch (c.category()) {
            case QChar::Punctuation_Other:
            case QChar::Punctuation_Dash:
            case QChar::Punctuation_Connector:
            case QChar::Punctuation_Open:
            case QChar::Punctuation_InitialQuote:
                dangles = true;
                break;
            default:
                break;
        }
        if (!dangles) break;
        --end;
    }
    return head.left(end);
}

// The longest of `ends` (ascending) at which `fitsAt` holds, for a `fitsAt`
// that holds up to some end and not beyond; -1 for none.
qsizetype longestFitting(const QList<qsizetype>& ends,
                         const std::function<bool(qsizetype)>& fitsAt) {
    // Binary search over the ends; low finishes as the number of ends at which fitsAt holds. With
    // ends {3, 9, 14} fitting up to 9, low becomes 2 and 9 is returned.
    qsizetype low = 0;
    qsizetype high = ends.size();
    while (low < high) {
        const qsizetype middle = (low + high) / 2;
        if (fitsAt(ends[middle])) {
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    return low == 0 ? -1 : ends[low - 1];
}

}  // namespace

QString shortenedAtWord(const QString& text, const std::function<bool(const QString&)>& fits) {
    if (fits(text)) return text;
    const QString ellipsis(QChar{kEllipsis});
    const auto shortened = [&](qsizetype end) {
        return withoutDanglingEnd(text.left(end)) + ellipsis;
    };
    const auto fitsAt = [&](qsizetype end) {
        const QString head = withoutDanglingEnd(text.left(end));
        // An empty head is rejected, so a cut never yields the ellipsis alone here; that case is
        // left to the last step.
        return !head.isEmpty() && fits(head + ellipsis);
    };

    // The ends of words, in order.
    QList<qsizetype> wordEnds;
    QTextBoundaryFinder words(QTextBoundaryFinder::Word, text);
    // Only boundaries that end a word are kept; 0 and the text's end are excluded, the whole text
    // having already failed.
    for (qsizetype at = words.toNextBoundary(); at > 0 && at < text.size();
         at = words.toNextBoundary()) {
        if (words.boundaryReasons() & QTextBoundaryFinder::EndOfItem) wordEnds << at;
    }
    if (const qsizetype end = longestFitting(wordEnds, fitsAt); end > 0) return shortened(end);

    // Not even the first word: between two of its characters.
    QList<qsizetype> characterEnds;
    forEachGrapheme(text, [&](qsizetype start, qsizetype length) {
        // The end of the last cluster is left out, since the whole text does not fit.
        if (start + length < text.size()) characterEnds << start + length;
        return true;
    });
    if (const qsizetype end = longestFitting(characterEnds, fitsAt); end > 0) {
        return shortened(end);
    }
    // Where even the ellipsis alone does not fit, the result is empty.
    return fits(ellipsis) ? ellipsis : QString();
}

QString excerptAtWords(const QString& text, qsizetype at, qsizetype length, qsizetype around) {
    // The first word that starts within reach before `at`; none (one long
    // word runs into it): from `at` itself.
    qsizetype from = 0;
    // When the match lies within `around` of the start, the excerpt begins at 0 and gets no
    // leading ellipsis.
    if (at - around > 0) {
        from = at;
        QTextBoundaryFinder words(QTextBoundaryFinder::Word, text);
        words.setPosition(at - around);
        // Starts at the first boundary at or after at - around and takes the first word start not
        // past `at`; with none, `from` stays at `at`.
        for (qsizetype b = words.isAtBoundary() ? words.position() : words.toNextBoundary();
             b >= 0 && b <= at; b = words.toNextBoundary()) {
            if (words.boundaryReasons() & QTextBoundaryFinder::StartOfItem) {
                from = b;
                break;
            }
        }
    }
    // From `from`, the room covers the text before the match, the match and `around` after it; the
    // + 1 in `fits` leaves space for the trailing ellipsis. At 50, length 6, around 20, from 32:
    // room 44, up to 45 units shown.
    const qsizetype room = at - from + length + around;
    const QString tail = shortenedAtWord(
        text.mid(from), [room](const QString& shown) { return shown.size() <= room + 1; });
    return from > 0 ? QChar{kEllipsis} + tail : tail;
}

}  // namespace pralo::text
