#pragma once

#include <optional>

#include <QString>

#include "platform/focus_reader.h"

namespace pralo {

// The spaces that join a dictated text to the text around the cursor, so
// that sentences dictated one after the other do not run together.
struct Spacing {
    QString before;  // in front of the dictation: nothing or one space
    QString after;   // after it: nothing or one space
    QString around(const QString& text) const { return before + text + after; }
    bool operator==(const Spacing&) const = default;
};

// The spaces `text` needs where it goes in between `cursor`'s two sides (the
// neighbours of a selection it replaces):
// - one space in front when the text before ends with a letter, a digit, a
//   symbol such as an emoji, or a closing mark (. , ; : ! ? ) ] } … and a
//   closing quote), and the dictation begins with a letter, a digit, a
//   symbol or an opening bracket or quote;
// - one space after when the dictation ends that way and the text after
//   begins that way.
// A straight quote (" ') and the curly ones that languages use both ways
// close when they follow a letter, a digit or a closing mark, and open
// otherwise (after white space, an opening mark or at the start); a low
// quote (‚ „) always opens. So nothing is added after white space or an
// opening mark, before white space or punctuation other than an opening
// mark, or where a side begins or ends with a line break. Nothing is added
// next to Chinese or Japanese script (no spaces between words there), in a
// developer tool (`appId`: terminals and code editors), for a blank text, or
// where the text at the cursor is not known.
Spacing spacingAt(const std::optional<TextAtCursor>& cursor, const QString& text,
                  const QString& appId);

// Whether the text before the cursor, as `read`, ends with `pasted` (what
// the program last pasted there): the field already tells of that paste.
bool showsPaste(const std::optional<TextAtCursor>& read, const QString& pasted);

// The text at the cursor of a field into which the program last pasted
// `pasted` (empty: it pasted nothing there since): `read` where the field
// tells its text; where it does not, the paste stands for the text before
// the cursor, and nothing is known after it.
std::optional<TextAtCursor> textWhereItLands(const std::optional<TextAtCursor>& read,
                                             const QString& pasted);

}  // namespace pralo
