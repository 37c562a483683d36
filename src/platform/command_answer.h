#pragma once

#include <QString>

namespace pralo {

// What the running copy did with a request that a later launch or a command
// (`tandril --toggle-dictation`) handed to it, as that launch is told.
struct CommandAnswer {
    bool done = true;  // it did what was asked; false: it left the request alone
    QString text;      // one line for the person ("Dictation started"); may be empty
};

}  // namespace pralo
