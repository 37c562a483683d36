/*
 * Holds the onboarding's fixed profession tables as function-local statics, each built on its
 * first call and then shared. The public lookups take a profession code and read the hashes in the
 * anonymous namespace with QHash::value, so an unknown code gets a default-constructed value: an
 * empty title, an empty option list or an empty type list. The one exception is modeExample, which
 * falls back to a general example of its own. dictationTypeOptions joins a profession's ordered
 * list of type codes with the full catalogue from allDictationTypes to produce complete options.
 */
#include "ui/onboarding/profession_choices.h"

#include <QHash>

namespace pralo {

using namespace Qt::StringLiterals;

// clang-format off
const QList<ProfessionChoice>& professionChoices() {
    // Built once on the first call and returned by reference, so every caller reads the same ten
    // entries. The grid in profession_step.cpp places entry i at row i / 2 and column i % 2, so
    // the order here is the on-screen order. Each id here is also a key of firstQuestions,
    // dictationTypesByProfession and modeExamples.
    static const QList<ProfessionChoice> choices = {
        {u"doctor"_s, u"stethoscope"_s, u"Doctor / Clinician"_s, u"Clinical notes, prescriptions, referrals"_s},
        {u"lawyer"_s, u"building.columns"_s, u"Lawyer"_s, u"Briefs, contracts, case notes"_s},
        {u"developer"_s, u"chevron.left.forwardslash.chevron.right"_s, u"Developer"_s, u"Code comments, docs, commit messages"_s},
        {u"pm"_s, u"list.clipboard"_s, u"Product Manager"_s, u"PRDs, specs, tickets, standups"_s},
        {u"datascience"_s, u"chart.bar.xaxis"_s, u"Data Scientist"_s, u"Analysis, notebooks, model documentation"_s},
        {u"designer"_s, u"paintbrush"_s, u"Designer"_s, u"Specs, annotations, design reviews"_s},
        {u"writer"_s, u"pencil.line"_s, u"Writer / Journalist"_s, u"Articles, scripts, long-form content"_s},
        {u"student"_s, u"graduationcap"_s, u"Student / Academic"_s, u"Essays, research papers, notes"_s},
        {u"executive"_s, u"briefcase"_s, u"Executive / Manager"_s, u"Emails, memos, strategy docs"_s},
        {u"support"_s, u"headphones"_s, u"Customer Support"_s, u"Tickets, replies, documentation"_s},
    };
    // The reference stays valid for the rest of the program, because the list is a static.
    return choices;
}

// Holds the ten practice areas shown only on the lawyer's extra screen, which comes before the
// first question. The same build-once, shared-by-reference pattern as professionChoices applies.
const QList<ChoiceOption>& practiceAreaOptions() {
    static const QList<ChoiceOption> options = {
        {u"litigation"_s, u"hammer"_s, u"Litigation"_s},
        {u"corporate"_s, u"building.2"_s, u"Corporate / M&A"_s},
        {u"criminal"_s, u"shield.lefthalf.filled"_s, u"Criminal Defense"_s},
        {u"ip"_s, u"lightbulb"_s, u"IP / Patent"_s},
        {u"family"_s, u"person.2"_s, u"Family"_s},
        {u"immigration"_s, u"globe"_s, u"Immigration"_s},
        {u"realestate"_s, u"house"_s, u"Real Estate"_s},
        {u"tax"_s, u"dollarsign.circle"_s, u"Tax"_s},
        {u"employment"_s, u"person.crop.rectangle"_s, u"Employment"_s},
        {u"bankruptcy"_s, u"exclamationmark.triangle"_s, u"Bankruptcy"_s},
    };
    return options;
}

namespace {

// Holds one profession's follow-up question. A default-constructed value, with an empty title and
// no options, is what the lookups below return for a code that has no entry.
struct FirstQuestion {
    QString title;
    QList<ChoiceOption> options;
};

// Keyed by profession code. Hash order does not matter, because entries are only fetched by key.
// Within an entry the options are a QList, so they keep the order written here, and the cards are
// laid out in that order.
const QHash<QString, FirstQuestion>& firstQuestions() {
    static const QHash<QString, FirstQuestion> questions = {
        {u"doctor"_s, {u"What's your specialty?"_s, {
            {u"cardiology"_s, u"heart.fill"_s, u"Cardiology"_s},
            {u"dermatology"_s, u"hand.raised"_s, u"Dermatology"_s},
            {u"emergency"_s, u"cross.case.fill"_s, u"Emergency Medicine"_s},
            {u"family"_s, u"person.2.fill"_s, u"Family Medicine"_s},
            {u"internal"_s, u"stethoscope"_s, u"Internal Medicine"_s},
            {u"neurology"_s, u"brain.head.profile"_s, u"Neurology"_s},
            {u"orthopedics"_s, u"figure.walk"_s, u"Orthopedics"_s},
            {u"pediatrics"_s, u"figure.and.child.holdinghands"_s, u"Pediatrics"_s},
            {u"psychiatry"_s, u"brain"_s, u"Psychiatry"_s},
            {u"radiology"_s, u"eye"_s, u"Radiology"_s},
            {u"surgery"_s, u"scissors"_s, u"Surgery"_s},
            {u"other"_s, u"ellipsis.circle"_s, u"Other Specialty"_s},
        }}},
        {u"lawyer"_s, {u"What's your role?"_s, {
            {u"partner"_s, u"person.fill"_s, u"Partner"_s},
            {u"associate"_s, u"person"_s, u"Associate"_s},
            {u"solo"_s, u"person.crop.square"_s, u"Solo Practitioner"_s},
            {u"inhouse"_s, u"building.2.fill"_s, u"In-House Counsel"_s},
            {u"paralegal"_s, u"doc.text.fill"_s, u"Paralegal / Legal Asst"_s},
            {u"government"_s, u"shield.fill"_s, u"Government / Public"_s},
        }}},
        {u"developer"_s, {u"What languages do you use?"_s, {
            {u"swift"_s, u"swift"_s, u"Swift"_s},
            {u"python"_s, u"terminal"_s, u"Python"_s},
            {u"javascript"_s, u"globe"_s, u"JavaScript / TS"_s},
            {u"java"_s, u"cup.and.saucer"_s, u"Java / Kotlin"_s},
            {u"csharp"_s, u"number"_s, u"C# / .NET"_s},
            {u"go"_s, u"server.rack"_s, u"Go"_s},
            {u"rust"_s, u"gearshape.2"_s, u"Rust"_s},
            {u"cpp"_s, u"memorychip"_s, u"C / C++"_s},
            {u"ruby"_s, u"diamond"_s, u"Ruby"_s},
            {u"php"_s, u"globe"_s, u"PHP"_s},
        }}},
        {u"pm"_s, {u"What tools do you use most?"_s, {
            {u"jira"_s, u"list.bullet.rectangle"_s, u"Jira"_s},
            {u"linear"_s, u"line.3.horizontal"_s, u"Linear"_s},
            {u"notion"_s, u"doc.text"_s, u"Notion"_s},
            {u"confluence"_s, u"book"_s, u"Confluence"_s},
            {u"asana"_s, u"checkmark.circle"_s, u"Asana"_s},
            {u"figma"_s, u"paintbrush"_s, u"Figma"_s},
            {u"slack"_s, u"bubble.left.and.bubble.right"_s, u"Slack"_s},
            {u"sheets"_s, u"tablecells"_s, u"Google Sheets"_s},
        }}},
        {u"datascience"_s, {u"What's your focus area?"_s, {
            {u"ml"_s, u"brain"_s, u"Machine Learning"_s},
            {u"analytics"_s, u"chart.bar"_s, u"Analytics / BI"_s},
            {u"nlp"_s, u"text.bubble"_s, u"NLP"_s},
            {u"cv"_s, u"eye"_s, u"Computer Vision"_s},
            {u"dataeng"_s, u"server.rack"_s, u"Data Engineering"_s},
            {u"stats"_s, u"function"_s, u"Statistics / Research"_s},
        }}},
        {u"designer"_s, {u"What kind of design?"_s, {
            {u"product"_s, u"iphone"_s, u"Product / UI"_s},
            {u"ux"_s, u"person.crop.artframe"_s, u"UX Research"_s},
            {u"brand"_s, u"paintpalette"_s, u"Brand / Visual"_s},
            {u"motion"_s, u"play.rectangle"_s, u"Motion / Video"_s},
            {u"design_system"_s, u"square.grid.3x3"_s, u"Design Systems"_s},
        }}},
        {u"writer"_s, {u"What do you write?"_s, {
            {u"journalism"_s, u"newspaper"_s, u"Journalism"_s},
            {u"fiction"_s, u"book"_s, u"Fiction"_s},
            {u"nonfiction"_s, u"text.book.closed"_s, u"Non-Fiction"_s},
            {u"copywriting"_s, u"megaphone"_s, u"Copywriting / Marketing"_s},
            {u"screenplay"_s, u"film"_s, u"Screenplays"_s},
            {u"technical"_s, u"doc.text.magnifyingglass"_s, u"Technical Writing"_s},
        }}},
        {u"student"_s, {u"What's your field?"_s, {
            {u"stem"_s, u"atom"_s, u"STEM"_s},
            {u"humanities"_s, u"text.book.closed"_s, u"Humanities"_s},
            {u"business"_s, u"briefcase"_s, u"Business"_s},
            {u"law"_s, u"building.columns"_s, u"Law"_s},
            {u"medicine"_s, u"stethoscope"_s, u"Pre-Med / Medicine"_s},
            {u"arts"_s, u"paintpalette"_s, u"Arts / Design"_s},
        }}},
        {u"executive"_s, {u"What's your role?"_s, {
            {u"ceo"_s, u"star.fill"_s, u"CEO / Founder"_s},
            {u"vp"_s, u"person.3.fill"_s, u"VP / Director"_s},
            {u"manager"_s, u"person.crop.rectangle"_s, u"Manager"_s},
            {u"ops"_s, u"gearshape.2"_s, u"Operations"_s},
            {u"sales"_s, u"phone.fill"_s, u"Sales / BD"_s},
            {u"hr"_s, u"person.text.rectangle"_s, u"HR / People"_s},
        }}},
        {u"support"_s, {u"What kind of support?"_s, {
            {u"tech"_s, u"desktopcomputer"_s, u"Tech Support"_s},
            {u"customer"_s, u"person.wave.2"_s, u"Customer Success"_s},
            {u"sales_support"_s, u"phone.arrow.up.right"_s, u"Sales Support"_s},
            {u"internal_help"_s, u"building"_s, u"Internal / IT Help Desk"_s},
        }}},
    };
    // Returned by reference; callers outside this file only reach it through firstQuestionTitle
    // and firstQuestionOptions, which copy out of it.
    return questions;
}

// Gives each profession an ordered list of dictation type codes. Every code must also appear in
// allDictationTypes, because dictationTypeOptions silently drops a code it cannot find there.
// Lists differ in length: the lawyer has seven, every other profession six.
const QHash<QString, QStringList>& dictationTypesByProfession() {
    static const QHash<QString, QStringList> types = {
        {u"doctor"_s, {u"clinical_notes"_s, u"prescriptions"_s, u"emails"_s, u"notes"_s, u"documents"_s, u"messages"_s}},
        {u"lawyer"_s, {u"legal_docs"_s, u"contracts"_s, u"emails"_s, u"notes"_s, u"documents"_s, u"messages"_s, u"meeting_notes"_s}},
        {u"developer"_s, {u"coding"_s, u"code_comments"_s, u"messages"_s, u"documents"_s, u"emails"_s, u"tickets"_s}},
        {u"pm"_s, {u"prds"_s, u"tickets"_s, u"documents"_s, u"emails"_s, u"meeting_notes"_s, u"messages"_s}},
        {u"datascience"_s, {u"coding"_s, u"code_comments"_s, u"documents"_s, u"notes"_s, u"emails"_s, u"messages"_s}},
        {u"designer"_s, {u"notes"_s, u"messages"_s, u"documents"_s, u"emails"_s, u"tickets"_s, u"meeting_notes"_s}},
        {u"writer"_s, {u"creative"_s, u"documents"_s, u"emails"_s, u"notes"_s, u"messages"_s, u"meeting_notes"_s}},
        {u"student"_s, {u"notes"_s, u"documents"_s, u"emails"_s, u"messages"_s, u"creative"_s, u"meeting_notes"_s}},
        {u"executive"_s, {u"emails"_s, u"meeting_notes"_s, u"presentations"_s, u"documents"_s, u"messages"_s, u"notes"_s}},
        {u"support"_s, {u"tickets"_s, u"kb_articles"_s, u"emails"_s, u"messages"_s, u"notes"_s, u"documents"_s}},
    };
    // Returned by reference; read only through dictationTypeOptions.
    return types;
}

// Each row lists its three texts in the field order of ModeExample: spoken, professional,
// personal. The modes screen shows the professional or the personal text under the spoken one,
// depending on which mode is on show.
const QHash<QString, ModeExample>& modeExamples() {
    static const QHash<QString, ModeExample> examples = {
        {u"doctor"_s, {u"subjective patient complains of chest pain radiating to left arm prescribe aspirin 325 stat"_s,
                       u"Subjective:\nPatient complains of chest pain radiating to left arm.\n\nRx: Aspirin 325mg STAT"_s,
                       u"Subjective patient complains of chest pain radiating to left arm. Prescribe aspirin 325 stat."_s}},
        {u"lawyer"_s, {u"motion to dismiss under rule 12 b 6 for failure to state a claim cite ashcroft v iqbal"_s,
                       u"Motion to dismiss under Rule 12(b)(6) for failure to state a claim. See Ashcroft v. Iqbal, 556 U.S. 662 (2009)."_s,
                       u"Motion to dismiss under rule 12 b 6 for failure to state a claim. Cite Ashcroft v Iqbal."_s}},
        {u"developer"_s, {u"def calculate total items tax rate return sum of item prices times one plus tax"_s,
                          u"def calculate_total(items, tax_rate):\n    return sum(i.price for i in items) * (1 + tax_rate)"_s,
                          u"Def calculate total items tax rate return sum of item prices times one plus tax."_s}},
        {u"pm"_s, {u"users are dropping off at checkout action item design to simplify payment flow by friday priority p0"_s,
                   u"Users are dropping off at checkout.\n- [ ] Design to simplify payment flow by Friday.\n**Priority:** P0"_s,
                   u"Users are dropping off at checkout. Action item, design to simplify payment flow by Friday. Priority P0."_s}},
        {u"datascience"_s, {u"train the model with learning rate point zero zero one and batch size 32 for 50 epochs"_s,
                            u"Train the model with lr=0.001, batch_size=32, epochs=50."_s,
                            u"Train the model with learning rate point zero zero one and batch size 32 for 50 epochs."_s}},
        {u"designer"_s, {u"the CTA button needs 16 pixels padding border radius 8 and use our brand blue token"_s,
                         u"CTA button: 16px padding, border-radius: 8px, color: brand-blue token."_s,
                         u"The CTA button needs 16 pixels padding, border radius 8 and use our brand blue token."_s}},
        {u"writer"_s, {u"she hadn't meant to stay this long em dash but the rain kept falling and the coffee kept coming chapter three the waiting"_s,
                       u"She hadn't meant to stay this long \u2014 but the rain kept falling and the coffee kept coming.\n\n# Chapter Three\nThe Waiting"_s,
                       u"She hadn't meant to stay this long em dash but the rain kept falling and the coffee kept coming. Chapter three the waiting."_s}},
        {u"student"_s, {u"according to smith 2024 the correlation between sleep deprivation and cognitive decline is significant"_s,
                        u"According to Smith (2024), the correlation between sleep deprivation and cognitive decline is statistically significant."_s,
                        u"According to Smith 2024, the correlation between sleep deprivation and cognitive decline is significant."_s}},
        {u"executive"_s, {u"action item John to finalize Q3 OKRs by Friday blocker waiting on finance for headcount approval"_s,
                          u"- [ ] John: Finalize Q3 OKRs by Friday\n- **Blocker:** Waiting on Finance for headcount approval"_s,
                          u"Action item, John to finalize Q3 OKRs by Friday. Blocker, waiting on finance for headcount approval."_s}},
        {u"support"_s, {u"step one go to settings step two click reset password step three check your email for the link"_s,
                        u"1. Go to Settings\n2. Click \"Reset Password\"\n3. Check your email for the link"_s,
                        u"Step one, go to settings. Step two, click reset password. Step three, check your email for the link."_s}},
    };
    // Codes without a row here, such as "other" or an empty code, are handled by the fallback in
    // modeExample.
    return examples;
}
// clang-format on

}  // namespace

// Lists all sixteen dictation types, the catalogue that dictationTypeOptions looks codes up in.
// The order here does not reach the screen for a profession, because each profession's own list
// decides the order.
const QList<ChoiceOption>& allDictationTypes() {
    // clang-format off
    static const QList<ChoiceOption> types = {
        {u"emails"_s, u"envelope"_s, u"Emails"_s},
        {u"messages"_s, u"bubble.left"_s, u"Messages / Chat"_s},
        {u"notes"_s, u"note.text"_s, u"Notes"_s},
        {u"documents"_s, u"doc.text"_s, u"Documents / Reports"_s},
        {u"code_comments"_s, u"chevron.left.forwardslash.chevron.right"_s, u"Code Comments"_s},
        {u"coding"_s, u"terminal"_s, u"Writing Code"_s},
        {u"clinical_notes"_s, u"stethoscope"_s, u"Clinical Notes"_s},
        {u"prescriptions"_s, u"pill"_s, u"Prescriptions"_s},
        {u"legal_docs"_s, u"building.columns"_s, u"Legal Documents"_s},
        {u"contracts"_s, u"doc.on.doc"_s, u"Contracts"_s},
        {u"tickets"_s, u"list.clipboard"_s, u"Tickets / Issues"_s},
        {u"prds"_s, u"list.bullet.rectangle"_s, u"PRDs / Specs"_s},
        {u"meeting_notes"_s, u"person.3"_s, u"Meeting Notes"_s},
        {u"presentations"_s, u"play.rectangle"_s, u"Presentations"_s},
        {u"creative"_s, u"pencil.line"_s, u"Creative Writing"_s},
        {u"kb_articles"_s, u"book"_s, u"Knowledge Base"_s},
    };
    // clang-format on
    return types;
}

// For a code outside the hash, QHash::value yields a default FirstQuestion. A skipped or unknown
// profession therefore gets an empty title rather than an error.
QString firstQuestionTitle(const QString& profession) {
    return firstQuestions().value(profession).title;
}

// Returns a copy of the options; an unknown code gives an empty list.
QList<ChoiceOption> firstQuestionOptions(const QString& profession) {
    return firstQuestions().value(profession).options;
}

// The outer loop walks the profession's own code list, so the output follows that order. The inner
// loop scans the sixteen-entry catalogue for each code. Example: "developer" yields Writing Code,
// Code Comments, Messages / Chat, Documents / Reports, Emails, Tickets / Issues. An unknown code
// gives an empty list.
QList<ChoiceOption> dictationTypeOptions(const QString& profession) {
    QList<ChoiceOption> options;
    for (const QString& id : dictationTypesByProfession().value(profession)) {
        for (const ChoiceOption& type : allDictationTypes()) {
            // Catalogue codes are unique, so each profession code adds at most one option. A code
            // missing from the catalogue adds none.
            if (type.id == id) options << type;
        }
    }
    // At most seven codes times sixteen comparisons, so the linear scan costs nothing noticeable.
    return options;
}

ModeExample modeExample(const QString& profession) {
    // Built once and used for every code without a row in modeExamples, including "other", which
    // skipProfession stores, and an empty code.
    static const ModeExample general = {
        u"hey can we move the standup to 3 I have a conflict at 2 30"_s,
        u"Hey, can we move the standup to 3? I have a conflict at 2:30."_s,
        u"Hey can we move the standup to 3? I have a conflict at 2:30."_s,
    };
    // QHash::value with a default never inserts into the hash, so looking up an unknown code
    // leaves the table unchanged.
    return modeExamples().value(profession, general);
}

}  // namespace pralo
