#pragma once

#include <QCoreApplication>
#include <QProcess>
#include <QStringList>

namespace pralo::test {

// Runs a helper program (the first entry) to its end while the event loop
// keeps going; its exit code, or -1 when it could not start or crashed.
inline int runProgram(const QStringList& command) {
    QProcess process;
    process.start(command.first(), command.mid(1));
    if (!process.waitForStarted(5000)) return -1;
    // The event loop may see the program end first; waitForFinished() then
    // answers false for good, so the loop asks for the state instead.
    while (process.state() != QProcess::NotRunning) {
        if (!process.waitForFinished(10)) QCoreApplication::processEvents();
    }
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

}  // namespace pralo::test
