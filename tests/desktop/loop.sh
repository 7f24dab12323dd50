#!/usr/bin/env bash
# Starts a desktop again and again, the program each time after the desktop is up (0, 2, 5 or 8
# seconds after, in turn, as at a login that starts it with the session or later), and counts the
# starts where the status item shows and stays: its label in GNOME's top bar, its icon in Plasma's
# system tray. Run by hand (CI runs each desktop test once):
#   tests/desktop/loop.sh gnome|plasma BIN_DIR [RUNS]     (RUNS: 50 by default)
# Prints "gnome: the item showed in N of RUNS starts" and exits 0 when it showed in every one;
# the output of each failed start is kept in ${TMPDIR:-/tmp}/vantelo-loop-<desktop>-<n>.log.
set -euo pipefail
desktop=${1:?usage: $0 gnome|plasma BIN_DIR [RUNS]}
bin=${2:?usage: $0 gnome|plasma BIN_DIR [RUNS]}
runs=${3:-50}
case "$desktop" in
  gnome | plasma) ;;
  *) echo "usage: $0 gnome|plasma BIN_DIR [RUNS]" >&2; exit 2 ;;
esac
here=$(cd "$(dirname "$0")" && pwd)
pictures=$(mktemp -d "${TMPDIR:-/tmp}/vantelo-loop-pictures.XXXXXX")
chmod 755 "$pictures"
trap 'rm -rf "$pictures"' EXIT

delays=(0 2 5 8)
shown=0
for ((run = 1; run <= runs; run++)); do
  delay=${delays[$(( (run - 1) % ${#delays[@]} ))]}
  output="${TMPDIR:-/tmp}/vantelo-loop-$desktop-$run.log"
  if VANTELO_DESKTOP_START_DELAY=$delay VANTELO_DESKTOP_CHECK=appears \
       bash "$here/$desktop.sh" "$bin" "$pictures" >"$output" 2>&1; then
    shown=$((shown + 1))
    rm -f "$output"
    echo "start $run (program after $delay s): shown"
  else
    echo "start $run (program after $delay s): NOT shown ($(grep -m 1 '^FAIL' "$output" || echo 'no reason given'); see $output)"
  fi
done
echo "$desktop: the item showed in $shown of $runs starts"
[ "$shown" -eq "$runs" ]
