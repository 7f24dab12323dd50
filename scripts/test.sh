#!/usr/bin/env bash
# Installs what is missing, builds Vantelo and its tests, and runs every test headless inside a
# private D-Bus session with an unlocked gnome-keyring Secret Service.
#   scripts/test.sh                 all tests
#   scripts/test.sh -R tst_config   only the tests whose name matches (any ctest arguments)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
bash "$here/scripts/build.sh"
exec dbus-run-session -- bash "$here/scripts/with-keyring.sh" \
     ctest --test-dir "${VANTELO_BUILD_DIR:-$here/build}" --output-on-failure --parallel "$(nproc)" "$@"
