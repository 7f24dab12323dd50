#!/usr/bin/env bash
# Installs what is missing, builds Vantelo and its tests, and runs every test headless inside a
# private D-Bus session with an unlocked gnome-keyring Secret Service.
#   scripts/test.sh                 all tests
#   scripts/test.sh -R tst_config   only the tests whose name matches (any ctest arguments)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
# What compiling needs first; the rest (the speech server, the desktops for their tests: most of
# a fresh machine's install) is unpacked while the compiler runs. Only as root: for anyone else
# the install asks sudo, whose password prompt must not sit behind the compiler's output.
bash "$here/scripts/install-deps.sh" build
if [ "$(id -u)" -ne 0 ]; then
  bash "$here/scripts/install-deps.sh"
fi
rest_log=$(mktemp)
bash "$here/scripts/install-deps.sh" >"$rest_log" 2>&1 &
rest=$!
build_status=0
VANTELO_INSTALL_DEPS=build bash "$here/scripts/build.sh" || build_status=$?
rest_status=0
wait "$rest" || rest_status=$?
cat "$rest_log"; rm -f "$rest_log"
[ "$rest_status" -eq 0 ] || { echo "installing the packages the tests need failed" >&2; exit "$rest_status"; }
[ "$build_status" -eq 0 ] || exit "$build_status"
exec dbus-run-session -- bash "$here/scripts/with-keyring.sh" \
     ctest --test-dir "${VANTELO_BUILD_DIR:-$here/build}" --output-on-failure --parallel "$(nproc)" "$@"
