#!/usr/bin/env bash
# Builds the Debian package vantelo_<version>_amd64.deb from the build that the tests run
# (scripts/build.sh, $VANTELO_BUILD_DIR, default build/: optimized, with line tables, which the
# package strips) and prints its path. Only the program is brought up to date; in CI the suite's
# build already is.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${VANTELO_BUILD_DIR:-$here/build}

bash "$here/scripts/build.sh" vantelo >&2
rm -f "$build"/vantelo_*.deb
(cd "$build" && cpack -G DEB >&2)
deb=$(ls "$build"/vantelo_*.deb)
echo "$deb"
