#!/usr/bin/env bash
# Builds the libFuzzer targets in the sanitized clang tree (scripts/build-sanitized.sh,
# $VANTELO_ASAN_BUILD_DIR, default: build-asan/; nothing new when the sanitized suite has built it)
# and runs each for the given number of seconds (as many at once as there are cores,
# $VANTELO_FUZZ_JOBS to choose), starting from its seed corpus in
# fuzz/corpus/<target> (never written to; new inputs go to <build>/fuzz/corpus/<target>). A crash,
# a sanitizer report or a failed property stops that target, keeps the input in
# <build>/fuzz/artifacts/ and fails the script.
#   fuzz/run.sh 15                     every target for 15 s
#   fuzz/run.sh 600 fuzz_wire_portfolio   one target
# VANTELO_SANITIZED_BUILT=1: the tree is built already (CI builds it beside the other suite).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
tree=${VANTELO_ASAN_BUILD_DIR:-$here/build-asan}
seconds=${1:?usage: fuzz/run.sh SECONDS [target...]}
shift

[ "${VANTELO_SANITIZED_BUILT:-}" = 1 ] || VANTELO_ASAN_BUILD_DIR="$tree" bash "$here/scripts/build-sanitized.sh" vantelo-fuzzers
bin=$tree/bin
build=$tree/fuzz

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for dir in "$here"/fuzz/corpus/*/; do targets+=("$(basename "$dir")"); done
fi

# LeakSanitizer stays on: a run covers only our code between inputs, where nothing may leak.
export ASAN_OPTIONS=${ASAN_OPTIONS:-halt_on_error=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:abort_on_error=1:print_stacktrace=1}
mkdir -p "$build/artifacts" "$build/logs"
# One target per core at a time: each runs its full time, the whole run takes a share of it.
jobs=${VANTELO_FUZZ_JOBS:-$(nproc)}
run_target() {
  local target=$1 log=$build/logs/$1.log status=0
  mkdir -p "$build/corpus/$target"
  local dict=(-dict="$here/fuzz/json.dict")
  [ "$target" = fuzz_format ] && dict=() # binary input
  "$bin/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
      "${dict[@]}" -artifact_prefix="$build/artifacts/$target-" \
      "$build/corpus/$target" "$here/fuzz/corpus/$target" >"$log" 2>&1 || status=$?
  echo "$status" >"$log.status"
}
running=0
for target in "${targets[@]}"; do
  rm -f "$build/logs/$target.log.status"
  run_target "$target" &
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then wait -n || true; running=$((running - 1)); fi
done
wait

failed=()
printf '%-26s %12s %8s %s\n' target inputs seconds result
for target in "${targets[@]}"; do
  log=$build/logs/$target.log
  status=$(cat "$log.status" 2>/dev/null || echo '?')
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  time=$(sed -n 's/^Done [0-9]* runs in \([0-9]*\) second.*/\1/p' "$log" | tail -1)
  if [ "$status" = 0 ]; then result=ok; else result="FAILED (status $status, see $log)"; failed+=("$target"); fi
  printf '%-26s %12s %8s %s\n' "$target" "${runs:-?}" "${time:-?}" "$result"
done
if [ ${#failed[@]} -ne 0 ]; then
  for target in "${failed[@]}"; do echo "--- $target"; tail -40 "$build/logs/$target.log"; done
  exit 1
fi
