/*
 * Checks the profession tables and profiles that the rewrite code reads: which codes each table
 * lists and how many rows each profession has, that every display-name lookup agrees with its
 * table and what it returns for codes it does not list, the sizes and exact texts of each profile,
 * and the transcript clean-up run with a profile's spoken shortcuts. Small helpers count a table's
 * rows per profession, check that codes are unique, gather all of a profile's texts and find one
 * shortcut's output. Every profile is reached through professionProfile, and any key it does not
 * know is compared with the "other" profile.
 */
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <ostream>
#include <set>

#include <QList>
#include <QString>
#include <QStringList>

#include <QRegularExpression>

#include "core/app_ids.h"
#include "core/platform_words.h"
#include "core/text_cleanup.h"
#include "rewrite/profession_tables.h"

using namespace pralo;

// Readable failure messages for the many text comparisons below.
static void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

namespace {

// The ten codes that have a profile of their own, in the order professionCodes() must list them
// before "other"; later tests loop over this list, with "other" added, to reach every profile.
const QStringList kOwnProfiles = {"doctor",    "lawyer",  "developer", "writer",      "student",
                                  "executive", "support", "pm",        "datascience", "designer"};

// A profession with no rows is missing from the map rather than counted as zero, so an equality
// check on the result also fails when a row carries a profession that is not expected.
std::map<QString, int> countByProfession(const QList<CodeDisplayName>& table) {
    std::map<QString, int> counts;
    for (const CodeDisplayName& row : table) ++counts[row.profession];
    return counts;
}

// std::set::insert returns false in .second for a code it already holds, so each repeat after the
// first occurrence is one failure, named by the table; every row must also have a display name.
void expectUniqueCodes(const QList<CodeDisplayName>& table, const char* name) {
    std::set<QString> seen;
    for (const CodeDisplayName& row : table) {
        EXPECT_TRUE(seen.insert(row.code).second) << name << " repeats " << row.code.toStdString();
        EXPECT_FALSE(row.displayName.isEmpty()) << name << " " << row.code.toStdString();
    }
}

// Every text a profile carries, for checks that hold for all of them.
QStringList allTexts(const ProfessionProfile& p) {
    // Shortcut outputs are included here, unlike in the prose list further down, so the backslash
    // and carriage-return checks cover them as well.
    QStringList texts{p.context, p.style, p.example};
    for (const auto& s : p.shortcuts) texts << s.spoken << s.output;
    for (const auto& f : p.features) texts << f.name << f.desc;
    for (const auto& t : p.tips) texts << t.title << t.desc;
    texts << p.vocabulary;
    return texts;
}

// Returns the output of the first shortcut whose spoken phrase matches exactly, case included. If
// none matches it records a non-fatal failure and returns an empty string, so the caller's
// comparison fails too and the test keeps going.
QString shortcutOutput(const QString& profession, const QString& spoken) {
    for (const auto& s : professionProfile(profession).shortcuts) {
        if (s.spoken == spoken) return s.output;
    }
    ADD_FAILURE() << profession.toStdString() << " has no shortcut " << spoken.toStdString();
    return {};
}

}  // namespace

