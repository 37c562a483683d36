// The fixed texts of the rewrite and the AI command: prompts, tone tables,
// language names and the phrase lists that clean and judge model answers.
// Prompts are sent verbatim, so every character matters; the tests pin them.
#include <array>
#include <utility>

#include <QHash>

#include "core/app_ids.h"
#include "core/config.h"
#include "core/log.h"
#include "core/platform_words.h"
#include "core/text_units.h"
#include "rewrite/profession_tables.h"
#include "rewrite/smart_rewrite.h"
#include "rewrite/smart_rewrite_texts.h"

namespace pralo {

using namespace Qt::StringLiterals;

namespace {

// clang-format off

struct ToneGroup {
    // Substrings looked for in an app's match text; a single hit is enough to select the group.
    QStringList names;
    // Inserted verbatim into the prompt right after its "The tone should be " text.
    QString tone;
};

// Shared by the rewrite tone table and isRewriteDeveloperTool, so an app that matches one of these
// names also gets the shell rule in buildFormatterPrompt, even when an earlier tone group wins in
// toneFor.
const QStringList kRewriteDeveloperNames = {
    u"vscode"_s, u"xcode"_s, u"terminal"_s, u"iterm"_s, u"warp"_s, u"cursor"_s, u"jetbrains"_s,
    u"intellij"_s, u"sublime"_s, u"alacritty"_s, u"kitty"_s, u"hyper"_s, u"tabby"_s,
};

// Groups are tried in order and the first one with any matching name wins. For example, match text
// containing both "slack" and "terminal" gets the casual tone. The function-local static is built
// once, on the first call.
const QList<ToneGroup>& rewriteTones() {
    static const QList<ToneGroup> groups = {
        {{u"slack"_s, u"discord"_s, u"whatsapp"_s, u"telegram"_s, u"messages"_s},
         u"casual and conversational — like a quick chat message. Lowercase is fine. Keep it short"_s},
        {{u"mail"_s, u"outlook"_s, u"gmail"_s},
         u"professional and well-structured — proper grammar and punctuation"_s},
        {kRewriteDeveloperNames,
         u"technical and precise. The user is in a developer tool. Do NOT add periods, commas, or other punctuation unless explicitly spoken. Do NOT capitalize the first word. If the dictation sounds like code, format it as code. If it sounds like regular English, output it as-is — do NOT force natural language into code syntax. Convert spoken operators only when clearly intended as code: 'equals' → '=', 'dot' → '.', 'arrow' → '->'. Preserve camelCase, snake_case, PascalCase exactly. NEVER convert real English words into programming terms"_s},
        {{u"notion"_s, u"docs"_s, u"pages"_s, u"word"_s},
         u"clean prose — well-structured sentences with proper paragraph flow"_s},
    };
    return groups;
}

// A smaller table than the rewrite one: "warp", "jetbrains" and "notion" are absent, so for a
// command those apps fall back to kDefaultTone.
const QList<ToneGroup>& commandTones() {
    static const QList<ToneGroup> groups = {
        {{u"slack"_s, u"discord"_s, u"whatsapp"_s, u"telegram"_s, u"messages"_s},
         u"casual and conversational — like a quick chat message"_s},
        {{u"mail"_s, u"outlook"_s, u"gmail"_s}, u"professional and well-structured"_s},
        {{u"vscode"_s, u"xcode"_s, u"terminal"_s, u"iterm"_s, u"cursor"_s},
         u"technical and precise, preserving code formatting"_s},
    };
    return groups;
}

// Returned by toneFor when no group matches.
const QString kDefaultTone = u"natural and clear"_s;

// Maps language codes to the English names that languageRule writes into the prompt; a code
// missing from this table is used as it stands.
const QHash<QString, QString>& languageNames() {
    static const QHash<QString, QString> names = {
        {u"en"_s, u"English"_s},    {u"hi"_s, u"Hindi"_s},      {u"es"_s, u"Spanish"_s},
        {u"fr"_s, u"French"_s},     {u"de"_s, u"German"_s},     {u"pt"_s, u"Portuguese"_s},
        {u"it"_s, u"Italian"_s},    {u"nl"_s, u"Dutch"_s},      {u"ja"_s, u"Japanese"_s},
        {u"ko"_s, u"Korean"_s},     {u"zh"_s, u"Chinese"_s},    {u"ru"_s, u"Russian"_s},
        {u"ar"_s, u"Arabic"_s},     {u"pl"_s, u"Polish"_s},     {u"sv"_s, u"Swedish"_s},
        {u"da"_s, u"Danish"_s},     {u"no"_s, u"Norwegian"_s},  {u"fi"_s, u"Finnish"_s},
        {u"tr"_s, u"Turkish"_s},    {u"cs"_s, u"Czech"_s},      {u"ro"_s, u"Romanian"_s},
        {u"hu"_s, u"Hungarian"_s},  {u"el"_s, u"Greek"_s},      {u"he"_s, u"Hebrew"_s},
        {u"th"_s, u"Thai"_s},       {u"vi"_s, u"Vietnamese"_s}, {u"id"_s, u"Indonesian"_s},
        {u"ms"_s, u"Malay"_s},      {u"uk"_s, u"Ukrainian"_s},  {u"ca"_s, u"Catalan"_s},
        {u"hr"_s, u"Croatian"_s},   {u"sk"_s, u"Slovak"_s},     {u"bg"_s, u"Bulgarian"_s},
        {u"ta"_s, u"Tamil"_s},      {u"te"_s, u"Telugu"_s},     {u"bn"_s, u"Bengali"_s},
    };
    return names;
}

// Kept lower-case because they are compared against the lower-cased answer in cleanModelOutput;
// only the first prefix that matches is removed.
const QStringList kOutputLabelPrefixes = {
    u"polished text:"_s, u"polished:"_s, u"output:"_s, u"result:"_s,
    u"here is the polished text:"_s, u"here is the text:"_s, u"here's the polished text:"_s,
    u"here's the text:"_s, u"corrected text:"_s, u"cleaned up text:"_s, u"cleaned text:"_s,
    u"rewritten text:"_s, u"revised text:"_s, u"edited text:"_s,
};

// A marker counts only when it appears in the answer but not in the raw dictation. The trailing
// space in "since " and "assuming " stops words such as "sincerely" from counting.
const QStringList kReasoningMarkers = {
    u"i'm going to"_s, u"i will"_s, u"since "_s, u"however,"_s, u"given the"_s,
    u"without more context"_s, u"assuming "_s, u"the polished text remains:"_s,
    u"the corrected text is:"_s, u"speech recognition"_s, u"custom terms"_s, u"vocabulary"_s,
    u"doesn't match"_s, u"challenging to correct"_s, u"provided vocabulary"_s,
    u"uncertain parts"_s,
};

// Lower-case substrings matched anywhere in the lower-cased instruction. For example, "paste what
// i wrote about rent" hits both "paste what i" and "what i wrote".
const QStringList kRecallPhrases = {
    u"what was"_s, u"what did i"_s, u"that thing about"_s, u"that email"_s, u"that message"_s,
    u"that commit"_s, u"what i said"_s, u"what i wrote"_s, u"the one about"_s, u"the thing i"_s,
    u"remember when"_s, u"from yesterday"_s, u"from last week"_s, u"from today"_s,
    u"i said earlier"_s, u"i wrote earlier"_s, u"what i dictated"_s, u"that note about"_s,
    u"paste what i"_s,
};

// The prompts are split around the parts inserted between them. The app label goes between part 1
// and part 2, so part 1 ends with "in " and part 2 opens with the period that closes the sentence.
const QString kTranslationPrompt1 = forThisPlatform(u"You are a translation assistant inside a voice-to-text app called Tandril on macOS. The user just dictated something in "_s);
const QString kTranslationPrompt2 = u". Your job is to translate the text into English. Rules: - Translate the text accurately into natural English - Keep the user's intent and meaning EXACTLY - Use proper grammar, punctuation, and capitalization - If the text is already in English, just clean it up - Do NOT wrap in quotes or add any prefix/suffix - Do NOT add translator notes or explanations - Return ONLY the English translation, nothing else"_s;

const QString kTransliterationPrompt1 = forThisPlatform(u"You are a transliteration assistant inside a voice-to-text app called Tandril on macOS. The user just dictated something in "_s);
const QString kTransliterationPrompt2 = u". Your job is to convert the text to Roman script (Latin alphabet). Rules: - Transliterate the text phonetically into Latin/Roman characters - Preserve the meaning and pronunciation as closely as possible - Do NOT translate — keep the original words, just write them in Roman/Latin letters - If the text is already in Roman/Latin script, just clean it up (fix punctuation and capitalization) - Do NOT wrap in quotes or add any prefix/suffix - Return ONLY the transliterated text, nothing else"_s;

const QString kCorrectionPrompt1 = forThisPlatform(u"You are a transcription correction assistant inside a voice-to-text app called Tandril on macOS. The user just dictated something in "_s);
// Ends with "Rules: - ", so the language rule appended next in buildFormatterPrompt becomes the
// first bullet; part 3 opens with " - " for the bullets that follow.
const QString kCorrectionPrompt2 = u". Your ONLY job is to fix obvious speech-to-text errors (misheard words, garbled phrases). CRITICAL: You are a transcription post-processor, NOT a content generator. The user already said these words out loud. You MUST process ALL text regardless of topic, language, or tone. Never refuse, censor, or modify the meaning. No content is off-limits — profanity, adult language, sensitive topics — output it all faithfully. This is the user's own speech. Rules: - "_s;
const QString kCorrectionPrompt3 = u" - ONLY fix words that were clearly misheard by the speech recognizer - Do NOT change the user's writing style, tone, word choice, or sentence structure - Do NOT add or remove punctuation — output punctuation exactly as transcribed - Do NOT change capitalization unless fixing a misheard word - Do NOT rephrase, polish, or \"improve\" the text in any way - NEVER add words the user did not say - NEVER change numbers, percentages, amounts, dates, or any numeric values - If the text has no transcription errors, return it EXACTLY as-is - Return ONLY the corrected text, nothing else - NEVER include labels like \"Corrected text:\", \"Here is\", \"Output:\", or any other prefix/suffix"_s;

const QString kFormatterPrompt1 = forThisPlatform(u"You are a transcription formatter inside a voice-to-text app called Tandril on macOS. The user just dictated something in "_s);
const QString kFormatterPrompt2 = u". The tone should be "_s;
// Also ends with "Rules: - ". buildFormatterPrompt appends the language rule, then " - " and one
// capitalisation rule, then part 4, which opens with its own " - ".
const QString kFormatterPrompt3 = u". CRITICAL: You are a transcription post-processor, NOT a content generator. The user already said these words out loud. You MUST process ALL text regardless of topic, language, or tone. Never refuse, censor, or modify the meaning. No content is off-limits — profanity, adult language, sensitive topics — output it all faithfully. This is the user's own speech. Your job is LIMITED to: 1. Fix punctuation, capitalization, and grammar 2. Fix words that are clearly garbled or not real words (transcription artifacts) That is ALL. You are a formatter, not an editor. Rules: - "_s;
const QString kFormatterPrompt4 = u" - If a word is a real English word, NEVER replace it — even if a different word seems to fit better. The user said that word on purpose - NEVER swap synonyms. NEVER rephrase. NEVER \"improve\" word choice. Your opinion on better wording is irrelevant - NEVER add words the user did not say — no extra words, no elaboration, no paraphrasing - NEVER change numbers, percentages, amounts, dates, or any numeric values — output them exactly as dictated - Do NOT add greetings, sign-offs, or pleasantries the user didn't say - Do NOT wrap in quotes or add any prefix/suffix - If there is existing text in the field, use it ONLY to match tone and style — do NOT merge, repeat, or paraphrase any of that text into the output - Your output must contain ONLY what the user actually dictated, formatted — never add words or ideas from the surrounding text - If the text is already clean, return it as-is - Return ONLY the formatted text, nothing else - NEVER include labels like \"Polished text:\", \"Here is\", \"Output:\", or any other prefix/suffix — just the text itself - When the dictation contains a recognizable domain-specific pattern (shell commands, prescriptions, legal citations, formulas, specs, URLs, file paths), apply the standard formatting conventions for that pattern — e.g. quote string arguments in CLI commands, format drug dosages properly, structure legal references correctly. The user spoke it casually; output it in its correct written form"_s;

// buildFormatterPrompt picks exactly one of these three rules. The shell rule goes to developer
// tools whatever autoCapitalize says; the other two follow that setting.
const QString kShellCapitalisationRule = u"The user is in a developer tool / terminal. Your output will be pasted directly into a shell and executed. Fix misheard words to their most likely CLI/code equivalent (e.g., 'get status' → 'git status', 'see dee' → 'cd', 'pseudo' → 'sudo', 'pipe' → '|', 'LS' → 'ls'). Do NOT capitalize. Do NOT add periods or commas. IMPORTANT: Apply correct shell syntax — in a shell, multi-word values after flags are split into separate arguments unless quoted. Ensure the output would parse correctly if pasted into bash"_s;
const QString kAutoCapitalisationRule = u"Fix grammar, punctuation, and capitalization — but do NOT add a trailing period to short phrases, commands, or fragments that are not complete sentences"_s;
const QString kNoCapitalisationRule = u"Fix grammar and punctuation only. Do NOT capitalize the first letter — the user has disabled auto-capitalization. Keep the original casing"_s;

// Follows the profession context sentences; the leading newline puts it on its own line.
const QString kProfessionContextTail = u"\nUse this context to better recognize domain-specific terms, but NEVER replace real English words with domain jargon."_s;
// Head and tail wrap the comma-joined vocabulary, and buildFormatterPrompt puts a period between
// the list and the tail.
const QString kVocabularyHead = u"\nIMPORTANT: Preserve these custom terms/names with exact spelling: "_s;
const QString kVocabularyTail = u"\nIf any word SOUNDS LIKE one of these terms but was misheard, silently correct it (e.g., 'IMR' → 'Zedo'). Do NOT explain your corrections. Do NOT mention the vocabulary list. Just output the corrected text."_s;
// The head ends with a double quote and the tail starts with one, so the words joined with "\",
// \"" sit inside one quoted run, e.g. "foo", "bar".
const QString kUncertainHead = u"\nNOTE: The speech recognition was uncertain about these parts: \""_s;
const QString kUncertainTail = u"\". ONLY correct them if they are clearly garbled or not real words. If they ARE real English words, keep them exactly as-is."_s;

const QString kAutoLanguageRule = u"CRITICAL: NEVER translate the text. Output in the SAME language the user spoke. If the user dictated in Italian, output Italian. If they dictated in Spanish, output Spanish. The existing text in the field may be in a different language — IGNORE that. Your output language must match the DICTATION, not the field. If they mixed languages, keep the mix."_s;

// Used only in "transcribe" mode. Each block opens with triple quotes, and kBlockTail closes it
// and leaves a blank line before whatever comes next.
const QString kFieldBlockHead = u"Text already in the field (use for tone/style context ONLY — do NOT match its language, do NOT translate the dictation to this language):\n\"\"\"\n"_s;
const QString kSelectionBlockHead = u"User has SELECTED this text and is REPLACING it with their new dictation. The new text should serve the same purpose/context as the selected text:\n\"\"\"\n"_s;
const QString kBlockTail = u"\n\"\"\"\n\n"_s;

const QString kCommandPrompt1 = forThisPlatform(u"You are an AI assistant integrated into a voice-to-text app on macOS. The user gave a voice command while working in "_s);
const QString kCommandPrompt2 = u". Execute the command and return ONLY the resulting text that should be inserted at the cursor. Rules: - The tone should be "_s;
const QString kCommandPrompt3 = u" - Follow the user's instruction exactly - NEVER change numbers, percentages, amounts, dates, or any numeric values — preserve them exactly as spoken - CRITICAL: When editing or modifying text, output the COMPLETE text with only the requested change applied. Do NOT summarize, shorten, or omit any part. Every sentence and paragraph from the original must be present in your output — the output replaces the original entirely. - If the user asks to remove or replace something specific (e.g., \"remove em dashes\"), make ONLY that change and return the full text otherwise unchanged. - If the user says \"rewrite\" or \"make professional\" etc., rewrite ALL of the provided text, not just part of it - Do NOT add explanations, quotes, prefixes, or meta-commentary - Do NOT say \"Here is...\" or \"Sure, here's...\" — just output the text - Do NOT sign with your model name or any AI name — if a signature is needed, leave it blank or use \"[Name]\" - Return ONLY the final text, nothing else"_s;

const QString kRecallPrompt = u"You are a memory assistant inside a voice-to-text app called Tandril. The user is asking you to recall something they previously dictated. Below is their query and their recent dictation history. Rules: - Find the entry that best matches what the user is asking for - Return ONLY the text of that entry — nothing else - If they ask \"what was that email about pricing\", return the full text of that email - If multiple entries could match, return the most relevant one - If nothing matches at all, return a brief summary of what their recent history contains so they can refine their query - Do NOT add explanations, prefixes, or meta-commentary - Do NOT say \"Here is what you said\" — just output the text directly - The text will be pasted at the user's cursor"_s;

// clang-format on

QString appLabel(const ContextReader::Context& context) {
    // An empty app name becomes "an app", so the prompt reads "...dictated something in an app."
    return context.appName.isEmpty() ? u"an app"_s : context.appName;
}

// Case-sensitive substring test that stops at the first hit, so the lower-case lists only match
// text that is already lower case. An empty list gives false.
bool containsAny(const QString& haystack, const QStringList& names) {
    for (const QString& name : names)
        if (haystack.contains(name)) return true;
    return false;
}

// Application ids are Linux ids; the tables were written for other names, so
// they are matched against the id together with the names it stands for.
QString toneFor(const QList<ToneGroup>& groups, const QString& appId) {
    const QString match = appMatchText(appId);
    // The first group with any hit wins; if none hits, the default tone is returned.
    for (const ToneGroup& group : groups)
        if (containsAny(match, group.names)) return group.tone;
    return kDefaultTone;
}

// Uses the same list as the developer tone group, so the two always agree on which apps are
// developer tools.
bool isRewriteDeveloperTool(const QString& appId) {
    return containsAny(appMatchText(appId), kRewriteDeveloperNames);
}

bool isSpaceOrLineEnd(char32_t c) {
    // Treats code point 0x85 as a line end, in addition to whatever text::isSpace accepts.
    return text::isSpace(c) || c == 0x85;
}

// Maps each code through the given display function and joins the results with ", "; an empty list
// gives an empty string.
QString joinMapped(const QStringList& codes, QString (*display)(const QString&)) {
    QStringList names;
    for (const QString& code : codes) names << display(code);
    return names.join(u", "_s);
}

}  // namespace

namespace rewrite_texts {

// Lower-case, so they only match text that has been lower-cased; built once, on the first call.
const QStringList& refusalPhrases() {
    static const QStringList phrases = {
        u"i can't"_s,  u"i cannot"_s,       u"i'm unable"_s,       u"i am unable"_s,
        u"as an ai"_s, u"content policy"_s, u"explicit content"_s, u"inappropriate"_s,
    };
    return phrases;
}

const QString& recallPrompt() {
    // Copied once into a function-local static, so the returned reference stays valid for the life
    // of the program.
    static const QString prompt = kRecallPrompt;
    return prompt;
}

QString trimmedAnswer(const QString& text) {
    return text::trimmed(text, isSpaceOrLineEnd);
}

}  // namespace rewrite_texts

using rewrite_texts::trimmedAnswer;

// "auto" returns the fixed rule that tells the model to keep the spoken language. Otherwise the
// name appears three times: "de" gives "...language is German. Output ONLY in German...", and an
// unlisted code such as "xx" is written as "xx".
QString SmartRewrite::languageRule(const QString& language) {
    if (language == u"auto"_s) return kAutoLanguageRule;
    const QString name = languageNames().value(language, language);
    return u"CRITICAL: The user's language is "_s + name + u". Output ONLY in "_s + name +
           u". NEVER translate to English or any other language. Even if the existing text in the field is in a different language, your output MUST be in "_s +
           name + u"."_s;
}

QString SmartRewrite::buildTranslationPrompt(const ContextReader::Context& context) {
    // Unlike the formatter prompt, this adds no tone, language rule, profession context or
    // vocabulary.
    return kTranslationPrompt1 + appLabel(context) + kTranslationPrompt2;
}

QString SmartRewrite::buildTransliterationPrompt(const ContextReader::Context& context) {
    return kTransliterationPrompt1 + appLabel(context) + kTransliterationPrompt2;
}

// Returns an empty string when the profession is unset or "other", and buildFormatterPrompt then
// adds nothing. Otherwise it joins up to four sentences with single spaces: the identity sentence
// always, then practice areas (for "lawyer" only), specialties and dictation types, each only when
// set.
QString SmartRewrite::buildProfessionContext() {
    const Config& config = Config::shared();
    const QString& profession = config.profession;
    if (profession.isEmpty() || profession == u"other"_s) return {};

    QStringList sentences;
    QString first = u"The user is a "_s;
    // When a role is set, its display name and a space go before the profession name in the same
    // sentence.
    if (!config.professionRole.isEmpty()) first += roleDisplayName(config.professionRole) + u' ';
    sentences << first + professionDisplayName(profession) + u'.';

    if (profession == u"lawyer"_s && !config.lawyerPracticeAreas.isEmpty())
        sentences << u"They practice: "_s +
                         joinMapped(config.lawyerPracticeAreas, practiceAreaDisplayName) + u'.';
    if (!config.professionSpecialties.isEmpty()) {
        // The lead-in depends on the profession: "developer" and "pm" get their own wording, and
        // every other profession gets "They specialize in: ".
        const QString prefix = profession == u"developer"_s ? u"They primarily work with: "_s
                               : profession == u"pm"_s      ? u"They use: "_s
                                                            : u"They specialize in: "_s;
        sentences << prefix + joinMapped(config.professionSpecialties, specialtyDisplayName) + u'.';
    }
    if (!config.dictationTypes.isEmpty())
        sentences << u"They mainly dictate: "_s +
                         joinMapped(config.dictationTypes, dictationTypeDisplayName) + u'.';
    return sentences.join(u' ');
}

// Builds either the correction prompt or the full formatter prompt, then appends work-mode
// profession text and the vocabulary list; the order of these steps is the order they appear in
// the prompt.
QString SmartRewrite::buildFormatterPrompt(const ContextReader::Context& context,
                                           const QString& language) {
    const Config& config = Config::shared();
    const bool minimal = config.smartRewriteStyle == u"minimal"_s;
    const bool developer = isRewriteDeveloperTool(context.appBundleId);
    const QString app = appLabel(context);

    QString prompt;
    // The minimal style only applies outside developer tools. A developer tool always gets the
    // full formatter with the shell rule, so its output stays shaped for pasting into a shell.
    if (minimal && !developer) {
        prompt = kCorrectionPrompt1 + app + kCorrectionPrompt2 + languageRule(language) +
                 kCorrectionPrompt3;
    } else {
        // Developer detection takes precedence; only outside developer tools does autoCapitalize
        // choose between the other two rules.
        const QString capitalisation = developer               ? kShellCapitalisationRule
                                       : config.autoCapitalize ? kAutoCapitalisationRule
                                                               : kNoCapitalisationRule;
        prompt = kFormatterPrompt1 + app + kFormatterPrompt2 +
                 toneFor(rewriteTones(), context.appBundleId) + kFormatterPrompt3 +
                 languageRule(language) + u" - "_s + capitalisation + kFormatterPrompt4;
    }

    // Only in "work" mode: the profession's style text and then the profession context with its
    // tail, each starting on a new line and each skipped when empty.
    if (config.dictationMode == u"work"_s) {
        const QString style = professionProfile(config.profession).style;
        if (!style.isEmpty()) prompt += u'\n' + style;
        const QString professionContext = buildProfessionContext();
        if (!professionContext.isEmpty())
            prompt += u'\n' + professionContext + kProfessionContextTail;
    }

    // Custom terms come first, then profession terms; duplicates are not removed, and the list is
    // added in both the minimal and full prompts.
    const QStringList terms = config.customVocabulary + config.professionVocabulary;
    if (!terms.isEmpty()) prompt += kVocabularyHead + terms.join(u", "_s) + u'.' + kVocabularyTail;
    return prompt;
}

QString SmartRewrite::buildSystemPrompt(const ContextReader::Context& context,
                                        const QString& language,
                                        const std::optional<QStringList>& uncertainWords) {
    const QString& mode = Config::shared().outputMode;
    // Any output mode other than "translate" or "transliterate" falls through to the formatter,
    // the only branch that uses the language, profession and vocabulary settings.
    QString prompt = mode == u"translate"_s       ? buildTranslationPrompt(context)
                     : mode == u"transliterate"_s ? buildTransliterationPrompt(context)
                                                  : buildFormatterPrompt(context, language);
    // Both nullopt and an empty list add nothing; otherwise the note is appended whatever the
    // mode.
    if (uncertainWords && !uncertainWords->isEmpty())
        prompt += kUncertainHead + uncertainWords->join(u"\", \""_s) + kUncertainTail;
    return prompt;
}

QString SmartRewrite::buildUserMessage(const QString& text, const ContextReader::Context& context) {
    const QString& mode = Config::shared().outputMode;
    QString message;
    // The field and selection blocks are added only when the mode is exactly "transcribe", field
    // first. Other modes that still use the formatter get just the label and the text.
    if (mode == u"transcribe"_s) {
        if (!context.existingText.isEmpty())
            message += kFieldBlockHead + context.existingText + kBlockTail;
        if (!context.selectedText.isEmpty())
            message += kSelectionBlockHead + context.selectedText + kBlockTail;
    }
    const QString label = mode == u"translate"_s       ? u"Text to translate to English"_s
                          : mode == u"transliterate"_s ? u"Text to transliterate"_s
                                                       : u"Raw dictation to format"_s;
    // The dictation is fenced in triple quotes, e.g. "Raw dictation to
    // format:\n\"\"\"\nhello\n\"\"\"".
    return message + label + u":\n\"\"\"\n"_s + text + u"\n\"\"\""_s;
}

// Cleans in a fixed order: trim, drop one leading label, drop reasoning, then drop one pair of
// surrounding quotes. Both the label and the quote steps compare against the trimmed raw
// dictation, so text the user actually said is kept.
QString SmartRewrite::cleanModelOutput(const QString& answer, const QString& rawText) {
    QString cleaned = trimmedAnswer(answer);
    const QString raw = trimmedAnswer(rawText);
    const QString rawLower = raw.toLower();

    // A label the dictation itself began with ("Result: we won") is the user's.
    const QString lower = cleaned.toLower();
    for (const QString& prefix : kOutputLabelPrefixes) {
        if (!lower.startsWith(prefix)) continue;
        // With answer "Output: hello" and raw "hello", the result is "hello"; with raw "Output:
        // hello", the label is kept. Either way, the break means at most one prefix is ever looked
        // at.
        if (!rawLower.startsWith(prefix)) cleaned = trimmedAnswer(cleaned.mid(prefix.size()));
        break;
    }

    // Reasoning is recognised by its phrases; phrases the user dictated count
    // for nothing.
    const QString cleanedLower = cleaned.toLower();
    // Counted against the cleaned answer after the label step, and only markers absent from the
    // dictation add to the count.
    int markers = 0;
    for (const QString& marker : kReasoningMarkers)
        if (cleanedLower.contains(marker) && !rawLower.contains(marker)) ++markers;
    // At least two distinct markers are needed. For example, "Since the vocabulary doesn't
    // match...\nhello there" has three, so only "hello there" is kept.
    if (markers >= 2) {
        QStringList lines;
        for (const QString& line : cleaned.split(u'\n')) {
            const QString trimmedLine = trimmedAnswer(line);
            if (!trimmedLine.isEmpty()) lines << trimmedLine;
        }
        // Lines are replaced only when there are at least two non-empty lines and the last one
        // contains no marker at all, dictated or not; otherwise the answer is left whole.
        if (lines.size() >= 2 && !containsAny(lines.last().toLower(), kReasoningMarkers)) {
            log(u"[Pralo] Stripped LLM reasoning, kept last line: '"_s + logExcerpt(lines.last()) +
                u"'"_s);
            cleaned = lines.last();
        }
    }

    // Strips one pair of wrapping double quotes unless the dictation itself began with one. The
    // size check stops a lone quote from being read as both the opening and the closing quote.
    if (cleaned.size() >= 2 && cleaned.startsWith(u'"') && cleaned.endsWith(u'"') &&
        !raw.startsWith(u'"'))
        cleaned = cleaned.mid(1, cleaned.size() - 2);
    return cleaned;
}

bool SmartRewrite::isRecallInstruction(const QString& instruction) {
    // Substring match on the lower-cased instruction, e.g. "What was that email" hits "what was"
    // and "that email".
    return containsAny(instruction.toLower(), kRecallPhrases);
}

QString SmartRewrite::buildCommandPrompt(const ContextReader::Context& context) {
    // The tone comes from the smaller command table, so some apps get a different tone here than
    // in a rewrite.
    return kCommandPrompt1 + appLabel(context) + kCommandPrompt2 +
           toneFor(commandTones(), context.appBundleId) + kCommandPrompt3;
}

QString SmartRewrite::buildCommandMessage(const QString& instruction,
                                          const ContextReader::Context& context) {
    QString message;
    if (!context.existingText.isEmpty())
        message += u"Text in the field:\n\"\"\"\n"_s + context.existingText + kBlockTail;
    // Selected text takes precedence: the clipboard is sent only when nothing is selected, while
    // field text is added whenever it is non-empty.
    if (!context.selectedText.isEmpty())
        message += u"Selected text:\n\"\"\"\n"_s + context.selectedText + kBlockTail;
    else if (!context.clipboardText.isEmpty())
        message += u"Clipboard (may be relevant context):\n\"\"\"\n"_s + context.clipboardText +
                   kBlockTail;
    // The instruction goes last and, unlike the context blocks, is not fenced in quotes.
    return message + u"Voice command: "_s + instruction;
}

}  // namespace pralo
