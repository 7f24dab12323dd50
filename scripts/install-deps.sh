#!/usr/bin/env bash
# Installs every Debian package that building, running and testing Vantelo needs.
# Idempotent: when everything is already there it only checks and returns.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  # the sanitized build with the fuzz targets (clang, its sanitizer and libFuzzer runtimes), and
  # LLVM's linker for every build
  clang libclang-rt-14-dev lld
  qt6-base-dev qt6-base-dev-tools qt6-svg-dev libqt6svg6 libqt6sql6-sqlite
  qt6-speech-dev qt6-speech-speechd-plugin qt6-declarative-dev
  speech-dispatcher speech-dispatcher-espeak-ng espeak-ng
  desktop-file-utils appstream dpkg-dev file
  qcoro-qt6-dev
  libicu-dev libsecret-1-dev libglib2.0-dev libsimdjson-dev
  libgl-dev
  dbus gnome-keyring
  openssl ca-certificates
  fonts-dejavu-core
  # the desktop tests: a headless Wayland compositor, its bar as the status-item host, a
  # notification daemon, screenshots, a virtual keyboard, reading the compositor's tree; GNOME
  # Shell with the AppIndicator extension
  sway waybar dunst grim wtype jq qt6-wayland passwd util-linux
  gnome-shell gnome-shell-extension-appindicator libglib2.0-bin dconf-service dconf-gsettings-backend
  libgl1-mesa-dri libegl-mesa0
  # KDE Plasma 5.27 headless: KWin on a virtual screen, plasmashell and kded (with their Qt 5
  # Wayland plugin and the activity manager, which plasmashell needs), Plasma's colour schemes;
  # KWin's fake-input protocol for the test's key presses (built against wayland-client)
  kwin-wayland plasma-workspace plasma-desktop kded5 qtwayland5 kactivitymanagerd
  libwayland-dev libwayland-bin plasma-wayland-protocols
  # the desktop portal with GNOME's and KDE's backends (the desktops' light or dark preference)
  xdg-desktop-portal xdg-desktop-portal-gnome xdg-desktop-portal-kde
)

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
"${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
