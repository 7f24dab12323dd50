#!/usr/bin/env bash
# Builds the libFuzzer targets in the sanitized clang tree (scripts/build-sanitized.sh,
# $VANTELO_ASAN_BUILD_DIR, default: build-asan/; nothing new when the sanitized suite has built it)
# and runs each for the given number of seconds, starting from its seed corpus in
# fuzz/corpus/<target> (never written to; new inputs go to <build>/fuzz/corpus/<target>). A crash,
# a sanitizer report or a failed property stops that target, keeps the input in
# <build>/fuzz/artifacts/ and fails the script.
#   fuzz/run.sh 15                     every target for 15 s
#   fuzz/run.sh 600 fuzz_wire_portfolio   one target
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
tree=${VANTELO_ASAN_BUILD_DIR:-$here/build-asan}
seconds=${1:?usage: fuzz/run.sh SECONDS [target...]}
shift

VANTELO_ASAN_BUILD_DIR="$tree" bash "$here/scripts/build-sanitized.sh" vantelo-fuzzers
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
failed=()
printf '%-26s %12s %8s %s\n' target inputs seconds result
for target in "${targets[@]}"; do
  mkdir -p "$build/corpus/$target"
  log=$build/logs/$target.log
  status=0
  dict=(-dict="$here/fuzz/json.dict")
  [ "$target" = fuzz_format ] && dict=() # binary input
  "$bin/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
      "${dict[@]}" -artifact_prefix="$build/artifacts/$target-" \
      "$build/corpus/$target" "$here/fuzz/corpus/$target" >"$log" 2>&1 || status=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  time=$(sed -n 's/^Done [0-9]* runs in \([0-9]*\) second.*/\1/p' "$log" | tail -1)
  if [ "$status" -eq 0 ]; then result=ok; else result="FAILED (status $status, see $log)"; failed+=("$target"); fi
  printf '%-26s %12s %8s %s\n' "$target" "${runs:-?}" "${time:-?}" "$result"
done
if [ ${#failed[@]} -ne 0 ]; then
  for target in "${failed[@]}"; do echo "--- $target"; tail -40 "$build/logs/$target.log"; done
  exit 1
fi
