#!/usr/bin/env bash
# Installs what is missing and builds Vantelo into $VANTELO_BUILD_DIR (default: build/).
#   scripts/build.sh            everything, tests included
#   scripts/build.sh vantelo    only the given targets
# The extra root certificate comes from $VANTELO_EXTRA_ROOT_CA, or ../shared/certs when present.
# $VANTELO_CMAKE_ARGS (words) are added to the configure command, after the defaults.
# VANTELO_INSTALL_DEPS=build installs only what compiling needs (scripts/install-deps.sh).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${VANTELO_BUILD_DIR:-$here/build}

bash "$here/scripts/install-deps.sh" ${VANTELO_INSTALL_DEPS:-}

root_ca=${VANTELO_EXTRA_ROOT_CA:-}
if [ -z "$root_ca" ] && [ -f "$here/../shared/certs/RussianTrustedRootCA.der" ]; then
  root_ca=$(cd "$here/../shared/certs" && pwd)/RussianTrustedRootCA.der
fi

cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DVANTELO_EXTRA_ROOT_CA="$root_ca" ${VANTELO_CMAKE_ARGS:-} >/dev/null
targets=()
for target in "$@"; do targets+=(--target "$target"); done
cmake --build "$build" --parallel "$(nproc)" "${targets[@]}"