TEST(ProfessionTables, TablesHoldTheExpectedCodes) {
    const QStringList& codes = professionCodes();
    // Eleven codes: the ten own profiles in order, then "other" last, which mid(0, 10) and last()
    // pin separately.
    ASSERT_EQ(codes.size(), 11);
    EXPECT_EQ(codes.last(), "other");
    EXPECT_EQ(QStringList(codes.mid(0, 10)), kOwnProfiles);

    // Every profession but "other" has a phrase; "other" has none.
    EXPECT_EQ(professionNameTable().size(), 10);
    // Together with the size of 10 and the uniqueness check below, this means each of the ten own
    // codes appears exactly once.
    for (const CodeDisplayName& row : professionNameTable()) {
        EXPECT_TRUE(kOwnProfiles.contains(row.code)) << row.code.toStdString();
    }

    EXPECT_EQ(countByProfession(roleNameTable()),
              (std::map<QString, int>{{"lawyer", 6}, {"executive", 6}, {"support", 4}}));
    EXPECT_EQ(specialtyNameTable().size(), 61);
    // The per-profession counts add up to the total of 61 checked above (11+10+8+6+5+6+6+9), so no
    // row belongs to a profession left out of this map.
    EXPECT_EQ(countByProfession(specialtyNameTable()), (std::map<QString, int>{{"doctor", 11},
                                                                               {"developer", 10},
                                                                               {"pm", 8},
                                                                               {"datascience", 6},
                                                                               {"designer", 5},
                                                                               {"writer", 6},
                                                                               {"student", 6},
                                                                               {"lawyer", 9}}));
    EXPECT_EQ(dictationTypeNameTable().size(), 17);

    expectUniqueCodes(professionNameTable(), "professions");
    expectUniqueCodes(roleNameTable(), "roles");
    expectUniqueCodes(specialtyNameTable(), "specialties");
    expectUniqueCodes(dictationTypeNameTable(), "dictation types");
}

TEST(ProfessionTables, DisplayFunctionsAgreeWithTheirTables) {
    // Each table is paired with its lookup function, so every listed code must map back to its own
    // row's display name.
    const std::pair<const QList<CodeDisplayName>*, QString (*)(const QString&)> pairs[] = {
        {&professionNameTable(), professionDisplayName},
        {&roleNameTable(), roleDisplayName},
        {&specialtyNameTable(), specialtyDisplayName},
        {&dictationTypeNameTable(), dictationTypeDisplayName},
    };
    for (const auto& [table, display] : pairs) {
        for (const CodeDisplayName& row : *table) {
            EXPECT_EQ(display(row.code), row.displayName) << row.code.toStdString();
        }
    }
    // Practice areas read the same table, except for family law.
    for (const CodeDisplayName& row : specialtyNameTable()) {
        // "family" is skipped because practice areas show it as "Family", while the specialty
        // table gives "Family Medicine", as the cases below expect.
        if (row.code != "family") {
            EXPECT_EQ(practiceAreaDisplayName(row.code), row.displayName);
        }
    }
}

