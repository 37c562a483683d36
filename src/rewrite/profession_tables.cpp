// The fixed tables that turn the stored profile codes (profession, role,
// specialties, practice areas, dictation types) into phrases for prompts and
// labels.
#include "rewrite/profession_tables.h"

namespace pralo {

using namespace Qt::StringLiterals;

// clang-format off
const QStringList& professionCodes() {
    // The eleven codes include "other", which has no entry in kProfiles and no row in
    // professionNameTable, so it gets the generic profile and is shown as the code itself. The
    // order here differs from the name table, and no lookup in these files depends on either
    // order.
    static const QStringList codes{u"doctor"_s, u"lawyer"_s, u"developer"_s, u"writer"_s, u"student"_s, u"executive"_s, u"support"_s, u"pm"_s, u"datascience"_s, u"designer"_s, u"other"_s};
    return codes;
}

// Maps the ten profession codes that have a profile to the phrase used in prompts and labels; the
// third field is empty in every row.
const QList<CodeDisplayName>& professionNameTable() {
    static const QList<CodeDisplayName> table{
        {u"doctor"_s, u"doctor"_s, {}},
        {u"lawyer"_s, u"lawyer"_s, {}},
        {u"developer"_s, u"software developer"_s, {}},
        {u"pm"_s, u"product manager"_s, {}},
        {u"datascience"_s, u"data scientist"_s, {}},
        {u"designer"_s, u"designer"_s, {}},
        {u"writer"_s, u"writer"_s, {}},
        {u"student"_s, u"student"_s, {}},
        {u"executive"_s, u"executive"_s, {}},
        {u"support"_s, u"customer support agent"_s, {}},
    };
    return table;
}

// The third field names the profession each role belongs to: six rows for lawyer, six for
// executive and four for support. findDisplayName compares the code only, so a role code has to be
// unique across professions.
const QList<CodeDisplayName>& roleNameTable() {
    static const QList<CodeDisplayName> table{
        {u"partner"_s, u"partner"_s, u"lawyer"_s},
        {u"associate"_s, u"associate"_s, u"lawyer"_s},
        {u"solo"_s, u"solo practitioner"_s, u"lawyer"_s},
        {u"inhouse"_s, u"in-house counsel"_s, u"lawyer"_s},
        {u"paralegal"_s, u"paralegal"_s, u"lawyer"_s},
        {u"government"_s, u"government"_s, u"lawyer"_s},
        {u"ceo"_s, u"CEO/founder"_s, u"executive"_s},
        {u"vp"_s, u"VP/director"_s, u"executive"_s},
        {u"manager"_s, u"manager"_s, u"executive"_s},
        {u"ops"_s, u"operations"_s, u"executive"_s},
        {u"sales"_s, u"sales"_s, u"executive"_s},
        {u"hr"_s, u"HR"_s, u"executive"_s},
        {u"tech"_s, u"tech support"_s, u"support"_s},
        {u"customer"_s, u"customer success"_s, u"support"_s},
        {u"sales_support"_s, u"sales support"_s, u"support"_s},
        {u"internal_help"_s, u"internal IT"_s, u"support"_s},
    };
    return table;
}

// Used for specialties and, through practiceAreaDisplayName, for lawyer practice areas: 61 rows
// grouped by the profession in the third field. Lookup ignores that field, so "cardiology" gives
// "Cardiology" whichever profession asks.
const QList<CodeDisplayName>& specialtyNameTable() {
    static const QList<CodeDisplayName> table{
        {u"cardiology"_s, u"Cardiology"_s, u"doctor"_s},
        {u"dermatology"_s, u"Dermatology"_s, u"doctor"_s},
        {u"emergency"_s, u"Emergency Medicine"_s, u"doctor"_s},
        {u"family"_s, u"Family Medicine"_s, u"doctor"_s},
        {u"internal"_s, u"Internal Medicine"_s, u"doctor"_s},
        {u"neurology"_s, u"Neurology"_s, u"doctor"_s},
        {u"orthopedics"_s, u"Orthopedics"_s, u"doctor"_s},
        {u"pediatrics"_s, u"Pediatrics"_s, u"doctor"_s},
        {u"psychiatry"_s, u"Psychiatry"_s, u"doctor"_s},
        {u"radiology"_s, u"Radiology"_s, u"doctor"_s},
        {u"surgery"_s, u"Surgery"_s, u"doctor"_s},
        {u"swift"_s, u"Swift"_s, u"developer"_s},
        {u"python"_s, u"Python"_s, u"developer"_s},
        {u"javascript"_s, u"JavaScript/TypeScript"_s, u"developer"_s},
        {u"java"_s, u"Java/Kotlin"_s, u"developer"_s},
        {u"csharp"_s, u"C#/.NET"_s, u"developer"_s},
        {u"go"_s, u"Go"_s, u"developer"_s},
        {u"rust"_s, u"Rust"_s, u"developer"_s},
        {u"cpp"_s, u"C/C++"_s, u"developer"_s},
        {u"ruby"_s, u"Ruby"_s, u"developer"_s},
        {u"php"_s, u"PHP"_s, u"developer"_s},
        {u"jira"_s, u"Jira"_s, u"pm"_s},
        {u"linear"_s, u"Linear"_s, u"pm"_s},
        {u"notion"_s, u"Notion"_s, u"pm"_s},
        {u"confluence"_s, u"Confluence"_s, u"pm"_s},
        {u"asana"_s, u"Asana"_s, u"pm"_s},
        {u"figma"_s, u"Figma"_s, u"pm"_s},
        {u"slack"_s, u"Slack"_s, u"pm"_s},
        {u"sheets"_s, u"Google Sheets"_s, u"pm"_s},
        {u"ml"_s, u"Machine Learning"_s, u"datascience"_s},
        {u"analytics"_s, u"Analytics/BI"_s, u"datascience"_s},
        {u"nlp"_s, u"NLP"_s, u"datascience"_s},
        {u"cv"_s, u"Computer Vision"_s, u"datascience"_s},
        {u"dataeng"_s, u"Data Engineering"_s, u"datascience"_s},
        {u"stats"_s, u"Statistics/Research"_s, u"datascience"_s},
        {u"product"_s, u"Product/UI"_s, u"designer"_s},
        {u"ux"_s, u"UX Research"_s, u"designer"_s},
        {u"brand"_s, u"Brand/Visual"_s, u"designer"_s},
        {u"motion"_s, u"Motion/Video"_s, u"designer"_s},
        {u"design_system"_s, u"Design Systems"_s, u"designer"_s},
        {u"journalism"_s, u"Journalism"_s, u"writer"_s},
        {u"fiction"_s, u"Fiction"_s, u"writer"_s},
        {u"nonfiction"_s, u"Non-Fiction"_s, u"writer"_s},
        {u"copywriting"_s, u"Copywriting/Marketing"_s, u"writer"_s},
        {u"screenplay"_s, u"Screenplays"_s, u"writer"_s},
        {u"technical"_s, u"Technical Writing"_s, u"writer"_s},
        {u"stem"_s, u"STEM"_s, u"student"_s},
        {u"humanities"_s, u"Humanities"_s, u"student"_s},
        {u"business"_s, u"Business"_s, u"student"_s},
        {u"law"_s, u"Law"_s, u"student"_s},
        {u"medicine"_s, u"Pre-Med/Medicine"_s, u"student"_s},
        {u"arts"_s, u"Arts/Design"_s, u"student"_s},
        {u"litigation"_s, u"Litigation"_s, u"lawyer"_s},
        {u"corporate"_s, u"Corporate/M&A"_s, u"lawyer"_s},
        {u"criminal"_s, u"Criminal Defense"_s, u"lawyer"_s},
        {u"ip"_s, u"IP/Patent"_s, u"lawyer"_s},
        {u"immigration"_s, u"Immigration"_s, u"lawyer"_s},
        {u"realestate"_s, u"Real Estate"_s, u"lawyer"_s},
        {u"tax"_s, u"Tax"_s, u"lawyer"_s},
        {u"employment"_s, u"Employment"_s, u"lawyer"_s},
        {u"bankruptcy"_s, u"Bankruptcy"_s, u"lawyer"_s},
    };
    return table;
}

// Seventeen dictation types with no owning profession; the phrases are lower case except for
// acronyms such as PRDs.
const QList<CodeDisplayName>& dictationTypeNameTable() {
    static const QList<CodeDisplayName> table{
        {u"emails"_s, u"emails"_s, {}},
        {u"messages"_s, u"messages/chat"_s, {}},
        {u"notes"_s, u"notes"_s, {}},
        {u"documents"_s, u"documents/reports"_s, {}},
        {u"code_comments"_s, u"code comments"_s, {}},
        {u"clinical_notes"_s, u"clinical notes"_s, {}},
        {u"legal_docs"_s, u"legal documents"_s, {}},
        {u"tickets"_s, u"tickets/issues"_s, {}},
        {u"meeting_notes"_s, u"meeting notes"_s, {}},
        {u"social"_s, u"social media"_s, {}},
        {u"presentations"_s, u"presentations"_s, {}},
        {u"creative"_s, u"creative writing"_s, {}},
        {u"coding"_s, u"writing code"_s, {}},
        {u"prescriptions"_s, u"prescriptions"_s, {}},
        {u"contracts"_s, u"contracts"_s, {}},
        {u"prds"_s, u"PRDs/specs"_s, {}},
        {u"kb_articles"_s, u"knowledge base articles"_s, {}},
    };
    return table;
}

// clang-format on

namespace {

// Returns a pointer into the static table, valid for the rest of the program, or nullptr when no
// row matches. Matching is exact and case-sensitive, and if two rows share a code the first one
// wins.
const QString* findDisplayName(const QList<CodeDisplayName>& table, const QString& code) {
    for (const CodeDisplayName& row : table) {
        if (row.code == code) return &row.displayName;
    }
    return nullptr;
}

// "sales_support" → "Sales Support": blank-separated words, first letter upper
// case and the rest lower case; runs of blanks are kept as they are.
QString capitaliseWords(const QString& text) {
    // Splitting on a single blank turns a run of two blanks into an empty piece, which the check
    // below skips and join puts back.
    QStringList words = text.split(u' ');
    for (QString& word : words) {
        // left(1) takes one UTF-16 code unit and the rest is lower-cased, so "ML" becomes "Ml".
        if (!word.isEmpty()) word = word.left(1).toUpper() + word.mid(1).toLower();
    }
    return words.join(u' ');
}

}  // namespace

QString professionDisplayName(const QString& code) {
    const QString* name = findDisplayName(professionNameTable(), code);
    // Unknown codes, "other" among them, come back unchanged.
    return name ? *name : code;
}

QString roleDisplayName(const QString& code) {
    const QString* name = findDisplayName(roleNameTable(), code);
    return name ? *name : code;
}

QString specialtyDisplayName(const QString& code) {
    const QString* name = findDisplayName(specialtyNameTable(), code);
    if (name) return *name;
    // Fallback for codes not in the table: underscores become blanks and then each word is
    // capitalised, e.g. "estate_planning" → "estate planning" → "Estate Planning". The copy is
    // needed because replace works in place and code is const.
    return capitaliseWords(QString(code).replace(u'_', u' '));
}

QString practiceAreaDisplayName(const QString& code) {
    // The shared table's "family" is the medical specialty; as a practice area
    // it is family law.
    if (code == u"family") return u"Family"_s;
    // Every code except "family" goes through the specialty table, lawyer rows included, and an
    // unknown area gets the same capitalised fallback.
    return specialtyDisplayName(code);
}

QString dictationTypeDisplayName(const QString& code) {
    const QString* name = findDisplayName(dictationTypeNameTable(), code);
    if (name) return *name;
    // Unlike specialties, this fallback only turns underscores into blanks and keeps the case, so
    // "voice_memos" becomes "voice memos".
    return QString(code).replace(u'_', u' ');
}

}  // namespace pralo
