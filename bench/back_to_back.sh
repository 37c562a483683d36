#!/usr/bin/env bash
# From the second release to both texts in the field, for two dictations
# back to back into a browser's textarea and text input (the first answered
# 1.5 s after its upload, the second pressed about 0.2 s after the first's
# release): the real program and a real browser on the X11 desktop and on
# KDE Plasma's Wayland session. Each run is the integration test
# Browser{X11,Kde}.TwoDictationsBackToBackLandOnceInOrderOneSpaceApart/<browser>
# on its own (one start of the browser and of the program), so the services
# must be up with the Wayland session:
#
#   scripts/services start /tmp/svc-NAME --wayland; . /tmp/svc-NAME/env
#   bench/back_to_back.sh [RUNS] [BROWSER]    default 10 runs, Chromium
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-10}
browser=${2:-Chromium}
program=build/default/tests/test_integration
[ -x "$program" ] || { echo "build first: cmake --build --preset default" >&2; exit 2; }
out=$(mktemp)
run=$(mktemp)
trap 'rm -f "$out" "$run"' EXIT
failed=0
for desktop in X11 Kde; do
    for ((i = 0; i < runs; i++)); do
        PRALO_INTEGRATION=1 "$program" \
            --gtest_filter="Browsers/Browser$desktop.TwoDictationsBackToBackLandOnceInOrderOneSpaceApart/$browser" \
            > "$run" 2>&1 || true
        grep '^\[back-to-back\] ' "$run" | tee -a "$out" || true
        # A run that failed says where, with the page's report and the program's log.
        if grep -q '^\[  FAILED  \]' "$run"; then
            failed=$((failed + 1))
            mkdir -p build/default/back-to-back-failures
            cp "$run" "build/default/back-to-back-failures/$desktop-$browser-$i.log"
            echo "$desktop run $((i + 1)) failed: build/default/back-to-back-failures/$desktop-$browser-$i.log" >&2
        fi
    done
done
echo "$failed of $((2 * runs)) runs failed"
# "[back-to-back] X11 Chromium textarea 734 ms" / "... text input 734 ms"
awk '/^\[back-to-back\] / {
        key = $2 " " $3 " " $4 (NF == 7 ? " " $5 : "")
        n[key]++; v[key, n[key]] = $(NF - 1)
     }
     END {
        if (length(n) == 0) { print "no run finished"; exit 1 }
        for (key in n) {
            k = n[key]
            for (i = 1; i <= k; i++) for (j = i + 1; j <= k; j++)
                if (v[key, j] < v[key, i]) { t = v[key, i]; v[key, i] = v[key, j]; v[key, j] = t }
            m = k % 2 ? v[key, (k + 1) / 2] : (v[key, k / 2] + v[key, k / 2 + 1]) / 2
            printf "%s: %d runs, from the second release to both texts %d ms (median), %d to %d ms\n", key, k, m, v[key, 1], v[key, k]
        }
     }' "$out" | sort
