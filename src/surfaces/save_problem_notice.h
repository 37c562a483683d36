#pragma once

#include <QString>

#include "core/data_folder.h"
#include "core/write_failure.h"

class QWidget;

namespace pralo {

// Settings, statistics or a dictation's text that could not be written are
// said in the log, and the person is told whatever is open: in the window of
// the program's that is open (the settings being changed, the history being
// read), and through the desktop unless that window is the one in use. The
// notice comes by itself, so it never takes the keyboard, whatever window has
// it: inside the window that has room for it (a widget named kNoticeArea with a
// box layout, as the home window's), as a line with its OK in the window's
// own Tab order that a screen reader reads out as it comes; over another
// window, in a window of its own that shows without taking the keyboard and
// leaves the window below it usable.

// The titled window of ours on screen that a notice belongs to; none when
// only the tray icon (or the pill) is there.
QWidget* openTitledWindow();

// The object name of a window's place for notices.
inline constexpr char kNoticeArea[] = "noticeArea";

// Tells that data could not be written (what, where its text is, what
// happens to it): at the open titled window, which keeps it; where that
// window is not the one the person works in (none is open, or it lies behind
// another program's window), through the desktop's notifications
// (DesktopNotifications) as well, and where no notification service
// answers, in a notice window of its own that stands in a corner of the
// screen, as notifications do, and comes without the keyboard. A problem
// told again (its kind) replaces what was told of it, wherever that shows.
void tellSaveProblem(const SaveProblem& problem);

// From now on, every data file that could not be written
// (Notifications::DataSaveFailed) is told (tellSaveProblem).
void reportSaveProblems();

// Says why the data folder cannot be used, so Tandril cannot start, and what
// to do about it; returns when the person closes the message.
void showUnusableDataFolder(const DataFolderRefusal& refusal);

}  // namespace pralo
