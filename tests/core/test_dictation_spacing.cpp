/*
 * Checks how spacingAt picks the spaces that join a dictation to the text around the cursor, and
 * how textWhereItLands and showsPaste supply that text when a field tells none. In the first test,
 * every Case row goes through one loop. The row's two sides pass through at() into spacingAt along
 * with the row's app id, and the returned Spacing wraps the dictation. The full field text, before
 * plus wrapped dictation plus after, is then compared with the row's result. The second test
 * builds a TextAtCursor from a remembered paste with textWhereItLands and feeds that straight into
 * spacingAt, chaining the two calls.
 */
#include <gtest/gtest.h>

#include "core/dictation_spacing.h"

using namespace pralo;

namespace {

// One dictation put between the text before the cursor and the text after it
// (a selection's neighbours where one is replaced), in an editor unless
// `app` says otherwise; `result` is what the field then reads, the inserted
// spaces included. A null side means the text at the cursor is not known.
struct Case {
    // Passed to SCOPED_TRACE, so a failing expectation names its row instead of an index into the
    // table.
    const char* title;
    // Null here, or in after, makes at() report no known text. The table only does that with both
    // sides null at once, in the "unknown text at the cursor" row.
    const char16_t* before;
    const char16_t* dictation;
    const char16_t* after;
    const char16_t* result;
    // Defaults to an editor's id so most rows need no app. The terminal and code-editor rows
    // override it, and there the expected result has no space added at all, as in "lsminus la".
    const char* app = "org.gnome.gedit";
};

// Builds the optional text that spacingAt takes. A null on either side gives std::nullopt rather
// than a half-known TextAtCursor, so an empty string still counts as known text.
std::optional<TextAtCursor> at(const char16_t* before, const char16_t* after) {
    if (!before || !after) return std::nullopt;
    return TextAtCursor{QString::fromUtf16(before), QString::fromUtf16(after)};
}

}  // namespace

