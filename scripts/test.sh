#!/usr/bin/env bash
# Installs what is missing, builds Vantelo and its tests, and runs every test headless inside a
# private D-Bus session with an unlocked gnome-keyring Secret Service.
#   scripts/test.sh                 all tests
#   scripts/test.sh -R tst_config   only the tests whose name matches (any ctest arguments)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${VANTELO_BUILD_DIR:-$here/build}

bash "$here/scripts/install-deps.sh"

root_ca=${VANTELO_EXTRA_ROOT_CA:-}
if [ -z "$root_ca" ] && [ -f "$here/../shared/certs/RussianTrustedRootCA.der" ]; then
  root_ca=$(cd "$here/../shared/certs" && pwd)/RussianTrustedRootCA.der
fi

cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DVANTELO_EXTRA_ROOT_CA="$root_ca" >/dev/null
cmake --build "$build" --parallel "$(nproc)"

exec dbus-run-session -- bash "$here/scripts/with-keyring.sh" \
     ctest --test-dir "$build" --output-on-failure --parallel "$(nproc)" "$@"
