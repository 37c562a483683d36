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
//   symbol such as an emoji, or a closing mark, and the dictation begins
//   with a letter, a digit, a symbol or an opening mark;
// - one space after when the dictation ends that way and the text after
//   begins that way.
// Closing marks are those of every script: Unicode's closing brackets and
// final quotes, the marks that end a sentence or a phrase (. , ; : ! ? and
// the Greek, Arabic, Indic, Ethiopic and other scripts' own, the ellipsis),
// and a unit sign after a number (50%, 3‰, 5 €). Opening marks are the
// opening brackets, initial quotes and low quotes, ¿ and ¡. A straight
// quote (" '), the curly ones and guillemets that languages use both ways,
// and the emphasis marks of plain-text markup (* _ ~ `) close when they
// follow a letter, a digit or a closing mark, and open otherwise (after
// white space, an opening mark or at the start); a no-break space between
// such a mark and a word binds it to that word (« Oui »). So nothing is
// added after white space or an opening mark, before white space or
// punctuation other than an opening mark, where a side begins or ends with
// a line break, or next to an embedded object's placeholder (U+FFFC), which
// stands for no word. Nothing is added next to a script written without
// spaces between words (Chinese, Japanese, Thai, Lao, Khmer, Myanmar and
// the Tai scripts), in a developer tool (`appId`: terminals and code
// editors), for a blank text, or where the text at the cursor is not known.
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
