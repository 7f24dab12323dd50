#!/usr/bin/env bash
# Installs what is missing, builds Vantelo and starts it; arguments go to the program, e.g.
#   scripts/run.sh --screenshot-demo --screenshot demo.png dark
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
bash "$here/scripts/build.sh" vantelo
exec "${VANTELO_BUILD_DIR:-$here/build}/bin/vantelo" "$@"
