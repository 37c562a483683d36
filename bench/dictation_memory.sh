#!/usr/bin/env bash
# The resident memory of a 10 minute dictation, written to disk as it records
# (as the program records a dictation) and not: each in a program of its own,
# its peak (VmHWM) against its memory just before the press. At the real pace
# a run takes 10 minutes; PRALO_DICTATION_PACE=N feeds the audio N times
# faster (the writer then takes larger batches at a time than a person's
# dictation gives it).
#
#   bench/dictation_memory.sh [RUNS]      default 1 run of each
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-1}
program=build/default/bench/bench_audio
[ -x "$program" ] || { echo "build first: cmake --build --preset default" >&2; exit 2; }
for arg in 0 1; do
    for ((i = 0; i < runs; i++)); do
        QT_QPA_PLATFORM=offscreen "$program" --benchmark_filter="BM_DictationMemory/$arg/" \
            --benchmark_format=json 2>/dev/null |
            python3 -c '
import json, sys
for b in json.load(sys.stdin)["benchmarks"]:
    label = "written as it records" if b["name"].split("/")[1] == "1" else "in memory only"
    print("%s: before %.1f MB, peak %.1f MB, growth %.1f MB, %d chunk(s)" % (
        label, b["rss_before_mb"], b["peak_mb"], b["peak_mb"] - b["rss_before_mb"], b["chunks"]))'
    done
done
