// Prompt assembly and answer cleaning of the language-model client: the
// whole system prompt for each combination of the switches that change it,
// the user message, and what survives of a model's answer.
#include <gtest/gtest.h>

#include <functional>

#include "core/config.h"
#include "core/paths.h"
#include "rewrite/expected_prompts.h"
#include "rewrite/profession_tables.h"
#include "rewrite/smart_rewrite.h"
#include "support/temp_home.h"

namespace pralo {
namespace {

using namespace Qt::StringLiterals;
using test::readAll;
namespace expected = test::expected;

// clang-format off
const QString kChatTone = u"casual and conversational — like a quick chat message. Lowercase is fine. Keep it short"_s;
// Tone phrases the formatter prompt embeds, one per app class; the cases compare whole prompts, so
// each phrase must match the client's wording character for character, dashes and arrows included.
const QString kMailTone = u"professional and well-structured — proper grammar and punctuation"_s;
// Shared by developer tools and terminals; in the table it always comes with expected::shellRule,
// which takes the capitalisation slot even when autoCapitalize is off.
const QString kDeveloperTone = u"technical and precise. The user is in a developer tool. Do NOT add periods, commas, or other punctuation unless explicitly spoken. Do NOT capitalize the first word. If the dictation sounds like code, format it as code. If it sounds like regular English, output it as-is — do NOT force natural language into code syntax. Convert spoken operators only when clearly intended as code: 'equals' → '=', 'dot' → '.', 'arrow' → '->'. Preserve camelCase, snake_case, PascalCase exactly. NEVER convert real English words into programming terms"_s;
const QString kDocumentsTone = u"clean prose — well-structured sentences with proper paragraph flow"_s;
// The tone for an app id that matches no class, an empty id included.
const QString kNaturalTone = u"natural and clear"_s;
// Appended after the profession sentences; it appears only in rows where a profession other than
// "other" is set and the dictation mode is not personal.
const QString kProfessionTail = u"\nUse this context to better recognize domain-specific terms, but NEVER replace real English words with domain jargon."_s;
// clang-format on

QString vocabularyRule(const QString& joined) {
    // Builds the vocabulary clause as the prompt should hold it; the caller joins the terms
    // itself, custom vocabulary first and profession vocabulary after, duplicates kept, so "Zedo"
    // shows twice in the developer row.
    return u"\nIMPORTANT: Preserve these custom terms/names with exact spelling: "_s + joined +
           u".\nIf any word SOUNDS LIKE one of these terms but was misheard, silently correct it (e.g., 'IMR' → 'Zedo'). Do NOT explain your corrections. Do NOT mention the vocabulary list. Just output the corrected text."_s;
}

// The joined text sits inside one pair of double quotes, so callers separate items with a closing
// quote, comma and opening quote to get each one quoted: cube cuddle and pods become "cube
// cuddle", "pods".
QString uncertainRule(const QString& joined) {
    return u"\nNOTE: The speech recognition was uncertain about these parts: \""_s + joined +
           u"\". ONLY correct them if they are clearly garbled or not real words. If they ARE real English words, keep them exactly as-is."_s;
}

// The name comes from the client's language-code lookup: "en" gives English, "fr" French and "de"
// German, while an unknown code such as "xx" is written into the rule unchanged.
QString namedLanguageRule(const QString& name) {
    return u"CRITICAL: The user's language is "_s + name + u". Output ONLY in "_s + name +
           u". NEVER translate to English or any other language. Even if the existing text in the field is in a different language, your output MUST be in "_s +
           name + u"."_s;
}

// Only name and id are set and the other text fields stay empty, so the system prompt depends on
// the app and on Config alone.
ContextReader::Context contextFor(const QString& appName, const QString& appId) {
    ContextReader::Context context;
    context.appName = appName;
    context.appBundleId = appId;
    return context;
}

// The builders under test read Config::shared() directly, so tests change settings through this
// reference rather than passing them in.
class RewritePrompts : public test::TempHomeTest {
protected:
    // Assigning a new Config through this reference replaces the process-wide settings that every
    // builder reads.
    Config& config = Config::shared();
    // Starts each test from default settings so options set by an earlier test cannot reach the
    // next.
    void SetUp() override { config = Config(); }
};

// One row of the system-prompt table: settings changes a freshly reset Config, uncertain goes to
// the builder as it is (nullopt or a list), and expected is a function run only after settings.
struct PromptCase {
    const char* name;
    std::function<void(Config&)> settings;
    QString appName;
    QString appId;
    QString language;
    std::optional<QStringList> uncertain;
    std::function<QString()> expected;
};

TEST_F(RewritePrompts, SystemPromptForEachSwitch) {
    const QString autoRule = expected::autoLanguageRule;
    // Profile style lines carry a leading newline because the client adds each one as a new line
    // after the base prompt.
    const QString doctorStyle = u"\n"_s + professionProfile(u"doctor"_s).style;
    const QString lawyerStyle = u"\n"_s + professionProfile(u"lawyer"_s).style;
    const QString developerStyle = u"\n"_s + professionProfile(u"developer"_s).style;
    // Makes sure the doctor profile really has a style line, so the doctor row checks that
    // something is added rather than an empty piece.
    ASSERT_FALSE(doctorStyle.trimmed().isEmpty());

    const auto formatter = [](const QString& app, const QString& tone, const QString& rule,
                              const QString& capitalisation) {
        return expected::formatterPrompt(app, tone, rule, capitalisation);
    };
    // Besides the named rows, the table shows how app ids pick tone and rules: a developer id is
    // found in any letter case, an id holding both a chat part and a developer part keeps the chat
    // tone yet takes the shell rule, and a terminal keeps the formatter prompt even under the
    // minimal style.
    const std::vector<PromptCase> cases = {
        {"defaults in an unknown app", [](Config&) {}, u"Editor"_s, u"org.gnome.texteditor"_s,
         u"auto"_s, std::nullopt,
         [&] {
             // An unknown app keeps its shown name, the natural tone and, for the language "auto",
             // the automatic language rule.
             return formatter(u"Editor"_s, kNaturalTone, autoRule,
                              expected::autoCapitalisationRule);
         }},
        {"empty application name", [](Config&) {}, u""_s, u""_s, u"auto"_s, std::nullopt,
         [&] {
             // An empty app name is written into the prompt as "an app".
             return formatter(u"an app"_s, kNaturalTone, autoRule,
                              expected::autoCapitalisationRule);
         }},
        {"chat application", [](Config&) {}, u"Slack"_s, u"slack"_s, u"en"_s, std::nullopt,
         [&] {
             // A named language replaces the automatic rule; capitalisation stays automatic
             // because the chat app is not a developer tool.
             return formatter(u"Slack"_s, kChatTone, namedLanguageRule(u"English"_s),
                              expected::autoCapitalisationRule);
         }},
        {"mail through the alias table", [](Config&) {}, u"Thunderbird"_s, u"thunderbird"_s,
         u"fr"_s, std::nullopt,
         [&] {
             // The id alone decides the mail tone here, found through the client's alias table.
             return formatter(u"Thunderbird"_s, kMailTone, namedLanguageRule(u"French"_s),
                              expected::autoCapitalisationRule);
         }},
        {"a password manager reads as documents", [](Config&) {}, u"KeePassXC"_s,
         u"org.keepassxc.password"_s, u"auto"_s, std::nullopt,
         [&] {
             // This id maps to the documents tone rather than the natural one.
             return formatter(u"KeePassXC"_s, kDocumentsTone, autoRule,
                              expected::autoCapitalisationRule);
         }},
        {"capitalisation off", [](Config& c) { c.autoCapitalize = false; }, u"Editor"_s, u"gedit"_s,
         u"auto"_s, std::nullopt,
         [&] {
             // With autoCapitalize off and no developer tool, the no-capitalisation rule takes the
             // place of the automatic one.
             return formatter(u"Editor"_s, kNaturalTone, autoRule, expected::noCapitalisationRule);
         }},
        {"developer tool by alias, shell rule wins over capitalisation off",
         [](Config& c) { c.autoCapitalize = false; }, u"Code"_s, u"code"_s, u"auto"_s, std::nullopt,
         [&] { return formatter(u"Code"_s, kDeveloperTone, autoRule, expected::shellRule); }},
        {"developer id in any case", [](Config&) {}, u"VS"_s, u"com.example.VSCode"_s, u"auto"_s,
         std::nullopt,
         [&] { return formatter(u"VS"_s, kDeveloperTone, autoRule, expected::shellRule); }},
        {"chat tone but still a developer tool", [](Config&) {}, u"Both"_s, u"slack.cursor"_s,
         u"auto"_s, std::nullopt,
         [&] { return formatter(u"Both"_s, kChatTone, autoRule, expected::shellRule); }},
        {"minimal style: correction prompt", [](Config& c) { c.smartRewriteStyle = u"minimal"_s; },
         u"Writer"_s, u"libreoffice-writer"_s, u"de"_s, std::nullopt,
         [&] { return expected::correctionPrompt(u"Writer"_s, namedLanguageRule(u"German"_s)); }},
        {"minimal style in a terminal keeps the formatter",
         [](Config& c) { c.smartRewriteStyle = u"minimal"_s; }, u"Terminal"_s,
         u"org.gnome.Terminal"_s, u"auto"_s, std::nullopt,
         [&] { return formatter(u"Terminal"_s, kDeveloperTone, autoRule, expected::shellRule); }},
        {"unknown language code named as is", [](Config&) {}, u"Editor"_s, u"gedit"_s, u"xx"_s,
         std::nullopt,
         [&] {
             // The code "xx" has no name in the lookup, so the rule names it as it stands.
             return formatter(u"Editor"_s, kNaturalTone, namedLanguageRule(u"xx"_s),
                              expected::autoCapitalisationRule);
         }},
        {"translate",
         [](Config& c) {
             // Translate mode replaces the whole formatter with the translation prompt; the
             // minimal style and the language "hi" leave no trace in it, and the empty app name
             // still reads "an app".
             c.outputMode = u"translate"_s;
             c.smartRewriteStyle = u"minimal"_s;
         },
         u""_s, u"slack"_s, u"hi"_s, std::nullopt,
         [&] { return expected::translationPrompt(u"an app"_s); }},
        {"transliterate", [](Config& c) { c.outputMode = u"transliterate"_s; }, u"Slack"_s,
         u"slack"_s, u"en"_s, std::nullopt,
         [&] { return expected::transliterationPrompt(u"Slack"_s); }},
        {"empty output mode formats", [](Config& c) { c.outputMode = u""_s; }, u"Editor"_s,
         u"gedit"_s, u"auto"_s, std::nullopt,
         [&] {
             // An empty output mode is handled like the formatting mode.
             return formatter(u"Editor"_s, kNaturalTone, autoRule,
                              expected::autoCapitalisationRule);
         }},
        {"doctor at work with specialties and dictation types",
         [](Config& c) {
             c.profession = u"doctor"_s;
             // Specialties and dictation types are listed in the order given, joined by ", ", each
             // through its display-name lookup.
             c.professionSpecialties = {u"cardiology"_s, u"sports_medicine"_s};
             c.dictationTypes = {u"soap_notes"_s};
         },
         u"Editor"_s, u"gedit"_s, u"auto"_s, std::nullopt,
         [&] {
             // Order in the prompt: base formatter, profession style, the sentence naming the
             // profession, specialties, dictation types, then the tail.
             return formatter(u"Editor"_s, kNaturalTone, autoRule,
                              expected::autoCapitalisationRule) +
                    doctorStyle + u"\nThe user is a "_s + professionDisplayName(u"doctor"_s) +
                    u". They specialize in: "_s + specialtyDisplayName(u"cardiology"_s) + u", "_s +
                    specialtyDisplayName(u"sports_medicine"_s) + u". They mainly dictate: "_s +
                    dictationTypeDisplayName(u"soap_notes"_s) + u"."_s + kProfessionTail;
         }},
        {"lawyer with role and practice areas",
         [](Config& c) {
             c.profession = u"lawyer"_s;
             // The role goes before the profession in the sentence, giving "a partner lawyer", and
             // practice areas are written with a capital letter.
             c.professionRole = u"partner"_s;
             c.lawyerPracticeAreas = {u"litigation"_s, u"family"_s};
         },
         u"Editor"_s, u"gedit"_s, u"auto"_s, std::nullopt,
         [&] {
             return formatter(u"Editor"_s, kNaturalTone, autoRule,
                              expected::autoCapitalisationRule) +
                    lawyerStyle +
                    u"\nThe user is a partner lawyer. They practice: Litigation, Family."_s +
                    kProfessionTail;
         }},
        {"developer specialties, vocabulary and uncertain words, minimal style",
         [](Config& c) {
             // Under the minimal style the correction prompt is the base, and the rest is appended
             // after it in the same order as for the formatter.
             c.smartRewriteStyle = u"minimal"_s;
             c.profession = u"developer"_s;
             c.professionSpecialties = {u"react"_s};
             c.customVocabulary = {u"Zedo"_s, u"Kubernetes"_s};
             // "Zedo" is in both lists, and the expected vocabulary line keeps both copies.
             c.professionVocabulary = {u"kubectl"_s, u"Zedo"_s};
         },
         u"Notes"_s, u"notes"_s, u"auto"_s, QStringList{u"cube cuddle"_s, u"pods"_s},
         [&] {
             // The vocabulary rule follows the profession tail, and the note on uncertain words
             // comes last.
             return expected::correctionPrompt(u"Notes"_s, autoRule) + developerStyle +
                    u"\nThe user is a "_s + professionDisplayName(u"developer"_s) +
                    u". They primarily work with: "_s + specialtyDisplayName(u"react"_s) + u"."_s +
                    kProfessionTail + vocabularyRule(u"Zedo, Kubernetes, kubectl, Zedo"_s) +
                    uncertainRule(u"cube cuddle\", \"pods"_s);
         }},
        {"personal mode: vocabulary but no profession",
         [](Config& c) {
             // Personal mode drops the profession with its style and tail, but the profession
             // vocabulary still reaches the vocabulary rule.
             c.dictationMode = u"personal"_s;
             c.profession = u"doctor"_s;
             c.professionVocabulary = {u"Ecosprin"_s};
         },
         u"Editor"_s, u"gedit"_s, u"auto"_s, QStringList{},
         [&] {
             // An empty uncertain list adds no note, just like nullopt.
             return formatter(u"Editor"_s, kNaturalTone, autoRule,
                              expected::autoCapitalisationRule) +
                    vocabularyRule(u"Ecosprin"_s);
         }},
        {"profession other adds nothing",
         [](Config& c) {
             c.profession = u"other"_s;
             // A specialty set under "other" adds nothing either.
             c.professionSpecialties = {u"x"_s};
         },
         u"Editor"_s, u"gedit"_s, u"auto"_s, std::nullopt,
         [&] {
             return formatter(u"Editor"_s, kNaturalTone, autoRule,
                              expected::autoCapitalisationRule);
         }},
        {"platform words are ours to change, not the user's",
         [](Config& c) { c.customVocabulary = {u"Tandril on macOS"_s}; }, u"Pages on macOS"_s,
         u"gedit"_s, u"auto"_s, std::nullopt,
         [&] {
             // Words such as "on macOS" in the app name and in the vocabulary reach the prompt
             // unchanged.
             return formatter(u"Pages on macOS"_s, kNaturalTone, autoRule,
                              expected::autoCapitalisationRule) +
                    vocabularyRule(u"Tandril on macOS"_s);
         }},
        {"translation keeps vocabulary out, uncertain words in",
         [](Config& c) {
             // Translation leaves out the vocabulary and the profession context but keeps the note
             // on uncertain words.
             c.outputMode = u"translate"_s;
             c.customVocabulary = {u"Zedo"_s};
             c.profession = u"doctor"_s;
         },
         u"Mail"_s, u"thunderbird"_s, u"auto"_s, QStringList{u"zedo"_s},
         [&] { return expected::translationPrompt(u"Mail"_s) + uncertainRule(u"zedo"_s); }},
    };

    // Config is reset per row, since settings from one row would otherwise carry into the next;
    // SCOPED_TRACE names the failing row.
    for (const PromptCase& c : cases) {
        SCOPED_TRACE(c.name);
        config = Config();
        c.settings(config);
        const QString prompt = SmartRewrite::buildSystemPrompt(contextFor(c.appName, c.appId),
                                                               c.language, c.uncertain);
        // expected() runs only here, after settings has changed the Config.
        EXPECT_EQ(prompt, c.expected());
    }
}

// buildProfessionContext takes no arguments and reads only the shared Config; with no profession
// it returns an empty string.
TEST_F(RewritePrompts, ProfessionContextSentences) {
    struct Case {
        const char* name;
        std::function<void(Config&)> settings;
        QString expected;
    };
    // Without a role the sentence is "The user is a " plus the display name; lawyers get practice
    // areas before specialties, practice areas are ignored for other professions, and the words
    // before the specialties differ by profession.
    const std::vector<Case> cases = {
        {"no profession", [](Config&) {}, u""_s},
        {"executive without role uses the bare article",
         [](Config& c) { c.profession = u"executive"_s; },
         u"The user is a "_s + professionDisplayName(u"executive"_s) + u"."_s},
        {"lawyer with practice areas and specialties",
         [](Config& c) {
             c.profession = u"lawyer"_s;
             c.lawyerPracticeAreas = {u"family"_s};
             // The same key in both lists shows that the two sentences come from separate
             // settings.
             c.professionSpecialties = {u"family"_s};
         },
         u"The user is a "_s + professionDisplayName(u"lawyer"_s) +
             u". They practice: Family. They specialize in: "_s +
             specialtyDisplayName(u"family"_s) + u"."_s},
        {"practice areas only count for lawyers",
         [](Config& c) {
             c.profession = u"doctor"_s;
             // A doctor with practice areas set still gets only the profession sentence.
             c.lawyerPracticeAreas = {u"litigation"_s};
         },
         u"The user is a "_s + professionDisplayName(u"doctor"_s) + u"."_s},
        {"product manager specialties",
         [](Config& c) {
             c.profession = u"pm"_s;
             // Product manager specialties are introduced with "They use:".
             c.professionSpecialties = {u"jira"_s, u"figma"_s};
         },
         u"The user is a "_s + professionDisplayName(u"pm"_s) + u". They use: "_s +
             specialtyDisplayName(u"jira"_s) + u", "_s + specialtyDisplayName(u"figma"_s) + u"."_s},
    };
    // Each row starts from defaults so only its own settings count.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        config = Config();
        c.settings(config);
        EXPECT_EQ(SmartRewrite::buildProfessionContext(), c.expected);
    }
}

// buildUserMessage reads the output mode from Config; the dictation goes between triple quotes
// exactly as given, blanks included.
TEST_F(RewritePrompts, UserMessageBlocksByOutputMode) {
    ContextReader::Context context = contextFor(u"Editor"_s, u"gedit"_s);
    context.existingText = u"Dear team,"_s;
    context.selectedText = u"old line"_s;
    // The field block tells the model to take only tone from the existing text; it comes before
    // the selection block.
    const QString field =
        u"Text already in the field (use for tone/style context ONLY — do NOT match its language, do NOT translate the dictation to this language):\n\"\"\"\nDear team,\n\"\"\"\n\n"_s;
    const QString selection =
        u"User has SELECTED this text and is REPLACING it with their new dictation. The new text should serve the same purpose/context as the selected text:\n\"\"\"\nold line\n\"\"\"\n\n"_s;

    struct Case {
        QString mode;
        QString expected;
    };
    // Only "transcribe" adds the field and selection blocks; the empty mode gets only the
    // formatting block, and translate and transliterate swap the heading and add no context.
    const std::vector<Case> cases = {
        {u"transcribe"_s,
         field + selection + u"Raw dictation to format:\n\"\"\"\n  hi  \n\"\"\""_s},
        {u""_s, u"Raw dictation to format:\n\"\"\"\n  hi  \n\"\"\""_s},
        {u"translate"_s, u"Text to translate to English:\n\"\"\"\n  hi  \n\"\"\""_s},
        {u"transliterate"_s, u"Text to transliterate:\n\"\"\"\n  hi  \n\"\"\""_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode.toStdString());
        // The context stays the same across rows; only the output mode changes.
        config.outputMode = c.mode;
        EXPECT_EQ(SmartRewrite::buildUserMessage(u"  hi  "_s, context), c.expected);
    }

    // With the field text cleared only its block goes, so each block is left out on its own when
    // its text is empty.
    config.outputMode = u"transcribe"_s;
    context.existingText.clear();
    EXPECT_EQ(SmartRewrite::buildUserMessage(u"x"_s, context),
              selection + u"Raw dictation to format:\n\"\"\"\nx\n\"\"\""_s);
}

// cleanModelOutput compares the answer with the raw dictation, so labels, quotes or reasoning
// words the user actually said are kept.
TEST_F(RewritePrompts, CleanModelOutput) {
    struct Case {
        const char* name;
        QString answer;
        QString raw;
        QString expected;
    };
    // Only the first label found is removed, and only once; a label also found at the start of the
    // raw text is kept even when its letter case differs; wrapping quotes go when the raw text has
    // none, and a lone quote character is left as it is.
    const std::vector<Case> cases = {
        {"label removed", u"Polished text: Hello there"_s, u"hello there"_s, u"Hello there"_s},
        {"only the first matching label", u"Output: Result: done"_s, u"done"_s, u"Result: done"_s},
        {"longer label after a shorter one in the list", u"Here's the text:\n  Fine."_s, u"fine"_s,
         u"Fine."_s},
        {"label the user dictated stays", u"Result: we won 3 to 1"_s, u"result: we won 3 to 1"_s,
         u"Result: we won 3 to 1"_s},
        {"quotes removed", u"  \"Hello\"\n"_s, u"hello"_s, u"Hello"_s},
        {"single quote character stays", u"\""_s, u"quote"_s, u"\""_s},
        {"quotes the user dictated stay", u"\"Yes\" and \"no\""_s, u"\"yes\" and \"no\""_s,
         u"\"Yes\" and \"no\""_s},
        {"reasoning stripped to the last line",
         u"Since the vocabulary mentions Zedo,\nI will keep it.\n\n  Meet Zedo at noon.  "_s,
         u"meet zedo at noon"_s, u"Meet Zedo at noon."_s},
        {"markers the user said do not count",
         u"Since we moved the vocabulary list,\nplease update it."_s,
         u"since we moved the vocabulary list please update it"_s,
         u"Since we moved the vocabulary list,\nplease update it."_s},
        {"one marker is not enough", u"However, it works.\nThanks."_s, u"however it works thanks"_s,
         u"However, it works.\nThanks."_s},
        {"last line with a marker keeps the whole text",
         u"Since the text is short\nI will leave the vocabulary alone"_s, u"short"_s,
         u"Since the text is short\nI will leave the vocabulary alone"_s},
        {"single line with markers stays", u"Since the vocabulary is fine, I will go."_s, u"go"_s,
         u"Since the vocabulary is fine, I will go."_s},
        {"inner line feeds stay", u"\n line one\nline two \n"_s, u"line one line two"_s,
         u"line one\nline two"_s},
    };
    // Reasoning is dropped down to the last line only when the answer has several lines, more than
    // one marker not found in the raw text, and a last line free of markers; blanks at both ends
    // are trimmed while inner line feeds stay.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SmartRewrite::cleanModelOutput(c.answer, c.raw), c.expected);
    }
    // Only the Zedo row strips reasoning, so its log line must be there exactly once; a strip in
    // any other row would raise the count.
    const QString logText = QString::fromUtf8(readAll(Paths::logFile()));
    EXPECT_TRUE(logText.contains(
        u"[Pralo] Stripped LLM reasoning, kept last line: 'Meet Zedo at noon.'"_s));
    EXPECT_EQ(logText.count(u"Stripped LLM reasoning"_s), 1);
}

