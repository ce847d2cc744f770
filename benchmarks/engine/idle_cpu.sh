#!/usr/bin/env bash
# Idle CPU of a headless Corvel: starts `corvel -z -Z` (no console loop, scheduler running), samples
# its CPU time over a window (default 10 s) and prints the share of one core. Ends the process with
# a quit timer so it shuts down normally.
set -euo pipefail
bin=${1:-build/bin/corvel}
window=${2:-10}
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
HOME=$home "$bin" -z -Z -e "timer_end 1 $((window + 2)) quit" </dev/null >/dev/null 2>&1 &
pid=$!
sleep 1
ticks=$(getconf CLK_TCK)
cpu() { awk '{print $14 + $15}' "/proc/$pid/stat"; }
start=$(cpu)
sleep "$window"
end=$(cpu)
wait "$pid" || true
awk -v s="$start" -v e="$end" -v t="$ticks" -v w="$window" \
  'BEGIN { printf "idle CPU over %d s: %.3f %% of one core (%d ticks)\n", w, (e - s) / t / w * 100, e - s }'