TEST(DictationSpacing, JoinsTheDictationToTheTextAroundTheCursor) {
    // Each row states only the final field text, not the spaces themselves. So a row checks the
    // space before the dictation and the space after it together, for example "one" + "two" +
    // "three" reading "one two three".
    const std::vector<Case> cases = {
        {"a sentence after a sentence", u"We sent the report.", u"Then the harbour closed.", u"",
         u"We sent the report. Then the harbour closed."},
        {"after a word", u"Please read it first", u"Bravo", u"", u"Please read it first Bravo"},
        {"before a word", u"", u"Mango seven lands here", u"alpha omega",
         u"Mango seven lands here alpha omega"},
        {"between two words", u"one", u"two", u"three", u"one two three"},
        {"after a digit", u"Room 12", u"is free", u"", u"Room 12 is free"},
        {"a number after a word", u"Chapter", u"4", u"", u"Chapter 4"},
        {"before a digit", u"", u"Page", u"7 of 9", u"Page 7 of 9"},
        {"after each closing mark", u"Wait!", u"Why?", u"", u"Wait! Why?"},
        {"after a closing bracket", u"(see above)", u"Next", u"", u"(see above) Next"},
        {"after an ellipsis", u"Well\u2026", u"maybe", u"", u"Well\u2026 maybe"},
        {"after an opening bracket", u"see (", u"page four", u")", u"see (page four)"},
        {"an opening bracket after a word", u"he said", u"(quietly)", u"", u"he said (quietly)"},
        {"before an opening bracket", u"", u"the note", u"(below)", u"the note (below)"},
        {"after a line break", u"Dear Sam,\n", u"Thanks", u"", u"Dear Sam,\nThanks"},
        {"after a space", u"Hello ", u"world", u"", u"Hello world"},
        {"after a tab", u"Name:\t", u"Ada", u"", u"Name:\tAda"},
        {"before a space", u"Hello", u"big", u" world", u"Hello big world"},
        {"before a line break", u"", u"Last line", u"\nNext", u"Last line\nNext"},
        {"before punctuation", u"", u"Hello", u", said Sam", u"Hello, said Sam"},
        {"before a period", u"the end of it", u"all", u".", u"the end of it all."},
        {"the dictation begins with punctuation", u"the report", u", then lunch.", u"",
         u"the report, then lunch."},
        {"the dictation begins with a line break", u"Best,", u"\nSam", u"", u"Best,\nSam"},
        {"the dictation ends with a line break", u"", u"Hello\n", u"world", u"Hello\nworld"},
        {"the start of the field", u"", u"Hello.", u"", u"Hello."},
        {"a terminal", u"$ echo", u"hello", u"", u"$ echohello", "org.gnome.terminal"},
        {"a terminal known by its class", u"ls", u"minus la", u"", u"lsminus la", "konsole"},
        {"a code editor", u"return", u"value", u"", u"returnvalue", "code"},
        {"unknown text at the cursor", nullptr, u"Then the harbour.", nullptr,
         u"Then the harbour."},
        {"a selection replaced: its neighbours are spaces", u"Call ", u"Maria", u" tomorrow",
         u"Call Maria tomorrow"},
        {"a selection replaced: its neighbours are letters", u"Call", u"Maria", u"tomorrow",
         u"Call Maria tomorrow"},
        {"after a typographic closing quote", u"He said \u201Cyes\u201D", u"Then", u"",
         u"He said \u201Cyes\u201D Then"},
        {"after a typographic opening quote", u"She wrote \u201C", u"Hello", u"\u201D",
         u"She wrote \u201CHello\u201D"},
        {"after a straight quote that closes", u"He said \"yes\"", u"Then", u"",
         u"He said \"yes\" Then"},
        {"after a straight quote that opens", u"He said \"", u"Hello", u"\"", u"He said \"Hello\""},
        {"after a quote at the start", u"'", u"Tis the season", u"", u"'Tis the season"},
        {"after an apostrophe that ends a word", u"the students'", u"books", u"",
         u"the students' books"},
        {"after nested closing quotes", u"\"it's 'fine'\"", u"Next", u"", u"\"it's 'fine'\" Next"},
        {"after a German low opening quote", u"Er sagte \u201E", u"Ja", u"\u201C",
         u"Er sagte \u201EJa\u201C"},
        {"after a German closing quote", u"Er sagte \u201EJa\u201C", u"Dann", u"",
         u"Er sagte \u201EJa\u201C Dann"},
        {"a quotation dictated after a word", u"He said", u"\"Hello\"", u"", u"He said \"Hello\""},
        {"a closing quote dictated after a word", u"He said \"Hello", u"\" and left", u"",
         u"He said \"Hello\" and left"},
        {"after an emoji", u"Great \U0001F44D\U0001F3FD", u"See you", u"",
         u"Great \U0001F44D\U0001F3FD See you"},
        {"after an accented letter", u"caf\u0065\u0301", u"ouvert", u"", u"caf\u0065\u0301 ouvert"},
        {"an amount after a word", u"Total", u"$5", u"", u"Total $5"},
        {"after a currency sign", u"costs $", u"5", u"", u"costs $5"},
        {"after a hyphen", u"well-", u"known", u"", u"well-known"},
        {"after a slash", u"and/", u"or", u"", u"and/or"},
        {"Chinese after Chinese", u"\u4F60\u597D\u3002", u"\u518D\u89C1", u"",
         u"\u4F60\u597D\u3002\u518D\u89C1"},
        {"Japanese before a word", u"", u"\u3053\u3093\u306B\u3061\u306F", u"Tokyo",
         u"\u3053\u3093\u306B\u3061\u306FTokyo"},
        {"Korean after Korean", u"\uC548\uB155\uD558\uC138\uC694.", u"\uAC10\uC0AC", u"",
         u"\uC548\uB155\uD558\uC138\uC694. \uAC10\uC0AC"},
        {"a dictation that ends a sentence before a word", u"", u"Done.", u"next", u"Done. next"},
        // Closing marks of other scripts.
        {"after an Arabic comma", u"\u0645\u0631\u062D\u0628\u0627\u060C", u"\u0639\u0627\u0644\u0645",
         u"", u"\u0645\u0631\u062D\u0628\u0627\u060C \u0639\u0627\u0644\u0645"},
        {"after an Arabic semicolon", u"\u0646\u0639\u0645\u061B", u"\u0644\u0627", u"",
         u"\u0646\u0639\u0645\u061B \u0644\u0627"},
        {"after an Arabic question mark", u"\u0643\u064A\u0641\u061F", u"\u0628\u062E\u064A\u0631",
         u"", u"\u0643\u064A\u0641\u061F \u0628\u062E\u064A\u0631"},
        {"an Arabic dictation before an Arabic comma", u"", u"\u0645\u0631\u062D\u0628\u0627",
         u"\u060C \u0639\u0627\u0644\u0645", u"\u0645\u0631\u062D\u0628\u0627\u060C \u0639\u0627\u0644\u0645"},
        {"after a danda", u"\u0928\u092E\u0938\u094D\u0924\u0947\u0964", u"\u0906\u092A", u"",
         u"\u0928\u092E\u0938\u094D\u0924\u0947\u0964 \u0906\u092A"},
        {"after a double danda", u"\u0936\u093E\u0928\u094D\u0924\u093F\u0965", u"\u0913\u092E\u094D",
         u"", u"\u0936\u093E\u0928\u094D\u0924\u093F\u0965 \u0913\u092E\u094D"},
        {"after a Greek question mark", u"\u03A4\u03B9\u037E", u"\u039D\u03B1\u03B9", u"",
         u"\u03A4\u03B9\u037E \u039D\u03B1\u03B9"},
        {"after an Armenian full stop", u"\u0532\u0561\u0580\u0587\u0589", u"\u0531\u0575\u0578",
         u"", u"\u0532\u0561\u0580\u0587\u0589 \u0531\u0575\u0578"},
        {"after an Ethiopic full stop", u"\u1230\u120B\u121D\u1362", u"\u12A0\u12CE", u"",
         u"\u1230\u120B\u121D\u1362 \u12A0\u12CE"},
        {"after a closing angle bracket", u"the set \u27E8a\u27E9", u"holds", u"",
         u"the set \u27E8a\u27E9 holds"},
        {"after an opening angle bracket", u"the set \u27E8", u"a", u"\u27E9",
         u"the set \u27E8a\u27E9"},
        {"after a closing substitution bracket", u"\u2E02word\u2E03", u"next", u"",
         u"\u2E02word\u2E03 next"},
        {"after an interrobang", u"Really\u203D", u"Yes", u"", u"Really\u203D Yes"},
        // Guillemets by the side their text is on.
        {"after a French closing guillemet", u"\u00AB\u00A0Oui\u00A0\u00BB", u"Alors", u"",
         u"\u00AB\u00A0Oui\u00A0\u00BB Alors"},
        {"after a French closing guillemet and a narrow no-break space",
         u"\u00AB\u202FOui\u202F\u00BB", u"Alors", u"", u"\u00AB\u202FOui\u202F\u00BB Alors"},
        {"a French quotation dictated after a word", u"Il a dit", u"\u00AB\u00A0Oui\u00A0\u00BB",
         u"", u"Il a dit \u00AB\u00A0Oui\u00A0\u00BB"},
        {"after a French opening guillemet", u"Il a dit \u00AB\u00A0", u"Oui", u"\u00A0\u00BB",
         u"Il a dit \u00AB\u00A0Oui\u00A0\u00BB"},
        {"after a German closing guillemet", u"Er sagte \u00BBJa\u00AB", u"Dann", u"",
         u"Er sagte \u00BBJa\u00AB Dann"},
        {"after a German opening guillemet", u"Er sagte \u00BB", u"Ja", u"\u00AB",
         u"Er sagte \u00BBJa\u00AB"},
        // Signs that end a number.
        {"after a percent sign", u"50%", u"of them", u"", u"50% of them"},
        {"after a per mille sign", u"3\u2030", u"of the votes", u"", u"3\u2030 of the votes"},
        {"after a percent sign set off by a no-break space", u"50\u00A0%", u"des gens", u"",
         u"50\u00A0% des gens"},
        {"after an Arabic percent sign", u"\u0665\u0660\u066A", u"\u0645\u0646", u"",
         u"\u0665\u0660\u066A \u0645\u0646"},
        {"after a degree sign", u"It is 20\u00B0", u"outside", u"", u"It is 20\u00B0 outside"},
        {"after a currency sign that ends an amount", u"5\u00A0\u20AC", u"each", u"",
         u"5\u00A0\u20AC each"},
        {"after a percent sign that follows no number", u"the %", u"sign", u"", u"the %sign"},
        {"a percent sign dictated after a number", u"50", u"% of them", u"", u"50% of them"},
        // Plain-text markup.
        {"after bold text", u"**bold**", u"next", u"", u"**bold** next"},
        {"after italic text", u"_italic_", u"next", u"", u"_italic_ next"},
        {"after inline code", u"run `ls`", u"first", u"", u"run `ls` first"},
        {"after an opening emphasis mark", u"Use **", u"bold", u"**", u"Use **bold**"},
        {"emphasis dictated after a word", u"Use", u"**bold**", u"", u"Use **bold**"},
        // Scripts written without spaces between words.
        {"Thai after Thai", u"\u0E2A\u0E27\u0E31\u0E2A\u0E14\u0E35", u"\u0E04\u0E23\u0E31\u0E1A",
         u"", u"\u0E2A\u0E27\u0E31\u0E2A\u0E14\u0E35\u0E04\u0E23\u0E31\u0E1A"},
        {"Lao after Lao", u"\u0EAA\u0EB0\u0E9A\u0EB2\u0E8D", u"\u0E94\u0EB5", u"",
         u"\u0EAA\u0EB0\u0E9A\u0EB2\u0E8D\u0E94\u0EB5"},
        {"Khmer after Khmer", u"\u179F\u17BD\u179F\u17D2\u178F\u17B8", u"\u1794\u1784", u"",
         u"\u179F\u17BD\u179F\u17D2\u178F\u17B8\u1794\u1784"},
        {"Myanmar after Myanmar", u"\u1019\u1004\u103A\u1039\u1002\u101C\u102C", u"\u1015\u102B",
         u"", u"\u1019\u1004\u103A\u1039\u1002\u101C\u102C\u1015\u102B"},
        {"Thai before a word", u"", u"\u0E2A\u0E27\u0E31\u0E2A\u0E14\u0E35", u"Bangkok",
         u"\u0E2A\u0E27\u0E31\u0E2A\u0E14\u0E35Bangkok"},
        {"after a fullwidth exclamation mark", u"\u4F60\u597D\uFF01", u"Tokyo", u"",
         u"\u4F60\u597D\uFF01Tokyo"},
        {"before a fullwidth comma", u"", u"Tokyo", u"\uFF0C\u5927\u962A",
         u"Tokyo\uFF0C\u5927\u962A"},
        // An embedded object's placeholder stands for no word.
        {"after an embedded object", u"\uFFFC", u"Mango seven", u"", u"\uFFFCMango seven"},
        {"before an embedded object", u"", u"Mango seven", u"\uFFFC", u"Mango seven\uFFFC"},
        {"a blank dictation", u"word", u"  ", u"word", u"word  word"},
    };
    // Every row goes through the same single call. A spacing rule can only be pinned by adding a
    // row, never by a separate test.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        const QString dictation = QString::fromUtf16(c.dictation);
        // The app id is read with fromLatin1, so the ids in the table must be plain ASCII strings.
        // spacingAt sees the sides exactly as at() built them, a null pair arriving as
        // std::nullopt.
        const Spacing spacing =
            spacingAt(at(c.before, c.after), dictation, QString::fromLatin1(c.app));
        // A null side is joined as an empty QString, so the unknown-text row must read as the
        // dictation alone. That holds only when spacing.around adds nothing to either end.
        const QString before = c.before ? QString::fromUtf16(c.before) : QString();
        const QString after = c.after ? QString::fromUtf16(c.after) : QString();
        // A worked row: before "Please read it first", dictation "Bravo", after empty. The result
        // "Please read it first Bravo" requires around to return " Bravo", with one space in front
        // and nothing behind.
        EXPECT_EQ(before + spacing.around(dictation) + after, QString::fromUtf16(c.result));
    }
}

