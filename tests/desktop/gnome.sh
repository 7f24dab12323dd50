#!/usr/bin/env bash
# The program on GNOME: headless GNOME Shell (Wayland only, a virtual 1280x800 monitor) with the
# AppIndicator extension as the status-item host, the desktop portal with GNOME's backends, the
# broker from the test gateway, on a private session bus (and a private bus in place of the system
# bus, which the shell wants). Unsafe mode lets the test look inside the shell (Eval) and take
# pictures (Screenshot). Checks that
#   - the total shows as the item's label in the top bar, and stays there;
#   - Activate opens the panel as a window of the panel's size, which the shell places;
#   - "System" follows GNOME's colour scheme through the portal (the open panel turns dark when
#     the appearance is set to dark);
#   - a second Activate and Escape close it;
# and takes pictures before and after a click, light and dark.
#
#   tests/desktop/gnome.sh BIN_DIR [PICTURE_DIR]
# Run as root, the desktop runs as the unprivileged user vantelo-desktop. Everything is over
# within 60 seconds, and every process started here is ended.
#   VANTELO_DESKTOP_START_DELAY=S   start the program S seconds after the shell is up
#   VANTELO_DESKTOP_CHECK=appears   only check that the label appears and stays (tests/desktop/loop.sh)
set -euo pipefail

. "$(dirname "$0")/lib.sh"

