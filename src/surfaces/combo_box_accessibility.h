#pragma once

#include <QString>

class QComboBox;

namespace pralo {

// A pop-up choice as assistive technologies meet it: named by what it sets
// (`label`: "Language"), its chosen entry as its value and its text
// ("Auto-detect"), so it reads "Language, Auto-detect"; its list is named
// the same, and the entries of a closed list are gone (nothing of it reads
// as focused or showing once it has closed). Qt's own stand-in on this
// desktop is named by its entry, the label only beside it.
void nameComboBox(QComboBox* box, const QString& label);

}  // namespace pralo
