#!/usr/bin/env bash
# Idle cost of Corvel in console mode: starts `corvel -c -Z` with standard input open (a pipe that
# nobody writes to), lets it settle, then over a window (default 30 s) samples its CPU time and the
# voluntary context switches of all its threads from /proc — each one is a thread that went to
# sleep again, that is one wake-up. Prints the share of one core, the wake-ups per second in total
# and per thread. Ends the process with "quit" on its standard input, so it shuts down normally.
set -euo pipefail
bin=${1:-build/bin/corvel}
window=${2:-30}
settle=${3:-2}
home=$(mktemp -d)
fifo="$home/stdin"
mkfifo "$fifo"
HOME=$home "$bin" -c -Z <"$fifo" >/dev/null 2>&1 &
pid=$!
exec 3>"$fifo"  # standard input stays open, and empty, until "quit"
trap 'echo quit >&3 2>/dev/null || true; exec 3>&-; wait "$pid" 2>/dev/null || true; rm -rf "$home"' EXIT
sleep "$settle"

ticks=$(getconf CLK_TCK)
cpu() { awk '{print $14 + $15}' "/proc/$pid/stat"; }
# "<tid> <name> <voluntary switches>" for every thread
switches() {
  for task in /proc/"$pid"/task/*; do
    [ -r "$task/status" ] || continue
    awk -v tid="${task##*/}" '/^Name:/ {name=$2} /^voluntary_ctxt_switches:/ {n=$2} END {print tid, name, n}' \
      "$task/status" 2>/dev/null || true
  done
}

cpu_start=$(cpu)
sw_start=$(switches)
sleep "$window"
cpu_end=$(cpu)
sw_end=$(switches)

awk -v s="$cpu_start" -v e="$cpu_end" -v t="$ticks" -v w="$window" \
  'BEGIN { printf "idle CPU over %d s: %.3f %% of one core (%d ticks)\n", w, (e - s) / t / w * 100, e - s }'
# Threads present at both samples are compared; a thread that appeared in between counts in full.
awk -v w="$window" '
  NR == FNR { before[$1] = $3; next }
  { n = $3 - (($1 in before) ? before[$1] : 0); total += n; threads++
    printf "  thread %-7s %-16s %6d wake-ups (%.2f/s)\n", $1, $2, n, n / w }
  END { printf "idle wake-ups over %d s: %d in %d threads, %.2f per second\n", w, total, threads, total / w }
' <(echo "$sw_start") <(echo "$sw_end")
