#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include "core/voice_shortcut.h"

namespace pralo {

// What cleaning one dictation produced: the text to insert, or (for an
// utterance that was only a spoken command) an empty text and the command.
struct CleanupResult {
    QString text;
    QStringList commands;  // at most one command identifier
    bool operator==(const CleanupResult&) const = default;
};

// The settings the clean-up reads.
struct CleanupOptions {
    bool autoCapitalize = true;
    QList<VoiceShortcut> shortcuts;
};

// Exact utterance (lower case) to command identifier: "undo", "select_all",
// "copy_last".
const QHash<QString, QString>& voiceCommandTable();

// Turns the raw text of one dictation into the text to insert: spoken
// commands, profession shortcuts, spoken punctuation, sentence capitals (not
// in developer tools, see isDeveloperApp) and space tidying.
CleanupResult cleanUpTranscript(const QString& text, const QString& appBundleId,
                                const CleanupOptions& options);

// Text that came from outside (a transcript, a language model's answer) as
// plain text: C0 control characters other than tab and line feed, DEL, the C1
// controls and the bidirectional embedding, override and isolate characters
// (U+202A-U+202E, U+2066-U+2069) are removed; CR LF and a lone CR become LF.
// A peer's escape sequence must never reach a terminal the text is pasted
// into, nor History or a file as invisible characters.
QString plainOutsideText(const QString& text);

// Upper-cases the first letter of the text and the first letter after every
// ".", "!", "?" and line feed; nothing is lowered.
QString capitalizeSentences(const QString& text);

}  // namespace pralo
