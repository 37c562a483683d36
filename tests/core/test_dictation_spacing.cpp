#include <gtest/gtest.h>

#include "core/dictation_spacing.h"

using namespace pralo;

namespace {

// One dictation put between the text before the cursor and the text after it
// (a selection's neighbours where one is replaced), in an editor unless
// `app` says otherwise; `result` is what the field then reads, the inserted
// spaces included. A null side means the text at the cursor is not known.
struct Case {
    const char* title;
    const char16_t* before;
    const char16_t* dictation;
    const char16_t* after;
    const char16_t* result;
    const char* app = "org.gnome.gedit";
};

std::optional<TextAtCursor> at(const char16_t* before, const char16_t* after) {
    if (!before || !after) return std::nullopt;
    return TextAtCursor{QString::fromUtf16(before), QString::fromUtf16(after)};
}

}  // namespace

TEST(DictationSpacing, JoinsTheDictationToTheTextAroundTheCursor) {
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
        {"a blank dictation", u"word", u"  ", u"word", u"word  word"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        const QString dictation = QString::fromUtf16(c.dictation);
        const Spacing spacing =
            spacingAt(at(c.before, c.after), dictation, QString::fromLatin1(c.app));
        const QString before = c.before ? QString::fromUtf16(c.before) : QString();
        const QString after = c.after ? QString::fromUtf16(c.after) : QString();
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
    const std::optional<TextAtCursor> told = TextAtCursor{QStringLiteral("Dear Sam,"), QString()};
    EXPECT_EQ(textWhereItLands(told, pasted), told) << "as the field tells it";
    EXPECT_EQ(textWhereItLands(std::nullopt, QString()), std::nullopt) << "nothing pasted there";
    const std::optional<TextAtCursor> stood = textWhereItLands(std::nullopt, pasted);
    ASSERT_TRUE(stood);
    EXPECT_EQ(stood->before, QStringLiteral(" a gate is open")) << "whole characters";
    EXPECT_EQ(stood->after, QString());
    EXPECT_EQ(spacingAt(stood, QStringLiteral("Next"), QStringLiteral("editor")).before,
              QStringLiteral(" "));

    const QString sentence = QStringLiteral("The garden gate is open. ");
    EXPECT_TRUE(showsPaste(TextAtCursor{QStringLiteral("en gate is open. "), QString()}, sentence));
    EXPECT_TRUE(
        showsPaste(TextAtCursor{QStringLiteral("en gate is open.\u00A0"), QString()}, sentence));
    EXPECT_FALSE(showsPaste(TextAtCursor{QString(), QStringLiteral("x")}, sentence));
    EXPECT_FALSE(showsPaste(std::nullopt, sentence));
}
