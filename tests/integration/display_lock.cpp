/*
 * Serialises X tests per display through a lock file that one static object takes on the first
 * call.
 */
#include "display_lock.h"

#include <QDir>
#include <QLockFile>

namespace pralo::test {

void holdDisplayLock() {
    // A DISPLAY of ":99", for example, gives <temp>/pralo-x11-tests-99.lock.
    static QLockFile lock(QDir::tempPath() + QStringLiteral("/pralo-x11-tests-") +
                          qEnvironmentVariable("DISPLAY").remove(u':') + QStringLiteral(".lock"));
    if (lock.isLocked()) return;
    // Zero turns off staleness by age, so a long test run keeps its lock; lock() then blocks until
    // the file is free.
    lock.setStaleLockTime(0);
    lock.lock();
}

}  // namespace pralo::test
