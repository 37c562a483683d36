#pragma once

// What the timed benchmarks share: a run that cannot measure (a service
// missing, a step that never came) says why and makes the whole program
// fail, so that a figure that was never taken cannot pass for one; and the
// spread of the repetitions beside their median.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace pralo::bench {

inline int& failedRuns() {
    static int count = 0;
    return count;
}

// Ends `state`'s run with `why` and marks the program's run as failed.
inline void cannotMeasure(benchmark::State& state, const char* why) {
    ++failedRuns();
    state.SkipWithError(why);
}

// The program's exit status: non-zero when any run could not measure.
inline int exitStatus() {
    if (failedRuns() == 0) return 0;
    std::fprintf(stderr, "%d benchmark run(s) could not measure\n", failedRuns());
    return 1;
}

// Adds the fastest and the slowest repetition to the aggregates.
inline void withSpread(benchmark::internal::Benchmark* b) {
    b->ComputeStatistics("min", [](const std::vector<double>& v) {
        return v.empty() ? 0.0 : *std::min_element(v.begin(), v.end());
    });
    b->ComputeStatistics("max", [](const std::vector<double>& v) {
        return v.empty() ? 0.0 : *std::max_element(v.begin(), v.end());
    });
}

// Twenty single runs, each timed by the benchmark itself, reported as their
// aggregates with their spread.
#define PRALO_TIMED_REPEATS(name, unit) \
    BENCHMARK(name)                     \
        ->Apply(bench::withSpread)      \
        ->UseManualTime()               \
        ->Unit(unit)                    \
        ->Iterations(1)                 \
        ->Repetitions(20)               \
        ->ReportAggregatesOnly(true)

}  // namespace pralo::bench
