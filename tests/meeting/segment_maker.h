#pragma once

#include <QString>
#include <QUuid>

#include "meeting/meeting_types.h"

namespace pralo::test {

// A segment as the engine makes them: chunk `index` cut `timestamp` seconds
// into the meeting, by the speaker with id `speaker`.
inline TranscriptSegment segment(int index, double timestamp, int speaker, const QString& text) {
    TranscriptSegment s;
    s.id = QUuid::createUuid();
    s.index = index;
    s.timestamp = timestamp;
    s.speaker = Speaker::numbered(speaker);
    s.text = text;
    return s;
}

}  // namespace pralo::test