// The command prompt uses its own shorter tone phrases and id table: the terminal and the editor
// id share one technical tone, two other ids get the natural tone, and an empty id falls back to
// natural.
TEST_F(RewritePrompts, CommandPromptAndMessageBlocks) {
    const QString commandTone = u"technical and precise, preserving code formatting"_s;
    struct ToneCase {
        QString appId;
        QString tone;
    };
    const std::vector<ToneCase> tones = {
        {u"slack"_s, u"casual and conversational — like a quick chat message"_s},
        {u"org.gnome.evolution.mail"_s, u"professional and well-structured"_s},
        {u"konsole"_s, commandTone},
        {u"code"_s, commandTone},
        {u"dev.warp.warp"_s, u"natural and clear"_s},
        {u"jetbrains-idea"_s, u"natural and clear"_s},
        {u""_s, u"natural and clear"_s},
    };
    for (const ToneCase& c : tones) {
        SCOPED_TRACE(c.appId.toStdString());
        EXPECT_EQ(SmartRewrite::buildCommandPrompt(contextFor(u"App"_s, c.appId)),
                  expected::commandPrompt(u"App"_s, c.tone));
    }
    // An empty app name reads "an app" here too.
    EXPECT_EQ(SmartRewrite::buildCommandPrompt(contextFor(u""_s, u"x"_s)),
              expected::commandPrompt(u"an app"_s, u"natural and clear"_s));

    struct MessageCase {
        const char* name;
        QString field, selection, clipboard;
        QString expected;
    };
    // Every command message ends with this line, after any context blocks.
    const QString command = u"Voice command: make it shorter"_s;
    // Blocks come field first, then selection; the clipboard goes in only when nothing is
    // selected, so in the second row "C" is dropped.
    const std::vector<MessageCase> messages = {
        {"nothing around", u""_s, u""_s, u""_s, command},
        {"field and selection, field first", u"F"_s, u"S"_s, u"C"_s,
         u"Text in the field:\n\"\"\"\nF\n\"\"\"\n\nSelected text:\n\"\"\"\nS\n\"\"\"\n\n"_s +
             command},
        {"clipboard only when nothing is selected", u""_s, u""_s, u"C"_s,
         u"Clipboard (may be relevant context):\n\"\"\"\nC\n\"\"\"\n\n"_s + command},
        {"selection hides the clipboard", u""_s, u"S"_s, u"C"_s,
         u"Selected text:\n\"\"\"\nS\n\"\"\"\n\n"_s + command},
    };
    for (const MessageCase& c : messages) {
        SCOPED_TRACE(c.name);
        // A fresh context per row, so no text from an earlier row can show up.
        ContextReader::Context context;
        context.existingText = c.field;
        context.selectedText = c.selection;
        context.clipboardText = c.clipboard;
        EXPECT_EQ(SmartRewrite::buildCommandMessage(u"make it shorter"_s, context), c.expected);
    }
}

// isRecallInstruction decides whether a command takes the memory-recall route; matching ignores
// letter case, "what is" alone does not count, and an empty instruction is not recall.
TEST_F(RewritePrompts, RecallPhrasesDecideTheRoute) {
    struct Case {
        QString instruction;
        bool recall;
    };
    const std::vector<Case> cases = {
        {u"What was that email about pricing"_s, true},
        {u"rewrite what was selected more formally"_s, true},
        {u"PASTE WHAT I said this morning"_s, true},
        {u"the note from yesterday please"_s, true},
        {u"make this more formal"_s, false},
        {u"what is the weather"_s, false},
        {u""_s, false},
    };
    // The instruction is printed on failure since these rows have no names.
    for (const Case& c : cases)
        EXPECT_EQ(SmartRewrite::isRecallInstruction(c.instruction), c.recall)
            << c.instruction.toStdString();
}

}  // namespace
}  // namespace pralo
