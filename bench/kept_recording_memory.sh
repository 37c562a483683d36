#!/usr/bin/env bash
# The program's memory during a Try Again in History on a kept recording
# whose chunk is as long as the recorder ever writes one (480 s of 16 kHz
# float audio, about 30.7 MB): the resident memory just before the press and
# the peak until the text is in History (the peak is started afresh at the
# press through /proc/<pid>/clear_refs). Each run is the integration test
# LargeKeptRecording on its own, so the services must be up:
#
#   scripts/services start /tmp/svc-NAME; . /tmp/svc-NAME/env
#   bench/kept_recording_memory.sh [RUNS]      default 5 runs
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-5}
program=build/default/tests/test_integration
[ -x "$program" ] || { echo "build first: cmake --build --preset default" >&2; exit 2; }
out=$(mktemp)
trap 'rm -f "$out"' EXIT
for ((i = 0; i < runs; i++)); do
    PRALO_INTEGRATION=1 "$program" --gtest_filter='LargeKeptRecording.*' 2>/dev/null |
        grep '^kept recording of ' | tee -a "$out"
done
awk '/^kept recording of / {
        n++; before[n] = $(NF - 6); peak[n] = $(NF - 1)
     }
     function median(a, n,    i, j, t) {
        for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (a[j] < a[i]) { t = a[i]; a[i] = a[j]; a[j] = t }
        return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
     }
     END {
        if (n == 0) { print "no run finished"; exit 1 }
        for (i = 1; i <= n; i++) grow[i] = peak[i] - before[i]
        mb = median(before, n); mp = median(peak, n)
        lo = hi = peak[1]; for (i = 1; i <= n; i++) { if (peak[i] < lo) lo = peak[i]; if (peak[i] > hi) hi = peak[i] }
        printf "%d runs: before %s MB (median), peak %s MB (median, %s to %s), growth %s MB (median)\n", n, mb, mp, lo, hi, median(grow, n)
     }' "$out"
