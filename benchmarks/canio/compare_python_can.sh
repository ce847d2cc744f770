#!/usr/bin/env bash
# Side-by-side throughput of the virtual bus with a Notifier: Corvel's adapter layer (the
# BM_VirtualBusNotifier benchmark) against python-can's virtual bus and Notifier, in the same run
# and on the same machine. One thread sends extended 8-byte frames, the Notifier's reader thread
# delivers them to a counting listener. Prints both rates and the ratio.
#
# Usage: benchmarks/canio/compare_python_can.sh [build-dir]   (default: build)
# Needs Debian's /usr/bin/python3 with python3-can. Each side is bounded in time and reports the
# best of three rounds, so a moment of load from other processes does not decide the figure.
# Then the trace writers side by side (trace/compare_python_can_writers.sh: at least 20x
# python-can on wall and CPU time for every format, file sizes beside the rates).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="${1:-${BUILD:-build}}"
[[ "$build" = /* ]] || build="$root/$build"
bench="$build/benchmarks/canio_bench"
py=/usr/bin/python3
rounds=3  # the same number of rounds on both sides; each reports its best

if [[ ! -x "$bench" ]]; then
  echo "compare_python_can: $bench not found; build the benchmarks first (cmake --build $build --target canio_bench)" >&2
  exit 1
fi
if ! "$py" -c 'import can' 2>/dev/null; then
  echo "compare_python_can: $py has no python-can (install python3-can)" >&2
  exit 1
fi

ours_json="$(timeout 120 "$bench" --benchmark_filter='^BM_VirtualBusNotifier/' \
  --benchmark_min_time=1 --benchmark_repetitions="$rounds" --benchmark_format=json 2>/dev/null)"
ours="$("$py" -c 'import json,sys
runs=[b for b in json.load(sys.stdin)["benchmarks"] if b.get("run_type","iteration")=="iteration"]
print("%.0f" % max(b["items_per_second"] for b in runs))' <<<"$ours_json")"

read -r py_frames py_seconds theirs < <(timeout 90 "$py" "$here/python_can_virtual.py" 2 "$rounds")

printf 'virtual bus + Notifier, extended 8-byte frames\n'
printf '  corvel canio : %12.0f frames/s (best of %d)\n' "$ours" "$rounds"
printf '  python-can   : %12.0f frames/s (best of %d: %s frames in %s s)\n' "$theirs" "$rounds" "$py_frames" "$py_seconds"
"$py" -c "import sys; print('  ratio        : %.1fx (target: at least 50x)' % (float(sys.argv[1]) / float(sys.argv[2])))" \
  "$ours" "$theirs"

writers="$here/trace/compare_python_can_writers.sh"
if [[ -f "$writers" ]]; then
  echo
  bash "$writers" "$build"
fi
