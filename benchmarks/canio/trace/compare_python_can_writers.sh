#!/usr/bin/env bash
# Times Corvel's trace writer and python-can's writer for each trace format on the same frames
# (extended 8-byte frames, 100 µs apart) and prints both sides' wall time, CPU time and file size,
# and the ratios of the times; the target is at least 20 times python-can on both times, with a
# file no larger than python-can's.
#
#   benchmarks/canio/trace/compare_python_can_writers.sh [build-dir]   (from anywhere, after a build)
#
# Environment: CORVEL_BUILD_DIR (default <repo>/build), TRACE_FRAMES (default 500000 frames per
# format), TRACE_DB_FRAMES (default: TRACE_FRAMES; python-can needs about 2 s of CPU per 500000
# rows), TRACE_ROUNDS (default 5).
# Both sides run the same number of rounds (open, every write, stop, on a fresh file) and report
# the best wall time and the best CPU time of their rounds; python-can runs can.Logger with
# Debian's /usr/bin/python3 (for .db, until every row is committed: python-can's own stop()
# returns early and drops queued rows). Both .db writers run with the same durability settings
# (synchronous=NORMAL, write-ahead log, set in that order): python-can's connection gets them from
# the timing script. For .db the script also prints how much of python-can's CPU time went into
# its sqlite3 calls (the sqlite3 module and SQLite; from an extra, untimed round) and what SQLite
# alone needs for the same number of rows (sqlite_insert_floor.py), the floor for any writer.
# CPU time is that of the whole process, every thread included (Corvel's .blf compresses on a
# thread of its own). Sizes are of the last round's file once the writer has closed it. Exits
# non-zero only when a tool cannot run.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../../.." && pwd)"
build="${1:-${CORVEL_BUILD_DIR:-$root/build}}"
rate="$build/benchmarks/canio_trace_write_rate"
python=/usr/bin/python3
frames="${TRACE_FRAMES:-500000}"
db_frames="${TRACE_DB_FRAMES:-$frames}"
rounds="${TRACE_ROUNDS:-5}"
target=20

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

# Bytes of a trace: the file, plus a write-ahead log SQLite may have left beside it.
size_of() {
  local total=0 f
  for f in "$1" "$1-wal"; do [[ -f "$f" ]] && total=$((total + $(stat -c %s "$f"))); done
  echo "$total"
}

echo "Trace writers: Corvel vs python-can $("$python" -c 'import can; print(can.__version__)'), best of $rounds rounds each"
echo "wall: elapsed seconds of open + writes + stop; cpu: CPU seconds of the process over the same span"
printf '%-5s %7s %10s %10s %7s %10s %10s %7s %11s %11s\n' format frames "corvel wall" "python wall" ratio \
  "corvel cpu" "python cpu" ratio "corvel size" "python size"
below=0
split=""
for ext in asc blf csv db log trc txt; do
  n="$frames"
  [[ "$ext" == db ]] && n="$db_frames"
  read -r _ ours ours_cpu < <("$rate" "$tmp/corvel.$ext" "$n" "$rounds")
  ours_size="$(size_of "$tmp/corvel.$ext")"
  read -r _ theirs theirs_cpu _ theirs_sqlite < <("$python" "$here/python_can_writer_rate.py" "$tmp/python.$ext" "$n" "$rounds")
  theirs_size="$(size_of "$tmp/python.$ext")"
  rm -f "$tmp"/corvel.* "$tmp"/python.*
  line="$(awk -v n="$n" -v a="$ours" -v b="$theirs" -v ac="$ours_cpu" -v bc="$theirs_cpu" \
              -v as="$ours_size" -v bs="$theirs_size" -v e=".$ext" -v t="$target" '
    BEGIN {
      r = a > 0 ? b / a : 0; rc = (ac > 0 && bc > 0) ? bc / ac : 0;
      note = "";
      if (r < t) note = note "  wall below " t "x";
      if (rc < t) note = note "  cpu below " t "x";
      if (as > bs) note = note "  file larger";
      printf "%-5s %7d %11.4f %11.4f %6.1fx %10.4f %10.4f %6.1fx %11d %11d%s", e, n, a, b, r,
             ac, bc, rc, as, bs, note }')"
  echo "$line"
  [[ "$line" == *"below"* || "$line" == *"larger"* ]] && below=$((below + 1))
  if [[ "$ext" == db && -n "${theirs_sqlite:-}" ]]; then
    split="$(awk -v s="$theirs_sqlite" -v bc="$theirs_cpu" -v ac="$ours_cpu" 'BEGIN {
      in_sqlite = s * bc; less = ac > 0 ? in_sqlite / ac : 0;
      printf ".db: python-can spends %.0f %% of its CPU time in its sqlite3 calls (%.4f s of %.4f s);\n", 100 * s, in_sqlite, bc;
      printf "     the whole Corvel writer takes %.4f s, %.1fx less than those calls alone\n", ac, less }')"
    read -r _ _ floor_cpu < <("$python" "$here/sqlite_insert_floor.py" "$tmp/floor.db" "$n" "$rounds")
    rm -f "$tmp"/floor.*
    split+="$(awk -v f="$floor_cpu" -v bc="$theirs_cpu" -v t="$target" 'BEGIN {
      printf "\n     SQLite alone, rows generated inside one INSERT ... SELECT, same settings: %.4f s CPU;", f;
      printf " %dx python-can would need %.4f s", t, bc / t }')"
  fi
done
[[ -n "$split" ]] && echo "$split"
if (( below == 0 )); then
  echo "every format at least ${target}x python-can on wall and CPU time, no file larger"
else
  echo "$below format(s) short of ${target}x python-can on wall or CPU time, or with a larger file"
fi
