#!/usr/bin/env bash
# The program on a real Wayland desktop: headless sway, waybar (its tray is the status-item
# host and the StatusNotifierWatcher), dunst as the notification daemon, the desktop portal's
# colour scheme from vantelo-fakeportal, the broker from the test gateway, all on a private
# session bus. Checks that
#   - the status item registers with waybar's watcher and carries the total;
#   - a new dividend reaches dunst with the program's icon file;
#   - Activate opens the panel as a floating window of the panel's fixed size, a second
#     Activate closes it, Escape closes it;
#   - "System" follows the desktop's colour scheme live (the open panel turns dark);
# and takes pictures of the desktop before and after a click, light and dark.
#
#   tests/desktop/sway.sh BIN_DIR [PICTURE_DIR]
# BIN_DIR holds vantelo, vantelo-fakegateway and vantelo-fakeportal (build/bin). Sway refuses to
# run as root: run as root, the desktop runs as the unprivileged user vantelo-desktop (made when
# missing). Everything is over within 60 seconds, and every process started here is ended.
set -euo pipefail

limit=60
here=$(cd "$(dirname "$0")/../.." && pwd)

# ---- the desktop itself, as the unprivileged user ----------------------------------------------
if [ "${1:-}" = --inner ]; then
  tmp=$2
  gateway_url=$3
  pictures=$4
  export HOME=$tmp/home XDG_RUNTIME_DIR=$tmp/run XDG_CONFIG_HOME=$tmp/home/.config
  export XDG_CACHE_HOME=$tmp/home/.cache XDG_DATA_HOME=$tmp/home/.local/share
  export DBUS_SESSION_BUS_ADDRESS=unix:path=$XDG_RUNTIME_DIR/bus
  export WLR_BACKENDS=headless WLR_RENDERER=pixman WLR_LIBINPUT_NO_DEVICES=1 WLR_HEADLESS_OUTPUTS=1
  export LC_ALL=C.UTF-8 LANG=C.UTF-8 TZ=UTC
  unset DISPLAY WAYLAND_DISPLAY SWAYSOCK XDG_ACTIVATION_TOKEN DESKTOP_STARTUP_ID QT_QPA_PLATFORM
  bin=$tmp/prefix/bin
  log=$tmp/log
  pids=()
  cleanup() {
    local pid
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null || true; done
    for pid in "${pids[@]}"; do
      for _ in $(seq 30); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
      kill -9 "$pid" 2>/dev/null || true
    done
  }
  trap cleanup EXIT
  started=$(date +%s%N)
  note() { echo "[$(( ($(date +%s%N) - started) / 1000000 )) ms] $*"; }
  fail() { echo "FAIL: $*" >&2; for f in "$log"/*.log; do echo "--- $f" >&2; tail -n 25 "$f" >&2; done; exit 1; }
  # wait_for SECONDS COMMAND...: runs COMMAND every 0.1 s until it succeeds.
  wait_for() {
    local deadline=$(( $(date +%s%N) / 1000000 + $1 * 1000 )); shift
    until "$@" >/dev/null 2>&1; do
      [ $(( $(date +%s%N) / 1000000 )) -lt $deadline ] || return 1
      sleep 0.1
    done
  }
  mkdir -p "$log"

  dbus-daemon --session --nofork --nopidfile --address="$DBUS_SESSION_BUS_ADDRESS" >"$log/dbus.log" 2>&1 &
  pids+=($!)
  wait_for 5 test -S "$XDG_RUNTIME_DIR/bus" || fail "no session bus"

  cat >"$tmp/sway.conf" <<'CONF'
output HEADLESS-1 resolution 1280x800 position 0 0 bg #4a6f8f solid_color
default_border normal
focus_on_window_activation focus
CONF
  sway -c "$tmp/sway.conf" >"$log/sway.log" 2>&1 &
  pids+=($!)
  wait_for 10 bash -c 'ls "$XDG_RUNTIME_DIR"/sway-ipc.*.sock' || fail "sway did not start"
  SWAYSOCK=$(ls "$XDG_RUNTIME_DIR"/sway-ipc.*.sock | head -n 1)
  export SWAYSOCK
  WAYLAND_DISPLAY=$(cd "$XDG_RUNTIME_DIR" && ls wayland-* | grep -v lock | head -n 1)
  export WAYLAND_DISPLAY
  note "sway runs on $WAYLAND_DISPLAY"

  mkdir -p "$tmp/waybar"
  cat >"$tmp/waybar/config" <<'CONF'
{ "layer": "top", "position": "top", "height": 30, "spacing": 8,
  "modules-left": ["sway/workspaces"], "modules-center": ["sway/window"],
  "modules-right": ["tray", "clock"],
  "tray": { "icon-size": 18, "spacing": 8 }, "clock": { "format": "{:%H:%M}" } }
CONF
  cat >"$tmp/waybar/style.css" <<'CSS'
* { font-family: "DejaVu Sans"; font-size: 13px; }
window#waybar { background: #1f2329; color: #e6e6e6; }
#tray, #clock, #workspaces button { padding: 0 8px; color: #e6e6e6; }
CSS
  waybar -c "$tmp/waybar/config" -s "$tmp/waybar/style.css" >"$log/waybar.log" 2>&1 &
  pids+=($!)
  watcher_items() {
    dbus-send --session --print-reply --dest=org.kde.StatusNotifierWatcher /StatusNotifierWatcher \
      org.freedesktop.DBus.Properties.Get string:org.kde.StatusNotifierWatcher string:RegisteredStatusNotifierItems
  }
  wait_for 10 watcher_items || fail "waybar's tray did not start a StatusNotifierWatcher"

  cat >"$tmp/dunstrc" <<'CONF'
[global]
    font = DejaVu Sans 10
    origin = top-right
    offset = 10x40
    icon_position = left
    max_icon_size = 48
CONF
  dunst -conf "$tmp/dunstrc" >"$log/dunst.log" 2>&1 &
  pids+=($!)
  wait_for 10 dunstctl is-paused || fail "dunst did not start"

  "$bin/vantelo-fakeportal" 2 >"$log/portal.log" 2>&1 &
  pids+=($!)
  wait_for 5 dbus-send --session --print-reply --dest=org.freedesktop.portal.Desktop /org/freedesktop/portal/desktop \
    org.freedesktop.portal.Settings.ReadOne string:org.freedesktop.appearance string:color-scheme \
    || fail "the portal stand-in did not start"
  note "waybar, dunst and the portal stand-in (light) run"

  mkdir -p "$XDG_CONFIG_HOME/vantelo"
  cat >"$XDG_CONFIG_HOME/vantelo/preferences.json" <<JSON
{ "brokerBaseURL": "$gateway_url", "dividendWatcher.seeded": true, "dividendWatcher.seenIds": [] }
JSON
  grim "$pictures/sway-empty.png" 2>>"$log/grim.log" || true
  TINVEST_TOKEN=desktop-test-token QT_QPA_PLATFORM=wayland "$bin/vantelo" >"$log/vantelo.log" 2>&1 &
  pids+=($!)
  vantelo_pid=$!
  item="org.kde.StatusNotifierItem-$vantelo_pid-1"
  wait_for 10 bash -c "$(declare -f watcher_items); watcher_items | grep -q '$item'" \
    || fail "the status item did not register with waybar's watcher"
  note "the status item $item is registered with waybar"
  item_title() {
    dbus-send --session --print-reply --dest="$item" /StatusNotifierItem \
      org.freedesktop.DBus.Properties.Get string:org.kde.StatusNotifierItem string:Title | sed -n 's/.*string "\(.*\)"/\1/p'
  }
  wait_for 15 bash -c "$(declare -f item_title); item=$item; item_title | grep -q '₽'" \
    || fail "the item's title never showed the total (it is '$(item_title)')"
  note "the item shows the total: $(item_title)"

  # The dividend: dunst keeps a notification in its history once it is closed.
  dividend_in_history() {
    dunstctl close-all
    dunstctl history | jq -e '.data[0][] | select(.appname.data == "Vantelo")' >/dev/null
  }
  sleep 1 # the notification on the screen, for the first picture
  grim "$pictures/sway-light-before.png" || fail "grim could not take a picture"
  wait_for 15 dividend_in_history || fail "no dividend notification reached dunst"
  notification=$(dunstctl history | jq -c '[.data[0][] | select(.appname.data == "Vantelo")][0]
    | {summary: .summary.data, body: .body.data, icon_path: .icon_path.data}')
  note "dunst got: $notification"
  icon_path=$(jq -r .icon_path <<<"$notification")
  case "$icon_path" in
    */share/icons/hicolor/scalable/apps/app.vantelo.Vantelo.svg) ;;
    *) fail "the notification's icon is '$icon_path', not the program's icon file" ;;
  esac
  [ -f "$icon_path" ] || fail "the notification's icon file $icon_path does not exist"
  jq -e '.summary | test("Дивиденды|Dividends")' <<<"$notification" >/dev/null || fail "unexpected summary"

  activate() {
    dbus-send --session --print-reply --dest="$item" /StatusNotifierItem org.kde.StatusNotifierItem.Activate \
      int32:"$1" int32:15 >/dev/null
  }
  panel() {
    swaymsg -t get_tree | jq -c '[recurse(.nodes[]?, .floating_nodes[]?)
      | select(.app_id == "app.vantelo.Vantelo")][0] // empty'
  }
  panel_floating() {
    swaymsg -t get_tree | jq -e '[recurse(.nodes[]?, .floating_nodes[]?) | .floating_nodes[]?
      | select(.app_id == "app.vantelo.Vantelo")] | length == 1' >/dev/null
  }
  panel_gone() { [ -z "$(panel)" ]; }

  # A click on the item (waybar sends Activate at the pointer): the panel opens floating.
  activate 1200
  wait_for 5 panel_floating || fail "Activate did not open a floating panel: $(swaymsg -t get_tree | jq -c '[recurse(.nodes[]?, .floating_nodes[]?) | select(.app_id != null) | {app_id, type, rect}]')"
  window=$(panel)
  note "the panel: $(jq -c '{type, rect, geometry, window_rect, focused}' <<<"$window")"
  width=$(jq .geometry.width <<<"$window")
  height=$(jq .geometry.height <<<"$window")
  [ "$width" -eq 340 ] || fail "the panel is $width wide, not 340"
  [ "$height" -gt 200 ] && [ "$height" -le 800 ] || fail "the panel is $height high"
  [ "$(jq .type <<<"$window")" = '"floating_con"' ] || fail "the panel is not floating"
  sleep 0.5
  grim "$pictures/sway-light-after.png"

  # The panel's background at its lower left corner, from a picture of the screen.
  background_at_panel() {
    local x y
    x=$(( $(jq .rect.x <<<"$window") + 4 ))
    y=$(( $(jq .rect.y <<<"$window") + $(jq .rect.height <<<"$window") - 4 ))
    grim -t ppm -g "$x,$y 1x1" - | tail -c 3 | od -An -tx1 | tr -d ' \n'
  }
  light=$(background_at_panel)
  [ "$light" = ffffff ] || fail "the panel is not light on a light desktop (its background is #$light)"
  # The desktop turns dark while the panel is open: it recolours.
  dbus-send --session --print-reply --dest=org.freedesktop.portal.Desktop /org/freedesktop/portal/desktop \
    app.vantelo.TestPortal.SetColorScheme uint32:1 >/dev/null
  wait_for 5 bash -c "$(declare -f background_at_panel); window='$window'; [ \"\$(background_at_panel)\" = 1e1e1e ]" \
    || fail "the panel did not turn dark (its background is $(background_at_panel))"
  note "the panel's background went from #$light to #$(background_at_panel) when the desktop turned dark"
  grim "$pictures/sway-dark-after.png"

  # A second click closes it; so does Escape.
  activate 1200
  wait_for 5 panel_gone || fail "a second Activate did not close the panel"
  sleep 0.3
  grim "$pictures/sway-dark-before.png"
  activate 1200
  wait_for 5 panel_floating || fail "a third Activate did not open the panel again"
  wait_for 5 bash -c "swaymsg -t get_tree | jq -e '[recurse(.nodes[]?, .floating_nodes[]?) | select(.app_id == \"app.vantelo.Vantelo\" and .focused)] | length == 1'" \
    || fail "the panel did not get the focus"
  wtype -k Escape
  wait_for 5 panel_gone || fail "Escape did not close the panel"
  note "a second Activate and Escape close the panel; all checks passed"
  exit 0
