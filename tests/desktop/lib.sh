# What the desktop tests (sway.sh, gnome.sh) share; sourced, not run.
#
# A test script runs twice: first as whoever started it (desktop_main: the program copied into a
# prefix of its own, the test gateway, an unprivileged user when run as root), then as that user
# with --inner (the desktop itself, on a private session bus). The whole inner run has a time
# limit, and every process of the session is ended afterwards, also those that left the process
# group.

desktop_here=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)

# ---- the outer run -------------------------------------------------------------------------------

# desktop_main SCRIPT LIMIT_SECONDS "TOOLS..." BIN_DIR [PICTURE_DIR]
# $desktop_helpers: more programs of BIN_DIR the desktop needs (copied beside the program).
desktop_main() {
  local script=$1 limit=$2 tools=$3 bin=${4:?usage: $1 BIN_DIR [PICTURE_DIR]} pictures=${5:-}
  local tool program
  bin=$(cd "$bin" && pwd)
  pictures=${pictures:-$bin/../desktop-pictures}
  for tool in $tools jq dbus-daemon dbus-send; do
    command -v "$tool" >/dev/null || { echo "FAIL: $tool is missing (scripts/install-deps.sh installs it)" >&2; return 1; }
  done
  for program in vantelo vantelo-fakegateway vantelo-fakeportal ${desktop_helpers:-}; do
    [ -x "$bin/$program" ] || { echo "FAIL: $bin/$program is missing" >&2; return 1; }
  done

  desktop_tmp=$(mktemp -d /tmp/vantelo-desktop.XXXXXX)
  desktop_gateway_pid=
  desktop_inner_pid=
  trap desktop_finish EXIT
  local tmp=$desktop_tmp

  # The program as installed: its icon in ../share beside bin/, the test gateway's root as its
  # extra root certificate beside it.
  mkdir -p "$tmp/prefix/bin" "$tmp/prefix/share/icons/hicolor/scalable/apps" "$tmp/home" "$tmp/run" "$pictures"
  for program in vantelo vantelo-fakeportal ${desktop_helpers:-}; do cp "$bin/$program" "$tmp/prefix/bin/"; done
  cp "$desktop_here/tests/support/certs/test-root-ca.der" "$tmp/prefix/bin/RussianTrustedRootCA.der"
  cp "$desktop_here/data/icons/app.vantelo.Vantelo.svg" "$tmp/prefix/share/icons/hicolor/scalable/apps/"
  chmod 700 "$tmp/run"

  # One account worth 2 000 000 ₽ with a dividend paid yesterday.
  local yesterday api gateway_url
  yesterday=$(date -u -d '-1 day' +%Y-%m-%dT07:00:00Z)
  api=tinkoff.public.invest.api.contract.v1
  cat >"$tmp/scenario.json" <<JSON
{
 "$api.UsersService/GetAccounts": {"body": {"accounts": [
   {"id": "2000000001", "type": "ACCOUNT_TYPE_TINKOFF", "name": "Брокерский счёт", "status": "ACCOUNT_STATUS_OPEN"}]}},
 "$api.UsersService/GetBankAccounts": {"body": {"bankAccounts": []}},
 "$api.OperationsService/GetPortfolio": {"body": {
   "totalAmountPortfolio": {"currency": "rub", "units": "2000000", "nano": 0}, "positions": []}},
 "$api.OperationsService/GetOperations": {"body": {"operations": [
   {"id": "51000001", "operationType": "OPERATION_TYPE_DIVIDEND", "date": "$yesterday",
    "type": "Выплата дивидендов", "figi": "BBG004730N88", "instrumentUid": "uid-sber", "instrumentType": "share",
    "payment": {"currency": "rub", "units": "1520", "nano": 0}}]}},
 "$api.InstrumentsService/GetInstrumentBy": {"body": {"instrument": {"name": "Sberbank", "ticker": "SBER",
   "figi": "BBG004730N88", "uid": "uid-sber", "instrumentType": "share"}}}
}
JSON
  "$bin/vantelo-fakegateway" --scenario "$tmp/scenario.json" >"$tmp/gateway.log" 2>&1 &
  desktop_gateway_pid=$!
  for _ in $(seq 50); do grep -q '^Base URL:' "$tmp/gateway.log" 2>/dev/null && break; sleep 0.1; done
  gateway_url=$(sed -n 's/^Base URL: *//p' "$tmp/gateway.log")
  [ -n "$gateway_url" ] || { echo "FAIL: the test gateway did not start" >&2; cat "$tmp/gateway.log" >&2; return 1; }

  local as_user=() user
  if [ "$(id -u)" -eq 0 ]; then
    user=vantelo-desktop
    id "$user" >/dev/null 2>&1 \
      || useradd --system --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin "$user"
    chown -R "$user:" "$tmp"
    chmod 755 "$tmp"
    chmod 777 "$pictures"
    as_user=(runuser -u "$user" --)
  fi

  local started status
  started=$(date +%s)
  set +e
  setsid "${as_user[@]}" timeout --kill-after=3 "$limit" bash "$script" --inner "$tmp" "$gateway_url" "$pictures" &
  desktop_inner_pid=$!
  wait "$desktop_inner_pid"
  status=$?
  set -e
  echo "$(basename "$script" .sh) desktop test: $(( $(date +%s) - started )) s, status $status; pictures in $pictures"
  [ "$status" -ne 124 ] || echo "FAIL: over the ${limit} s limit" >&2
  return "$status"
}

