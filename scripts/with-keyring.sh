#!/usr/bin/env bash
# Runs a command with a throw-away, unlocked gnome-keyring Secret Service on the current (private)
# D-Bus session. Its keyring files live in a temporary folder that is removed afterwards. The
# desktop portal that the session may start on demand finds no desktop backends there (an
# installed desktop's backend would make the tests depend on it, and KDE's outlives the session,
# holding the caller's output open).
set -euo pipefail
tmp=$(mktemp -d)
keyring_pid=
# The daemon also ends with the private bus; a known pid is stopped early.
trap '[ -n "$keyring_pid" ] && kill "$keyring_pid" 2>/dev/null; rm -rf "$tmp"' EXIT
export XDG_DATA_HOME="$tmp/data" XDG_RUNTIME_DIR="$tmp/run"
mkdir -p "$XDG_DATA_HOME" "$XDG_RUNTIME_DIR" "$tmp/no-portal-backends" && chmod 700 "$XDG_RUNTIME_DIR"
dbus-update-activation-environment XDG_DESKTOP_PORTAL_DIR="$tmp/no-portal-backends"
# A password (random, used once) creates and unlocks the login keyring; an empty one creates none,
# and then every write would need a prompt that cannot be shown here.
eval "$(od -An -tx1 -N16 /dev/urandom | tr -d ' \n' | gnome-keyring-daemon --unlock --components=secrets --daemonize 2>/dev/null)"
keyring_pid=${GNOME_KEYRING_PID:-}
export VANTELO_SECRET_SERVICE_AVAILABLE=1
"$@"
