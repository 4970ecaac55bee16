#!/usr/bin/env bash
# pelmarik-agent end to end with the desktop's real parts: a virtual X server, a private
# session bus, and GSettings' keyfile backend with the installed GNOME schema standing in
# for dconf. Keys go in through XTest (xdotool):
# - Ctrl+Alt+Super+D cycles the virtual mouse's DPI through its presets;
# - Ctrl+Alt+Super+L turns linear acceleration on (the keyfile's flat profile) and off
#   again (the user's own profile and speed back);
# - quitting with linear on puts the user's own setting back.
# No input devices exist here, so the event tap cannot start: that must be the status's
# notice, with the agent running on.
#
#   agent-hotkeys-test.sh PELMARIK-AGENT PELMARIKCTL
set -euo pipefail
agent=$1 ctl=$2
for tool in Xvfb xdotool dbus-daemon jq gsettings; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
done
gsettings list-keys org.gnome.desktop.peripherals.mouse >/dev/null 2>&1 ||
  { echo "skipped: gsettings-desktop-schemas is not installed"; exit 77; }

tmp=$(mktemp -d)
agent_pid= x_pid= bus_pid=
cleanup() {
  local pid
  for pid in $agent_pid $bus_pid $x_pid; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*"
  echo "--- agent log"; cat "$tmp/agent.log"
  echo "--- keyfile"; cat "$keyfile" 2>/dev/null || true
  exit 1
}
# Polls until the condition holds, up to 10 s: the engine answers within its 0.25 s batch.
eventually() {
  local _
  for _ in $(seq 100); do eval "$1" >/dev/null 2>&1 && return 0; sleep 0.1; done
  fail "$2"
}
status() { "$ctl" status --json; }
dpi() { status | jq -r '.settings.dpi'; }
# The preset after the current DPI, as the engine cycles them.
next_preset() { status | jq -r '.settings as $s | ([$s.dpiPresets[] | select(. > $s.dpi)] | first) // $s.dpiPresets[0]'; }
profile() { sed -n "s/^accel-profile=//p" "$keyfile"; }
speed() { sed -n "s/^speed=//p" "$keyfile"; }
# The user's own setting: the adaptive profile at speed -0.25 (to the last bits of a
# double: the speed goes through the tracking-speed value and back).
users_own() { [ "$(profile)" = "'adaptive'" ] && awk -v s="$(speed)" 'BEGIN { exit !(s != "" && s + 0.25 < 1e-9 && s + 0.25 > -1e-9) }'; }

export PELMARIK_HOME=$tmp/home PELMARIK_SOCKET=$tmp/agent.sock PELMARIK_STATUS_FILE=$tmp/status.json
export XDG_RUNTIME_DIR=$tmp XDG_CONFIG_HOME=$tmp/config GSETTINGS_BACKEND=keyfile
export XDG_CURRENT_DESKTOP=GNOME XDG_SESSION_TYPE=x11
unset PELMARIK_HID WAYLAND_DISPLAY

exec 3>"$tmp/display"
Xvfb -displayfd 3 -screen 0 640x480x24 -nolisten tcp >"$tmp/xvfb.log" 2>&1 &
x_pid=$!
exec 4>"$tmp/bus"
dbus-daemon --session --nofork --nosyslog --print-address=4 >"$tmp/bus.log" 2>&1 &
bus_pid=$!
for _ in $(seq 100); do [ -s "$tmp/display" ] && [ -s "$tmp/bus" ] && break; sleep 0.1; done
export DISPLAY=":$(head -1 "$tmp/display")" DBUS_SESSION_BUS_ADDRESS=$(head -1 "$tmp/bus")

# The user's own pointer setting, and the agent's settings with the hotkeys on.
keyfile=$XDG_CONFIG_HOME/glib-2.0/settings/keyfile
mkdir -p "$(dirname "$keyfile")" "$PELMARIK_HOME/.config/pelmarik"
printf '%s\n' '[org/gnome/desktop/peripherals/mouse]' "accel-profile='adaptive'" 'speed=-0.25' >"$keyfile"
echo '{"globalHotkeysEnabled": true}' >"$PELMARIK_HOME/.config/pelmarik/settings.json"

"$agent" --hid sim >"$tmp/agent.log" 2>&1 &
agent_pid=$!
eventually "status | jq -e '.hardware.connected'" "the virtual mouse was not found"
grep -q "Acceleration: GSettings org.gnome.desktop.peripherals.mouse" "$tmp/agent.log" || fail "not the GSettings store"
grep -q "Global hotkeys: X11 key grabs" "$tmp/agent.log" || fail "not the X11 key grabs"
status | jq -e '.eventTapRunning == false and (.lastNotice | test("/dev/uinput"))' >/dev/null ||
  fail "the tap's failure is not the status's notice"
users_own || fail "the user's setting changed at start"

# The grabs go in on the agent's main queue soon after start; until the first press
# lands, press again (a press that lands late would show as a second step, never as none).
start_dpi=$(dpi)
for _ in $(seq 10); do
  xdotool key ctrl+alt+super+d
  for _ in $(seq 30); do [ "$(dpi)" != "$start_dpi" ] && break 2; sleep 0.1; done
done
[ "$(dpi)" != "$start_dpi" ] || fail "Ctrl+Alt+Super+D did not change the DPI"
eventually "status | jq -e '.hardware.currentDPI == .settings.dpi'" "the mouse did not take the new DPI"

for _ in 1 2 3; do
  want=$(next_preset)
  xdotool key ctrl+alt+super+d
  eventually "[ \$(dpi) = $want ]" "Ctrl+Alt+Super+D did not cycle to $want"
done

xdotool key ctrl+alt+super+l
eventually "status | jq -e '.settings.disableAcceleration'" "Ctrl+Alt+Super+L did not turn linear on"
eventually "[ \"\$(profile)\" = \"'flat'\" ]" "linear is not the keyfile's flat profile"

xdotool key ctrl+alt+super+l
eventually "status | jq -e '.settings.disableAcceleration == false'" "the second press did not turn linear off"
eventually users_own "the user's setting was not put back"

xdotool key ctrl+alt+super+l
eventually "[ \"\$(profile)\" = \"'flat'\" ]" "the third press did not turn linear on"
kill -TERM "$agent_pid"
wait "$agent_pid" || fail "the agent ended with status $?"
agent_pid=
users_own || fail "quitting did not put the user's setting back"
echo "ok"
