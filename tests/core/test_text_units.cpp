// A text shortened for its room ends at a word, with an ellipsis; it never
// splits a user-perceived character, and where not even a word fits, it is
// cut between two characters.
#include <gtest/gtest.h>

#include <QString>

#include "core/text_units.h"

using namespace pralo;
using namespace Qt::StringLiterals;

namespace {

// Room for `limit` user-perceived characters, the ellipsis included.
QString shortenedTo(const QString& text, qsizetype limit) {
    return text::shortenedAtWord(
        text, [limit](const QString& shown) { return text::graphemeCount(shown) <= limit; });
}

TEST(ShortenedAtWord, EndsAtTheLastWordThatFitsWithAnEllipsis) {
    const struct {
        const char* what;
        QString text;
        qsizetype limit;
        QString expected;
    } cases[] = {
        {"fits whole", u"cut short"_s, 9, u"cut short"_s},
        {"the word the room ends in goes", u"This one was cut short by the preview"_s, 20,
         u"This one was cut\u2026"_s},
        {"fits exactly", u"This one was cut short"_s, 22, u"This one was cut short"_s},
        {"one character over", u"This one was cut short"_s, 21, u"This one was cut\u2026"_s},
        {"one more character keeps it", u"This one was cut short by"_s, 23,
         u"This one was cut short\u2026"_s},
        {"no comma before the ellipsis", u"Lunch is at noon, on Friday"_s, 19,
         u"Lunch is at noon\u2026"_s},
        {"a line break ends a word", u"First line\nsecond line goes on"_s, 14,
         u"First line\u2026"_s},
        {"a number is one word", u"Pi is 3.14159 or so"_s, 12, u"Pi is\u2026"_s},
        {"an apostrophe is inside a word", u"We don't know yet"_s, 8, u"We\u2026"_s},
        // "e" and a combining acute: one character, never split.
        {"a combining mark stays with its letter", u"cafe\u0301 au lait"_s, 5,
         u"cafe\u0301\u2026"_s},
        {"a first word too long is cut between characters", u"Supercalifragilistic day"_s, 8,
         u"Superca\u2026"_s},
        {"an opening quote never dangles", u"\u00abSupercalifragilistic\u00bb"_s, 2, u"\u2026"_s},
        {"room for the ellipsis alone", u"Supercalifragilistic"_s, 1, u"\u2026"_s},
        {"no room at all", u"Supercalifragilistic"_s, 0, QString()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QString shown = shortenedTo(c.text, c.limit);
        EXPECT_EQ(shown.toStdString(), c.expected.toStdString());
        EXPECT_LE(text::graphemeCount(shown), c.limit);
    }
}

// Scripts written without spaces are cut between characters, at most as long
// as the room allows.
TEST(ShortenedAtWord, TextWithoutSpacesIsCutBetweenCharacters) {
    const QString text = u"\u4eca\u65e5\u306f\u826f\u3044\u5929\u6c17\u3067\u3059"_s;
    EXPECT_EQ(shortenedTo(text, 5).toStdString(),
              u"\u4eca\u65e5\u306f\u826f\u2026"_s.toStdString());
}

// An excerpt around a found text begins and ends at words, each cut side
// with an ellipsis, and keeps what was found whole.
TEST(ExcerptAtWords, BeginsAndEndsAtWordsAroundWhatWasFound) {
    const QString line = u"We went over the numbers and agreed that the budget for the spring "
                         u"launch stays as it is until the review in April"_s;
    const struct {
        const char* what;
        QString text;
        QString found;
        qsizetype around;
        QString expected;
    } cases[] = {
        {"cut on both sides at words", line, u"budget"_s, 20,
         u"\u2026and agreed that the budget for the spring\u2026"_s},
        {"reaching the start: no ellipsis before", line, u"numbers"_s, 20,
         u"We went over the numbers and agreed that the\u2026"_s},
        {"reaching the end: no ellipsis after", line, u"April"_s, 15,
         u"\u2026the review in April"_s},
        {"whole where it all fits", u"the budget"_s, u"budget"_s, 20, u"the budget"_s},
        {"found inside a word: that word whole", line, u"udge"_s, 12,
         u"\u2026that the budget for the\u2026"_s},
        {"a long word before: from what was found", QString(30, u'x') + u"budget talk"_s,
         u"budget"_s, 10, u"\u2026budget talk"_s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const qsizetype at = c.text.indexOf(c.found);
        ASSERT_GE(at, 0);
        const QString excerpt = text::excerptAtWords(c.text, at, c.found.size(), c.around);
        EXPECT_EQ(excerpt.toStdString(), c.expected.toStdString());
        EXPECT_TRUE(excerpt.contains(c.found));
    }
}

}  // namespace