TEST(ProfessionTables, DisplayNamesAndFallbacks) {
    using Display = QString (*)(const QString&);
    struct Case {
        const char* what;
        Display display;
        QString code;
        QString expected;
    };
    // The expected values set the fallback rules. Profession, role and dictation-type lookups
    // return an unlisted code unchanged, e.g. "Doctor" or "doctor" as a role. Specialties
    // capitalise each underscore-separated word, so "iOS_dev" becomes "Ios Dev" and "two__words"
    // keeps both spaces. Every lookup maps "" to "".
    const Case cases[] = {
        {"profession", professionDisplayName, "developer", "software developer"},
        {"profession", professionDisplayName, "support", "customer support agent"},
        {"profession", professionDisplayName, "datascience", "data scientist"},
        {"profession", professionDisplayName, "other", "other"},
        {"profession", professionDisplayName, "", ""},
        {"profession", professionDisplayName, "Doctor", "Doctor"},
        {"profession", professionDisplayName, "nurse_practitioner", "nurse_practitioner"},

        {"role", roleDisplayName, "inhouse", "in-house counsel"},
        {"role", roleDisplayName, "ceo", "CEO/founder"},
        {"role", roleDisplayName, "internal_help", "internal IT"},
        {"role", roleDisplayName, "sales_support", "sales support"},
        {"role", roleDisplayName, "doctor", "doctor"},
        {"role", roleDisplayName, "Partner", "Partner"},
        {"role", roleDisplayName, "", ""},

        {"specialty", specialtyDisplayName, "javascript", "JavaScript/TypeScript"},
        {"specialty", specialtyDisplayName, "csharp", "C#/.NET"},
        {"specialty", specialtyDisplayName, "corporate", "Corporate/M&A"},
        {"specialty", specialtyDisplayName, "family", "Family Medicine"},
        {"specialty", specialtyDisplayName, "design_system", "Design Systems"},
        {"specialty", specialtyDisplayName, "other", "Other"},
        {"specialty", specialtyDisplayName, "sales_support", "Sales Support"},
        {"specialty", specialtyDisplayName, "inhouse", "Inhouse"},
        {"specialty", specialtyDisplayName, "CARDIOLOGY", "Cardiology"},
        {"specialty", specialtyDisplayName, "iOS_dev", "Ios Dev"},
        {"specialty", specialtyDisplayName, "two__words", "Two  Words"},
        {"specialty", specialtyDisplayName, "", ""},

        {"practice area", practiceAreaDisplayName, "family", "Family"},
        {"practice area", practiceAreaDisplayName, "ip", "IP/Patent"},
        {"practice area", practiceAreaDisplayName, "realestate", "Real Estate"},
        {"practice area", practiceAreaDisplayName, "elder_law", "Elder Law"},

        {"dictation type", dictationTypeDisplayName, "kb_articles", "knowledge base articles"},
        {"dictation type", dictationTypeDisplayName, "coding", "writing code"},
        {"dictation type", dictationTypeDisplayName, "prds", "PRDs/specs"},
        {"dictation type", dictationTypeDisplayName, "design_system", "design system"},
        {"dictation type", dictationTypeDisplayName, "Voice_Memos", "Voice Memos"},
        {"dictation type", dictationTypeDisplayName, "", ""},
    };
    for (const Case& c : cases) {
        // The code is quoted in the message so that a failing empty code stays visible.
        EXPECT_EQ(c.display(c.code), c.expected) << c.what << " \"" << c.code.toStdString() << "\"";
    }
}

TEST(ProfessionProfiles, SizesOfEveryProfile) {
    struct Sizes {
        QString key;
        qsizetype vocabulary;
    };
    // Writer and student are expected to have no vocabulary at all; every other count is exact.
    const Sizes sizes[] = {
        {"doctor", 29},    {"lawyer", 19}, {"developer", 29}, {"writer", 0},       {"student", 0},
        {"executive", 15}, {"support", 5}, {"pm", 23},        {"datascience", 25}, {"designer", 16},
    };
    for (const Sizes& s : sizes) {
        SCOPED_TRACE(s.key.toStdString());
        const ProfessionProfile p = professionProfile(s.key);
        // Every own profile has the same card layout: eight shortcuts, three features and three
        // tips.
        EXPECT_EQ(p.shortcuts.size(), 8);
        EXPECT_EQ(p.features.size(), 3);
        EXPECT_EQ(p.tips.size(), 3);
        EXPECT_EQ(p.vocabulary.size(), s.vocabulary);
        EXPECT_TRUE(p.context.startsWith("This is a")) << p.context.toStdString();
        EXPECT_TRUE(p.style.startsWith("The user is a") || p.style.startsWith("The user works in"))
            << p.style.toStdString();
        EXPECT_FALSE(p.example.isEmpty());
        // A key that fell through to the generic profile would equal it, so this catches a profile
        // the lookup does not find.
        EXPECT_NE(p, professionProfile("other"));

        // The clean-up matches lower-cased speech against the spoken phrases and
        // takes the first match, so a phrase with capitals or a repeated phrase
        // could never fire.
        std::set<QString> spoken;
        for (const auto& shortcut : p.shortcuts) {
            EXPECT_EQ(shortcut.spoken, shortcut.spoken.toLower());
            EXPECT_TRUE(spoken.insert(shortcut.spoken).second) << shortcut.spoken.toStdString();
            EXPECT_FALSE(shortcut.output.isEmpty());
        }
    }
}

