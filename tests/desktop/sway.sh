#!/usr/bin/env bash
# The program on a real Wayland desktop: headless sway, waybar (its tray is the status-item
# host and the StatusNotifierWatcher), dunst as the notification daemon, the desktop portal's
# colour scheme from vantelo-fakeportal, the broker from the test gateway, all on a private
# session bus. Checks that
#   - the status item registers with waybar's watcher and carries the total;
#   - a waybar module running `vantelo --print --follow` changes over to the running program;
#   - a new dividend reaches dunst with the program's icon file;
#   - Activate opens the panel as a floating window of the panel's fixed size, a second
#     Activate closes it, Escape closes it;
#   - "System" follows the desktop's colour scheme live (the open panel turns dark);
# and takes pictures of the desktop before and after a click, light and dark.
#
#   tests/desktop/sway.sh BIN_DIR [PICTURE_DIR]
# BIN_DIR holds vantelo, vantelo-fakegateway and vantelo-fakeportal (build/bin). Sway refuses to
# run as root, so when the test is started as root the desktop runs as the unprivileged user
# vantelo-desktop (made when missing). Everything is over within 60 seconds, and every process
# started here is ended.
set -euo pipefail

. "$(dirname "$0")/lib.sh"

# ---- the desktop itself, as the unprivileged user ----------------------------------------------
if [ "${1:-}" = --inner ]; then
  inner_begin "$2" "$3" "$4"
  export WLR_BACKENDS=headless WLR_RENDERER=pixman WLR_LIBINPUT_NO_DEVICES=1 WLR_HEADLESS_OUTPUTS=1
  # The stand-in takes the portal's name before anything asks for it: waybar's toolkit would have
  # the bus start the real portal, which sway has no settings backend for.
  start_portal 2

  cat >"$tmp/sway.conf" <<'CONF'
output HEADLESS-1 resolution 1280x800 position 0 0 bg #4a6f8f solid_color
default_border normal
focus_on_window_activation focus
CONF
  sway -c "$tmp/sway.conf" >"$log/sway.log" 2>&1 &
  pids+=($!)
  sway_socket() { ls "$XDG_RUNTIME_DIR"/sway-ipc.*.sock; }
  wait_for 10 sway_socket || fail "sway did not start"
  SWAYSOCK=$(ls "$XDG_RUNTIME_DIR"/sway-ipc.*.sock | head -n 1)
  export SWAYSOCK
  WAYLAND_DISPLAY=$(cd "$XDG_RUNTIME_DIR" && ls wayland-* | grep -v lock | head -n 1)
  export WAYLAND_DISPLAY
  # The headless compositor has no input device: its seat offers programs no keyboard until one is
  # plugged in, and a key pressed on a keyboard that has just appeared reaches no program (each one
  # binds the new keyboard only when told it is there). So a virtual keyboard is plugged in now, as
  # a machine has its keyboard before any program starts, and stays until the end.
  wtype -s 100000 >"$log/keyboard.log" 2>&1 &
  pids+=($!)
  note "sway runs on $WAYLAND_DISPLAY"

  mkdir -p "$tmp/waybar"
  # The bar also shows the total through a following --print, as the README sets it up; it starts
  # before the program (with no token of its own) and changes over to it once it runs.
  follow_command="$bin/vantelo --print --follow --format waybar | tee -a $log/follow.log"
  cat >"$tmp/waybar/config" <<CONF
{ "layer": "top", "position": "top", "height": 30, "spacing": 8,
  "modules-left": ["sway/workspaces"], "modules-center": ["sway/window"],
  "modules-right": ["custom/vantelo", "tray", "clock"],
  "custom/vantelo": { "exec": $(jq -Rn --arg c "$follow_command" '$c'), "return-type": "json" },
  "tray": { "icon-size": 18, "spacing": 8 }, "clock": { "format": "{:%H:%M}" } }
CONF
  cat >"$tmp/waybar/style.css" <<'CSS'
* { font-family: "DejaVu Sans"; font-size: 13px; }
window#waybar { background: #1f2329; color: #e6e6e6; }
#tray, #clock, #workspaces button { padding: 0 8px; color: #e6e6e6; }
CSS
  waybar -c "$tmp/waybar/config" -s "$tmp/waybar/style.css" >"$log/waybar.log" 2>&1 &
  pids+=($!)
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

  note "waybar, dunst and the portal stand-in (light) run"

  grim "$pictures/sway-empty.png"
  start_program

  # The bar's following --print: now the running program's total, from the bus.
  follow_shows_total() { tail -n 1 "$log/follow.log" | jq -e '.text == "2.00 млн ₽" and .class == "ok"'; }
  wait_for 10 follow_shows_total || fail "the bar's --print --follow never showed the program's total"
  note "the bar's --print --follow wrote: $(paste -sd '|' "$log/follow.log")"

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

  # The panel's background at its lower left corner, from a picture of the screen.
  background_at_panel() {
    local x y
    x=$(( $(jq .rect.x <<<"$window") + 4 ))
    y=$(( $(jq .rect.y <<<"$window") + $(jq .rect.height <<<"$window") - 4 ))
    grim -t ppm -g "$x,$y 1x1" - | tail -c 3 | od -An -tx1 | tr -d ' \n'
  }
  panel_is_dark() { [ "$(background_at_panel)" = 1e1e1e ]; }
  panel_focused() {
    swaymsg -t get_tree | jq -e '[recurse(.nodes[]?, .floating_nodes[]?)
      | select(.app_id == "app.vantelo.Vantelo" and .focused)] | length == 1'
  }
  panel_is_light() { [ "$(background_at_panel)" = ffffff ]; }
  # A window placed is not yet a window drawn: its first picture may still show the desktop.
  wait_for 5 panel_is_light || fail "the panel is not light on a light desktop (its background is #$(background_at_panel))"
  light=ffffff
  grim "$pictures/sway-light-after.png"
  # The desktop turns dark while the panel is open: it recolours.
  set_color_scheme 1
  wait_for 5 panel_is_dark || fail "the panel did not turn dark (its background is $(background_at_panel))"
  note "the panel's background went from #$light to #$(background_at_panel) when the desktop turned dark"
  grim "$pictures/sway-dark-after.png"

  # A second click closes it; so does Escape.
  activate 1200
  wait_for 5 panel_gone || fail "a second Activate did not close the panel"
  sleep 0.3
  grim "$pictures/sway-dark-before.png"
  activate 1200
  wait_for 5 panel_floating || fail "a third Activate did not open the panel again"
  wait_for 5 panel_focused || fail "the panel did not get the focus"
  wtype -k Escape
  wait_for 5 panel_gone || fail "Escape did not close the panel"
  note "a second Activate and Escape close the panel; all checks passed"
  exit 0
fi

# ---- setting up, as whoever runs the test --------------------------------------------------------
desktop_main "$0" 60 "sway waybar dunst dunstctl grim swaymsg wtype" "$@"
