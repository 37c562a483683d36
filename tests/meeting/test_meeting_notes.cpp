// The texts sent to the language models, the parsers of their answers and the
// pieces of the meeting e-mails.
#include <gtest/gtest.h>

#include <QJsonArray>

#include "meeting/meeting_notes.h"
#include "rewrite/profession_tables.h"

// Readable text in failure messages.
static void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

namespace pralo {
namespace {

using namespace Qt::StringLiterals;

// The exact lengths pin every fixed prompt character by character, so editing any of these texts,
// even by one space, means updating its count here too. Both headers end in "Template-specific
// instructions: " because the template instruction is appended right after them.
TEST(MeetingPrompts, FixedTextsHaveTheirLengthsAndEndings) {
    EXPECT_EQ(notesPromptHeader().size(), 558);
    EXPECT_EQ(pastMeetingPromptHeader().size(), 512);
    EXPECT_EQ(refinePrompt().size(), 717);
    EXPECT_EQ(legacySummaryPrompt().size(), 526);
    EXPECT_TRUE(notesPromptHeader().endsWith(u"Template-specific instructions: "_s));
    EXPECT_TRUE(pastMeetingPromptHeader().endsWith(u"Template-specific instructions: "_s));
    EXPECT_TRUE(notesPromptHeader().startsWith(
        u"You are an expert meeting notes assistant. Given a meeting transcript"_s));
    EXPECT_TRUE(refinePrompt().endsWith(u"write \"- None\". Be concise but thorough."_s));
    EXPECT_TRUE(
        legacySummaryPrompt().endsWith(u"write \"- No specific action items identified\""_s));
}

// The expected text shows the order of assembly: header, template instruction, a blank line, the
// profession context with its style text, a blank line, and then the closing rule about empty
// sections.
TEST(MeetingPrompts, SystemPromptCarriesTemplateAndProfession) {
    const QString doctorStyle = professionProfile(u"doctor"_s).style;
    // Without a style for "doctor" the expected text below would have an empty style part, and the
    // check would prove less.
    ASSERT_FALSE(doctorStyle.isEmpty());
    EXPECT_EQ(notesSystemPrompt(notesPromptHeader(), MeetingTemplate::interview, u"doctor"_s),
              notesPromptHeader() + templateInstruction(MeetingTemplate::interview) +
                  u"\n\nContext: The user's profession is \"doctor\". "_s + doctorStyle +
                  u"\n\nIf a section has no content, write \"- None\" under it. Be concise but "
                  u"thorough."_s);
    // With no profession the sentence stays and quotes an empty name. For the general template
    // this gives `profession is "". ` followed directly by the blank line and "If a section".
    const QString none = notesSystemPrompt(notesPromptHeader(), MeetingTemplate::general, {});
    EXPECT_TRUE(none.contains(u"profession is \"\". \n\nIf a section"_s)) << none.toStdString();
    EXPECT_EQ(templateInstruction(MeetingTemplate::standup),
              u"Keep it brief. For each speaker, list: what they did yesterday, what they're "
              u"doing today, and any blockers. Omit lengthy discussion points."_s);

    // User notes that are only whitespace leave the transcript unchanged. Otherwise the notes are
    // trimmed only at their ends, so "\n\n note one\nnote two \n" becomes "note one\nnote two",
    // and they are wrapped in the marked block with the closing request.
    EXPECT_EQ(notesUserMessage(u"T"_s, u" \n \n"_s), u"T"_s);
    EXPECT_EQ(notesUserMessage(u"T"_s, u"\n\n note one\nnote two \n"_s),
              u"T\n\n--- USER'S NOTES DURING MEETING ---\nnote one\nnote two\n--- END NOTES "
              u"---\nIncorporate these notes into the summary. They represent what the user "
              u"found most important."_s);
}

// The refinement text always lists the five fixed headers in the same order, even when they are
// empty. Items go one per line with "- ", and extra sections follow FOLLOW-UPS with their names in
// upper case.
TEST(MeetingPrompts, RefinementSendsTheNotesAsHeaders) {
    // Notes that hold only a title still produce every header, each with an empty body.
    EnhancedMeetingNotes titleOnly;
    titleOnly.title = u"Saved subject"_s;
    EXPECT_EQ(notesRefinementText(titleOnly),
              u"TITLE: Saved subject\nSUMMARY:\n\nKEY DECISIONS:\n\nACTION ITEMS:\n\n"
              u"DISCUSSION POINTS:\n\nFOLLOW-UPS:\n"_s);
    EnhancedMeetingNotes full;
    full.title = u"T"_s;
    full.summary = u"S."_s;
    full.actionItems = {u"a"_s, u"b"_s};
    full.additionalSections = {{u"Post Changes"_s, {u"x"_s}}};
    // The instruction is passed on untrimmed: " shorter " keeps both of its spaces after "User's
    // instruction: ".
    EXPECT_EQ(refinementUserMessage(full, u"[0:01] A: hi"_s, u" shorter "_s),
              u"--- CURRENT NOTES ---\nTITLE: T\nSUMMARY:\nS.\nKEY DECISIONS:\n\nACTION "
              u"ITEMS:\n- a\n- b\nDISCUSSION POINTS:\n\nFOLLOW-UPS:\n\nPOST CHANGES:\n- x\n"
              u"--- END CURRENT NOTES ---\n\n--- ORIGINAL TRANSCRIPT ---\n[0:01] A: hi\n--- "
              u"END TRANSCRIPT ---\n\nUser's instruction:  shorter "_s);
    // What refinement sends is read back the same way.
    EXPECT_EQ(parseEnhancedNotes(notesRefinementText(full)), full);
}

// Each case is one model answer, the title to use when the answer has none, and the notes expected
// from parsing it.
struct ParserCase {
    const char* name;
    QString answer;
    QString fallback;
    EnhancedMeetingNotes expected;
};

// Builds the expected notes from a default object plus what the lambda sets, so each case names
// only the fields that differ from the default.
EnhancedMeetingNotes notes(std::function<void(EnhancedMeetingNotes&)> fill) {
    EnhancedMeetingNotes n;
    fill(n);
    return n;
}

TEST(MeetingNotesParser, AnswersAreReadByTheirHeaders) {
    const ParserCase cases[] = {
        {"a full answer",
         u"TITLE: Weekly sync\n\nSUMMARY:\nFirst.\n  Second.\t\n\nKEY DECISIONS:\n- None\n\n"
         u"ACTION ITEMS:\n- Send sheet\n-None\n* Item\n1. Item\n- none\n\nDISCUSSION POINTS:\n"
         u"- Topic: price\n\nFOLLOW UPS:\n- Call\n\nATTENDEES:\n- Ann\n- Bob\n"_s,
         u"Subject"_s, notes([](EnhancedMeetingNotes& n) {
             // The title comes from the TITLE line. The summary lines are trimmed and joined with
             // single spaces, and the attendees listed in the answer do not appear in the expected
             // notes.
             n.title = u"Weekly sync"_s;
             n.summary = u"First. Second."_s;
             // Only "- " bullets count as items, so "-None", "* Item" and "1. Item" are dropped.
             // "- None" is dropped as well, but lower-case "- none" is kept as "none".
             n.actionItems = {u"Send sheet"_s, u"none"_s};
             n.discussionPoints = {u"Topic: price"_s};
             // The header "FOLLOW UPS:", spelled with a space, still fills the follow-ups.
             n.followUps = {u"Call"_s};
         })},
        {"extra sections",
         u"NEXT STEPS:\n- a\n- b\nRISKS:\n- None\nQ3 RISKS:\n- late\nNEXT STEPS:\n- c\n"_s,
         {},
         notes([](EnhancedMeetingNotes& n) {
             // Unknown upper-case headers become extra sections in the order they appear, with
             // their names in title case ("Q3 RISKS" becomes "Q3 Risks"). RISKS, which holds only
             // "- None", is left out, and the repeated NEXT STEPS gives two separate entries.
             n.additionalSections = {{u"Next Steps"_s, {u"a"_s, u"b"_s}},
                                     {u"Q3 Risks"_s, {u"late"_s}},
                                     {u"Next Steps"_s, {u"c"_s}}};
         })},
        {"lower case and inline headers are content",
         u"SUMMARY:\n- None\nSummary:\nSUMMARY: text\nKEY DECISIONS:\nAB:\n- x\n"_s,
         {},
         notes([](EnhancedMeetingNotes& n) {
             // Only a bare upper-case header on its own line opens a section, so "- None",
             // "Summary:" and "SUMMARY: text" stay as summary prose. "AB:" neither opens a section
             // nor counts as an item, so "- x" remains a key decision.
             n.summary = u"- None Summary: SUMMARY: text"_s;
             n.keyDecisions = {u"x"_s};
         })},
        {"no title: the fallback", u"SUMMARY:\nShort.\n"_s, u"Budget"_s,
         notes([](EnhancedMeetingNotes& n) {
             // When the answer has no TITLE line, the fallback passed in becomes the title.
             n.title = u"Budget"_s;
             n.summary = u"Short."_s;
         })},
        {"carriage returns hide the headers",
         u"TITLE: T\r\nSUMMARY:\r\nText\r\n"_s,
         {},
         notes([](EnhancedMeetingNotes& n) { n.title = u"T\r"_s; })},
        {"a later title wins",
         u"TITLE: one\nTITLE:   two  \n"_s,
         {},
         notes([](EnhancedMeetingNotes& n) { n.title = u"two"_s; })},
    };
    // SCOPED_TRACE puts the case name into any failure message, so the failing answer can be
    // identified inside the loop.
    for (const ParserCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parseEnhancedNotes(c.answer, c.fallback), c.expected);
    }
    // A refusal and an empty answer both parse to notes without content. A single follow-up item
    // under the hyphenated "FOLLOW-UPS" header is enough to count as content.
    EXPECT_FALSE(hasNotesContent(parseEnhancedNotes(u"I cannot help with that."_s)));
    EXPECT_FALSE(hasNotesContent(parseEnhancedNotes(QString())));
    EXPECT_TRUE(hasNotesContent(parseEnhancedNotes(u"FOLLOW-UPS:\n- x"_s)));
}

TEST(MeetingNotesParser, LegacySummariesAreReadByTheirHeaders) {
    // Text before the first "## " header is ignored. The headers are recognised even with trailing
    // words ("Summary of the meeting") or a colon ("Key Takeaways:").
    const LegacySummary got = parseLegacySummary(
        u"intro ignored\n- ignored too\n## Summary of the meeting\nOne.\n  Two.\n\n"
        u"## Key Takeaways:\n- T1\nnot a bullet\n## Action Items\n1. Call the client\n"
        u"- No specific action items identified\n"_s);
    // Under takeaways, "not a bullet" is dropped. Action items accept both "1." and "- ", and the
    // model's "no action items" sentence is kept as an item.
    EXPECT_EQ(got, (LegacySummary{
                       u"One. Two."_s, {u"T1"_s}, {u"No specific action items identified"_s}}));
    EXPECT_EQ(parseLegacySummary(u"no headers"_s), LegacySummary{});
}

TEST(MeetingText, ModelsGetTheFileWithoutItsMetadata) {
    // The block and the blank lines before it are removed, together with the trailing newline:
    // "...body\n\n<!--..." ends as "body".
    EXPECT_EQ(
        withoutMetadataBlock(u"# T\n\nbody\n\n<!-- PRALO_META\nsubject: s\nPRALO_META -->\n"_s),
        u"# T\n\nbody"_s);
    // Each block is removed. Text on both sides survives, joined as "a\n\nb".
    EXPECT_EQ(
        withoutMetadataBlock(
            u"a\n<!-- PRALO_META\nx\nPRALO_META -->\nb\n<!-- PRALO_META\ny\nPRALO_META -->"_s),
        u"a\n\nb"_s);
    // A block with no closing marker is left untouched.
    EXPECT_EQ(withoutMetadataBlock(u"<!-- PRALO_META\nunclosed"_s), u"<!-- PRALO_META\nunclosed"_s);
}

// ---- E-mail -----------------------------------------------------------------

TEST(MeetingEmail, TheBodyKeepsNotesUserNotesAndTranscript) {
    const QString file =
        u"# Weekly sync\n**Date:** Mar 3, 2026\n\n## Summary\nFine.\n## Transcript\n"
        u"**[0:05] Speaker 1:** Hello\n\n\n<!-- PRALO_META\nsubject: s\nPRALO_META -->\n"_s;
    // The title line, the Date line, the "## Transcript" heading, blank lines and the metadata
    // block are all dropped, while "## Summary" and the transcript lines are kept.
    EXPECT_EQ(stripMetadataLines(file), u"## Summary\nFine.\n**[0:05] Speaker 1:** Hello"_s);
    // An indented "Subject:" line and a stray "-->" are dropped, but "Subjects covered" is kept
    // because it is not that exact field.
    EXPECT_EQ(stripMetadataLines(u"  Subject: Budget\nSubjects covered\n-->\n"_s),
              u"Subjects covered"_s);
    // The `inside` flag carries the block state from one call to the next. The opening marker sets
    // it, lines inside the block are rejected, and the closing marker clears it. The same bool
    // must therefore be passed for consecutive lines.
    bool inside = false;
    EXPECT_FALSE(isEmailBodyLine(u"<!-- PRALO_META"_s, inside));
    EXPECT_TRUE(inside);
    EXPECT_FALSE(isEmailBodyLine(u"real text"_s, inside));
    EXPECT_FALSE(isEmailBodyLine(u"PRALO_META -->"_s, inside));
    EXPECT_FALSE(inside);
    EXPECT_TRUE(isEmailBodyLine(u"real text"_s, inside));
}

TEST(MeetingEmail, RecipientsAreSingleAddresses) {
    struct Case {
        const char* address;
        bool valid;
    };
    // Only a single bare address passes. Rejected are empty local or domain parts, a domain
    // without a dot or with a dot at its edge, two "@" signs, any whitespace, a newline followed
    // by a header line, lists joined by "," or ";", the "Name <address>" form, and U+0085.
    const Case cases[] = {
        {"ana@example.com", true},
        {"a.b+c@mail.example.org", true},
        {"", false},
        {"ana", false},
        {"ana@example", false},
        {"@example.com", false},
        {"ana@.com", false},
        {"ana@example.", false},
        {"a@b@example.com", false},
        {"ana @example.com", false},
        {"ana@example.com\nBcc: x@y.z", false},
        {"ana@example.com\t", false},
        {"ana@example.com,bob@example.com", false},
        {"ana@example.com;bob@example.com", false},
        {"Ana <ana@example.com>", false},
        {"ana@exa\u0085mple.com", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(isValidRecipient(QString::fromUtf8(c.address)), c.valid);
    }
    EXPECT_EQ(
        filterRecipients({u""_s, u"me@x.org"_s, u"ana@example.com"_s, u"bad"_s, u"Me@x.org"_s},
                         u"me@x.org"_s),
        (QStringList{u"ana@example.com"_s, u"Me@x.org"_s}));
    EXPECT_TRUE(filterRecipients({u"me@x.org"_s}, u"me@x.org"_s).isEmpty());
}

TEST(MeetingEmail, NotesObjectsHoldTheirSections) {
    EnhancedMeetingNotes n;
    n.title = u"T"_s;
    n.attendees = {u"Ann"_s};
    n.keyDecisions = {u"d"_s};
    // Both extra sections share the name "Risks". A JSON object holds one value per key, so only
    // the later items ("two") remain.
    n.additionalSections = {{u"Risks"_s, {u"one"_s}}, {u"Risks"_s, {u"two"_s}}};
    const QJsonObject object = enhancedNotesEmailObject(n);
    EXPECT_EQ(object.value(u"title"_s).toString(), u"T"_s);
    EXPECT_EQ(object.value(u"key_decisions"_s).toArray(), QJsonArray{u"d"_s});
    EXPECT_EQ(object.value(u"additional_sections"_s).toObject(),
              (QJsonObject{{u"Risks"_s, QJsonArray{u"two"_s}}}));
    // Attendees never reach the e-mail object.
    EXPECT_FALSE(object.contains(u"attendees"_s));

    // Without a summary, the object carries only the title.
    EXPECT_EQ(legacyEmailObject(u"Meeting Transcript"_s, std::nullopt),
              (QJsonObject{{u"title"_s, u"Meeting Transcript"_s}}));
    const QJsonObject withSummary =
        legacyEmailObject(u"T"_s, LegacySummary{u"S"_s, {u"k"_s}, {u"a"_s}});
    EXPECT_EQ(withSummary.value(u"takeaways"_s).toArray(), QJsonArray{u"k"_s});
    EXPECT_EQ(withSummary.value(u"action_items"_s).toArray(), QJsonArray{u"a"_s});
}

TEST(MeetingEmail, TranscriptionsAreGroupedBySpeaker) {
    auto segment = [](int index, double at, int speaker, const QString& text) {
        TranscriptSegment s;
        s.index = index;
        s.timestamp = at;
        s.speaker = Speaker::numbered(speaker);
        s.text = text;
        return s;
    };
    // The segments are passed out of order, with index 1 first. The output still starts with
    // "first".
    const QList<TranscriptSegment> three = {segment(1, 10.2, 0, u"second"_s),
                                            segment(0, 0.4, 0, u"first"_s),
                                            segment(2, 75.9, 1, u"third"_s)};
    // Consecutive segments of one speaker are joined under a single heading that carries the first
    // segment's time, and each text is followed by a space. The name map is keyed by speaker
    // number: 1 becomes "Host", while 0 shows as "Speaker 1". The time 75.9 s shows as "1:15" and
    // 0.4 s as "0:00".
    EXPECT_EQ(groupedTranscript(three, {{1, u"Host"_s}}),
              u"**Speaker 1** (0:00)\nfirst second \n**Host** (1:15)\nthird "_s);
    // The summary counts segments and distinct speakers, uses the singular form for one, and joins
    // the parts with middle dots before the duration that is passed in.
    EXPECT_EQ(transcriptionOverview(three, u"2:00"_s),
              u"3 segments \u00B7 2 speakers \u00B7 2:00"_s);
    EXPECT_EQ(transcriptionOverview({segment(0, 0, 0, u"x"_s)}, u"0:05"_s),
              u"1 segment \u00B7 1 speaker \u00B7 0:05"_s);
}

}  // namespace
}  // namespace pralo