TEST(ProfessionProfiles, UnknownKeysGetTheGenericProfile) {
    // The generic profile has no prompt context, style, shortcuts or vocabulary, yet it still
    // carries an example, three features and three tips for the cards.
    const ProfessionProfile generic = professionProfile("other");
    EXPECT_TRUE(generic.context.isEmpty());
    EXPECT_TRUE(generic.style.isEmpty());
    EXPECT_TRUE(generic.shortcuts.isEmpty());
    EXPECT_TRUE(generic.vocabulary.isEmpty());
    EXPECT_EQ(generic.example, "The quick brown fox jumps over the lazy dog near the riverbank");
    ASSERT_EQ(generic.features.size(), 3);
    ASSERT_EQ(generic.tips.size(), 3);
    EXPECT_EQ(generic.features[1].desc,
              QString::fromUtf8(
                  "Say \"period\", \"new line\", \"question mark\" \u2014 hands-free editing"));
    EXPECT_EQ(generic.tips[0].title, "Hold, speak, release");

    // The lookup is exact. Different letter case, a leading or trailing space, or an unknown name
    // each give the generic profile, and each literal becomes its own QString.
    for (const QString key : {"", "Doctor", "DOCTOR", " doctor", "doctor ", "nurse", "generic"}) {
        EXPECT_EQ(professionProfile(key), generic) << "\"" << key.toStdString() << "\"";
    }
}

TEST(ProfessionProfiles, ShortcutOutputsAreExact) {
    // Written with explicit escapes so that an encoding slip in the data shows.
    struct Case {
        QString profession;
        QString spoken;
        QString output;
    };
    const Case cases[] = {
        {"lawyer", "new clause", "\n\n"},
        {"lawyer", "hereinafter", " (hereinafter referred to as \"\") "},
        {"lawyer", "witness", "\n\nIN WITNESS WHEREOF, "},
        {"developer", "code block", "\n```\n"},
        {"developer", "end block", "\n```\n"},
        {"developer", "returns", " -> "},
        {"developer", "to do", "// TODO: "},
        {"datascience", "code block", "\n```python\n"},
        {"datascience", "to do", "# TODO: "},
        {"writer", "em dash", QString::fromUtf8(" \u2014 ")},
        {"writer", "en dash", QString::fromUtf8("\u2013")},
        {"writer", "fade in", "FADE IN:\n\n"},
        {"writer", "fade out", "\n\nFADE OUT."},
        {"writer", "interior", "\nINT. "},
        {"student", "end quote", "\" "},
        {"student", "footnote", "[^] "},
        {"student", "block quote", "\n\n> "},
        {"doctor", "vitals",
         QString::fromUtf8("\n\nVitals: BP: /  | HR:  | RR:  | SpO2: % | Temp: \u00b0F\n")},
        {"doctor", "diagnosis", "\n\nDiagnosis: "},
        {"executive", "action item", "\n- [ ] "},
        {"executive", "owner", QString::fromUtf8(" \u2014 Owner: ")},
        {"pm", "acceptance criteria", "\n\n**Acceptance Criteria:**\n- [ ] "},
        {"support", "greeting", "Hi there! Thank you for reaching out. "},
        {"support", "closing",
         "\n\nPlease let me know if you have any other questions. Happy to help!"},
        {"designer", "annotation", QString::fromUtf8("\n\U0001F4CC ")},
    };
    // A phrase the profession lacks fails twice: once inside shortcutOutput and again here, since
    // no expected output is empty.
    for (const Case& c : cases) {
        EXPECT_EQ(shortcutOutput(c.profession, c.spoken), c.output)
            << c.profession.toStdString() << " / " << c.spoken.toStdString();
    }
    // The emoji is one code point stored as a surrogate pair, not mangled bytes.
    EXPECT_EQ(shortcutOutput("designer", "annotation").size(), 4);
}

