#!/usr/bin/env bash
# Idle CPU of the whole GUI process: starts corvel under Xvfb with its console window open, lets it
# settle, then reads the process's user+system CPU time (all threads) from /proc over a window.
#
#   benchmarks/gui/idle_cpu.sh [build dir] [seconds]      (defaults: build, 10)
#
# Prints the CPU used as a percentage of one core. The 2 ms main-thread timer only runs while
# main-thread work is queued, so an idle GUI should stay well under 1 %.
set -euo pipefail
build=${1:-build}
seconds=${2:-10}
corvel=$(realpath "$build/bin/corvel")
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME=$home CORVEL_GUI_TEST=1

xvfb-run -a -s '-screen 0 1280x800x24' "$corvel" -e "timer 1 $((seconds + 11)) quit" >/dev/null 2>&1 &
runner=$!
pid=""
for _ in $(seq 100); do
  pid=$(pgrep -P "$runner" -f "^$corvel" || true)
  [[ -n "$pid" ]] && break
  sleep 0.1
done
[[ -n "$pid" ]] || { echo "corvel did not start" >&2; exit 1; }
sleep 6  # start-up and the first window (longer on a loaded machine)
ticks() { awk '{print $14 + $15}' "/proc/$pid/stat"; }
hz=$(getconf CLK_TCK)
before=$(ticks)
sleep "$seconds"
after=$(ticks)
wait "$runner" || true
awk -v d=$((after - before)) -v hz="$hz" -v s="$seconds" \
  'BEGIN { printf "idle GUI process: %.2f %% of one core over %d s (%d ticks at %d Hz)\n", 100 * d / hz / s, s, d, hz }'
