/*
 * Counts and cuts a string by user-perceived characters, each function walking a fresh grapheme
 * boundary finder over the whole text.
 */
#include "core/grapheme.h"

#include <QTextBoundaryFinder>

namespace pralo::grapheme {

int count(const QString& text) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int n = 0;
    while (finder.toNextBoundary() > 0) ++n;
    return n;
}

QString first(const QString& text, int n) {
    if (n <= 0) return QString();
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype end = 0;
    for (int i = 0; i < n; ++i) {
        const qsizetype next = finder.toNextBoundary();
        // The finder ran out before n clusters, so the whole text is fewer than n.
        if (next < 0) return text;
        end = next;
    }
    return text.left(end);
}

QString last(const QString& text, int n) {
    if (n <= 0) return QString();
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    finder.toEnd();
    qsizetype start = text.size();
    for (int i = 0; i < n; ++i) {
        const qsizetype previous = finder.toPreviousBoundary();
        if (previous < 0) return text;
        start = previous;
    }
    return text.mid(start);
}

}  // namespace pralo::grapheme