TEST(ProfessionProfiles, PromptAndCardTextsAreExact) {
    struct Case {
        QString profession;
        // A pointer to a QString member, so one table can check style, example and context
        // fragments; it is applied with .* below.
        QString ProfessionProfile::*field;
        QString fragment;
    };
    const Case cases[] = {
        {"doctor", &ProfessionProfile::style,
         QString::fromUtf8("(e.g. 'bid' \u2192 'BID', 'prn' \u2192 'PRN', 'q4h' \u2192 'q4h')")},
        {"doctor", &ProfessionProfile::style,
         QString::fromUtf8("Drug Name \u2014 Dose \u2014 Route \u2014 Frequency \u2014 Duration.")},
        {"developer", &ProfessionProfile::style,
         QString::fromUtf8("'arrow' \u2192 '->', 'double colon' \u2192 '::'")},
        {"pm", &ProfessionProfile::style, "\"As a [user], I want [goal], so that [reason].\" when"},
        {"datascience", &ProfessionProfile::style, QString::fromUtf8("'squared' \u2192 '\u00b2'")},
        {"datascience", &ProfessionProfile::style,
         QString::fromUtf8("'alpha' \u2192 '\u03b1', 'beta' \u2192 '\u03b2', 'sigma' \u2192 "
                           "'\u03c3'")},
        {"support", &ProfessionProfile::style, "the customer's issue"},
        {"support", &ProfessionProfile::example, "I'm going to help you"},
        {"executive", &ProfessionProfile::context, "P&L, YoY"},
    };
    for (const Case& c : cases) {
        const QString text = professionProfile(c.profession).*c.field;
        // Only a fragment must appear, so the rest of the text can change without failing these
        // cases.
        EXPECT_TRUE(text.contains(c.fragment))
            << c.profession.toStdString() << " lacks " << c.fragment.toStdString();
    }

    const ProfessionProfile doctor = professionProfile("doctor");
    // Tips are checked by position, so reordering a profile's tips fails here even if the texts
    // stay the same.
    EXPECT_EQ(doctor.tips[1].desc,
              QString::fromUtf8("Tandril learns your frequently used medications and corrects "
                                "misheard names like \"where was\" \u2192 \"Rosuvas\""));
    EXPECT_EQ(doctor.tips[2].desc,
              QString::fromUtf8("Go to Settings \u2192 Custom Vocabulary and add the brand names "
                                "you prescribe most often"));
    EXPECT_EQ(professionProfile("developer").features[0].desc,
              "Preserves camelCase, snake_case, CLI commands, and converts spoken operators like "
              "\"dot\" to \".\"");
    // First and last vocabulary terms pin the order of the lists, not just their contents.
    EXPECT_EQ(doctor.vocabulary.first(), "Rosuvas");
    EXPECT_EQ(professionProfile("pm").vocabulary.last(), "north star");
}

TEST(ProfessionProfiles, TextsCarryNoEscapeDebris) {
    // A slip in quoting shows up as a literal backslash, a carriage return, a
    // stray blank at the edge of a prose text or an empty entry.
    QStringList keys = kOwnProfiles;
    // "other" is added so that the generic profile's texts are checked as well.
    keys << "other";
    for (const QString& key : keys) {
        const ProfessionProfile p = professionProfile(key);
        // Backslashes and carriage returns are banned everywhere, shortcut outputs included;
        // newlines are not banned in outputs, since many, like "\n\n", are multi-line by design.
        for (const QString& text : allTexts(p)) {
            EXPECT_FALSE(text.contains(u'\\')) << key.toStdString() << ": " << text.toStdString();
            EXPECT_FALSE(text.contains(u'\r')) << key.toStdString() << ": " << text.toStdString();
        }
        // Shortcut outputs are left out of this prose list because many begin or end with a space
        // or newline on purpose, such as " -> ".
        QStringList prose{p.context, p.style, p.example};
        for (const auto& f : p.features) prose << f.name << f.desc;
        for (const auto& t : p.tips) prose << t.title << t.desc;
        for (const auto& s : p.shortcuts) prose << s.spoken;
        prose << p.vocabulary;
        for (const QString& text : prose) {
            // Empty texts are skipped because the generic profile's context and style are empty;
            // empty vocabulary terms are caught separately below.
            if (text.isEmpty()) continue;
            EXPECT_EQ(text, text.trimmed()) << key.toStdString() << ": " << text.toStdString();
            EXPECT_FALSE(text.contains(u'\n')) << key.toStdString() << ": " << text.toStdString();
        }
        for (const QString& term : p.vocabulary) EXPECT_FALSE(term.isEmpty());
    }
}

