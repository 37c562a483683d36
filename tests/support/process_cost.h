#pragma once

// A program's process as the tests and benchmarks look at it: run as a
// user's program, and what it costs.
#include <linux/capability.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

namespace pralo::test {

// Run in the child before the program starts (QProcess's child process
// modifier): the program runs as a user's program does, without the
// superuser's right to open, change or look into any file (the tests run as
// the superuser).
inline void withoutFileOverrides() {
    for (const int capability : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER}) {
        ::prctl(PR_CAPBSET_DROP, capability, 0, 0, 0);
    }
}

// The processor time a process has used so far, in seconds: the time on a
// processor of each of its threads now, to the nanosecond (the scheduler's
// own count); -1 when it cannot be read.
inline double processorSeconds(qint64 pid) {
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    if (!tasks.exists()) return -1;
    double nanoseconds = 0;
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile schedule(tasks.filePath(task) + QStringLiteral("/schedstat"));
        if (!schedule.open(QIODevice::ReadOnly)) continue;
        nanoseconds += schedule.readAll().split(' ').value(0).toDouble();
    }
    return nanoseconds / 1e9;
}

}  // namespace pralo::test