// Where a field does not tell its text, the program's own last paste into
// it is the text before the cursor (its last characters, whole), and
// nothing is known after; a field that tells its text is taken as it tells
// it. A read shows a paste when the text before its cursor ends with it,
// a no-break space standing for a space (as an editor keeps a trailing one).
TEST(DictationSpacing, TheLastPasteStandsForAFieldsUnknownText) {
    // 17 UTF-16 units: its last 16 begin inside the emoji.
    const QString pasted = QStringLiteral("\U0001F600 a gate is open");
    // A field that tells its text must come back exactly as told, here "Dear Sam," with an empty
    // after, whatever was pasted.
    const std::optional<TextAtCursor> told = TextAtCursor{QStringLiteral("Dear Sam,"), QString()};
    EXPECT_EQ(textWhereItLands(told, pasted), told) << "as the field tells it";
    // Nothing told and nothing pasted leaves nothing to stand in, so the result stays
    // std::nullopt.
    EXPECT_EQ(textWhereItLands(std::nullopt, QString()), std::nullopt) << "nothing pasted there";
    // The paste is 17 UTF-16 units: the emoji takes 2 and " a gate is open" takes 15.
    const std::optional<TextAtCursor> stood = textWhereItLands(std::nullopt, pasted);
    ASSERT_TRUE(stood);
    // Only 15 units survive. The whole emoji is dropped rather than keeping its lone low
    // surrogate, so the text starts at a character boundary.
    EXPECT_EQ(stood->before, QStringLiteral(" a gate is open")) << "whole characters";
    // A paste says nothing about what follows the cursor, so after is empty.
    EXPECT_EQ(stood->after, QString());
    EXPECT_EQ(spacingAt(stood, QStringLiteral("Next"), QStringLiteral("editor")).before,
              QStringLiteral(" "));

    // The trailing space matters: the no-break-space check below compares against it.
    const QString sentence = QStringLiteral("The garden gate is open. ");
    // The read holds only the paste's last characters, yet it still counts as showing the paste.
    EXPECT_TRUE(showsPaste(TextAtCursor{QStringLiteral("en gate is open. "), QString()}, sentence));
    // The same read, ending in U+00A0 where the paste ends in a plain space, must still count.
    EXPECT_TRUE(
        showsPaste(TextAtCursor{QStringLiteral("en gate is open.\u00A0"), QString()}, sentence));
    // Empty text before the cursor shows no paste, even though text after it is known.
    EXPECT_FALSE(showsPaste(TextAtCursor{QString(), QStringLiteral("x")}, sentence));
    // With no read at all there is nothing to match, so the answer is false.
    EXPECT_FALSE(showsPaste(std::nullopt, sentence));
}
