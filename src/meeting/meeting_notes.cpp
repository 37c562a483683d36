/*
 * Builds the text the notes models receive and reads their replies back into structures. The
 * prompt functions join a fixed header, a per-template instruction, profession context and a rule
 * for empty sections. parseEnhancedNotes and parseLegacySummary walk a reply line by line,
 * switching sections on its headers, and notesRefinementText writes parsed notes back in the same
 * header layout for a follow-up request. The rest prepares e-mail content: removing metadata
 * blocks and header lines from saved meeting text, keeping well-formed recipients, packing notes
 * into JSON objects and grouping transcript segments by speaker.
 */
#include "meeting/meeting_notes.h"

#include <QJsonArray>

#include "core/counted_text.h"
#include "core/text_units.h"
#include "rewrite/profession_tables.h"

namespace pralo {

using namespace Qt::StringLiterals;

namespace {

// Joins with "\n" and no trailing newline; an empty item gives a blank line.
QString joinLines(std::initializer_list<const char*> lines) {
    QStringList out;
    for (const char* line : lines) out << QString::fromUtf8(line);
    return out.join(u'\n');
}

// Appended last in every notes system prompt, after the profession style.
const QString kNoneRule =
    u"\n\nIf a section has no content, write \"- None\" under it. Be concise but thorough."_s;

// The notes sections the notes parser knows; they never open an extra section.
const QStringList kKnownNoteHeaders = {
    u"SUMMARY:"_s,    u"KEY DECISIONS:"_s, u"ACTION ITEMS:"_s, u"DISCUSSION POINTS:"_s,
    u"FOLLOW-UPS:"_s, u"FOLLOW UPS:"_s,    u"ATTENDEES:"_s};

QString trimSpace(const QString& text) {
    return text::trimmed(text, text::isSpace);
}

// "POST CHANGES" -> "Post Changes".
QString capitalisedWords(const QString& text) {
    QString out = text.toLower();
    bool wordStart = true;
    for (QChar& c : out) {
        // Only whitespace starts a new word, so "FOLLOW-UP ITEMS" becomes "Follow-up Items".
        if (c.isSpace()) {
            wordStart = true;
        } else {
            if (wordStart) c = c.toUpper();
            wordStart = false;
        }
    }
    return out;
}

// An empty list gives an empty string, leaving a section header followed by an empty line.
QString bullets(const QStringList& items) {
    QStringList lines;
    for (const QString& item : items) lines << u"- "_s + item;
    return lines.join(u'\n');
}

}  // namespace

// The instruction continues the header's "Template-specific instructions: " line.
QString templateInstruction(MeetingTemplate meetingTemplate) {
    switch (meetingTemplate) {
        case MeetingTemplate::general:
            return u"Produce a comprehensive meeting summary covering all topics discussed."_s;
        case MeetingTemplate::oneOnOne:
            return u"Focus on feedback exchanged, blockers raised, career development topics, "
                   u"and personal action items for each participant."_s;
        case MeetingTemplate::standup:
            return u"Keep it brief. For each speaker, list: what they did yesterday, what they're "
                   u"doing today, and any blockers. Omit lengthy discussion points."_s;
        case MeetingTemplate::sprintPlanning:
            return u"Focus on stories/tasks discussed, estimation decisions, scope changes, sprint "
                   u"goals, and capacity concerns."_s;
        case MeetingTemplate::salesCall:
            return u"Highlight customer pain points, objections raised, pricing discussion, "
                   u"competitive mentions, next steps, and deal stage assessment."_s;
        case MeetingTemplate::interview:
            return u"Summarize questions asked, candidate responses (key strengths and concerns), "
                   u"technical assessment, culture fit signals, and hiring recommendation."_s;
    }
    // Reached only for a value outside the listed enumerators, which then adds no instruction.
    return {};
}

const QString& notesPromptHeader() {
    // Built once on first call. Its headers are exactly those parseEnhancedNotes switches on, and
    // its last item has no newline, so the template instruction continues that line.
    static const QString text = joinLines({
        "You are an expert meeting notes assistant. Given a meeting transcript, produce "
        "structured meeting notes.",
        "",
        "Format your response EXACTLY as follows (use these exact headers, no markdown fences):",
        "",
        "TITLE: <concise meeting title>",
        "",
        "SUMMARY:",
        "<2-4 sentence summary>",
        "",
        "KEY DECISIONS:",
        "- Decision 1",
        "- Decision 2",
        "",
        "ACTION ITEMS:",
        "- Action item",
        "- Action item",
        "",
        "DISCUSSION POINTS:",
        "- Topic: key point discussed",
        "- Topic: key point discussed",
        "",
        "FOLLOW-UPS:",
        "- Follow-up item",
        "- Follow-up item",
        "",
        "Do NOT include ATTENDEES or speaker names in the notes.",
        "",
        "Template-specific instructions: ",
    });
    return text;
}

const QString& pastMeetingPromptHeader() {
    // The notes header with one example bullet under the last two sections:
    // its second discussion point and second follow-up (lines 20 and 24) go.
    static const QString text = [] {
        // Zero-based indices 23 and 19 are the second example bullets under FOLLOW-UPS and
        // DISCUSSION POINTS. Index 23 is removed first so that index 19 still names the same line.
        QStringList lines = notesPromptHeader().split(u'\n');
        lines.removeAt(23);
        lines.removeAt(19);
        return lines.join(u'\n');
    }();
    return text;
}

const QString& refinePrompt() {
    // Unlike the notes header, it allows new ALL-CAPS sections, which parseEnhancedNotes collects
    // into additionalSections.
    static const QString text = joinLines({
        "You are an expert meeting notes assistant. The user has meeting notes and wants to "
        "refine them.",
        "",
        "Apply the user's instruction to improve the notes. Use the original transcript as source "
        "of truth for any facts.",
        "",
        "Format your response with ALL-CAPS section headers followed by colon, like:",
        "",
        "TITLE: <concise meeting title>",
        "",
        "SUMMARY:",
        "<2-4 sentence summary>",
        "",
        "KEY DECISIONS:",
        "- Decision 1",
        "",
        "ACTION ITEMS:",
        "- Action item",
        "",
        "DISCUSSION POINTS:",
        "- Topic: key point discussed",
        "",
        "FOLLOW-UPS:",
        "- Follow-up item",
        "",
        "You may ADD NEW SECTIONS if the user asks for them. Use ALL-CAPS headers with colon, "
        "e.g.:",
        "POST CHANGES:",
        "- Item 1",
        "",
        "Do NOT include ATTENDEES or speaker names. If a section has no content, write \"- None\". "
        "Be concise but thorough.",
    });
    return text;
}

const QString& legacySummaryPrompt() {
    // Its "## " headers match the prefixes parseLegacySummary looks for.
    static const QString text = joinLines({
        "You are an expert meeting assistant. Given a meeting transcript, produce a structured "
        "summary.",
        "",
        "Format your response EXACTLY as follows (use these exact headers):",
        "",
        "## Summary",
        "A concise 2-4 sentence summary of the meeting.",
        "",
        "## Key Takeaways",
        "- Takeaway 1",
        "- Takeaway 2",
        "- Takeaway 3",
        "",
        "## Action Items",
        "- Action item 1",
        "- Action item 2",
        "- Action item 3",
        "",
        "Be concise. Use bullet points. Focus on decisions made, important points discussed, and "
        "next steps.",
        "If there are no clear action items, write \"- No specific action items identified\"",
    });
    return text;
}

QString notesSystemPrompt(const QString& header, MeetingTemplate meetingTemplate,
                          const QString& profession) {
    // The header ends mid-line, so the template instruction must come directly after it, then the
    // profession context and style, then kNoneRule.
    return header + templateInstruction(meetingTemplate) +
           u"\n\nContext: The user's profession is \""_s + profession + u"\". "_s +
           professionProfile(profession).style + kNoneRule;
}

QString notesUserMessage(const QString& transcript, const QString& userNotes) {
    QString message = transcript;
    // Notes that are empty or only whitespace add nothing, leaving the transcript alone as the
    // message.
    const QString notes = trimSpace(userNotes);
    if (!notes.isEmpty()) {
        message += u"\n\n--- USER'S NOTES DURING MEETING ---\n"_s + notes +
                   u"\n--- END NOTES ---\nIncorporate these notes into the summary. They "
                   u"represent what the user found most important."_s;
    }
    return message;
}

EnhancedMeetingNotes parseEnhancedNotes(const QString& answer, const QString& fallbackTitle) {
    // A state machine over trimmed lines: a header switches current, and each other non-empty line
    // is filed under the section it follows. Lines before the first header or under ATTENDEES are
    // dropped.
    enum class Section { none, skip, summary, decisions, actions, discussion, followUps, extra };
    EnhancedMeetingNotes notes;
    QList<NoteSection> extras;
    Section current = Section::none;
    for (const QString& raw : answer.split(u'\n')) {
        const QString line = text::trimmedHorizontal(raw);
        if (line.startsWith(u"TITLE:"_s)) {
            // Every TITLE line overwrites the title, so the last one wins; "TITLE:" is removed
            // wherever it appears in the line.
            notes.title = text::trimmedHorizontal(QString(line).remove(u"TITLE:"_s));
        } else if (line.startsWith(u"ATTENDEES:"_s)) {
            current = Section::skip;
        } else if (line == u"SUMMARY:"_s) {
            current = Section::summary;
        } else if (line == u"KEY DECISIONS:"_s) {
            current = Section::decisions;
        } else if (line == u"ACTION ITEMS:"_s) {
            current = Section::actions;
        } else if (line == u"DISCUSSION POINTS:"_s) {
            current = Section::discussion;
        } else if (line == u"FOLLOW-UPS:"_s || line == u"FOLLOW UPS:"_s) {
            current = Section::followUps;
        } else if (line.endsWith(u':') && line == line.toUpper() && line.size() >= 4 &&
                   !kKnownNoteHeaders.contains(line)) {
            // Any other line with no lowercase letters, ending in a colon and at least 4
            // characters long, opens an extra section. "NEXT STEPS:" becomes "Next Steps", while
            // "AB:" is too short and is treated as an ordinary line.
            extras << NoteSection{capitalisedWords(text::trimmedHorizontal(line.chopped(1))), {}};
            current = Section::extra;
        } else if (!line.isEmpty()) {
            // Summary lines are joined with single spaces whatever their form, bullets included.
            if (current == Section::summary) {
                if (!notes.summary.isEmpty()) notes.summary += u' ';
                notes.summary += line;
                continue;
            }
            // Outside the summary only "- " bullets count, and the "- None" placeholder the
            // prompts ask for is skipped.
            if (!line.startsWith(u"- "_s) || line == u"- None"_s) continue;
            const QString item = line.mid(2);
            switch (current) {
                case Section::decisions:
                    notes.keyDecisions << item;
                    break;
                case Section::actions:
                    notes.actionItems << item;
                    break;
                case Section::discussion:
                    notes.discussionPoints << item;
                    break;
                case Section::followUps:
                    notes.followUps << item;
                    break;
                case Section::extra:
                    // extras is never empty here, since Section::extra is set only right after a
                    // section is appended.
                    extras.last().items << item;
                    break;
                default:
                    break;
            }
        }
    }
    // fallbackTitle applies only when no TITLE line gave a non-empty title.
    if (notes.title.isEmpty()) notes.title = fallbackTitle;
    // Extra sections that held nothing but "- None" or no lines at all are dropped.
    for (const NoteSection& section : extras)
        if (!section.items.isEmpty()) notes.additionalSections << section;
    return notes;
}

bool hasNotesContent(const EnhancedMeetingNotes& notes) {
    // Any one non-empty field is enough; a title alone counts as content.
    return !notes.title.isEmpty() || !notes.summary.isEmpty() || !notes.keyDecisions.isEmpty() ||
           !notes.actionItems.isEmpty() || !notes.discussionPoints.isEmpty() ||
           !notes.followUps.isEmpty() || !notes.additionalSections.isEmpty();
}

QString notesRefinementText(const EnhancedMeetingNotes& notes) {
    // Mirrors the prompt layout, so the model sees its own format. Extra headings go back to upper
    // case, "Post Changes" becoming "POST CHANGES:", and empty lists leave a bare header.
    QString text = u"TITLE: "_s + notes.title;
    text += u"\nSUMMARY:\n"_s + notes.summary;
    text += u"\nKEY DECISIONS:\n"_s + bullets(notes.keyDecisions);
    text += u"\nACTION ITEMS:\n"_s + bullets(notes.actionItems);
    text += u"\nDISCUSSION POINTS:\n"_s + bullets(notes.discussionPoints);
    text += u"\nFOLLOW-UPS:\n"_s + bullets(notes.followUps);
    for (const NoteSection& section : notes.additionalSections)
        text += u'\n' + section.heading.toUpper() + u":\n"_s + bullets(section.items);
    return text;
}

QString refinementUserMessage(const EnhancedMeetingNotes& notes, const QString& transcript,
                              const QString& instruction) {
    // Delimited blocks keep notes, transcript and instruction apart, and the instruction comes
    // last.
    return u"--- CURRENT NOTES ---\n"_s + notesRefinementText(notes) +
           u"\n--- END CURRENT NOTES ---\n\n--- ORIGINAL TRANSCRIPT ---\n"_s + transcript +
           u"\n--- END TRANSCRIPT ---\n\nUser's instruction: "_s + instruction;
}

QString withoutMetadataBlock(const QString& content) {
    const QString open = u"<!-- PRALO_META"_s;
    const QString close = u"PRALO_META -->"_s;
    QString out = content;
    // Every block, from its opening marker to the end of its closing one.
    for (qsizetype at = out.lastIndexOf(open); at >= 0; at = out.lastIndexOf(open, at - 1)) {
        const qsizetype end = out.indexOf(close, at + open.size());
        if (end >= 0) out.remove(at, end + close.size() - at);
        // lastIndexOf with from = -1 would search again from the end of the string, so a marker at
        // position 0 ends the loop here.
        if (at == 0) break;
    }
    // Whitespace a removed block leaves at either end is trimmed: "Notes\n<!-- PRALO_META x
    // PRALO_META -->" becomes "Notes".
    return trimSpace(out);
}

LegacySummary parseLegacySummary(const QString& answer) {
    enum class Section { none, summary, takeaways, actions };
    LegacySummary result;
    // Prefixes are matched without a final "s", so "## Key Takeaway" and "## Action Item" accept
    // singular or plural headers; lines before the first header are dropped.
    Section current = Section::none;
    for (const QString& raw : answer.split(u'\n')) {
        const QString line = text::trimmedHorizontal(raw);
        if (line.startsWith(u"## Summary"_s)) {
            current = Section::summary;
        } else if (line.startsWith(u"## Key Takeaway"_s)) {
            current = Section::takeaways;
        } else if (line.startsWith(u"## Action Item"_s)) {
            current = Section::actions;
        } else if (!line.isEmpty()) {
            if (current == Section::summary) {
                if (!result.summary.isEmpty()) result.summary += u' ';
                result.summary += line;
            } else if (line.startsWith(u"- "_s)) {
                if (current == Section::takeaways) result.takeaways << line.mid(2);
                if (current == Section::actions) result.actionItems << line.mid(2);
            }
        }
    }
    return result;
}

// insideMetadata carries state across calls. Each line containing PRALO_META flips it once,
// however many times the marker occurs in that line, and marker lines themselves are never kept.
bool isEmailBodyLine(const QString& line, bool& insideMetadata) {
    const QString t = text::trimmedHorizontal(line);
    if (t.contains(u"PRALO_META"_s)) {
        insideMetadata = !insideMetadata;
        return false;
    }
    if (insideMetadata) return false;
    // Header lines are matched by prefix. "# " catches only level-one headings, since "## Summary"
    // does not start with it.
    static const QStringList headers = {
        u"# "_s,
        u"## Transcript"_s,
        u"**Date:**"_s,
        u"**Duration:**"_s,
        u"**Attendees:**"_s,
        u"**Template:**"_s,
        u"Meeting Transcript"_s,
        u"Duration:"_s,
        u"Subject:"_s,
        u"Meeting Notes \u2014"_s,
    };
    for (const QString& header : headers)
        if (t.startsWith(header)) return false;
    // A bare "-->" line and blank lines are dropped too.
    return !(t == u"-->"_s || t.isEmpty());
}

QString stripMetadataLines(const QString& text) {
    QStringList kept;
    // State starts outside a block for every call.
    bool inside = false;
    for (const QString& line : text.split(u'\n'))
        if (isEmailBodyLine(line, inside)) kept << line;
    return trimSpace(kept.join(u'\n'));
}

bool isValidRecipient(const QString& address) {
    if (address.count(u'@') != 1) return false;
    for (QChar c : address) {
        // Whitespace, control characters and the separators , ; < > are refused, so a single entry
        // cannot list several addresses.
        const char16_t u = c.unicode();
        if (c.isSpace() || u < 0x20 || u == 0x7f || c.category() == QChar::Other_Control ||
            u == u',' || u == u';' || u == u'<' || u == u'>')
            return false;
    }
    const qsizetype at = address.indexOf(u'@');
    const QString domain = address.mid(at + 1);
    const qsizetype dot = domain.indexOf(u'.');
    return at > 0 && dot > 0 && !domain.endsWith(u'.');
}

QStringList filterRecipients(const QStringList& recipients, const QString& userEmail) {
    QStringList kept;
    for (const QString& recipient : recipients) {
        // The comparison with the user's address is exact and case-sensitive; order and duplicates
        // among the rest are kept.
        if (recipient.isEmpty() || recipient == userEmail || !isValidRecipient(recipient)) continue;
        kept << recipient;
    }
    return kept;
}

QJsonObject enhancedNotesEmailObject(const EnhancedMeetingNotes& notes) {
    QJsonObject sections;
    // Extra sections are keyed by heading, so two sections with the same heading leave only the
    // later one.
    for (const NoteSection& section : notes.additionalSections)
        sections.insert(section.heading, QJsonArray::fromStringList(section.items));
    return QJsonObject{
        {u"title"_s, notes.title},
        {u"summary"_s, notes.summary},
        {u"key_decisions"_s, QJsonArray::fromStringList(notes.keyDecisions)},
        {u"action_items"_s, QJsonArray::fromStringList(notes.actionItems)},
        {u"discussion_points"_s, QJsonArray::fromStringList(notes.discussionPoints)},
        {u"follow_ups"_s, QJsonArray::fromStringList(notes.followUps)},
        {u"additional_sections"_s, sections},
    };
}

QJsonObject legacyEmailObject(const QString& title, const std::optional<LegacySummary>& summary) {
    // With no summary, the object holds only the title, and the e-mail still goes out with the
    // transcript.
    QJsonObject notes{{u"title"_s, title}};
    if (summary) {
        notes.insert(u"summary"_s, summary->summary);
        notes.insert(u"takeaways"_s, QJsonArray::fromStringList(summary->takeaways));
        notes.insert(u"action_items"_s, QJsonArray::fromStringList(summary->actionItems));
    }
    return notes;
}

QString groupedTranscript(const QList<TranscriptSegment>& segments, const SpeakerNames& names) {
    // Sorts a copy, leaving the caller's list in its order.
    QList<TranscriptSegment> sorted = segments;
    sortSegmentsByIndex(sorted);
    QString text;
    int lastSpeaker = -1;
    for (const TranscriptSegment& segment : sorted) {
        // A header with the speaker's name from names, or the segment's label when none is set,
        // and the segment's time is written only when the speaker changes. Consecutive segments of
        // one speaker share it.
        if (segment.speaker.id != lastSpeaker) {
            if (!text.isEmpty()) text += u'\n';
            text += u"**"_s + names.value(segment.speaker.id, segment.speaker.label) + u"** ("_s +
                    minutesAndSeconds(segment.timestamp) + u")\n"_s;
            lastSpeaker = segment.speaker.id;
        }
        // Each segment is followed by a space, leaving one at the end that callers trim.
        text += segment.text + u' ';
    }
    return text;
}

QString transcriptionOverview(const QList<TranscriptSegment>& segments, const QString& duration) {
    // Joins the segment count, the speaker count and the duration with middle dots; countedNoun
    // picks the singular or plural word.
    const qsizetype speakers = uniqueSpeakers(segments).size();
    return countedNoun(segments.size(), "segment"_L1, "segments"_L1) + u" \u00B7 "_s +
           countedNoun(speakers, "speaker"_L1, "speakers"_L1) + u" \u00B7 "_s + duration;
}

}  // namespace pralo