if [ "${1:-}" = --inner ]; then
  inner_begin "$2" "$3" "$4"
  start_system_bus

  extension=$(cd /usr/share/gnome-shell/extensions && ls -d *appindicator* | head -n 1)
  [ -n "$extension" ] || fail "the AppIndicator extension is not installed"
  gsettings set org.gnome.shell enabled-extensions "['$extension']"
  gsettings set org.gnome.shell disable-user-extensions false
  gsettings set org.gnome.desktop.background picture-options none
  gsettings set org.gnome.desktop.background primary-color '#4a6f8f'
  gsettings set org.gnome.desktop.interface color-scheme prefer-light
  export XDG_CURRENT_DESKTOP=GNOME XDG_SESSION_TYPE=wayland

  gnome-shell --headless --wayland --no-x11 --virtual-monitor 1280x800 --unsafe-mode >"$log/gnome-shell.log" 2>&1 &
  pids+=($!)
  # eval JS: the shell's answer to a script, or the command fails.
  eval_js() {
    local answer
    answer=$(gdbus call --session --dest org.gnome.Shell --object-path /org/gnome/Shell \
      --method org.gnome.Shell.Eval "$1") || return 1
    case "$answer" in
      "(true, "*) sed -e "s/^(true, '//" -e "s/')\$//" -e 's/^"//' -e 's/"$//' <<<"$answer" ;;
      *) return 1 ;;
    esac
  }
  shell_ready() { [ "$(eval_js 'Main.layoutManager._startingUp')" = false ]; }
  wait_for 30 shell_ready || fail "GNOME Shell did not start"
  export WAYLAND_DISPLAY=wayland-0
  # The shell starts in its overview; the desktop is what a user sees after a login.
  eval_js 'Main.overview.hide(); true' >/dev/null
  # The headless shell has no input device: its seat offers programs no keyboard until one is
  # plugged in, and a key pressed on a keyboard that has just appeared reaches no program (each one
  # binds the new keyboard only when told it is there). So the test's keyboard is plugged in now,
  # as a machine has its keyboard before any program starts, and kept for the Escape below.
  eval_js 'const Clutter = imports.gi.Clutter;
    global.vanteloTestKeyboard = Clutter.get_default_backend().get_default_seat()
      .create_virtual_device(Clutter.InputDeviceType.KEYBOARD_DEVICE); true' >/dev/null \
    || fail "could not plug in a virtual keyboard"
  note "GNOME Shell runs"
  screenshot() {
    gdbus call --session --dest org.gnome.Shell --object-path /org/gnome/Shell/Screenshot \
      --method org.gnome.Shell.Screenshot.Screenshot false false "$1" >/dev/null
  }
  wait_for 10 watcher_items || fail "the AppIndicator extension did not start a StatusNotifierWatcher"

  # The desktop portal as GNOME has it: xdg-desktop-portal with GNOME's backends, started by the
  # bus with the desktop's environment (as a session has it running before the program starts),
  # reading the appearance from GNOME's settings; light to begin with.
  dbus-update-activation-environment WAYLAND_DISPLAY XDG_CURRENT_DESKTOP XDG_SESSION_TYPE
  wait_for_light_portal
  # The texts of the top bar's labels.
  top_bar_texts() {
    eval_js '(function texts(actor) {
        let found = actor instanceof imports.gi.St.Label && actor.visible ? [actor.text] : [];
        for (const child of actor.get_children()) found = found.concat(texts(child));
        return found; })(Main.panel).join(" | ")'
  }
  label_in_top_bar() { top_bar_texts | grep -q 'млн ₽\|mln ₽\|M ₽'; }
  if [ "${VANTELO_DESKTOP_START_DELAY:-0}" != 0 ]; then
    sleep "$VANTELO_DESKTOP_START_DELAY"
  fi
  start_program
  wait_for 10 label_in_top_bar || fail "the total is not in the top bar: $(top_bar_texts)"
  note "the top bar: $(top_bar_texts)"
  if [ "${VANTELO_DESKTOP_CHECK:-all}" = appears ]; then
    # Still there once the extension has read the item (it re-reads what it misses three times,
    # a second apart, and drops the item when that fails).
    sleep 4
    label_in_top_bar || fail "the item left the top bar: $(top_bar_texts)"
    exit 0
  fi
  sleep 0.5
  screenshot "$pictures/gnome-light-before.png"

  # The panel's window: "WIDTHxHEIGHT@X,Y" of each window of the program.
  panel_windows() {
    eval_js 'global.get_window_actors().map(a => a.meta_window)
      .filter(w => w.get_wm_class() === "app.vantelo.Vantelo" && w.showing_on_its_workspace())
      .map(w => { const r = w.get_frame_rect(); return `${r.width}x${r.height}@${r.x},${r.y}`; }).join(";")'
  }
  # Open once the shell has given it a size: a window just mapped is listed at 0x0@0,0 first.
  panel_open() { case "$(panel_windows)" in "" | 0x0@*) return 1 ;; *) return 0 ;; esac; }
  panel_gone() { [ -z "$(panel_windows)" ]; }
  activate 0
  wait_for 5 panel_open || fail "Activate did not open the panel"
  window=$(panel_windows)
  note "the panel: $window"
  case "$window" in
    340x*@*) ;;
    *) fail "the panel is $window, not 340 wide" ;;
  esac
  height=${window#340x}; height=${height%@*}
  [ "$height" -gt 200 ] && [ "$height" -le 800 ] || fail "the panel is $height high"
  # The panel's background at its lower left corner, from a picture of the screen (read by the
  # shell itself). The place is read each time: the shell lists a window it has just sized at the
  # work area's corner for a moment before it places it.
  background_at_panel() {
    local _ height x y
    IFS='x@,' read -r _ height x y <<<"$(panel_windows)"
    screenshot "$tmp/screen.png"
    eval_js "const p = imports.gi.GdkPixbuf.Pixbuf.new_from_file('$tmp/screen.png');
      const bytes = p.get_pixels(); const at = $((y + height - 4)) * p.get_rowstride() + $((x + 4)) * p.get_n_channels();
      [bytes[at], bytes[at + 1], bytes[at + 2]].map(v => v.toString(16).padStart(2, '0')).join('')"
  }
  panel_is_light() { [ "$(background_at_panel)" = ffffff ]; }
  panel_is_dark() { [ "$(background_at_panel)" = 1e1e1e ]; }
  # A window placed is not yet a window drawn: its first picture may still show the desktop.
  wait_for 5 panel_is_light || fail "the panel is not light on a light desktop (its background is #$(background_at_panel), the panel $(panel_windows))"
  light=ffffff
  screenshot "$pictures/gnome-light-after.png"
  # GNOME turns dark while the panel is open: the portal tells the program, which recolours.
  gsettings set org.gnome.desktop.interface color-scheme prefer-dark
  wait_for 5 panel_is_dark || fail "the panel did not turn dark (its background is #$(background_at_panel), the panel $(panel_windows))"
  note "the panel's background went from #$light to #$(background_at_panel) when GNOME turned dark"
  screenshot "$pictures/gnome-dark-after.png"

  activate 0
  wait_for 5 panel_gone || fail "a second Activate did not close the panel"
  sleep 0.3
  screenshot "$pictures/gnome-dark-before.png"

  # The shell lets a new window take the focus with an activation token of its own: handed to
  # the item before the click, as Plasma does, it travels with the Activate to the panel.
  token=$(eval_js 'const Gio = imports.gi.Gio;
    global.create_app_launch_context(global.display.get_current_time_roundtrip(), -1)
      .get_startup_notify_id(Gio.AppInfo.create_from_commandline("true", "panel", 0), [])') \
    || fail "the shell gave no activation token"
  dbus-send --session --print-reply --dest="$item" /StatusNotifierItem \
    org.kde.StatusNotifierItem.ProvideXdgActivationToken string:"$token" >/dev/null \
    || fail "the item did not take an activation token"
  activate 0
  wait_for 5 panel_open || fail "a third Activate did not open the panel again"
  panel_focused() {
    [ "$(eval_js 'global.display.focus_window ? global.display.focus_window.get_wm_class() : ""')" = app.vantelo.Vantelo ]
  }
  wait_for 5 panel_focused || fail "the panel did not get the focus"
  eval_js 'const Clutter = imports.gi.Clutter;
    const keyboard = global.vanteloTestKeyboard;
    const now = global.get_current_time() * 1000;
    keyboard.notify_keyval(now, Clutter.KEY_Escape, Clutter.KeyState.PRESSED);
    keyboard.notify_keyval(now + 1000, Clutter.KEY_Escape, Clutter.KeyState.RELEASED); true' >/dev/null \
    || fail "could not press Escape"
  wait_for 5 panel_gone || fail "Escape did not close the panel"
  label_in_top_bar || fail "the item left the top bar: $(top_bar_texts)"
  note "a second Activate and Escape close the panel; all checks passed"
  exit 0
fi

desktop_main "$0" 60 "gnome-shell gsettings gdbus" "$@"
