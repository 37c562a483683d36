// The per-profession profiles: prompt texts, voice shortcuts, example sentence,
// feature cards, tips and starter vocabulary. Every character counts here: the
// prompts steer the language model, the shortcut outputs are pasted verbatim
// (leading and trailing line feeds and blanks included), and the tests pin the
// trickier texts down.
#include "rewrite/profession_tables.h"

namespace pralo {

using namespace Qt::StringLiterals;

namespace {

// clang-format off

const ProfessionProfile& doctorProfile() {
    // Each getter builds its profile once, on the first call, as a function-local static and then
    // returns it by reference for the rest of the program; C++ runs that first initialisation
    // exactly once even when several threads call at the same moment. The designated initialisers
    // must name the fields in the order the struct declares them, so reordering the struct breaks
    // every profile here. Every one of the ten named profiles has the same shape: eight shortcuts,
    // three feature cards and three tips.
    static const ProfessionProfile profile{
        .context = u"This is a medical professional dictating clinical notes. Use medical terminology: SOAP, subjective, objective, assessment, plan, diagnosis, prognosis, mg, mcg, mL, BID, TID, QID, PRN, PO, IV, IM, SC, stat, q4h, q6h, q8h, QD, HS, AC, PC, NPO, WNL, NAD, HEENT, CVS, CNS, GIT, GUT, MSK, BP, HR, RR, SpO2, BMI, CBC, LFT, KFT, HbA1c, TSH, ECG, CT, MRI, USG. Common drugs: Atorvastatin, Rosuvastatin, Metformin, Amlodipine, Losartan, Telmisartan, Omeprazole, Pantoprazole, Azithromycin, Amoxicillin, Ciprofloxacin, Metoprolol, Aspirin, Clopidogrel, Paracetamol, Ibuprofen, Diclofenac, Gabapentin, Pregabalin, Levothyroxine, Insulin, Glimepiride, Sitagliptin, Empagliflozin, Dapagliflozin, Tabel, Rosuvas, Ecosprin, Crocin, Dolo, Shelcal, Becosules."_s,
        .style = u"The user is a medical professional. Preserve all medical terminology, drug names, dosages, ICD codes, and anatomical terms exactly. Format clinical shorthand naturally (e.g. 'bid' → 'BID', 'prn' → 'PRN', 'q4h' → 'q4h'). If the dictation sounds like a clinical note, structure it with SOAP format when appropriate. Format prescriptions clearly: Drug Name — Dose — Route — Frequency — Duration. Use standard medical abbreviations: BP, HR, RR, SpO2, BMI, WNL, NAD. IMPORTANT: Correct likely misheard drug names — e.g. 'where was' or 'row souvass' likely means 'Rosuvas', 'a tour va stat in' means 'Atorvastatin', 'echo sprin' means 'Ecosprin', 'metal for men' means 'Metformin'. Always prefer the medical interpretation when the context is clinical."_s,
        .shortcuts = {
            {u"subjective"_s, u"\n\nSubjective:\n"_s},
            {u"objective"_s, u"\n\nObjective:\n"_s},
            {u"assessment"_s, u"\n\nAssessment:\n"_s},
            {u"plan"_s, u"\n\nPlan:\n"_s},
            {u"prescription"_s, u"\n\nRx:\n"_s},
            {u"vitals"_s, u"\n\nVitals: BP: /  | HR:  | RR:  | SpO2: % | Temp: °F\n"_s},
            {u"diagnosis"_s, u"\n\nDiagnosis: "_s},
            {u"history"_s, u"\n\nHistory of Present Illness:\n"_s},
        },
        .example = u"Patient presents with a three-day history of productive cough and low-grade fever"_s,
        .features = {
            {u"Smart Rewrite"_s,
             u"Corrects misheard drug names and formats clinical notes — SOAP, prescriptions, vitals"_s},
            {u"Voice Commands"_s,
             u"Say \"subjective\", \"plan\", or \"prescription\" to insert SOAP headers instantly"_s},
            {u"Custom Vocabulary"_s,
             u"Add your frequently used drug names and medical terms for better accuracy"_s},
        },
        .tips = {
            {u"Dictate clinical notes naturally"_s,
             u"Say \"subjective\" or \"assessment\" to insert SOAP headers — Tandril formats your notes automatically"_s},
            {u"Drug names get smarter over time"_s,
             u"Tandril learns your frequently used medications and corrects misheard names like \"where was\" → \"Rosuvas\""_s},
            {u"Add your drug list"_s,
             u"Go to Settings → Custom Vocabulary and add the brand names you prescribe most often"_s},
        },
        .vocabulary = {
            u"Rosuvas"_s, u"Ecosprin"_s, u"Crocin"_s, u"Dolo"_s, u"Shelcal"_s, u"Becosules"_s,
            u"Atorvastatin"_s, u"Rosuvastatin"_s, u"Metformin"_s, u"Amlodipine"_s, u"Losartan"_s,
            u"Telmisartan"_s, u"Omeprazole"_s, u"Pantoprazole"_s, u"Azithromycin"_s,
            u"Amoxicillin"_s, u"Ciprofloxacin"_s, u"Metoprolol"_s, u"Clopidogrel"_s,
            u"Paracetamol"_s, u"Ibuprofen"_s, u"Diclofenac"_s, u"Gabapentin"_s, u"Pregabalin"_s,
            u"Levothyroxine"_s, u"Glimepiride"_s, u"Sitagliptin"_s, u"Empagliflozin"_s,
            u"Dapagliflozin"_s,
        },
    };
    // The doctor shortcuts above insert section headers that open with two line feeds and end with
    // one, so dictation goes on under the header. "diagnosis" ends with a blank instead, and
    // "vitals" pastes a one-line template whose empty slots are blanks between the labels. The
    // vocabulary holds every drug from the context text except Aspirin, Insulin and Tabel; the two
    // lists are kept apart and must be edited separately.
    return profile;
}

// Lawyer profile; several of its shortcut keys are whole phrases with a blank inside, such as "new
// clause" and "provided that".
const ProfessionProfile& lawyerProfile() {
    // "new clause" pastes nothing but two line feeds. "hereinafter" pastes a parenthetical, with a
    // blank on each side, that holds an empty pair of escaped quotes for the defined term. The
    // WHEREAS, THEREFORE, Provided that and IN WITNESS WHEREOF openers end in a comma and a blank,
    // so the next words follow on the same line.
    static const ProfessionProfile profile{
        .context = u"This is a legal professional. Use legal terminology: plaintiff, defendant, counsel, jurisdiction, statute, precedent, habeas corpus, prima facie, voir dire, amicus curiae, de facto, de jure, pro bono, subpoena, affidavit, deposition, injunction, tort, negligence, indemnity, arbitration, mediation, compliance, adjudication, certiorari, mandamus, res judicata, stare decisis, ultra vires, mens rea, actus reus."_s,
        .style = u"The user is a legal professional. Preserve all legal terminology, case citations, statute references, and Latin phrases exactly (e.g. habeas corpus, prima facie, voir dire, res judicata, stare decisis). Maintain formal legal writing tone. Do not simplify legal terms. Format case citations properly: Party v. Party, Volume Reporter Page (Year). Number clauses and sub-clauses when the dictation is contractual. Use precise legal language — 'shall' means mandatory, 'may' means permissive. IMPORTANT: Correct likely misheard Latin terms — e.g. 'pre-ma-fashy' likely means 'prima facie', 'habeas corpus' should never be simplified. Always prefer the legal interpretation."_s,
        .shortcuts = {
            {u"new clause"_s, u"\n\n"_s},
            {u"whereas"_s, u"\n\nWHEREAS, "_s},
            {u"therefore"_s, u"\n\nTHEREFORE, "_s},
            {u"hereinafter"_s, u" (hereinafter referred to as \"\") "_s},
            {u"section"_s, u"\n\nSection "_s},
            {u"article"_s, u"\n\nArticle "_s},
            {u"provided that"_s, u"\n\nProvided that, "_s},
            {u"witness"_s, u"\n\nIN WITNESS WHEREOF, "_s},
        },
        .example = u"The defendant filed a motion to dismiss on grounds of lack of personal jurisdiction"_s,
        .features = {
            {u"Smart Rewrite"_s,
             u"Preserves Latin phrases, case citations, and formal legal tone — never simplifies your language"_s},
            {u"Voice Commands"_s,
             u"Say \"new clause\", \"whereas\", or \"section\" to structure contracts and briefs by voice"_s},
            {u"Custom Vocabulary"_s,
             u"Add case names, statute numbers, and client-specific terms for perfect accuracy"_s},
        },
        .tips = {
            {u"Dictate contracts and briefs"_s,
             u"Say \"whereas\" or \"new clause\" to structure legal documents — Tandril maintains formal tone automatically"_s},
            {u"Latin terms are preserved"_s,
             u"Prima facie, habeas corpus, res judicata — Tandril recognizes and preserves legal Latin exactly"_s},
            {u"Add your case names"_s,
             u"Go to Settings → Custom Vocabulary and add frequently cited cases and statute references"_s},
        },
        .vocabulary = {
            u"habeas corpus"_s, u"prima facie"_s, u"voir dire"_s, u"amicus curiae"_s, u"de facto"_s,
            u"de jure"_s, u"pro bono"_s, u"res judicata"_s, u"stare decisis"_s, u"ultra vires"_s,
            u"mens rea"_s, u"actus reus"_s, u"certiorari"_s, u"mandamus"_s, u"subpoena"_s,
            u"affidavit"_s, u"deposition"_s, u"injunction"_s, u"indemnity"_s,
        },
    };
    // Like every getter here, this hands back a const reference to the static object;
    // professionProfile copies it into its by-value result, so no caller can change the shared
    // profile through that path.
    return profile;
}

// Developer profile; data science is the only other profile whose shortcuts paste code comment
// markers, and here they use the double-slash style.
const ProfessionProfile& developerProfile() {
    // "code block" and "end block" paste the same fence, a line feed, three backticks and a line
    // feed, so one text both opens and closes a block. "returns" and "arrow" both give an arrow
    // with a blank on each side. The marker shortcuts such as "to do" start with no line feed and
    // end in a blank.
    static const ProfessionProfile profile{
        .context = u"This is a software developer. Preserve technical terms: API, REST, GraphQL, SQL, JSON, HTML, CSS, JavaScript, TypeScript, Python, Swift, Rust, Docker, Kubernetes, Git, CI/CD, AWS, GCP, Azure, npm, pip, brew, localhost, endpoint, middleware, webhook, OAuth, JWT, SDK, CLI, IDE, VSCode, Xcode, GitHub, PostgreSQL, MongoDB, Redis, Kafka, nginx."_s,
        .style = u"The user is a software developer. Preserve all technical terms, variable names, function names, CLI commands, file paths, and programming keywords exactly as spoken. Convert spoken operators: 'dot' → '.', 'equals' → '=', 'arrow' → '->', 'double colon' → '::', 'slash' → '/'. Keep technical jargon intact — never simplify framework names, library names, or acronyms. Format commit messages concisely. Format code comments with // prefix when appropriate. IMPORTANT: Preserve casing conventions — camelCase, snake_case, PascalCase, SCREAMING_SNAKE_CASE."_s,
        .shortcuts = {
            {u"code block"_s, u"\n```\n"_s},
            {u"end block"_s, u"\n```\n"_s},
            {u"to do"_s, u"// TODO: "_s},
            {u"fix me"_s, u"// FIXME: "_s},
            {u"note"_s, u"// NOTE: "_s},
            {u"hack"_s, u"// HACK: "_s},
            {u"returns"_s, u" -> "_s},
            {u"arrow"_s, u" -> "_s},
        },
        .example = u"Refactor the authentication middleware to handle JWT token refresh edge cases"_s,
        .features = {
            {u"Smart Rewrite"_s,
             u"Preserves camelCase, snake_case, CLI commands, and converts spoken operators like \"dot\" to \".\""_s},
            {u"Voice Commands"_s,
             u"Say \"to do\", \"fix me\", or \"code block\" to insert code annotations and formatting"_s},
            {u"Multi-language"_s,
             u"Switch between natural language for docs and technical terms for code seamlessly"_s},
        },
        .tips = {
            {u"Dictate code comments and docs"_s,
             u"Say \"to do\" or \"fix me\" to insert code annotations — great for documenting while coding"_s},
            {u"Operator conversion"_s,
             u"Say \"dot\", \"equals\", \"arrow\" — Tandril converts spoken operators to symbols automatically"_s},
            {u"Works in your IDE"_s,
             u"Tandril detects when you're in VS Code, Xcode, or Terminal and switches to technical mode"_s},
        },
        .vocabulary = {
            u"API"_s, u"REST"_s, u"GraphQL"_s, u"SQL"_s, u"JSON"_s, u"OAuth"_s, u"JWT"_s, u"SDK"_s,
            u"CLI"_s, u"PostgreSQL"_s, u"MongoDB"_s, u"Redis"_s, u"Kafka"_s, u"nginx"_s,
            u"Docker"_s, u"Kubernetes"_s, u"TypeScript"_s, u"JavaScript"_s, u"Python"_s, u"Swift"_s,
            u"Rust"_s, u"GitHub"_s, u"GitLab"_s, u"localhost"_s, u"webpack"_s, u"npm"_s, u"yarn"_s,
            u"pip"_s, u"brew"_s,
        },
    };
    return profile;
}

// Writer profile: its context and style ask the model for minimal editing, and its vocabulary is
// empty, as is the student one.
const ProfessionProfile& writerProfile() {
    // Whitespace differs from shortcut to shortcut. "em dash" pastes an em dash with a blank on
    // each side, while "en dash" pastes the bare en dash. "interior" and "exterior" start with one
    // line feed, "fade in" with none, and "cut to" and "fade out" with two. "chapter" pastes a
    // Markdown level-one heading marker followed by the word and a blank.
    static const ProfessionProfile profile{
        .context = u"This is a writer or journalist dictating content. Preserve creative phrasing, literary devices, and unique word choices exactly. Use proper punctuation for dialogue and quotations."_s,
        .style = u"The user is a writer. Prioritize preserving their unique voice, rhythm, and word choices. Do minimal editing — fix obvious errors but do not flatten their style. Maintain literary or creative phrasing even if it bends grammar rules. Preserve dialogue formatting with proper quotation marks. Do not over-correct intentional sentence fragments, run-ons, or unconventional punctuation."_s,
        .shortcuts = {
            {u"em dash"_s, u" — "_s},
            {u"en dash"_s, u"–"_s},
            {u"interior"_s, u"\nINT. "_s},
            {u"exterior"_s, u"\nEXT. "_s},
            {u"cut to"_s, u"\n\nCUT TO:\n\n"_s},
            {u"fade in"_s, u"FADE IN:\n\n"_s},
            {u"fade out"_s, u"\n\nFADE OUT."_s},
            {u"chapter"_s, u"\n\n# Chapter "_s},
        },
        .example = u"The morning light slanted through the blinds, casting prison-bar shadows across the desk"_s,
        .features = {
            {u"Smart Rewrite"_s,
             u"Preserves your unique voice and creative phrasing — minimal editing that respects your style"_s},
            {u"Voice Commands"_s,
             u"Say \"em dash\", \"chapter\", or \"interior\" for screenplay and long-form formatting"_s},
            {u"Continuous Mode"_s,
             u"Toggle recording for long dictation sessions — write entire chapters by voice"_s},
        },
        .tips = {
            {u"Your voice, preserved"_s,
             u"Tandril's writer mode does minimal editing — your rhythm, fragments, and style choices stay intact"_s},
            {u"Screenplay commands"_s,
             u"Say \"interior\", \"exterior\", \"cut to\", or \"fade in\" for proper screenplay formatting"_s},
            {u"Long-form dictation"_s,
             u"Enable Continuous Mode in settings for chapter-length dictation sessions"_s},
        },
        .vocabulary = {},
    };
    return profile;
}

// Student profile; its style text asks for contractions to be expanded, and its vocabulary is
// empty.
const ProfessionProfile& studentProfile() {
    // "cite" pastes a placeholder citation with a blank on each side. "end quote" pastes only a
    // closing double quote and a blank, and no shortcut opens the quote. "footnote" pastes a
    // Markdown footnote marker with an empty label. The four section shortcuts wrap a level-two
    // heading in two line feeds on each side.
    static const ProfessionProfile profile{
        .context = u"This is a student dictating academic content. Preserve citations, references, technical terms, and academic language. Use proper punctuation for essays and papers."_s,
        .style = u"The user is a student. Clean up academic language naturally. Preserve citations, references, and technical terms from their field. Structure longer dictations into clear paragraphs suitable for essays or papers. Expand contractions for formal academic writing (don't → do not). Maintain academic tone — precise, evidence-based language."_s,
        .shortcuts = {
            {u"cite"_s, u" (Author, Year) "_s},
            {u"end quote"_s, u"\" "_s},
            {u"block quote"_s, u"\n\n> "_s},
            {u"introduction"_s, u"\n\n## Introduction\n\n"_s},
            {u"conclusion"_s, u"\n\n## Conclusion\n\n"_s},
            {u"methodology"_s, u"\n\n## Methodology\n\n"_s},
            {u"references"_s, u"\n\n## References\n\n"_s},
            {u"footnote"_s, u"[^] "_s},
        },
        .example = u"The study demonstrates a statistically significant correlation between sleep duration and cognitive performance"_s,
        .features = {
            {u"Smart Rewrite"_s,
             u"Cleans up academic language, expands contractions, and structures paragraphs for essays"_s},
            {u"Voice Commands"_s,
             u"Say \"cite\", \"introduction\", or \"conclusion\" to insert academic formatting quickly"_s},
            {u"History"_s,
             u"Review and reuse past dictations — great for pulling quotes from earlier research sessions"_s},
        },
        .tips = {
            {u"Dictate essays and papers"_s,
             u"Say \"introduction\" or \"conclusion\" to insert section headers — great for structuring papers by voice"_s},
            {u"Academic tone automatic"_s,
             u"Tandril expands contractions and polishes language for formal academic writing"_s},
            {u"Review your dictations"_s,
             u"Check History in the menu bar to find and reuse text from earlier sessions"_s},
        },
        .vocabulary = {},
    };
    return profile;
}

// Executive profile; its "decision" and "action item" paste exactly the same text as the same keys
// in the product manager profile, so editing one without the other lets the two drift apart.
const ProfessionProfile& executiveProfile() {
    // "action item" starts a Markdown task line with an unchecked box, and "blocker" starts a
    // bullet with a bold label. "owner" pastes an em dash clause inline, with no line feed, so it
    // joins the end of the current line. The other labels are bold Markdown with the colon inside
    // the asterisks, followed by either a blank or a line feed.
    static const ProfessionProfile profile{
        .context = u"This is an executive or manager. Use business language: KPI, OKR, ROI, EBITDA, P&L, YoY, QoQ, MoM, pipeline, stakeholder, deliverable, milestone, bandwidth, alignment, synergy, leverage."_s,
        .style = u"The user is an executive/manager. Default to concise, action-oriented language. Strip filler words aggressively. Prioritize clarity and brevity — every sentence should convey a decision, directive, or key point. Format action items as bullet points. Preserve business acronyms: KPI, OKR, ROI, EBITDA, P&L, YoY, QoQ. Structure longer dictations with clear headers and bullet points."_s,
        .shortcuts = {
            {u"action item"_s, u"\n- [ ] "_s},
            {u"decision"_s, u"\n**Decision:** "_s},
            {u"next steps"_s, u"\n\n**Next Steps:**\n"_s},
            {u"agenda"_s, u"\n\n**Agenda:**\n"_s},
            {u"takeaway"_s, u"\n**Key Takeaway:** "_s},
            {u"update"_s, u"\n\n**Update:**\n"_s},
            {u"blocker"_s, u"\n- **Blocker:** "_s},
            {u"owner"_s, u" — Owner: "_s},
        },
        .example = u"We need to realign Q3 priorities and focus engineering bandwidth on the payment integration"_s,
        .features = {
            {u"Smart Rewrite"_s,
             u"Strips filler words and sharpens language — concise, action-oriented output every time"_s},
            {u"Voice Commands"_s,
             u"Say \"action item\", \"decision\", or \"next steps\" to structure meeting notes instantly"_s},
            {u"Text Snippets"_s,
             u"Save your email sign-off, standard replies, and templates as voice shortcuts"_s},
        },
        .tips = {
            {u"Meeting notes in seconds"_s,
             u"Say \"action item\" or \"decision\" to structure notes — Tandril strips filler and keeps it sharp"_s},
            {u"Email drafting"_s,
             u"Dictate emails in Mail or Gmail — Tandril auto-adjusts to professional tone"_s},
            {u"Save time with snippets"_s,
             u"Set up \"my sign-off\" or \"standard reply\" in Settings → Custom Vocabulary"_s},
        },
        .vocabulary = {
            u"KPI"_s, u"OKR"_s, u"ROI"_s, u"EBITDA"_s, u"P&L"_s, u"YoY"_s, u"QoQ"_s, u"MoM"_s,
            u"SaaS"_s, u"ARR"_s, u"MRR"_s, u"NPS"_s, u"CAC"_s, u"LTV"_s, u"TAM"_s,
        },
    };
    return profile;
}

// Support profile; the only one whose shortcuts paste whole sentences, a greeting and a closing,
// rather than headers or markers.
const ProfessionProfile& supportProfile() {
    // The numbered steps are fixed text, not a counter. "step one" opens with two line feeds,
    // which leave a blank line before the list, and pastes "1. ". Steps two to four open with a
    // single line feed, and no shortcut goes past four. "closing" starts with two line feeds and
    // "greeting" with none.
    static const ProfessionProfile profile{
        .context = u"This is a customer support agent. Use support terminology: ticket, escalation, SLA, resolution, follow-up, workaround, known issue, root cause, troubleshooting."_s,
        .style = u"The user works in customer support. Default to empathetic, helpful, and clear language. Structure responses to address the customer's issue directly. Maintain a warm but professional tone. Format troubleshooting steps as numbered lists. Keep responses solution-oriented — lead with the fix, then explain."_s,
        .shortcuts = {
            {u"greeting"_s, u"Hi there! Thank you for reaching out. "_s},
            {u"closing"_s, u"\n\nPlease let me know if you have any other questions. Happy to help!"_s},
            {u"step one"_s, u"\n\n1. "_s},
            {u"step two"_s, u"\n2. "_s},
            {u"step three"_s, u"\n3. "_s},
            {u"step four"_s, u"\n4. "_s},
            {u"workaround"_s, u"\n\n**Workaround:** "_s},
            {u"escalate"_s, u"\n\n**Escalation Note:** "_s},
        },
        .example = u"I understand the frustration and I'm going to help you resolve this right away"_s,
        .features = {
            {u"Smart Rewrite"_s,
             u"Maintains warm, professional tone and structures troubleshooting steps automatically"_s},
            {u"Voice Commands"_s,
             u"Say \"greeting\", \"step one\", or \"closing\" to build support replies instantly"_s},
            {u"Text Snippets"_s,
             u"Save common responses, greetings, and troubleshooting templates as voice shortcuts"_s},
        },
        .tips = {
            {u"Reply templates by voice"_s,
             u"Say \"greeting\" or \"closing\" to insert standard support phrases — customize them in settings"_s},
            {u"Numbered steps"_s,
             u"Say \"step one\", \"step two\" to build troubleshooting guides — clear and scannable"_s},
            {u"Faster ticket resolution"_s,
             u"Dictate replies instead of typing — Tandril keeps the tone warm and professional"_s},
        },
        .vocabulary = {
            u"SLA"_s, u"escalation"_s, u"workaround"_s, u"troubleshooting"_s, u"root cause"_s,
        },
    };
    return profile;
}

// Product manager profile, reached through the key "pm" in the lookup table.
const ProfessionProfile& pmProfile() {
    // "user story" pastes a bold label and then the opening words of the sentence template the
    // style text asks for, leaving the rest to dictation. "acceptance criteria" pastes the label,
    // a line feed and the first unchecked task box in one go. "context" here is a spoken shortcut
    // key and has nothing to do with the profile's context field.
    static const ProfessionProfile profile{
        .context = u"This is a product manager. Use product terminology: PRD, RFC, spec, user story, acceptance criteria, sprint, backlog, roadmap, P0, P1, P2, stakeholder, OKR, KPI, DAU, MAU, WAU, retention, churn, funnel, conversion, A/B test, feature flag, MVP, north star metric, RICE, MoSCoW."_s,
        .style = u"The user is a product manager. Default to clear, structured language suitable for PRDs, tickets, and stakeholder communication. Format user stories as: \"As a [user], I want [goal], so that [reason].\" when the dictation follows that pattern. Use bullet points for requirements and acceptance criteria. Preserve product acronyms: PRD, RFC, OKR, KPI, DAU, MAU, MVP, RICE. Keep language precise and unambiguous — specs should not leave room for interpretation."_s,
        .shortcuts = {
            {u"user story"_s, u"\n\n**User Story:** As a "_s},
            {u"acceptance criteria"_s, u"\n\n**Acceptance Criteria:**\n- [ ] "_s},
            {u"requirement"_s, u"\n- **Req:** "_s},
            {u"priority"_s, u"\n**Priority:** "_s},
            {u"context"_s, u"\n\n**Context:**\n"_s},
            {u"open question"_s, u"\n- **Open Question:** "_s},
            {u"decision"_s, u"\n**Decision:** "_s},
            {u"action item"_s, u"\n- [ ] "_s},
        },
        .example = u"Users are dropping off at the checkout step because the payment flow requires too many taps"_s,
        .features = {
            {u"Smart Rewrite"_s,
             u"Structures your dictation into clean PRDs, user stories, and acceptance criteria automatically"_s},
            {u"Voice Commands"_s,
             u"Say \"user story\", \"acceptance criteria\", or \"open question\" to format specs by voice"_s},
            {u"Text Snippets"_s,
             u"Save PRD templates, standup formats, and stakeholder update structures as voice shortcuts"_s},
        },
        .tips = {
            {u"Dictate PRDs and specs"_s,
             u"Say \"user story\" or \"acceptance criteria\" to structure product docs — Tandril keeps language precise and unambiguous"_s},
            {u"Standup updates"_s,
             u"Hold the key and speak your update — Tandril formats it cleanly for Slack or your standup tool"_s},
            {u"Ticket writing"_s,
             u"Dictate Jira/Linear tickets in seconds — say \"priority\" or \"requirement\" for structured output"_s},
        },
        .vocabulary = {
            u"PRD"_s, u"RFC"_s, u"OKR"_s, u"KPI"_s, u"DAU"_s, u"MAU"_s, u"WAU"_s, u"MVP"_s,
            u"RICE"_s, u"MoSCoW"_s, u"P0"_s, u"P1"_s, u"P2"_s, u"sprint"_s, u"backlog"_s,
            u"roadmap"_s, u"standup"_s, u"retro"_s, u"funnel"_s, u"conversion"_s, u"retention"_s,
            u"churn"_s, u"north star"_s,
        },
    };
    return profile;
}

// Data science profile, reached through the key "datascience".
const ProfessionProfile& dataScienceProfile() {
    // Its "code block" fence names the python language, unlike the developer one, while "end
    // block" is the same plain fence. "note" and "to do" use the hash comment marker. The style
    // text maps spoken math and Greek letters to symbols, so those non-ASCII characters must stay
    // in the literal exactly as written.
    static const ProfessionProfile profile{
        .context = u"This is a data scientist or analyst. Use data terminology: DataFrame, NumPy, pandas, scikit-learn, TensorFlow, PyTorch, regression, classification, clustering, neural network, epoch, batch size, learning rate, loss function, gradient descent, overfitting, cross-validation, precision, recall, F1, AUC, ROC, p-value, confidence interval, hypothesis test, EDA, ETL, SQL, BigQuery, Spark, Jupyter, matplotlib, seaborn."_s,
        .style = u"The user is a data scientist. Preserve all technical terms, library names, statistical terminology, and mathematical notation. Keep variable names, function names, and code references exact (e.g. df.groupby, model.fit, np.array). Convert spoken math: 'squared' → '²', 'to the power of' → '^', 'times' → '×' in prose or '*' in code context. Preserve Greek letters when spoken: 'alpha' → 'α', 'beta' → 'β', 'sigma' → 'σ' in statistical context. Format findings clearly — lead with the insight, then the evidence."_s,
        .shortcuts = {
            {u"hypothesis"_s, u"\n\n**Hypothesis:** "_s},
            {u"finding"_s, u"\n\n**Finding:** "_s},
            {u"methodology"_s, u"\n\n**Methodology:**\n"_s},
            {u"results"_s, u"\n\n**Results:**\n"_s},
            {u"code block"_s, u"\n```python\n"_s},
            {u"end block"_s, u"\n```\n"_s},
            {u"note"_s, u"# NOTE: "_s},
            {u"to do"_s, u"# TODO: "_s},
        },
        .example = u"The model shows a 12 percent improvement in F1 score after tuning the learning rate and adding dropout layers"_s,
        .features = {
            {u"Smart Rewrite"_s,
             u"Preserves pandas, NumPy, and statistical terms exactly — converts spoken math to proper notation"_s},
            {u"Voice Commands"_s,
             u"Say \"hypothesis\", \"finding\", or \"code block\" to structure analysis documents by voice"_s},
            {u"Custom Vocabulary"_s,
             u"Add your dataset names, model architectures, and metric names for perfect accuracy"_s},
        },
        .tips = {
            {u"Document your analysis"_s,
             u"Say \"finding\" or \"hypothesis\" to structure your notebooks and reports — great for EDA narration"_s},
            {u"Code comments by voice"_s,
             u"Say \"note\" or \"to do\" to annotate Jupyter notebooks without touching the keyboard"_s},
            {u"Works in Jupyter"_s,
             u"Tandril types into any app — dictate markdown cells, code comments, and documentation directly"_s},
        },
        .vocabulary = {
            u"DataFrame"_s, u"NumPy"_s, u"pandas"_s, u"scikit-learn"_s, u"TensorFlow"_s,
            u"PyTorch"_s, u"Jupyter"_s, u"matplotlib"_s, u"seaborn"_s, u"BigQuery"_s, u"Spark"_s,
            u"Airflow"_s, u"regression"_s, u"classification"_s, u"clustering"_s, u"overfitting"_s,
            u"cross-validation"_s, u"precision"_s, u"recall"_s, u"F1"_s, u"AUC"_s, u"ROC"_s,
            u"p-value"_s, u"EDA"_s, u"ETL"_s,
        },
    };
    return profile;
}

// Designer profile; its vocabulary adds "kerning" and "leading", which the context text does not
// list.
const ProfessionProfile& designerProfile() {
    // "annotation" pastes a line feed, the pushpin emoji and a blank. The emoji lies outside the
    // Basic Multilingual Plane, so it takes two UTF-16 code units in a QString, and the whole
    // output has length 4. "feedback" opens a bold label and the first bullet, and "accessibility"
    // gets the label "A11y".
    static const ProfessionProfile profile{
        .context = u"This is a UI/UX designer. Use design terminology: wireframe, mockup, prototype, component, design system, spacing, padding, margin, typography, color token, Figma, Sketch, auto-layout, responsive, breakpoint, accessibility, WCAG, contrast ratio, user flow, information architecture, heuristic evaluation, usability testing."_s,
        .style = u"The user is a UI/UX designer. Preserve all design terminology, tool names, and specification language. Keep measurements exact (px, pt, rem, dp). Preserve color values (hex, RGB, HSL) and spacing tokens as spoken. Format design specs clearly — component name, states, dimensions, and behavior. Maintain the user's descriptive language for visual elements — do not simplify spatial descriptions."_s,
        .shortcuts = {
            {u"component"_s, u"\n\n**Component:** "_s},
            {u"states"_s, u"\n**States:** "_s},
            {u"spacing"_s, u"\n**Spacing:** "_s},
            {u"behavior"_s, u"\n**Behavior:** "_s},
            {u"annotation"_s, u"\n📌 "_s},
            {u"feedback"_s, u"\n\n**Feedback:**\n- "_s},
            {u"variant"_s, u"\n**Variant:** "_s},
            {u"accessibility"_s, u"\n**A11y:** "_s},
        },
        .example = u"The primary button needs 16 pixels of horizontal padding and should use our brand blue color token"_s,
        .features = {
            {u"Smart Rewrite"_s,
             u"Preserves design specs exactly — pixel values, color tokens, spacing, and component names stay intact"_s},
            {u"Voice Commands"_s,
             u"Say \"component\", \"states\", or \"feedback\" to structure design documentation by voice"_s},
            {u"Multi-language"_s,
             u"Describe designs naturally — Tandril handles technical terms mixed with conversational language"_s},
        },
        .tips = {
            {u"Annotate designs by voice"_s,
             u"Say \"annotation\" or \"feedback\" while reviewing in Figma — Tandril captures your critique instantly"_s},
            {u"Write design specs"_s,
             u"Say \"component\" and describe states, spacing, and behavior — structured spec output automatically"_s},
            {u"Design review notes"_s,
             u"Hold the key during design critiques to capture feedback in real time"_s},
        },
        .vocabulary = {
            u"Figma"_s, u"Sketch"_s, u"wireframe"_s, u"mockup"_s, u"prototype"_s, u"auto-layout"_s,
            u"breakpoint"_s, u"responsive"_s, u"WCAG"_s, u"accessibility"_s, u"heuristic"_s,
            u"typography"_s, u"kerning"_s, u"leading"_s, u"color token"_s, u"design system"_s,
        },
    };
    return profile;
}

// Fallback profile for any key that has no row in kProfiles. That covers "other" from
// professionCodes, an empty key, and keys that differ only in case, such as "Doctor".
const ProfessionProfile& genericProfile() {
    // It carries no context, style, shortcuts or vocabulary, only the example sentence, feature
    // cards and tips; context and style are default-constructed QStrings.
    static const ProfessionProfile profile{
        .context = QString(),
        .style = QString(),
        .shortcuts = {},
        .example = u"The quick brown fox jumps over the lazy dog near the riverbank"_s,
        .features = {
            {u"Smart Rewrite"_s,
             u"Polishes your words based on the app — casual in Slack, professional in Mail"_s},
            {u"Voice Commands"_s,
             u"Say \"period\", \"new line\", \"question mark\" — hands-free editing"_s},
            {u"Multi-language"_s,
             u"Speak in any language or mix them — auto-detected, no setup needed"_s},
        },
        .tips = {
            {u"Hold, speak, release"_s,
             u"Keep the key pressed while talking — text appears when you let go"_s},
            {u"Look for the waveform icon"_s,
             u"Click it in your menu bar to change settings anytime"_s},
            {u"Works everywhere"_s,
             u"Email, notes, chat — Tandril types wherever your cursor is"_s},
        },
        .vocabulary = {},
    };
    return profile;
}

// clang-format on

struct ProfileEntry {
    // Points at a UTF-16 string literal, which has static storage, so the pointer never dangles;
    // QStringView finds the length by scanning for the terminating zero.
    const char16_t* key;
    // The getter is stored, not the profile, so a profile's static object is built only the first
    // time its key is looked up, and the array can stay constexpr.
    const ProfessionProfile& (*profile)();
};

// Ten entries, one for each profession code except "other". The lookup stops at the first match,
// so a duplicate key would make the later entry unreachable. Order changes only how many
// comparisons a lookup costs; "designer", for example, takes ten.
constexpr ProfileEntry kProfiles[] = {
    {u"doctor", doctorProfile},           {u"lawyer", lawyerProfile},
    {u"developer", developerProfile},     {u"writer", writerProfile},
    {u"student", studentProfile},         {u"executive", executiveProfile},
    {u"support", supportProfile},         {u"pm", pmProfile},
    {u"datascience", dataScienceProfile}, {u"designer", designerProfile},
};

}  // namespace

// Returns the matching profile as a copy. The comparison is exact UTF-16 equality, case-sensitive
// and without trimming, so " doctor" or "Doctor" gets the generic profile.
ProfessionProfile professionProfile(const QString& key) {
    // Linear scan of kProfiles; a key that matches nothing costs ten comparisons before the
    // fallback.
    for (const ProfileEntry& entry : kProfiles) {
        // Calling entry.profile() builds that profile's static object on first use, and the
        // returned reference is then copied into the result.
        if (key == QStringView(entry.key)) return entry.profile();
    }
    // Reached for every key not in kProfiles, with no error signal, so from the result alone a
    // caller cannot tell "other" from an unknown or misspelt key.
    return genericProfile();
}

}  // namespace pralo
