#!/usr/bin/env bash
# Builds the Debian package vantelo_<version>_amd64.deb (a release build without the tests, in
# $VANTELO_PACKAGE_BUILD_DIR, default build-package/) and prints its path.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${VANTELO_PACKAGE_BUILD_DIR:-$here/build-package}

VANTELO_BUILD_DIR="$build" VANTELO_CMAKE_ARGS="-DCMAKE_BUILD_TYPE=Release -DVANTELO_BUILD_TESTS=OFF" \
  bash "$here/scripts/build.sh" >&2
rm -f "$build"/vantelo_*.deb
(cd "$build" && cpack -G DEB >&2)
deb=$(ls "$build"/vantelo_*.deb)
echo "$deb"
