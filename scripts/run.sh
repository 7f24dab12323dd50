#!/usr/bin/env bash
# Installs what is missing, builds Vantelo and starts it; arguments go to the program, e.g.
#   scripts/run.sh --screenshot-demo --screenshot demo.png dark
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
cmake --build "$build" --parallel "$(nproc)" --target vantelo
exec "$build/bin/vantelo" "$@"
