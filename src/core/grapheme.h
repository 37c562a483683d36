#pragma once

#include <QString>

// Cuts and counts of text in user-perceived characters (extended grapheme
// clusters), so an emoji or a letter with combining marks is never split.
namespace pralo::grapheme {

int count(const QString& text);
// The first `n` characters (all of them when there are fewer).
QString first(const QString& text, int n);
// The last `n` characters (all of them when there are fewer).
QString last(const QString& text, int n);

}  // namespace pralo::grapheme