fi

# ---- setting up, as whoever runs the test --------------------------------------------------------
bin=${1:?usage: tests/desktop/sway.sh BIN_DIR [PICTURE_DIR]}
bin=$(cd "$bin" && pwd)
pictures=${2:-$bin/../desktop-pictures}
for tool in sway waybar dunst dunstctl grim swaymsg wtype jq dbus-daemon dbus-send; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool is missing (scripts/install-deps.sh installs it)" >&2; exit 1; }
done
for program in vantelo vantelo-fakegateway vantelo-fakeportal; do
  [ -x "$bin/$program" ] || { echo "FAIL: $bin/$program is missing" >&2; exit 1; }
done

tmp=$(mktemp -d /tmp/vantelo-desktop.XXXXXX)
gateway_pid=
inner_pid=
# The processes of this run's desktop session: every one has its XDG_RUNTIME_DIR in its
# environment, also those that left the process group (the speech server the program starts
# detaches itself).
session_pids() {
  local dir pid
  for dir in /proc/[0-9]*; do
    pid=${dir#/proc/}
    [ "$pid" != $$ ] || continue
    grep -qzxF "XDG_RUNTIME_DIR=$tmp/run" "$dir/environ" 2>/dev/null && echo "$pid"
  done
  return 0
}
finish() {
  local pids
  if [ -n "$inner_pid" ]; then kill -- "-$inner_pid" 2>/dev/null || true; fi
  pids=$(session_pids)
  if [ -n "$pids" ]; then
    kill $pids 2>/dev/null || true
    sleep 0.5
    pids=$(session_pids)
    if [ -n "$pids" ]; then kill -9 $pids 2>/dev/null || true; fi
  fi
  if [ -n "$gateway_pid" ]; then kill "$gateway_pid" 2>/dev/null || true; wait "$gateway_pid" 2>/dev/null || true; fi
  rm -rf "$tmp"
}
trap finish EXIT

# The program as installed: its icon in ../share beside bin/, the test gateway's root as its extra
# root certificate beside it.
mkdir -p "$tmp/prefix/bin" "$tmp/prefix/share/icons/hicolor/scalable/apps" "$tmp/home" "$tmp/run" "$pictures"
cp "$bin/vantelo" "$bin/vantelo-fakeportal" "$tmp/prefix/bin/"
cp "$here/tests/support/certs/test-root-ca.der" "$tmp/prefix/bin/RussianTrustedRootCA.der"
cp "$here/data/icons/app.vantelo.Vantelo.svg" "$tmp/prefix/share/icons/hicolor/scalable/apps/"
chmod 700 "$tmp/run"

# One account worth 2 000 000 ₽ with a dividend paid yesterday.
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
gateway_pid=$!
for _ in $(seq 50); do grep -q '^Base URL:' "$tmp/gateway.log" 2>/dev/null && break; sleep 0.1; done
gateway_url=$(sed -n 's/^Base URL: *//p' "$tmp/gateway.log")
[ -n "$gateway_url" ] || { echo "FAIL: the test gateway did not start" >&2; cat "$tmp/gateway.log" >&2; exit 1; }

as_user=()
if [ "$(id -u)" -eq 0 ]; then
  user=vantelo-desktop
  id "$user" >/dev/null 2>&1 || useradd --system --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin "$user"
  chown -R "$user:" "$tmp"
  chmod 755 "$tmp"
  chmod 777 "$pictures"
  as_user=(runuser -u "$user" --)
fi

started=$(date +%s)
set +e
setsid "${as_user[@]}" timeout --kill-after=3 "$limit" bash "$0" --inner "$tmp" "$gateway_url" "$pictures" &
inner_pid=$!
wait "$inner_pid"
status=$?
set -e
inner_pid_done=$inner_pid
inner_pid=
kill -- "-$inner_pid_done" 2>/dev/null || true
echo "desktop test: $(( $(date +%s) - started )) s, status $status; pictures in $pictures"
[ "$status" -eq 124 ] && echo "FAIL: over the ${limit} s limit" >&2
exit "$status"
