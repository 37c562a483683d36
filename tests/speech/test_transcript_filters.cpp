/*
 * Exercises the transcript filters through their public calls: isHallucination with a speech
 * ratio, the phrase set behind it, removeRepeats, and cleanTranscript in ordinary and developer
 * mode. Most tests loop over a table of inputs and expected results and label each failure with
 * its row. The fixture sends the log to a temporary home, so logText can read back the lines
 * removeRepeats writes.
 */
#include <gtest/gtest.h>

#include <ostream>

#include <QFile>
#include <QString>

#include "core/paths.h"
#include "speech/transcript_filters.h"
#include "support/random_text.h"
#include "support/temp_home.h"

using namespace pralo;

// Readable text in failure messages.
static void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

namespace {

// The character that spoken quote words become in developer mode, kept here for building expected
// strings by concatenation.
const QString kQuote = QStringLiteral("\"");

// Logging goes to a temporary home.
class TranscriptFilterTest : public pralo::test::TempHomeTest {
protected:
    // Decoded as UTF-8, so tests can search for exact log lines with their trailing line feed.
    QString logText() const { return QString::fromUtf8(pralo::test::readAll(Paths::logFile())); }
};

struct HallucinationCase {
    const char* name;
    QString text;
    // The rows show that any ratio above 0.4 gives false whatever the text, while 0.4 itself still
    // lets the text rules decide.
    float ratio;
    bool expected;
};

}  // namespace

TEST_F(TranscriptFilterTest, HallucinationRules) {
    // The rows pin the text rules. Marks, spaces and tabs, but not a line feed, are trimmed and
    // case is folded before the set lookup. A known prefix counts only while the text is short.
    // Three equal words in a row count anywhere. A two-word group needs three occurrences, which
    // five words cannot hold. Words compare as whole user-perceived characters.
    const HallucinationCase cases[] = {
        {"set member after normalising", "Thank you for watching!", 0.2f, true},
        {"enough speech wins over everything", "Thank you for watching!", 0.5f, false},
        {"ratio exactly 0.4 still tested", "Thank you for watching!", 0.4f, true},
        {"empty text", "", 0.0f, true},
        {"empty text with speech", "", 0.9f, false},
        {"only trimmed marks", " .,!?\u2026\" ", 0.1f, true},
        {"only marks with speech", "...!?", 0.41f, false},
        {"short prefix phrase", "Thank you.", 0.1f, true},
        {"long prefix phrase", "Thank you for the detailed review of the quarterly budget numbers.",
         0.1f, false},
        {"triple word", "no no no", 0.3f, true},
        {"two words", "no no", 0.3f, false},
        {"triple anywhere", "yes no no no maybe", 0.3f, true},
        {"pair three times", "go team go team go team", 0.3f, true},
        {"five words never reach the pair rule", "go team go team go", 0.3f, false},
        {"case and marks do not matter", "MUSIC.", 0.3f, true},
        {"quoted word", "\"Music\"", 0.3f, true},
        {"domain alone", "Amara.org", 0.3f, true},
        {"english credit line", "Subtitles by the Amara.org community", 0.3f, true},
        {"french credit line", "Sous-titres r\u00e9alis\u00e9s par la communaut\u00e9 d'Amara.org",
         0.3f, true},
        {"french credit line decomposed",
         "sous-titres re\u0301alise\u0301s par la communaute\u0301 d'amara.org", 0.3f, true},
        {"japanese outro",
         "\u3054\u8996\u8074\u3042\u308a\u304c\u3068\u3046\u3054\u3056\u3044\u307e\u3057\u305f",
         0.3f, true},
        {"tab is trimmed, line feed is not", "\tbye\t", 0.3f, true},
        {"line feed stays part of the text", "bye\n", 0.3f, false},
        {"ordinary sentence", "Please send the report by Friday.", 0.1f, false},
        {"prefix followed by a combining mark is another word", "thank you\u0301", 0.1f, false},
        {"lone surrogate does not crash", QString(QChar(0xD800)) + "bye", 0.1f, false},
        {"emoji sequence",
         "\U0001F469\u200D\U0001F4BB \U0001F469\u200D\U0001F4BB "
         "\U0001F469\u200D\U0001F4BB",
         0.1f, true},
        {"right-to-left words", "\u05E9\u05DC\u05D5\u05DD \u05E2\u05D5\u05DC\u05DD", 0.1f, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isHallucination(c.text, c.ratio), c.expected) << c.name;
    }
}

