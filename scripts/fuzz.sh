#!/usr/bin/env bash
# Runs the libFuzzer targets of the sanitizer build, each for a given time, a few at once.
#   scripts/fuzz.sh [--seconds N] [--jobs J] [--build DIR] [--no-build] [target...]
# Without targets, every one (build/asan/tests/fuzz/fuzz_*). Builds the asan preset first unless
# --no-build. Seeds come from tests/fuzz/corpus/<target> (never written); what a run adds goes to
# DIR/fuzz/<target>/corpus, kept for the next run; a finding (crash-*, timeout-*, oom-*, leak-*)
# and the log go to DIR/fuzz/<target>/. One line per target: executions, coverage, findings.
# tests/fuzz/<target>.options, when there, holds more libFuzzer options for that target (a
# -dict= file named there is looked for in tests/fuzz).
# Exits 1 when a target found something.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
seconds=30
jobs=2
build="$top/build/asan"
do_build=1
targets=()
while [ $# -gt 0 ]; do
  case "$1" in
    --seconds) seconds=$2; shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    --no-build) do_build=0; shift ;;
    -h|--help) sed -n '2,11p' "$0"; exit 0 ;;
    -*) echo "fuzz.sh: unknown option $1" >&2; exit 2 ;;
    *) targets+=("$1"); shift ;;
  esac
done

if [ "$do_build" = 1 ]; then
  (cd "$top" && cmake --preset asan >/dev/null && cmake --build "$build" -j"$(nproc)" >/dev/null)
fi
if [ ${#targets[@]} -eq 0 ]; then
  for bin in "$build"/tests/fuzz/fuzz_*; do
    [ -x "$bin" ] && targets+=("$(basename "$bin" | sed 's/^fuzz_//')")
  done
fi
[ ${#targets[@]} -gt 0 ] || { echo "fuzz.sh: no fuzz targets in $build" >&2; exit 2; }

# One target: run it, then print its line. libFuzzer stops at the first finding.
run_one() {
  local name=$1 bin="$build/tests/fuzz/fuzz_$1" work="$build/fuzz/$1"
  mkdir -p "$work/corpus"
  rm -f "$work"/crash-* "$work"/timeout-* "$work"/oom-* "$work"/leak-* "$work"/slow-unit-*
  local rc=0 options=()
  [ -f "$top/tests/fuzz/$name.options" ] && read -r -a options <"$top/tests/fuzz/$name.options"
  for i in "${!options[@]}"; do
    case "${options[$i]}" in -dict=/*) ;; -dict=*) options[$i]="-dict=$top/tests/fuzz/${options[$i]#-dict=}" ;; esac
  done
  # A unit that takes over 10 s or 2.5 GB is a finding; so is any sanitizer report.
  ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=0:detect_leaks=1} \
  UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1} \
    "$bin" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2560 -print_final_stats=1 \
      -artifact_prefix="$work/" ${options[@]+"${options[@]}"} "$work/corpus" "$top/tests/fuzz/corpus/$name" >"$work/log" 2>&1 || rc=$?
  local runs cov findings
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/log" | tail -1 || true)
  cov=$(grep -o 'cov: [0-9]*' "$work/log" | tail -1 | sed 's/cov: //' || true)
  findings=$(find "$work" -maxdepth 1 \( -name 'crash-*' -o -name 'timeout-*' -o -name 'oom-*' -o -name 'leak-*' \) | wc -l)
  if [ "$rc" -ne 0 ] && [ "$findings" -eq 0 ]; then findings=1; fi
  printf 'fuzz %-16s %10s executions in %ss, coverage %s, %s finding(s)%s\n' "$name" "${runs:-?}" "$seconds" \
    "${cov:-?}" "$findings" "$([ "$findings" -gt 0 ] && echo " -- see $work/log")"
  [ "$findings" -eq 0 ]
}

failed=0
pids=()
names=()
for name in "${targets[@]}"; do
  [ -x "$build/tests/fuzz/fuzz_$name" ] || { echo "fuzz.sh: no target fuzz_$name in $build" >&2; exit 2; }
  run_one "$name" &
  pids+=($!)
  names+=("$name")
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || failed=1; done
done
for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || failed=1; done
exit "$failed"
