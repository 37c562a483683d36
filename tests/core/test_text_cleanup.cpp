/*
 * Tests for transcript cleanup: `cleanUpTranscript` turns spoken phrases into commands,
 * punctuation, breaks and shortcut outputs and capitalises the result; `capitalizeSentences`
 * raises sentence starts; `plainOutsideText` strips control and bidirectional formatting
 * characters from outside text. Most checks go through `clean`, which packs the capitalise flag
 * and shortcuts into `CleanupOptions`, or through `expectTexts`, which also requires that no
 * command came out. The cases cover whole-word matching, phrases taking the white space before
 * them, surrogates and combining marks, long runs that must not stall, and valid UTF-16 for random
 * input.
 */
#include <gtest/gtest.h>

#include <ostream>

#include <QString>

#include "core/text_cleanup.h"
#include "support/random_text.h"
#include "support/temp_home.h"

using namespace pralo;

// Readable text in failure messages.
static void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

namespace {

// Defaults mean no application, capitalisation on and no voice shortcuts; the shortcut list is
// taken by value so it can be moved into the options.
CleanupResult clean(const QString& text, const QString& app = {}, bool capitalize = true,
                    QList<VoiceShortcut> shortcuts = {}) {
    return cleanUpTranscript(text, app, CleanupOptions{capitalize, std::move(shortcuts)});
}

// One input and the exact text cleanup must make of it.
struct Case {
    QString input;
    QString expected;
};

// The shortcut list is copied into every call because `clean` takes it by value; each failure
// message names the input that caused it.
void expectTexts(std::initializer_list<Case> cases, const QString& app = {}, bool capitalize = true,
                 QList<VoiceShortcut> shortcuts = {}) {
    for (const Case& c : cases) {
        const CleanupResult r = clean(c.input, app, capitalize, shortcuts);
        EXPECT_EQ(r.text, c.expected) << "input: " << c.input.toStdString();
        EXPECT_TRUE(r.commands.isEmpty()) << "input: " << c.input.toStdString();
    }
}

}  // namespace

// A whole utterance is a command regardless of case, surrounding spaces or tabs, or trailing
// periods.
TEST(TextCleanup, WholeUtteranceCommands) {
    const struct {
        QString input;
        QString command;
    } cases[] = {
        {"Select all.", "select_all"}, {"  Undo that  ", "undo"},         {"delete that", "undo"},
        {"COPY THAT...", "copy_last"}, {"\tselect all.\t", "select_all"},
    };
    for (const auto& c : cases) {
        // Compared whole: a command leaves a null text and a list holding just that command.
        EXPECT_EQ(clean(c.input), (CleanupResult{QString(), {c.command}})) << c.input.toStdString();
    }
    // Not commands: more words, another mark, or a line break around them.
    expectTexts({
        {"select all of it", "Select all of it"},
        {"Select all!", "Select all!"},
        {"select all\n", "Select all\n"},
    });
}

// Phrases match by word, not meaning, so "the period of time" still yields a period.
TEST(TextCleanup, SpokenPunctuation) {
    expectTexts({
        {"Hello comma world period", "Hello, world."},
        {"first line new line second line", "First line\nSecond line"},
        {"hello new paragraph", "Hello\n\n"},
        {"wait Comma. then", "Wait, then"},
        {"he said open quote hi close quote", "He said \"hi\""},
        {"the period of time", "The. Of time"},
        {"Hello. . world", "Hello. World"},
        {"is it question mark yes exclamation point", "Is it? Yes!"},
        {"one colon two semicolon three", "One: two; three"},
        {"well dash maybe", "Well \u2014 maybe"},
        {"state hyphen of hyphen the art", "State-of-the art"},
        {"call open paren maybe close paren now", "Call (maybe)now"},
        {"a    b tab c", "A b\tc"},
        {"next line full stop", "."},                  // the phrase takes the white space before it
        {"commas and periods", "Commas and periods"},  // only whole words
        // A mark spoken before a break keeps the break it is followed by.
        {"a test period new paragraph thanks", "A test.\n\nThanks"},
        {"hello comma new line world", "Hello,\nWorld"},
        {"name colon tab value", "Name:\tvalue"},
    });
}

