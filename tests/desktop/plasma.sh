#!/usr/bin/env bash
# The program on KDE Plasma: KWin on a virtual 1280x800 screen (kwin_wayland --virtual) running
# plasmashell with its panel and system tray, kded's statusnotifierwatcher module as the watcher,
# Plasma's own notification server, the desktop portal with its KDE backend, the broker from the
# test gateway, on a private session bus (and a private bus in place of the system bus). Checks that
#   - the status item registers with kded's watcher and its icon appears in the system tray (the
#     tray's pixels change); Plasma shows no label text, so the total is in the item's tooltip;
#   - a new dividend reaches Plasma's notification server (its popup is a window of plasmashell);
#   - Activate opens the panel as a window of the panel's size, without a title bar, which KWin
#     places; "System" follows Plasma's colour scheme live (the open panel turns dark); a second
#     Activate and Escape close it;
# and takes pictures before and after a click, light and dark. KWin's screenshot interface
# (pictures), scripting interface (its window list) and fake-input protocol (the Escape) are used
# through vantelo-kwinshot, a KWin script and vantelo-kwininput.
#
#   tests/desktop/plasma.sh BIN_DIR [PICTURE_DIR]
# Run as root, the desktop runs as the unprivileged user vantelo-desktop. Everything is over
# within 60 seconds, and every process started here is ended.
#   VANTELO_DESKTOP_START_DELAY=S   start the program S seconds after the desktop is up
#   VANTELO_DESKTOP_CHECK=appears   only check that the item appears and stays (tests/desktop/loop.sh)
set -euo pipefail

. "$(dirname "$0")/lib.sh"

if [ "${1:-}" = --inner ]; then
  inner_begin "$2" "$3" "$4"
  start_system_bus

  export XDG_CURRENT_DESKTOP=KDE XDG_SESSION_TYPE=wayland KDE_FULL_SESSION=true KDE_SESSION_VERSION=5
  # Lets the test take pictures through KWin's screenshot interface.
  export KWIN_SCREENSHOT_NO_PERMISSION_CHECKS=1
  # KWin offers its fake-input protocol only to programs whose desktop entry asks for it.
  mkdir -p "$XDG_DATA_HOME/applications"
  cat >"$XDG_DATA_HOME/applications/vantelo-kwininput.desktop" <<ENTRY
