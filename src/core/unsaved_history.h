#pragma once

#include <chrono>

#include <QCoro/QCoroTask>
#include <QString>

namespace pralo {

// History entries that the statistics file could not take (a full disk) live
// in memory for the run. At the quit they wait in the runtime folder, in a
// private folder of the program's own (0700, its files 0600, never reached
// through a link), one file per data folder, and the next start puts them into
// History, each once.
namespace UnsavedHistory {

// The file that holds this data folder's entries between a quit and the next
// start.
QString file();

// At the quit, after the last try to write the statistics file: what it
// still lacks goes to file(), and a file left from an earlier run that
// History no longer needs goes. The number of entries that could be kept
// nowhere (0 when none; said in the log).
int setAside();

// setAside(), and the desktop's notification says how many entries wait in
// the runtime folder, and until when, or how many could be kept nowhere;
// waited for at most `limit` (the program ends right after).
QCoro::Task<> setAsideAtQuit(std::chrono::milliseconds limit = std::chrono::milliseconds(800));

// At the start, before anything is recorded: what the last run set aside
// goes into History (an entry History holds already is not added again), and
// the file goes once History's file holds them. How many entries went in.
int restore();

}  // namespace UnsavedHistory

}  // namespace pralo
