#!/usr/bin/env bash
# The tray app ended by a signal, as a session's log-out (SIGTERM), Ctrl-C (SIGINT) or a
# closed terminal (SIGHUP) ends it: each must take the Quit path. Under a virtual X server,
# a private session bus and GSettings' keyfile backend (GNOME's pointer schema), the app
# runs the engine on the virtual receiver (pelmarik-sim in a process of its own, asked
# through its control socket which controls are diverted) with linear pointer on and two
# buttons diverted. After the signal the app must end with status 0, the user's own
# pointer setting must be back, no control diverted, and no socket or status file left.
#
#   signal-quit-test.sh PELMARIK PELMARIK-SIM
set -euo pipefail
app=$1 sim=$2
for tool in Xvfb dbus-daemon jq gsettings; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
done
gsettings list-keys org.gnome.desktop.peripherals.mouse >/dev/null 2>&1 ||
  { echo "skipped: gsettings-desktop-schemas is not installed"; exit 77; }

tmp=$(mktemp -d)
app_pid= sim_pid= x_pid= bus_pid=
cleanup() {
  local pid
  for pid in $app_pid $sim_pid $bus_pid $x_pid; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT

fail() {
  echo "FAIL ($signal): $*"
  echo "--- app log"; cat "$tmp/app.log"
  echo "--- sim log"; cat "$tmp/sim.log"
  echo "--- keyfile"; cat "$keyfile" 2>/dev/null || true
  exit 1
}
# Polls until the condition holds, up to 10 s.
eventually() {
  local _
  for _ in $(seq 100); do eval "$1" >/dev/null 2>&1 && return 0; sleep 0.1; done
  fail "$2"
}
# The mouse's controls that are diverted now, as the receiver sees them.
diverted() { "$sim" --tell "$tmp/sim.ctl" "state 1" | sed 's/^ok: //' | jq -c '[.controls[] | select(.diverted) | .cid]'; }
profile() { sed -n "s/^accel-profile=//p" "$keyfile"; }
# The user's own setting: the adaptive profile at speed -0.25 (to the last bits of a
# double: the speed goes through the tracking-speed value and back).
users_own() {
  [ "$(profile)" = "'adaptive'" ] &&
    awk -v s="$(sed -n 's/^speed=//p' "$keyfile")" 'BEGIN { exit !(s != "" && s + 0.25 < 1e-9 && s + 0.25 > -1e-9) }'
}

export PELMARIK_HOME=$tmp/home PELMARIK_SOCKET=$tmp/agent.sock PELMARIK_STATUS_FILE=$tmp/status.json
export XDG_RUNTIME_DIR=$tmp XDG_CONFIG_HOME=$tmp/config GSETTINGS_BACKEND=keyfile
export XDG_CURRENT_DESKTOP=GNOME XDG_SESSION_TYPE=x11 QT_QPA_PLATFORM=xcb
unset PELMARIK_HID WAYLAND_DISPLAY

signal=start
exec 3>"$tmp/display"
Xvfb -displayfd 3 -screen 0 640x480x24 -nolisten tcp >"$tmp/xvfb.log" 2>&1 &
x_pid=$!
exec 4>"$tmp/bus"
dbus-daemon --session --nofork --nosyslog --print-address=4 >"$tmp/bus.log" 2>&1 &
bus_pid=$!
for _ in $(seq 100); do [ -s "$tmp/display" ] && [ -s "$tmp/bus" ] && break; sleep 0.1; done
export DISPLAY=":$(head -1 "$tmp/display")" DBUS_SESSION_BUS_ADDRESS=$(head -1 "$tmp/bus")

"$sim" --socket "$tmp/rx.sock" --control "$tmp/sim.ctl" >"$tmp/sim.log" 2>&1 &
sim_pid=$!
for _ in $(seq 100); do [ -S "$tmp/rx.sock" ] && [ -S "$tmp/sim.ctl" ] && break; sleep 0.1; done

keyfile=$XDG_CONFIG_HOME/glib-2.0/settings/keyfile
mkdir -p "$(dirname "$keyfile")" "$PELMARIK_HOME/.config/pelmarik"
# Linear pointer on, the top button for gestures and the back one for the DPI clutch.
echo '{"disableAcceleration": true, "topButtonAction": "gestures", "backButtonAction": "dpi-clutch"}' \
  >"$PELMARIK_HOME/.config/pelmarik/settings.json"

for signal in TERM INT HUP; do
  printf '%s\n' '[org/gnome/desktop/peripherals/mouse]' "accel-profile='adaptive'" 'speed=-0.25' >"$keyfile"
  "$app" --window --hid "unix:$tmp/rx.sock" >"$tmp/app.log" 2>&1 &
  app_pid=$!
  eventually "[ \"\$(diverted)\" != '[]' ]" "the buttons were not diverted"
  eventually "[ \"\$(profile)\" = \"'flat'\" ]" "linear pointer did not set the flat profile"
  eventually "[ -S '$PELMARIK_SOCKET' ] && [ -e '$PELMARIK_STATUS_FILE' ]" "no socket or status file"

  kill -"$signal" "$app_pid"
  for _ in $(seq 50); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$app_pid" 2>/dev/null && fail "still running 5 s after SIG$signal"
  code=0
  wait "$app_pid" || code=$?
  app_pid=
  [ "$code" = 0 ] || fail "exit status $code"
  [ "$(diverted)" = '[]' ] || fail "still diverted: $(diverted)"
  users_own || fail "the user's pointer setting was not put back: $(profile)"
  [ ! -e "$PELMARIK_SOCKET" ] || fail "socket left behind"
  [ ! -e "$PELMARIK_STATUS_FILE" ] || fail "status file left behind"
  echo "SIG$signal: ok"
done
echo "ok"
