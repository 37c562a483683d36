#pragma once

#include <QString>

namespace pralo {

// Writes one message line to standard error and appends it to the log file,
// which is written only in the state folder once that passes the rule of a
// folder of the program's own (Paths::openOwnFolder), and never through a
// link. Control characters in it are written as escapes ("\n", "\t",
// "\x00"), and so are the backslash ("\\") and the bidirectional controls
// ("\u202e"), so a message is always one line that reads as written. Callers
// add the "[Pralo] " tag themselves. Safe from any thread; never fails towards
// the caller. Never pass secrets, tokens or URLs with queries here.
void log(const QString& message);

// The log file is rotated when a line would take it past this size: it becomes
// "<log file>.1" (replacing the previous one) and a new file starts.
inline constexpr qint64 kLogRotateBytes = 4 * 1024 * 1024;

// Text a peer sent (error bodies, transcripts, model answers, names) goes into
// a log line only through this: one line (line breaks and other control
// characters become spaces) of at most kLogExcerptChars UTF-16 units, cut on a
// character boundary and marked with "…" when cut.
inline constexpr qsizetype kLogExcerptChars = 200;
// While words dictated into a password field are on their way (a
// WithheldWords lives), every excerpt gives the text's length instead
// ("(12 characters withheld)"): those words never reach the log, whichever
// step would quote them (the transcript, the paste).
QString logExcerpt(const QString& peerText);

// Held by a dictation whose words go into a password field, from its
// transcript until it has ended. Any thread.
class WithheldWords {
public:
    WithheldWords();
    ~WithheldWords();
    WithheldWords(const WithheldWords&) = delete;
    WithheldWords& operator=(const WithheldWords&) = delete;
    static bool active();
};

}  // namespace pralo
