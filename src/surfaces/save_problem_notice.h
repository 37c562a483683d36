#pragma once

#include <QString>

#include "core/data_folder.h"

class QWidget;

namespace pralo {

// Settings or statistics that could not be written are said in the log; where
// one of the program's windows is open (the settings being changed, the
// history being read), the person in front of it is told as well.

// The titled window of ours on screen that a notice belongs to; none when
// only the tray icon (or the pill) is there.
QWidget* openTitledWindow();

// From now on, every data file that could not be written is reported in a
// message box over the open titled window, if there is one.
void reportSaveProblemsInOpenWindows();

// Says why the data folder cannot be used, so Tandril cannot start, and what
// to do about it; returns when the person closes the message.
void showUnusableDataFolder(const DataFolderRefusal& refusal);

}  // namespace pralo
