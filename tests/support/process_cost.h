#pragma once

// A program's process as the tests and benchmarks look at it: run as a
// user's program, and what it costs.
#include <linux/capability.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <QByteArray>
#include <QFile>
#include <QList>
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

// The processor time a process (all its threads) has used so far, in
// seconds; -1 when it cannot be read.
inline double processorSeconds(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) return -1;
    const QByteArray line = stat.readAll();
    // The fields after the command's name, which is in parentheses.
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13) return -1;
    const double ticks = fields[11].toDouble() + fields[12].toDouble();  // utime, stime
    return ticks / double(::sysconf(_SC_CLK_TCK));
}

}  // namespace pralo::test
