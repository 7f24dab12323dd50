#!/usr/bin/env bash
# Builds Vantelo, its tests and the libFuzzer targets with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer into $VANTELO_ASAN_BUILD_DIR (default: build-asan/): one tree for the
# sanitized suite (scripts/test-sanitized.sh) and the fuzzing (fuzz/run.sh).
#   scripts/build-sanitized.sh                   everything
#   scripts/build-sanitized.sh vantelo-fuzzers   only the given targets
# VANTELO_INSTALL_DEPS=build installs only what compiling needs (scripts/install-deps.sh).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${VANTELO_ASAN_BUILD_DIR:-$here/build-asan}

bash "$here/scripts/install-deps.sh" ${VANTELO_INSTALL_DEPS:-}
# -O1, as the sanitizers' authors advise: reports stay exact and the build takes half the time.
# File by file (no batches), so each file is checked to include what it uses.
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DVANTELO_SANITIZE=ON -DVANTELO_UNITY_BUILD=OFF -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" >/dev/null
targets=()
for target in "$@"; do targets+=(--target "$target"); done
cmake --build "$build" --parallel "$(nproc)" "${targets[@]}"
