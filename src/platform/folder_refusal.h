#pragma once

#include <QString>

namespace pralo {

// Why a folder the program keeps its own files in (~/.pralo, the state
// folder with the instance lock) cannot be used, as the log and the window
// say it.
struct DataFolderRefusal {
    QString message;  // what is there, naming the folder
    QString advice;   // what to do about it
};

}  // namespace pralo