TEST_F(TranscriptFilterTest, HallucinationSetHasItsEntries) {
    // The count pins the size of the set, so adding or removing a phrase means changing this
    // number too.
    EXPECT_EQ(hallucinations().size(), 46);
    EXPECT_TRUE(hallucinations().contains(QString()));
    EXPECT_TRUE(hallucinations().contains(QStringLiteral("\u2026")));
    EXPECT_TRUE(hallucinations().contains(QStringLiteral("don't forget to like and subscribe")));
}

TEST_F(TranscriptFilterTest, PrefixRuleCountsUserPerceivedCharacters) {
    // 59 clusters but far more code units: still short enough.
    const QString accents = QString(QStringLiteral("e\u0301")).repeated(49);
    const QString text = QStringLiteral("thank you ") + accents;
    // The prefix is 10 code units and each accented letter is 2, so the text is 108 code units but
    // only 59 clusters.
    ASSERT_EQ(text.size(), 10 + 98);
    EXPECT_TRUE(isHallucination(text, 0.1f));
    // At 60 clusters the text is too long, so the limit sits between 59 and 60 user-perceived
    // characters.
    EXPECT_FALSE(isHallucination(text + QStringLiteral("e\u0301"), 0.1f));
}

// In this table a group of two or more words seen three times in a row shrinks to one copy,
// compared without regard to case, and two copies stay. Input of fewer than five words comes back
// untouched, spaces included. Longer input is rejoined with single spaces.
TEST_F(TranscriptFilterTest, RepeatRemoval) {
    const struct {
        QString input;
        QString expected;
    } cases[] = {
        {"I think I think I think so", "I think so"},
        {"I think I think so", "I think I think so"},
        {"Thank You thank you THANK YOU very much", "Thank You very much"},
        {"a  b  c  d", "a  b  c  d"},  // fewer than five words: the input itself
        {"a  b  c  d  e", "a b c d e"},
        {"one one one one one",
         "one one one one one"},  // five words: the group "one one" occurs twice
        {"one one one one one one", "one one"},
        {"a b c a b c a b c end", "a b c end"},
        {"x a b a b a b a b y", "x a b y"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(removeRepeats(c.input), c.expected) << c.input.toStdString();
    }
    // Each collapse logs how many copies were removed and the group as first written: "a b" four
    // times in "x a b a b a b a b y" loses 3.
    EXPECT_TRUE(logText().contains("[Pralo] Dedup: removed 2 repeats of 'I think'\n"));
    EXPECT_TRUE(logText().contains("[Pralo] Dedup: removed 2 repeats of 'Thank You'\n"));
    EXPECT_TRUE(logText().contains("[Pralo] Dedup: removed 3 repeats of 'a b'\n"));
}

// Ordinary mode drops <|...|> markers, collapses and trims spaces, and removes one final period
// while keeping "..." and "?". Capitalising changes the whole first cluster, may lengthen the text
// and leaves digits alone. An unclosed marker stays as plain text.
TEST_F(TranscriptFilterTest, CleanUpForOrdinaryApplications) {
    const QString english = QStringLiteral("<|en|>hello  world.");
    const struct {
        QString input;
        bool capitalize;
        QString expected;
    } cases[] = {
        {english, true, "Hello world"},
        {english, false, "hello world"},
        {"wait...", true, "Wait..."},
        {"Really?", true, "Really?"},
        {"  <|0.00|>done. <|5.00|> ", true, "Done"},
        {"\u00e9t\u00e9", true, "\u00c9t\u00e9"},
        {"e\u0301te\u0301", true, "E\u0301te\u0301"},  // the whole first cluster
        {"\u00dfe", true, "SSe"},                      // upper case may be longer
        {"123 go", true, "123 go"},
        {"", true, ""},
        {"   ", true, ""},
        {"<|unclosed", true, "<|unclosed"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(cleanTranscript(c.input, false, c.capitalize), c.expected)
            << c.input.toStdString();
    }
}

// Developer mode lowercases, strips commas, "!" and "?", and rewrites spoken forms into shell
// words. The later rows show that a longer spoken form is tried before a shorter one and that a
// correction applies only where a word begins, so "forget" and "widget" stay.
TEST_F(TranscriptFilterTest, CleanUpForDeveloperTools) {
    const struct {
        QString input;
        QString expected;
    } cases[] = {
        {"Get status, please!", "git status please"},
        {"echo open quote hello world close quote", "echo " + kQuote + "hello world " + kQuote},
        {"say quote hi quote", "say " + kQuote + "hi " + kQuote},
        {"hello close quotes", "hello " + kQuote},
        {"ls -l.a", "ls -la"},
        {"make dear src", "mkdir src"},
        {"pseudo-apt update", "sudo apt update"},
        {"Is it done?!", "is it done"},
        // Longest spoken form first: "get check out" wins over "get ".
        {"get check out main", "git checkout main"},
        {"gitch push", "git push"},
        {"git comment minus m fix", "git commit -m fix"},
        {"see dee src and elless minus la", "cd src and ls -la"},
        {"grapp todo", "grep todo"},
        // Corrections only where a word starts.
        {"forget the widget now", "forget the widget now"},
        {"the weekend quote", "the weekend " + kQuote},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(cleanTranscript(c.input, true, true), c.expected) << c.input.toStdString();
    }
}

// Multi-code-point sequences pass through unsplit. A correction is skipped when a combining mark
// would follow its trailing space. A lone low surrogate becomes U+FFFD, so the output stays valid
// UTF-16.
TEST_F(TranscriptFilterTest, BadInputNeverBreaksClusters) {
    const QString zwj = QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467");
    const QString flag = QStringLiteral("\U0001F1E9\U0001F1EA");
    // A period followed by a combining mark is one character: not a final period.
    EXPECT_EQ(cleanTranscript(QStringLiteral("ok.\u0301"), false, true), "Ok.\u0301");
    EXPECT_EQ(cleanTranscript(zwj + QStringLiteral(" family."), false, true), zwj + " family");
    EXPECT_EQ(cleanTranscript(flag + flag, true, true), flag + flag);
    // A combining mark right after a correction's trailing space keeps its base.
    EXPECT_EQ(cleanTranscript(QStringLiteral("minus \u0301x"), true, true), "minus \u0301x");
    const QString rtl = QStringLiteral("\u05E9\u05DC\u05D5\u05DD.");
    EXPECT_EQ(cleanTranscript(rtl, false, true), rtl.chopped(1));
    const QString lone = QString(QChar(0xDC00)) + QStringLiteral("abc");
    EXPECT_EQ(cleanTranscript(lone, false, true), QString(QChar(0xFFFD)) + "abc");
}

TEST_F(TranscriptFilterTest, LongTranscriptsStayLinear) {
    // Pathological shapes: a huge run of spaces, an unclosed marker, one word
    // repeated, quote words everywhere. Each must finish quickly (the test's
    // time-out catches a hang).
    const QString spaces = QStringLiteral("a") + QString(100000, QLatin1Char(' ')) + "b";
    // The 100000 spaces collapse to one: ordinary mode capitalises the "a", and developer mode
    // keeps it lower case.
    EXPECT_EQ(cleanTranscript(spaces, false, true), "A b");
    EXPECT_EQ(cleanTranscript(spaces, true, true), "a b");
    const QString unclosed = QStringLiteral("<|") + QString(100000, QLatin1Char('x'));
    // The marker is kept as text and "<" has no upper case, so the length stays at 100002.
    EXPECT_EQ(cleanTranscript(unclosed, false, true).size(), unclosed.size());
    const QString repeated = QStringLiteral("go ").repeated(33000);
    // Ratio 0.5 is above 0.4, so the words are not checked; at 0.1, three equal words in a row
    // make it a hallucination.
    EXPECT_FALSE(isHallucination(repeated, 0.5f));
    EXPECT_TRUE(isHallucination(repeated, 0.1f));
    EXPECT_EQ(removeRepeats(repeated), "go go go go go");
    const QString quotes = QStringLiteral("quote ").repeated(17000);
    EXPECT_FALSE(cleanTranscript(quotes, true, true).isEmpty());
}

TEST_F(TranscriptFilterTest, ReadsCapitalisationFromSettings) {
    // The two-argument overload reads Config::shared().autoCapitalize. With it off, developer mode
    // still lowercases and rewrites "Get".
    Config::shared().autoCapitalize = true;
    EXPECT_EQ(cleanTranscript(QStringLiteral("hello."), false), "Hello");
    Config::shared().autoCapitalize = false;
    EXPECT_EQ(cleanTranscript(QStringLiteral("hello."), false), "hello");
    EXPECT_EQ(cleanTranscript(QStringLiteral("Get Status."), true), "git status");
}

TEST_F(TranscriptFilterTest, RandomInputGivesValidText) {
    // The fixed seed replays the same 3000 inputs on every run. isHallucination only has to
    // return, and both modes must give valid UTF-16.
    std::mt19937 rng(1213);
    for (int i = 0; i < 3000; ++i) {
        const QString input = pralo::test::randomText(rng);
        isHallucination(input, 0.1f);
        for (const bool dev : {false, true}) {
            const QString out = cleanTranscript(input, dev, true);
            EXPECT_TRUE(pralo::test::isValidUtf16(out)) << input.toStdString();
        }
    }
}
