#pragma once

#include <optional>

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include "meeting/meeting_types.h"

namespace pralo {

// The texts and parsers of the meeting engine's language-model requests (AI
// notes, refinement, summaries of saved meetings, the short summary of the
// plain meeting e-mail) and the pieces of the meeting e-mails.

// The template's instruction to the model.
QString templateInstruction(MeetingTemplate meetingTemplate);
// Openings and whole system prompts, as sent.
const QString& notesPromptHeader();
const QString& pastMeetingPromptHeader();
const QString& refinePrompt();
const QString& legacySummaryPrompt();

// Header + template instruction + profession context (`profession` is the
// raw key, may be empty) + the profession's style + the "- None" rule.
QString notesSystemPrompt(const QString& header, MeetingTemplate meetingTemplate,
                          const QString& profession);
// The transcript, followed by the user's notes block when the trimmed notes
// are not empty.
QString notesUserMessage(const QString& transcript, const QString& userNotes);

// Reads a model's answer into notes. The title stays empty when the answer
// has no "TITLE:" line; `fallbackTitle` fills it then.
EnhancedMeetingNotes parseEnhancedNotes(const QString& answer,
                                        const QString& fallbackTitle = QString());
// Whether an answer gave notes at all: a title, a summary or an item.
bool hasNotesContent(const EnhancedMeetingNotes& notes);

// The notes as the refinement sends them ("TITLE: ...", "SUMMARY:", ...).
QString notesRefinementText(const EnhancedMeetingNotes& notes);
QString refinementUserMessage(const EnhancedMeetingNotes& notes, const QString& transcript,
                              const QString& instruction);

// A meeting file's text without its metadata block (what a model gets).
QString withoutMetadataBlock(const QString& content);

// The short summary of the plain meeting e-mail.
struct LegacySummary {
    QString summary;
    QStringList takeaways;
    QStringList actionItems;

    bool operator==(const LegacySummary&) const = default;
};
LegacySummary parseLegacySummary(const QString& answer);

// --- E-mail ---------------------------------------------------------------

// Whether a line of a meeting text belongs to the e-mail body; `insideMetadata`
// is flipped by the lines of the metadata block's markers.
bool isEmailBodyLine(const QString& line, bool& insideMetadata);
// The meeting text without its title, header fields, blank lines and
// metadata block.
QString stripMetadataLines(const QString& text);

// One plain e-mail address: one "@", something before it, a dot inside the
// domain, no white space, control characters or any of ",;<>".
bool isValidRecipient(const QString& address);
// The recipients that are valid addresses and not the user's own, in order.
QStringList filterRecipients(const QStringList& recipients, const QString& userEmail);

// The `notes` object of an AI-notes e-mail.
QJsonObject enhancedNotesEmailObject(const EnhancedMeetingNotes& notes);
// The `notes` object of a plain meeting e-mail.
QJsonObject legacyEmailObject(const QString& title, const std::optional<LegacySummary>& summary);

// The transcript of a transcription e-mail: one "**Name** (m:ss)" line per
// change of speaker, then the texts, each followed by a space.
QString groupedTranscript(const QList<TranscriptSegment>& segments, const SpeakerNames& names);
// "<n> segments · <k> speaker(s) · <duration>".
QString transcriptionOverview(const QList<TranscriptSegment>& segments, const QString& duration);

}  // namespace pralo
