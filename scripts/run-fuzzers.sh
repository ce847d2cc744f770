#!/usr/bin/env bash
# Runs every libFuzzer target of a fuzz build (make fuzz) for FUZZ_SECONDS each, FUZZ_JOBS at a
# time, and prints one line of figures per target: executions, coverage, corpus size, speed, peak
# memory and the CPU seconds the run got. New inputs go to <build>/fuzz-runs/<target>/corpus (the
# seed corpus in the source tree is only read); a crash leaves its input in
# <build>/fuzz-runs/<target>/ and fails the run.
#
#   scripts/run-fuzzers.sh [build-fuzz]        FUZZ_SECONDS=600 FUZZ_JOBS=2 by default;
#                                              FUZZ_TARGETS="a b" runs only those targets
#
# FUZZ_CPU_SECONDS=N bounds each run by the CPU time it got instead of wall time: on a shared
# machine a target then still gets its N seconds of work (the run is interrupted once its CPU time
# reaches N, or after 20 N seconds of wall time at the latest). FUZZ_REPORT_ONLY=1 only prints the
# table of the runs already in <build>/fuzz-runs.
set -u
build=${1:-build-fuzz}
seconds=${FUZZ_SECONDS:-600}
jobs=${FUZZ_JOBS:-2}
runs="$build/fuzz-runs"
mkdir -p "$runs"

run_one() {
  local name=$1 build=$2 seconds=$3 runs=$4 cpu_budget=$5
  local work="$runs/$name"
  mkdir -p "$work/corpus"
  # The seed file lists the source-tree corpus folders, ';'-separated as CMake writes lists.
  local seeds=()
  IFS=';' read -r -a seeds < "$build/fuzz/$name.corpus" 2>/dev/null || true
  # Wall time bounds the run; the CPU seconds it got (on a busy machine fewer) are recorded too.
  local wall=$seconds
  [ "$cpu_budget" -gt 0 ] && wall=$((cpu_budget * 20))
  /usr/bin/time -f '%U %S' -o "$work/cpu" \
    "$build/fuzz/$name" -max_total_time="$wall" -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$work/" "$work/corpus" "${seeds[@]}" >"$work/log" 2>&1 &
  local timer=$!
  if [ "$cpu_budget" -gt 0 ]; then
    # Poll the fuzzer's own CPU time (user + system ticks of all its threads) and interrupt it once
    # the budget is spent; libFuzzer prints its final statistics and exits with code 72 then.
    local ticks hz fuzzer="" interrupted=0
    hz=$(getconf CLK_TCK)
    while kill -0 "$timer" 2>/dev/null; do
      [ -n "$fuzzer" ] || fuzzer=$(pgrep -P "$timer" | head -1)
      if [ -n "$fuzzer" ] && [ -r "/proc/$fuzzer/stat" ]; then
        ticks=$(awk '{print $14 + $15}' "/proc/$fuzzer/stat" 2>/dev/null || echo 0)
        if [ "${ticks:-0}" -ge $((cpu_budget * hz)) ]; then
          kill -INT "$fuzzer" 2>/dev/null
          interrupted=1
          break
        fi
      fi
      sleep 2
    done
    wait "$timer"
    local status=$?
    [ "$interrupted" = 1 ] && [ "$status" = 72 ] && status=0
    echo "$status" >"$work/status"
  else
    wait "$timer"
    echo $? >"$work/status"
  fi
}
export -f run_one

targets=()
for exe in "$build"/fuzz/*; do
  name=$(basename "$exe")
  [ -f "$exe" ] && [ -x "$exe" ] || continue
  [ -z "${FUZZ_TARGETS:-}" ] || [[ " $FUZZ_TARGETS " == *" $name "* ]] || continue
  targets+=("$name")
done
[ ${#targets[@]} -gt 0 ] || { echo "no fuzz targets in $build/fuzz (run make fuzz first)" >&2; exit 1; }

[ -n "${FUZZ_REPORT_ONLY:-}" ] || printf '%s\n' "${targets[@]}" | xargs -P "$jobs" -I{} bash -c 'run_one "$@"' _ {} "$build" "$seconds" "$runs" \
  "${FUZZ_CPU_SECONDS:-0}"

failed=0
printf '%-26s %12s %8s %8s %8s %10s %8s %8s %s\n' target runs cov ft corpus exec/s rss_mb cpu_s status
for name in "${targets[@]}"; do
  log="$runs/$name/log"
  if [ ! -f "$log" ]; then
    # Only a report was asked for, and this target has not run in this build yet.
    printf '%-26s %12s %8s %8s %8s %10s %8s %8s %s\n' "$name" - - - - - - - "not run"
    continue
  fi
  status=$(cat "$runs/$name/status" 2>/dev/null || echo "?")
  last=$(grep -E '^#[0-9]+' "$log" | tail -1)
  units=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | awk '{print $2}')
  rss=$(grep -o 'stat::peak_rss_mb: *[0-9]*' "$log" | awk '{print $2}')
  speed=$(grep -o 'stat::average_exec_per_sec: *[0-9]*' "$log" | awk '{print $2}')
  cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$last")
  ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$last")
  corp=$(sed -n 's/.* corp: \([0-9]*\)\/.*/\1/p' <<<"$last")
  cpu=$(awk 'NF == 2 && $1 ~ /^[0-9.]+$/ {printf "%d", $1 + $2}' "$runs/$name/cpu" 2>/dev/null)
  printf '%-26s %12s %8s %8s %8s %10s %8s %8s %s\n' "$name" "${units:-?}" "${cov:-?}" "${ft:-?}" "${corp:-?}" \
    "${speed:-?}" "${rss:-?}" "${cpu:-?}" "$([ "$status" = 0 ] && echo ok || echo "FAILED ($status)")"
  [ "$status" = 0 ] || failed=1
done
exit $failed
