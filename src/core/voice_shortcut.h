#pragma once

#include <QString>

namespace pralo {

// A spoken shortcut: saying `spoken` (lower-case words) inserts `output`
// unchanged; outputs may begin or end with line feeds.
struct VoiceShortcut {
    QString spoken;
    QString output;
    bool operator==(const VoiceShortcut&) const = default;
};

}  // namespace pralo