[Desktop Entry]
Type=Application
Name=vantelo-kwininput
Exec=$bin/vantelo-kwininput
NoDisplay=true
X-KDE-Wayland-Interfaces=org_kde_kwin_fake_input
ENTRY
  # The installed kwin_wayland carries a file capability (cap_sys_resource) that this process may
  # not gain, so its exec fails; a copy has none.
  cp /usr/bin/kwin_wayland "$tmp/kwin_wayland"
  "$tmp/kwin_wayland" --virtual --width 1280 --height 800 --socket wayland-kwin --no-lockscreen \
    >"$log/kwin.log" 2>&1 &
  pids+=($!)
  wait_for 15 test -S "$XDG_RUNTIME_DIR/wayland-kwin" || fail "KWin did not start"
  export WAYLAND_DISPLAY=wayland-kwin QT_QPA_PLATFORM=wayland
  # What the bus starts (the activity manager, the portal) runs on this desktop too.
  dbus-update-activation-environment HOME XDG_RUNTIME_DIR XDG_CONFIG_HOME XDG_CACHE_HOME XDG_DATA_HOME \
    WAYLAND_DISPLAY QT_QPA_PLATFORM XDG_CURRENT_DESKTOP XDG_SESSION_TYPE KDE_FULL_SESSION KDE_SESSION_VERSION
  # kded is started by the bus at the first call, as in a Plasma session.
  wait_for 15 dbus-send --session --print-reply --dest=org.kde.kded5 /kded org.kde.kded5.loadModule \
    string:statusnotifierwatcher || fail "kded's statusnotifierwatcher module did not load"
  plasmashell --no-respawn >"$log/plasmashell.log" 2>&1 &
  pids+=($!)
  panel_count() {
    dbus-send --session --print-reply=literal --dest=org.kde.plasmashell /PlasmaShell \
      org.kde.PlasmaShell.evaluateScript string:'print(panels().length)' | tr -d ' \n'
  }
  plasma_ready() {
    [ "$(panel_count)" = 1 ] || return 1
    dbus-send --session --print-reply --dest=org.kde.StatusNotifierWatcher /StatusNotifierWatcher \
      org.freedesktop.DBus.Properties.Get string:org.kde.StatusNotifierWatcher string:IsStatusNotifierHostRegistered \
      | grep -q 'boolean true' || return 1
    # Asked only once it has an owner: a call before would have the bus start another daemon.
    dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
      org.freedesktop.DBus.NameHasOwner string:org.freedesktop.Notifications | grep -q 'boolean true' || return 1
    dbus-send --session --print-reply --dest=org.freedesktop.Notifications /org/freedesktop/Notifications \
      org.freedesktop.Notifications.GetServerInformation | grep -q '"Plasma"'
  }
  wait_for 30 plasma_ready || fail "plasmashell did not come up with its panel, tray and notification server"
  # The desktop portal, as a Plasma session has it running: light (Breeze) to begin with.
  wait_for_light_portal
  note "KWin, plasmashell (panel, tray, notifications), kded's watcher and the portal (light) run"

  shot() { "$bin/vantelo-kwinshot" "$@"; }
  tray_area=850,756,280,44 # the panel's part left of the clock, where the tray's icons are
  # The tray as it is before the program: the same in two pictures in a row (its own icons in).
  tray_settled() {
    shot "$tmp/tray-earlier.png" >/dev/null && shot "$tmp/tray-before.png" >/dev/null \
      && [ "$(shot --changed "$tmp/tray-earlier.png" "$tmp/tray-before.png" "$tray_area")" = 0 ]
  }
  wait_for 10 tray_settled || fail "no steady picture of the tray through KWin's screenshot interface"

  # KWin's windows through a script: "class|caption|x,y,WxH|client WxH|active|notification", one a
  # line. The script prints into KWin's log, each answer under a mark of its own.
  windows_asked=0
  kwin_windows() {
    local mark id
    mark="vantelo-windows-$((++windows_asked))"
    cat >"$tmp/$mark.js" <<JS
print("$mark " + JSON.stringify(workspace.clientList().map(c => [c.resourceClass, c.caption,
  c.frameGeometry.x + "," + c.frameGeometry.y + "," + c.frameGeometry.width + "x" + c.frameGeometry.height,
  c.bufferGeometry.width + "x" + c.bufferGeometry.height, c.active, c.notification].join("|"))));
JS
    id=$(dbus-send --session --print-reply=literal --dest=org.kde.KWin /Scripting \
      org.kde.kwin.Scripting.loadScript string:"$tmp/$mark.js" string:"$mark" | awk '{print $2}')
    dbus-send --session --print-reply --dest=org.kde.KWin "/$id" org.kde.kwin.Script.run >/dev/null
    wait_for 5 grep -q "$mark " "$log/kwin.log" || return 1
    dbus-send --session --print-reply --dest=org.kde.KWin /Scripting org.kde.kwin.Scripting.unloadScript \
      string:"$mark" >/dev/null
    grep -a "$mark " "$log/kwin.log" | tail -n 1 | sed "s/.*$mark //" | jq -r '.[]'
  }
  kwin_windows >/dev/null || fail "KWin's scripting interface did not answer"

  if [ "${VANTELO_DESKTOP_START_DELAY:-0}" != 0 ]; then
    sleep "$VANTELO_DESKTOP_START_DELAY"
  fi
  start_program

  # Plasma shows the icon alone; the total is the tooltip's title.
  tooltip() {
    dbus-send --session --print-reply --dest="$item" /StatusNotifierItem org.freedesktop.DBus.Properties.Get \
      string:org.kde.StatusNotifierItem string:ToolTip
  }
  tooltip | grep -q 'млн ₽' || fail "the item's tooltip does not carry the total: $(tooltip)"
  # The tray's part of the panel (left of the clock) changes when the icon comes in.
  tray_changed() {
    shot "$tmp/tray-after.png" >/dev/null \
      && [ "$(shot --changed "$tmp/tray-before.png" "$tmp/tray-after.png" "$tray_area")" -gt 40 ]
  }
  wait_for 10 tray_changed || fail "no icon came into the system tray"
  note "the icon is in the system tray ($(shot --changed "$tmp/tray-before.png" "$tmp/tray-after.png" "$tray_area") pixels changed); the tooltip carries the total"
  if [ "${VANTELO_DESKTOP_CHECK:-all}" = appears ]; then
    # Still there once the watcher and the tray have settled.
    sleep 3
    item_registered || fail "the watcher let the item go: $(watcher_items)"
    tray_changed || fail "the icon left the system tray"
    exit 0
  fi

  # The dividend: Plasma's notification server shows it as a popup of plasmashell.
  notification_shown() { kwin_windows | grep -q '^org.kde.plasmashell|.*|true$'; }
  wait_for 15 notification_shown || fail "no notification popup from Plasma's notification server"
  note "Plasma shows the dividend notification"
  shot "$pictures/plasma-light-before.png" >/dev/null

  panel() { kwin_windows | grep '^app.vantelo.Vantelo|' || true; }
  panel_open() { [ -n "$(panel)" ]; }
  panel_gone() { [ -z "$(panel)" ]; }
  panel_active() { panel | grep -q '|true|false$'; }
  activate 1060
  wait_for 5 panel_open || fail "Activate did not open the panel: $(kwin_windows)"
  window=$(panel)
  note "the panel: $window"
  IFS='|' read -r _ _ frame client _ _ <<<"$window"
  size=${frame##*,}
  [ "${size%x*}" = 340 ] || fail "the panel is ${size%x*} wide, not 340"
  height=${size#*x}
  [ "$height" -gt 200 ] && [ "$height" -le 800 ] || fail "the panel is $height high"
  [ "$client" = "$size" ] || fail "the panel has a frame or title bar: $size around $client"
  # Its background at its lower left corner.
  read -r x y _ <<<"${frame//,/ }"
  corner="$((x + 4)),$((y + height - 4))"
  background() { shot "$tmp/panel.png" "$corner"; }
  panel_is_dark() { [ "$(background)" = 1e1e1e ]; }
  panel_is_light() { [ "$(background)" = ffffff ]; }
  wait_for 5 panel_active || fail "the panel did not get the focus"
  # A window placed is not yet a window drawn: its first picture may still show the desktop.
  wait_for 5 panel_is_light || fail "the panel is not light on a light desktop (its background is #$(background))"
  light=$(shot "$pictures/plasma-light-after.png" "$corner")
  # Plasma turns dark while the panel is open: the portal tells the program, which recolours.
  plasma-apply-colorscheme BreezeDark >"$log/colorscheme.log" 2>&1 || fail "could not switch Plasma to Breeze Dark"
  wait_for 5 panel_is_dark || fail "the panel did not turn dark (its background is #$(background))"
  note "the panel's background went from #$light to #$(background) when Plasma turned dark"
  shot "$pictures/plasma-dark-after.png" >/dev/null

  activate 1060
  wait_for 5 panel_gone || fail "a second Activate did not close the panel"
  shot "$pictures/plasma-dark-before.png" >/dev/null
  activate 1060
  wait_for 5 panel_open || fail "a third Activate did not open the panel again"
  wait_for 5 panel_active || fail "the panel did not get the focus"
  "$bin/vantelo-kwininput" key 1 || fail "could not press Escape"
  wait_for 5 panel_gone || fail "Escape did not close the panel"
  item_registered || fail "the watcher let the item go: $(watcher_items)"
  note "a second Activate and Escape close the panel; all checks passed"
  exit 0
fi

desktop_helpers="vantelo-kwininput vantelo-kwinshot"
desktop_main "$0" 60 "kwin_wayland plasmashell kded5 plasma-apply-colorscheme dbus-update-activation-environment" "$@"
