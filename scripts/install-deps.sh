#!/usr/bin/env bash
# Installs every Debian package that building, running and testing Vantelo needs.
# Idempotent: when everything is already there it only checks and returns.
#   scripts/install-deps.sh         everything
#   scripts/install-deps.sh build   only what configuring and compiling need (scripts/test.sh
#                                   installs the rest while it compiles)
# With VANTELO_FAST_INSTALL=1 (CI's fresh machines, which are thrown away after the run) dpkg
# unpacks without syncing each file to disk and leaves out manuals and translations: an install
# cut short by a power loss may then leave damaged files, and the machine has no local manuals,
# so it is not the default.
set -euo pipefail
group=${1:-all}
case $group in all|build) ;; *) echo "usage: $0 [build]" >&2; exit 2 ;; esac

build_packages=(
  build-essential cmake ninja-build pkg-config
  # the sanitized build with the fuzz targets (clang, its sanitizer and libFuzzer runtimes), and
  # LLVM's linker for every build
  clang libclang-rt-14-dev lld
  qt6-base-dev qt6-base-dev-tools qt6-svg-dev libqt6svg6 libqt6sql6-sqlite
  qt6-speech-dev qt6-speech-speechd-plugin qt6-declarative-dev
  qcoro-qt6-dev
  libicu-dev libsecret-1-dev libglib2.0-dev libsimdjson-dev
  # the server trust's verification against the extra root (the broker library only)
  libssl-dev
  # the screenshot's PNG encoder
  libpng-dev
  libgl-dev
  # the Plasma desktop test's key presses: a small client of KWin's fake-input protocol, built
  # against wayland-client
  libwayland-dev libwayland-bin plasma-wayland-protocols
)
packages=("${build_packages[@]}"
  speech-dispatcher speech-dispatcher-espeak-ng espeak-ng
  desktop-file-utils appstream dpkg-dev file
  dbus gnome-keyring
  openssl ca-certificates
  fonts-dejavu-core
  # the desktop tests: a headless Wayland compositor, its bar as the status-item host, a
  # notification daemon, screenshots, a virtual keyboard, reading the compositor's tree; GNOME
  # Shell with the AppIndicator extension
  sway waybar dunst grim wtype jq qt6-wayland passwd util-linux
  # SVG icons for the GTK programs (waybar's tray, dunst)
  librsvg2-common
  gnome-shell gnome-shell-extension-appindicator libglib2.0-bin dconf-service dconf-gsettings-backend
  libgl1-mesa-dri libegl-mesa0
  # KDE Plasma 5.27 headless: KWin on a virtual screen, plasmashell and kded (with their Qt 5
  # Wayland plugin and the activity manager, which plasmashell needs), Plasma's colour schemes
  kwin-wayland plasma-workspace plasma-desktop kded5 qtwayland5 kactivitymanagerd
  # the desktop portal with GNOME's and KDE's backends (the desktops' light or dark preference)
  xdg-desktop-portal xdg-desktop-portal-gnome xdg-desktop-portal-kde
)

[ "$group" = build ] && packages=("${build_packages[@]}")
missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing: ${missing[*]}"
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -q
dpkg_options=()
if [ "${VANTELO_FAST_INSTALL:-}" = 1 ]; then
  dpkg_options=(-o Dpkg::Options::=--force-unsafe-io)
  # Nor does it unpack the manuals and translations that nothing here reads (the desktops'
  # are most of their files).
  for excluded in /usr/share/doc /usr/share/man /usr/share/info /usr/share/help /usr/share/gtk-doc /usr/share/locale; do
    dpkg_options+=(-o "Dpkg::Options::=--path-exclude=$excluded/*")
  done
fi
"${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${dpkg_options[@]}" "${missing[@]}"