// A spoken ellipsis keeps its three periods, while runs of marks already in the text shrink to
// one.
TEST(TextCleanup, SpokenEllipsisKeepsItsThreePeriods) {
    expectTexts({
        {"wait ellipsis", "Wait..."},
        {"so ellipsis and then", "So...And then"},
        {"hmm period ellipsis", "Hmm...."},
        {"hmm ellipsis period", "Hmm..."},  // the ellipsis takes the period after it
        // Periods the speech service wrote are still reduced to one.
        {"wait...", "Wait."},
        {"wait!! now", "Wait! Now"},
    });
}

// Capitalisation is off for the editor and terminal identifiers shown, even for sentences already
// in the text, on for a browser or no application, and off whenever the setting is false.
TEST(TextCleanup, CapitalisationDependsOnApplicationAndSetting) {
    expectTexts({{"hello world", "hello world"}}, "com.microsoft.VSCode");
    expectTexts({{"hello world. next", "hello world. next"}}, "code");
    expectTexts({{"hello world period", "hello world."}}, "org.gnome.Terminal");
    expectTexts({{"hello world", "Hello world"}}, "firefox");
    expectTexts({{"hello world", "Hello world"}});
    expectTexts({{"hello world. next", "hello world. next"}}, {}, false);
}

TEST(TextCleanup, ProfessionShortcuts) {
    const QList<VoiceShortcut> shortcuts = {
        {"plan", "\n\nPlan:\n"},
        {"sign off", "\n\nBest,\nAlex"},
        {"a.b*c", "$1 \\0 x"},
    };
    // The phrase is matched literally, so "aXbbc" is not a match; the output is inserted as
    // written, "$1" and "\0" included, and "planning" does not hold the word "plan".
    expectTexts(
        {
            {"Plan.", "\n\nPlan:\n"},  // alone: exactly the output, untouched
            {"PLAN", "\n\nPlan:\n"},
            {"the plan is simple", "The\n\nPlan:\nIs simple"},
            {"thanks sign off", "Thanks\n\nBest,\nAlex"},
            // Metacharacters are literal in the phrase and in the output.
            {"say a.b*c now", "Say$1 \\0 xnow"},
            {"say aXbbc now", "Say aXbbc now"},
            {"planning ahead", "Planning ahead"},
        },
        {}, true, shortcuts);
}

