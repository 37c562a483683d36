#!/usr/bin/env bash
# Kills running meetings with SIGKILL, many times over, and checks what each
# kill left on disk: a whole meeting file holding every segment that had
# arrived more than 10 s before the kill. The regular test run does a few
# kills; this runs the full count in parallel lanes (each lane a test process
# with its own home folder).
#
#   bench/meeting_kills.sh [KILLS] [LANES]     default 200 kills in 4 lanes
set -euo pipefail
cd "$(dirname "$0")/.."
kills=${1:-200}
lanes=${2:-4}
program=build/default/tests/test_integration
[ -x "$program" ] || { echo "build first: cmake --build --preset default" >&2; exit 2; }
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
per=$(( (kills + lanes - 1) / lanes ))
for ((lane = 0; lane < lanes; lane++)); do
    PRALO_MEETING_KILLS=$per "$program" \
        --gtest_filter='MeetingCrashSafetyTest.*' >"$out/lane$lane.txt" 2>/dev/null &
done
status=0
wait || status=$?
grep -h '^meetings: ' "$out"/lane*.txt
grep -h '^\[  FAILED\|Failure' "$out"/lane*.txt || true
awk '/^meetings: / {
        k += $2; f += $6; c += $10; s += $13; m += $22; u += $26; l += $31
     }
     END { printf "all lanes: %d kills, %d left a file, %d corrupt, %d segments older than 10 s, %d of them missing, %d start-ups beside temporary files, %d temporary files left\n", k, f, c, s, m, u, l }' \
    "$out"/lane*.txt
exit "$status"
