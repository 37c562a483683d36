#pragma once

#include <QSet>
#include <QString>

#include "core/config.h"

namespace pralo {

// Judging and tidying the raw text a speech service returns for one chunk.

// The phrases a recogniser invents from near-silence, lower case.
const QSet<QString>& hallucinations();

// True when `text` is to be discarded. Only ever true when the recording held
// little speech (`speechRatio` at most 0.4).
bool isHallucination(const QString& text, float speechRatio);

// Collapses a word group (2 to 5 words) that occurs three or more times in a
// row into its first occurrence.
QString removeRepeats(const QString& text);

// Removes control markers, surplus spaces, repeats and a final period, then
// either adapts the text to a developer tool or capitalises its first letter.
QString cleanTranscript(const QString& text, bool isDevApp, bool autoCapitalize);
inline QString cleanTranscript(const QString& text, bool isDevApp) {
    return cleanTranscript(text, isDevApp, Config::shared().autoCapitalize);
}

}  // namespace pralo
