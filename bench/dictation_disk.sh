#!/usr/bin/env bash
# What a 10 minute dictation, written to disk as it records (as the program
# records a dictation), costs: the bytes its program writes (every write and
# pwrite, as strace counts them), the times it puts a file on the disk itself
# (fdatasync, fsync) and its resident memory's growth (VmHWM against VmRSS
# just before the press, bench_audio's BM_DictationMemory/1). With a second
# build folder, that build's program runs beside this one's, at the same
# time, for a comparison on the same machine in one run. At the real pace a
# run takes 10 minutes; PRALO_DICTATION_PACE=N feeds the audio N times
# faster (the writer then takes larger batches and flushes fewer times).
#
#   bench/dictation_disk.sh [OTHER_BUILD_FOLDER]   e.g. /work/before/build/default
set -euo pipefail
cd "$(dirname "$0")/.."
builds=(build/default)
if [ $# -ge 1 ]; then builds+=("$1"); fi
for build in "${builds[@]}"; do
    [ -x "$build/bench/bench_audio" ] || { echo "no $build/bench/bench_audio: build it first" >&2; exit 2; }
done
command -v strace >/dev/null || { echo "strace is missing (scripts/install-deps)" >&2; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
n=0
for build in "${builds[@]}"; do
    QT_QPA_PLATFORM=offscreen strace -f -qq -e trace=write,pwrite64,fdatasync,fsync \
        -o "$work/trace-$n" "$build/bench/bench_audio" \
        --benchmark_filter='BM_DictationMemory/1/' --benchmark_format=json \
        > "$work/json-$n" 2>/dev/null &
    n=$((n + 1))
done
wait
for ((i = 0; i < n; i++)); do
    # A call another thread cut in two ends on its "resumed" line.
    written=$(awk '/ (write|pwrite64)\(|<\.\.\. (write|pwrite64) resumed>/ {
                       if ($NF ~ /^[0-9]+$/) sum += $NF
                   }
                   END { printf "%.1f", sum / 1048576 }' "$work/trace-$i")
    flushes=$(grep -cE ' (fdatasync|fsync)\(' "$work/trace-$i" || true)
    python3 - "${builds[i]}" "$written" "$flushes" "$work/json-$i" <<'PY'
import json, sys
build, written, flushes, path = sys.argv[1:5]
b = json.load(open(path))["benchmarks"][0]
print("%s: %s MB written, %s flushes to the disk, memory %.1f MB before, peak %.1f MB "
      "(growth %.1f MB), %d chunk(s), %.0f s" % (
          build, written, flushes, b["rss_before_mb"], b["peak_mb"],
          b["peak_mb"] - b["rss_before_mb"], b["chunks"], b["real_time"]))
PY
done