# The processes of this run's desktop session: every one has its XDG_RUNTIME_DIR in its environment,
# also those that left the process group (the speech server the program starts detaches itself).
desktop_session_pids() {
  local dir pid
  for dir in /proc/[0-9]*; do
    pid=${dir#/proc/}
    [ "$pid" != $$ ] || continue
    grep -qzxF "XDG_RUNTIME_DIR=$desktop_tmp/run" "$dir/environ" 2>/dev/null && echo "$pid"
  done
  return 0
}

desktop_finish() {
  local pids
  if [ -n "$desktop_inner_pid" ]; then kill -- "-$desktop_inner_pid" 2>/dev/null || true; fi
  pids=$(desktop_session_pids)
  if [ -n "$pids" ]; then
    kill $pids 2>/dev/null || true
    sleep 0.5
    pids=$(desktop_session_pids)
    if [ -n "$pids" ]; then kill -9 $pids 2>/dev/null || true; fi
  fi
  if [ -n "$desktop_gateway_pid" ]; then
    kill "$desktop_gateway_pid" 2>/dev/null || true
    wait "$desktop_gateway_pid" 2>/dev/null || true
  fi
  rm -rf "$desktop_tmp"
}

# ---- the inner run: the desktop, as the unprivileged user ----------------------------------------

# inner_begin TMP GATEWAY_URL PICTURES: the environment, the session bus, the helpers' state.
inner_begin() {
  tmp=$1
  gateway_url=$2
  pictures=$3
  export HOME=$tmp/home XDG_RUNTIME_DIR=$tmp/run XDG_CONFIG_HOME=$tmp/home/.config
  export XDG_CACHE_HOME=$tmp/home/.cache XDG_DATA_HOME=$tmp/home/.local/share
  export DBUS_SESSION_BUS_ADDRESS=unix:path=$XDG_RUNTIME_DIR/bus
  export LC_ALL=C.UTF-8 LANG=C.UTF-8 TZ=UTC
  unset DISPLAY WAYLAND_DISPLAY SWAYSOCK XDG_ACTIVATION_TOKEN DESKTOP_STARTUP_ID QT_QPA_PLATFORM XDG_CURRENT_DESKTOP
  bin=$tmp/prefix/bin
  log=$tmp/log
  pids=()
  trap inner_cleanup EXIT
  inner_started=$(date +%s%N)
  mkdir -p "$log"
  dbus-daemon --session --nofork --nopidfile --address="$DBUS_SESSION_BUS_ADDRESS" >"$log/dbus.log" 2>&1 &
  pids+=($!)
  wait_for 5 test -S "$XDG_RUNTIME_DIR/bus" || fail "no session bus"
}

inner_cleanup() {
  local pid i
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do
    for _ in $(seq 30); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$pid" 2>/dev/null || true
  done
}

note() { echo "[$(( ($(date +%s%N) - inner_started) / 1000000 )) ms] $*"; }

fail() {
  local f
  echo "FAIL: $*" >&2
  for f in "$log"/*.log; do echo "--- $f" >&2; tail -n 25 "$f" >&2; done
  exit 1
}

# wait_for SECONDS COMMAND...: runs COMMAND every 0.1 s until it succeeds.
wait_for() {
  local deadline=$(( $(date +%s%N) / 1000000 + $1 * 1000 ))
  shift
  until "$@" >/dev/null 2>&1; do
    [ $(( $(date +%s%N) / 1000000 )) -lt "$deadline" ] || return 1
    sleep 0.1
  done
}

# A private bus in place of the system bus, which the desktops want.
start_system_bus() {
  export DBUS_SYSTEM_BUS_ADDRESS=unix:path=$XDG_RUNTIME_DIR/system_bus
  dbus-daemon --session --nofork --nopidfile --address="$DBUS_SYSTEM_BUS_ADDRESS" >"$log/system-bus.log" 2>&1 &
  pids+=($!)
  wait_for 5 test -S "$XDG_RUNTIME_DIR/system_bus" || fail "no private system bus"
}

# The real desktop portal, started by the bus with the environment given to it before (as a
# session has it running before the program starts); its colour scheme must be light to begin.
# xdg-desktop-portal 1.16 has Read, not yet ReadOne.
portal_scheme() {
  dbus-send --session --print-reply=literal --dest=org.freedesktop.portal.Desktop /org/freedesktop/portal/desktop \
    org.freedesktop.portal.Settings.Read string:org.freedesktop.appearance string:color-scheme | tr -s ' ' | sed 's/^ //'
}
wait_for_light_portal() {
  wait_for 20 portal_scheme || fail "the desktop portal did not answer"
  [ "$(portal_scheme)" = "variant variant uint32 2" ] || fail "the portal's colour scheme is '$(portal_scheme)', not light"
}

# The portal stand-in with the colour scheme SCHEME (0 none, 1 dark, 2 light).
start_portal() {
  "$bin/vantelo-fakeportal" "$1" >"$log/portal.log" 2>&1 &
  pids+=($!)
  # A call to the portal's name before the stand-in holds it would have the bus start the real
  # portal, which may then win the name: wait with the bus's own NameHasOwner, which starts
  # nothing, then check that the stand-in answers (the real portal has no ReadOne yet).
  portal_named() {
    dbus-send --session --print-reply=literal --dest=org.freedesktop.DBus /org/freedesktop/DBus \
      org.freedesktop.DBus.NameHasOwner string:org.freedesktop.portal.Desktop | grep -q true
  }
  wait_for 5 portal_named || fail "the portal stand-in did not start"
  dbus-send --session --print-reply --dest=org.freedesktop.portal.Desktop /org/freedesktop/portal/desktop \
    org.freedesktop.portal.Settings.ReadOne string:org.freedesktop.appearance string:color-scheme >/dev/null \
    || fail "the portal stand-in does not answer for the portal's name"
}

set_color_scheme() {
  dbus-send --session --print-reply --dest=org.freedesktop.portal.Desktop /org/freedesktop/portal/desktop \
    app.vantelo.TestPortal.SetColorScheme uint32:"$1" >/dev/null
}

watcher_items() {
  dbus-send --session --print-reply --dest=org.kde.StatusNotifierWatcher /StatusNotifierWatcher \
    org.freedesktop.DBus.Properties.Get string:org.kde.StatusNotifierWatcher string:RegisteredStatusNotifierItems
}

# Starts the program against the test gateway (a fresh dividend to announce) and waits until its
# status item is registered with the desktop's watcher and shows the total; sets $item.
start_program() {
  mkdir -p "$XDG_CONFIG_HOME/vantelo"
  cat >"$XDG_CONFIG_HOME/vantelo/preferences.json" <<JSON
{ "brokerBaseURL": "$gateway_url", "dividendWatcher.seeded": true, "dividendWatcher.seenIds": [],
  "dividendWatcher.seededAccounts": ["2000000001"] }
JSON
  TINVEST_TOKEN=desktop-test-token QT_QPA_PLATFORM=wayland "$bin/vantelo" >"$log/vantelo.log" 2>&1 &
  pids+=($!)
  item="org.kde.StatusNotifierItem-$!-1"
  wait_for 10 item_on_bus || fail "the status item $item is not on the bus"
  # The item announces itself to the watcher by its connection's unique name.
  item_owner=$(dbus-send --session --print-reply=literal --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.GetNameOwner string:"$item" | tr -d ' ')
  wait_for 10 item_registered || fail "the status item did not register with the desktop's watcher: $(watcher_items)"
  note "the status item $item ($item_owner) is registered"
  wait_for 15 item_shows_total || fail "the item's title never showed the total (it is '$(item_title)')"
  note "the item shows the total: $(item_title)"
}
item_on_bus() {
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:"$item" | grep -q 'boolean true'
}
item_registered() { watcher_items | grep -q "\"$item_owner[/@\"]"; }
item_title() {
  dbus-send --session --print-reply --dest="$item" /StatusNotifierItem org.freedesktop.DBus.Properties.Get \
    string:org.kde.StatusNotifierItem string:Title | sed -n 's/.*string "\(.*\)"/\1/p'
}
item_shows_total() { item_title | grep -q '₽'; }

# A click on the item as the hosts send it: Activate at the pointer.
activate() {
  dbus-send --session --print-reply --dest="$item" /StatusNotifierItem org.kde.StatusNotifierItem.Activate \
    int32:"$1" int32:15 >/dev/null
}
