#pragma once

#include <QSet>
#include <QString>

namespace pralo {

// Tidying the text a speech service returns for one meeting chunk.

// Removes the filler words "uh", "um", "ah" and "hmm" and the asides
// ", you know," and ", like," (whole words only), then collapses runs of white
// space and trims.
QString cleanFillers(const QString& text);

// The lower-case texts a recogniser makes of near-silence or noise.
const QSet<QString>& meetingHallucinationPhrases();

// True when a chunk's text is to be dropped: nothing left once white space and
// punctuation are trimmed, fewer than three characters, or a stock phrase.
bool isMeetingHallucination(const QString& text);

}  // namespace pralo
