#!/usr/bin/env bash
# Builds Vantelo and all its tests with AddressSanitizer and UndefinedBehaviorSanitizer into
# $VANTELO_ASAN_BUILD_DIR (default: build-asan/, scripts/build-sanitized.sh, which also builds the
# fuzz targets there) and runs every test like scripts/test.sh does. Any sanitizer report aborts
# the program that made it, so the test fails.
#   scripts/test-sanitized.sh                 all tests
#   scripts/test-sanitized.sh -R tst_client   only the tests whose name matches (any ctest arguments)
# VANTELO_SANITIZED_BUILT=1: the tree is built already (CI builds it beside the other suite).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${VANTELO_ASAN_BUILD_DIR:-$here/build-asan}

if [ "${VANTELO_SANITIZED_BUILT:-}" = 1 ]; then
  bash "$here/scripts/install-deps.sh"
else
  VANTELO_ASAN_BUILD_DIR="$build" bash "$here/scripts/build-sanitized.sh"
fi

# Leak checking is off: Qt, GLib, fontconfig and D-Bus keep process-lifetime allocations they never
# free at exit, and a suppression list wide enough for them would hide the program's own leaks too
# (every allocation of ours goes through Qt). Memory errors and undefined behaviour are all checked.
export ASAN_OPTIONS=halt_on_error=1:abort_on_error=1:detect_leaks=0:check_initialization_order=1:strict_init_order=1:detect_stack_use_after_return=0:print_summary=1
export UBSAN_OPTIONS=halt_on_error=1:abort_on_error=1:print_stacktrace=1:print_summary=1
exec dbus-run-session -- bash "$here/scripts/with-keyring.sh" \
     ctest --test-dir "$build" --output-on-failure --parallel "$(nproc)" "$@"
