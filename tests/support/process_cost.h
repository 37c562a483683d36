#pragma once

// A program's process as the tests and benchmarks look at it: run as a
// user's program, and what it costs.
#include <linux/capability.h>
#include <sys/prctl.h>
#include <time.h>
#include <unistd.h>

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

// The processor time a process (all its threads, ended ones too) has used
// so far, in seconds, to the nanosecond; -1 when it cannot be read.
inline double processorSeconds(qint64 pid) {
    clockid_t clock{};
    timespec used{};
    if (::clock_getcpuclockid(pid_t(pid), &clock) != 0 || ::clock_gettime(clock, &used) != 0) {
        return -1;
    }
    return double(used.tv_sec) + double(used.tv_nsec) / 1e9;
}

}  // namespace pralo::test
