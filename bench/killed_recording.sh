#!/usr/bin/env bash
# How much of a held recording a kill -9 loses: the real program is killed
# 3 s after the press; the audio that had not reached the disk then is the
# time since the recording's file was last written, plus the buffer the sound
# server had not handed over yet (4096 frames). The time from the press to
# the first audio is bench_press_to_first_audio's figure, not the kill's.
# After the kill the program is started again and keeps the recording. Each
# run is
# the integration test KilledRun.AKillDuringAHeldRecordingKeepsItsFirstSeconds
# on its own, so the services must be up:
#
#   scripts/services start /tmp/svc-NAME; . /tmp/svc-NAME/env
#   bench/killed_recording.sh [RUNS]      default 5 runs
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-5}
program=build/default/tests/test_integration
[ -x "$program" ] || { echo "build first: cmake --build --preset default" >&2; exit 2; }
out=$(mktemp)
trap 'rm -f "$out"' EXIT
for ((i = 0; i < runs; i++)); do
    PRALO_INTEGRATION=1 "$program" \
        --gtest_filter='KilledRun.AKillDuringAHeldRecordingKeepsItsFirstSeconds' 2>/dev/null |
        grep '^audio lost by the kill: ' | tee -a "$out"
done
awk '/^audio lost by the kill: / {
        n++; lost[n] = $6
     }
     END {
        if (n == 0) { print "no run finished"; exit 1 }
        for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (lost[j] < lost[i]) { t = lost[i]; lost[i] = lost[j]; lost[j] = t }
        m = n % 2 ? lost[(n + 1) / 2] : (lost[n / 2] + lost[n / 2 + 1]) / 2
        printf "%d runs: audio lost by a kill -9 during a recording %.2f s (median), %.2f to %.2f s\n", n, m, lost[1], lost[n]
     }' "$out"