// The cards and tips reach the screen through the platform-word table; what
// they show there names no application or feature of another platform, and
// the developer tools a tip names are ones the dictation recognises here.
TEST(ProfessionProfiles, ShownTextsNameNothingOfAnotherPlatform) {
    const QStringList foreign = {"Xcode",         "iTerm",   "Finder",          "macOS",   "Mac",
                                 "Apple Silicon", "Command", "System Settings", "menu bar"};
    QStringList keys = kOwnProfiles;
    keys << "other";
    for (const QString& key : keys) {
        const ProfessionProfile p = professionProfile(key);
        QStringList shown;
        for (const auto& f : p.features) shown << f.name << f.desc;
        for (const auto& t : p.tips) shown << t.title << t.desc;
        for (const QString& text : shown) {
            // The check runs on the text as forThisPlatform turns it for the screen, not on the
            // raw profile text.
            const QString onScreen = forThisPlatform(text);
            for (const QString& word : foreign) {
                // \b limits a match to a whole, case-sensitive word, so "Mac" does not match
                // inside "Machine" and "Command" does not match "commands".
                const QRegularExpression whole(QStringLiteral("\\b%1\\b").arg(word));
                EXPECT_FALSE(onScreen.contains(whole))
                    << key.toStdString() << ": " << onScreen.toStdString();
            }
        }
    }
    // The third developer tip must come out of the platform-word table as exactly this sentence.
    const QString tip = forThisPlatform(professionProfile("developer").tips[2].desc);
    EXPECT_EQ(tip,
              "Tandril detects when you're in VS Code, a JetBrains IDE, or a terminal and switches "
              "to technical mode");
    // The tools this tip names must map to application ids that isDeveloperApp recognises, so the
    // mode switch it promises can happen.
    for (const char* app : {"code", "jetbrains-idea", "jetbrains-pycharm", "gnome-terminal"})
        EXPECT_TRUE(isDeveloperApp(QString::fromLatin1(app))) << app;
}

// The clean-up with a profession's own spoken shortcuts.
TEST(TextCleanupProfession, AProfessionsSpokenShortcutsAndCapitalisationApply) {
    const auto doctor = professionProfile(QStringLiteral("doctor")).shortcuts;
    // With the first option on and the doctor's shortcuts, the expected text shows "plan." turned
    // into a "Plan:" heading set between newlines.
    EXPECT_EQ(cleanUpTranscript(QStringLiteral("plan."), {}, CleanupOptions{true, doctor}).text,
              "\n\nPlan:\n");
    // In the same mode "the" before the heading is capitalised, as the expected "The" shows.
    EXPECT_EQ(cleanUpTranscript(QStringLiteral("the plan"), {}, CleanupOptions{true, doctor}).text,
              "The\n\nPlan:\n");

    const auto generic = professionProfile(QStringLiteral("no-such-profession")).shortcuts;
    // With the first option off and no profession shortcuts, "the" stays lower case while "period"
    // still becomes ".", so spoken punctuation does not depend on a profile.
    EXPECT_EQ(
        cleanUpTranscript(QStringLiteral("the plan period"), {}, CleanupOptions{false, generic})
            .text,
        "the plan.");
    // "copy that" produces a command, "copy_last", in the result's command list instead of text.
    EXPECT_EQ(
        cleanUpTranscript(QStringLiteral("copy that"), {}, CleanupOptions{false, generic}).commands,
        QStringList{"copy_last"});
    // A null QString key also falls back to the generic profile, so it gets no shortcuts.
    EXPECT_TRUE(professionProfile(QString()).shortcuts.isEmpty());
}
