#!/usr/bin/env bash
# How much of a held recording a kill -9 followed by a restart of the
# computer loses: the real program is killed about 3 s after the recording
# began, the session's services are stopped, the runtime folders emptied and
# fresh services started (scripts/services restart), and the program started
# again with the same home keeps the recording; what it lacks of the time
# from the recording's start to the kill is lost. Each run is the integration
# test AcrossARestart.AKillDuringARecordingKeepsAllButASecondOfIt on its own,
# on the set of services of the environment (which it restarts):
#
#   scripts/services start /tmp/svc-NAME; . /tmp/svc-NAME/env
#   bench/killed_recording.sh [RUNS]      default 5 runs
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-5}
program=build/default/tests/test_restart
[ -x "$program" ] || { echo "build first: cmake --build --preset default" >&2; exit 2; }
[ -n "${PRALO_SERVICES_SET:-}" ] || { echo "source a set's env first (scripts/services)" >&2; exit 2; }
out=$(mktemp)
trap 'rm -f "$out"' EXIT
for ((i = 0; i < runs; i++)); do
    PRALO_INTEGRATION=1 "$program" \
        --gtest_filter='AcrossARestart.AKillDuringARecordingKeepsAllButASecondOfIt' 2>/dev/null |
        grep '^audio lost by the kill and the restart: ' | tee -a "$out"
    # The test restarted the services: their new addresses for the next run.
    # shellcheck disable=SC1091
    . "$PRALO_SERVICES_SET/env"
done
awk '/^audio lost by the kill and the restart: / {
        n++; lost[n] = $9
     }
     END {
        if (n == 0) { print "no run finished"; exit 1 }
        for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (lost[j] < lost[i]) { t = lost[i]; lost[i] = lost[j]; lost[j] = t }
        m = n % 2 ? lost[(n + 1) / 2] : (lost[n / 2] + lost[n / 2 + 1]) / 2
        printf "%d runs: audio lost by a kill -9 during a recording and a restart %.2f s (median), %.2f to %.2f s\n", n, m, lost[1], lost[n]
     }' "$out"
