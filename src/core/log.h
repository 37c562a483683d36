#pragma once

#include <QString>

namespace pralo {

// Writes one message line to standard error and appends it to the log file.
// Callers add the "[Pralo] " tag themselves. Safe from any thread; never fails
// towards the caller. Never pass secrets, tokens or URLs with queries here.
void log(const QString& message);

}  // namespace pralo
