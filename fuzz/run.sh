#!/usr/bin/env bash
# Fuzzes every target of a fuzz build for a bounded time, a few targets at a time, and prints
# each target's final libFuzzer statistics.
#
#   fuzz/run.sh BUILD_DIR SECONDS PARALLEL [target ...]
#
# Each target grows its own corpus in BUILD_DIR/corpus/<target> (seeded from fuzz/corpus) and
# leaves crashing inputs and its log in BUILD_DIR/findings/<target>/; as libFuzzer does, a
# target stops at its first finding. Exits non-zero when any target found something.
set -euo pipefail

build=$1
seconds=$2
parallel=$3
shift 3
source_dir=$(cd "$(dirname "$0")" && pwd)
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for seed in "$source_dir"/corpus/*/; do targets+=("$(basename "$seed")"); done
fi

run_one() {
  local target=$1
  local findings=$build/findings/$target
  mkdir -p "$build/corpus/$target" "$findings"
  "$build/fuzz/fuzz_$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$findings/" \
    "$build/corpus/$target" "$source_dir/corpus/$target" >"$findings/log" 2>&1
}
export -f run_one
export build seconds source_dir
# Stack traces for undefined behaviour too, and a crash report that names our frames.
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}

status=0
printf '%s\n' "${targets[@]}" | xargs -P "$parallel" -I{} bash -c 'run_one {}' || status=1

for target in "${targets[@]}"; do
  findings=$build/findings/$target
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$findings/log" | tail -1)
  found=$(find "$findings" -maxdepth 1 -type f ! -name log | wc -l)
  printf '%-14s %12s executions  %s finding(s)\n' "$target" "${runs:-?}" "$found"
  [ "$found" -eq 0 ] || status=1
done
exit $status
