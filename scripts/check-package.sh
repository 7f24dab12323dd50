#!/usr/bin/env bash
# CI after the tests: installs into a temporary prefix and validates the desktop entry and the
# AppStream record, builds the Debian package, lists it, unpacks it into a temporary root and runs
# the program from there (--version and a demo screenshot, headless).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${VANTELO_BUILD_DIR:-$here/build}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

echo "== install into a temporary prefix"
cmake --install "$build" --prefix "$tmp/prefix" >/dev/null
desktop-file-validate "$tmp/prefix/share/applications/app.vantelo.Vantelo.desktop"
appstreamcli validate --no-net --explain "$tmp/prefix/share/metainfo/app.vantelo.Vantelo.metainfo.xml"
for f in bin/vantelo share/icons/hicolor/scalable/apps/app.vantelo.Vantelo.svg \
         share/icons/hicolor/symbolic/apps/app.vantelo.Vantelo-symbolic.svg; do
  test -f "$tmp/prefix/$f" || { echo "missing from the install: $f" >&2; exit 1; }
done

echo "== Debian package"
deb=$(bash "$here/scripts/package.sh")
ls -l "$deb"
dpkg-deb --field "$deb" Package Version Architecture Depends Recommends
# dpkg-shlibdeps lists the shared libraries the program links; the replies' JSON parser among them.
depends=$(dpkg-deb --field "$deb" Depends)
[[ $depends == *libsimdjson* ]] || { echo "the package does not depend on the simdjson library" >&2; exit 1; }
# libsecret is loaded at run time, where dpkg-shlibdeps cannot see it: the package names it itself.
[[ $depends == *libsecret-1-0* ]] || { echo "the package does not depend on libsecret" >&2; exit 1; }
dpkg-deb -c "$deb"

echo "== run from the unpacked package"
dpkg -x "$deb" "$tmp/root"
export HOME="$tmp/home" XDG_CONFIG_HOME="$tmp/home/config" XDG_CACHE_HOME="$tmp/home/cache"
mkdir -p "$HOME"
version=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$tmp/root/usr/bin/vantelo" --version)
echo "$version"
expected="vantelo $(dpkg-deb --field "$deb" Version | sed 's/+\(.*\)/ (\1)/')"
[ "$version" = "$expected" ] || { echo "expected \"$expected\"" >&2; exit 1; }
env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM \
  "$tmp/root/usr/bin/vantelo" --screenshot-demo --screenshot "$tmp/demo.png" dark
test -s "$tmp/demo.png"
ls -l "$tmp/demo.png"
echo "package check passed"
