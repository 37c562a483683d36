#pragma once

#include <random>

#include <QString>
#include <QStringList>

namespace pralo::test {

// Random dictation-like text for robustness tests: spoken phrases, white space
// of every kind, marks, combining marks, emoji sequences, right-to-left
// letters, regular-expression metacharacters and lone surrogates.
inline QString randomText(std::mt19937& rng, int maxTokens = 40) {
    static const QStringList tokens = {
        "comma",
        "period",
        "new line",
        "ellipsis",
        "question mark",
        "open quote",
        "i meant ",
        "quote",
        "get ",
        "minus ",
        "select all",
        "plan",
        "hello",
        "Zo\u00eb",
        " ",
        "  ",
        "\t",
        "\n",
        "\r\n",
        ".",
        "...",
        "!",
        ",",
        "?",
        "\u0301",
        "\u200D",
        "\U0001F44D\U0001F3FD",
        "\U0001F1E9\U0001F1EA",
        "\u05E9\u05DC\u05D5\u05DD",
        "$1",
        "\\",
        "(?",
        "*+",
        QString(QChar(0xD800)),
        QString(QChar(0xDC00)),
        "\u00a0",
        "\u2026",
        "<|en|>",
        "\uFDD0",
        "I",
        "e\u0308",
    };
    std::uniform_int_distribution<int> count(0, maxTokens);
    std::uniform_int_distribution<qsizetype> pick(0, tokens.size() - 1);
    QString out;
    for (int i = count(rng); i > 0; --i) out += tokens[pick(rng)];
    return out;
}

// True when every surrogate in `s` is half of a pair.
inline bool isValidUtf16(const QString& s) {
    for (qsizetype i = 0; i < s.size(); ++i) {
        if (s[i].isHighSurrogate() && i + 1 < s.size() && s[i + 1].isLowSurrogate()) {
            ++i;
        } else if (s[i].isSurrogate()) {
            return false;
        }
    }
    return true;
}

}  // namespace pralo::test
