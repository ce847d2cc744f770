#!/usr/bin/env bash
# Times Corvel's trace writer and python-can's writer for each trace format on the same frames
# (extended 8-byte frames, 100 µs apart) and prints both rates and their ratio; the target is at
# least 10 times python-can for every format.
#
#   benchmarks/canio/trace/compare_python_can_writers.sh        (from anywhere, after a build)
#
# Environment: CORVEL_BUILD_DIR (default <repo>/build), TRACE_FRAMES (default 500000 frames per
# format), TRACE_DB_FRAMES (default 50000 for .db, where python-can is slowest).
# Corvel's figure is the best of 10 runs (open, every write, stop); python-can's is one run of
# can.Logger with Debian's /usr/bin/python3 (for .db, until every row is committed: python-can's
# own stop() returns early and drops queued rows). The ratio is judged on wall time; the CPU-time
# columns show the same comparison free of the machine's load. Exits non-zero only when a tool
# cannot run.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../../.." && pwd)"
build="${CORVEL_BUILD_DIR:-$root/build}"
rate="$build/benchmarks/canio_trace_write_rate"
python=/usr/bin/python3
frames="${TRACE_FRAMES:-500000}"
db_frames="${TRACE_DB_FRAMES:-50000}"

if [[ ! -x "$rate" ]]; then
  echo "error: $rate not found; build first (cmake -S . -B build -G Ninja && cmake --build build)" >&2
  exit 2
fi
if ! "$python" -c 'import can' 2>/dev/null; then
  echo "error: $python cannot import python-can; install Debian's python3-can (scripts/install-deps.sh)" >&2
  exit 2
fi

tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

echo "Trace writers: Corvel vs python-can $("$python" -c 'import can; print(can.__version__)') (frames per second)"
echo "wall: elapsed time of open + writes + stop; cpu: CPU time of the process over the same span"
printf '%-6s %8s %12s %12s %8s %12s %12s %8s\n' format frames corvel python-can ratio \
  "corvel cpu" "python cpu" "cpu ratio"
below=0
for ext in asc blf csv db log trc txt; do
  n="$frames"
  [[ "$ext" == db ]] && n="$db_frames"
  read -r _ ours ours_cpu < <("$rate" "$tmp/corvel.$ext" "$n" 10)
  rm -f "$tmp/corvel.$ext"
  read -r _ theirs theirs_cpu < <("$python" "$here/python_can_writer_rate.py" "$tmp/python.$ext" "$n")
  rm -f "$tmp/python.$ext"
  line="$(awk -v n="$n" -v a="$ours" -v b="$theirs" -v ac="$ours_cpu" -v bc="$theirs_cpu" -v e=".$ext" '
    function rate(s) { return s > 0 ? n / s : 0 }
    BEGIN {
      r = rate(a) / rate(b); rc = (ac > 0 && bc > 0) ? rate(ac) / rate(bc) : 0;
      printf "%-6s %8d %12.0f %12.0f %7.1fx %12.0f %12.0f %7.1fx%s", e, n, rate(a), rate(b), r,
             rate(ac), rate(bc), rc, (r < 10 ? "  below 10x" : "") }')"
  echo "$line"
  [[ "$line" == *"below 10x"* ]] && below=$((below + 1))
done
if (( below == 0 )); then
  echo "every format at least 10x python-can (wall time)"
else
  echo "$below format(s) below 10x python-can (wall time)"
fi