// Only the first letter of each sentence changes; "ß" becomes the two letters "SS", a combining
// mark stays after its base, and an emoji before a word leaves that word to be capitalised.
TEST(TextCleanup, CapitalizeSentences) {
    const Case cases[] = {
        {"3 apples. 2 pears", "3 Apples. 2 Pears"},
        {"i. \u00e9! \u00df? \nx", "I. \u00c9! SS? \nX"},
        {"e\u0301t\u00e9", "E\u0301t\u00e9"},
        {"hELLO wORLD", "HELLO wORLD"},
        {"...", "..."},
        {"\U0001F44D ok", "\U0001F44D Ok"},
        {"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(capitalizeSentences(c.input), c.expected) << c.input.toStdString();
    }
}

// A null text gives a default result, white space alone comes back unchanged, and a lone high
// surrogate becomes U+FFFD.
TEST(TextCleanup, BadInput) {
    EXPECT_EQ(clean(QString()), (CleanupResult{}));
    EXPECT_EQ(clean(QStringLiteral("  \t ")), (CleanupResult{QStringLiteral("  \t "), {}}));
    const QString lone = QString(QChar(0xD800)) + QStringLiteral(" hi");
    expectTexts({
        {"\n", "\n"},
        {lone, QString(QChar(0xFFFD)) + " Hi"},
        // A combining mark after a phrase makes another word: no match.
        {"say comma\u0301 now", "Say comma\u0301 now"},
        {"\U0001F44D period", "\U0001F44D."},
        {"\U0001F468\u200D\U0001F469\u200D\U0001F467 comma ok",
         "\U0001F468\u200D\U0001F469\u200D"
         "\U0001F467, Ok"},
        {"\u05E9\u05DC\u05D5\u05DD comma \u05E2\u05D5\u05DC\u05DD",
         "\u05E9\u05DC\u05D5\u05DD, \u05E2\u05D5\u05DC\u05DD"},
        // Private-use and noncharacters pass through untouched.
        {"x \uFDD0 ellipsis", "X \uFDD0..."},
    });
}

// Each run is 100000 characters long, so any quadratic retry would blow the test's time limit.
TEST(TextCleanup, LongInputStaysLinear) {
    // Huge runs of white space used to make the phrase patterns retry at every
    // position inside the run; the test's time-out catches that.
    const QString spaces = QStringLiteral("a") + QString(100000, QLatin1Char(' ')) + "b";
    EXPECT_EQ(clean(spaces).text, "A b");
    const QString lines = QStringLiteral("a") + QString(100000, QLatin1Char('\n')) + ".";
    EXPECT_EQ(clean(lines).text, "A.");
    const QString tabs = QStringLiteral("a") + QString(100000, QLatin1Char('\t')) + "b";
    // Tabs survive, so only the first letter changes and the length stays 100002.
    EXPECT_EQ(clean(tabs).text.size(), tabs.size());

    // 3000 repetitions of the phrase; every "question mark" must turn into exactly one "?".
    const QString spoken = QStringLiteral("hello comma world question mark ").repeated(3000);
    const CleanupResult r = clean(spoken);
    EXPECT_TRUE(r.text.startsWith("Hello, world? Hello, world? "));
    EXPECT_EQ(r.text.count(QLatin1Char('?')), 3000);
}

// A fixed seed keeps the random inputs the same on every run.
TEST(TextCleanup, RandomInputGivesValidText) {
    std::mt19937 rng(20261212);
    const QList<VoiceShortcut> shortcuts = {{"plan", "\n\nPlan:\n"}, {"a.b*c", "$1 \\0"}};
    for (int i = 0; i < 3000; ++i) {
        const QString input = pralo::test::randomText(rng);
        for (const QString& app : {QString(), QStringLiteral("code")}) {
            const CleanupResult r = clean(input, app, true, shortcuts);
            // Inputs that are not valid UTF-16 still go through cleanup, but only their outputs go
            // unchecked.
            if (!pralo::test::isValidUtf16(input)) continue;
            EXPECT_TRUE(pralo::test::isValidUtf16(r.text)) << input.toStdString();
            // No edit leaves a combining mark at the front that had a base before.
            if (!r.text.isEmpty() && r.text != input && !input.trimmed().startsWith(QChar(0x301))) {
                EXPECT_NE(r.text.front(), QChar(0x301)) << input.toStdString();
            }
        }
    }
}

// What a peer sends is reduced to plain text before anything keeps or pastes
// it: no escape sequence reaches a terminal, no invisible reordering reaches
// History.
TEST(TextCleanup, OutsideTextLosesItsControlCharacters) {
    // Built from a `QChar` so the NUL is a real character in the string.
    const QString nul(QChar(0));
    const std::vector<Case> cases{
        {"plain words stay", "plain words stay"},
        {"tab\tand\nline feed stay", "tab\tand\nline feed stay"},
        {"\x1b[31mred\x1b[0m \abell", "[31mred[0m bell"},
        {"before" + nul + "after", "beforeafter"},
        {"bac\bkspace", "backspace"},
        {"one\r\ntwo\rthree\r\r\nfour", "one\ntwo\nthree\n\nfour"},
        {"end\r", "end\n"},
        {"\r\n", "\n"},
        {"del\x7f and \u0085next \u009bline", "del and next line"},
        {"\u202egnp.exe \u202areal\u202c \u2066iso\u2069 \u202b\u202d",
         "gnp.exe real iso "},
        // Neighbours of the removed ranges stay.
        {"\u00a0nbsp \u200f rlm \u2029 \u2070", "\u00a0nbsp \u200f rlm \u2029 \u2070"},
        {"\U0001F600 \u00e9t\u00e9 \u05E9\u05DC\u05D5\u05DD", "\U0001F600 \u00e9t\u00e9 \u05E9\u05DC\u05D5\u05DD"},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input.toStdString());
        EXPECT_EQ(plainOutsideText(c.input), c.expected);
    }
    // Every control of the ranges goes, one by one.
    for (char16_t c = 0; c < 0x20; ++c) {
        const QString alone = QStringLiteral("a") + QChar(c) + QStringLiteral("b");
        if (c == u'\t' || c == u'\n') {
            EXPECT_EQ(plainOutsideText(alone), alone);
        } else if (c == u'\r') {
            EXPECT_EQ(plainOutsideText(alone), QStringLiteral("a\nb"));
        } else {
            EXPECT_EQ(plainOutsideText(alone), QStringLiteral("ab")) << int(c);
        }
    }
    // DEL and the whole C1 range, 0x7F to 0x9F, are removed.
    for (char16_t c = 0x7f; c <= 0x9f; ++c)
        EXPECT_EQ(plainOutsideText(QStringLiteral("a") + QChar(c) + QStringLiteral("b")), QStringLiteral("ab")) << int(c);
}
