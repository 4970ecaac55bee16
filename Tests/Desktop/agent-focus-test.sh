#!/usr/bin/env bash
# pelmarik-agent end to end with the X11 focus backend: a virtual X server with openbox
# managing two windows of different WM_CLASS, focus switched with xdotool; the agent's
# status names each application (waited for with a deadline; how long it took is logged,
# not asserted).
#
#   agent-focus-test.sh PELMARIK-AGENT PELMARIKCTL FOCUS-TEST-WINDOW
set -euo pipefail
agent=$1 ctl=$2 window=$3
for tool in Xvfb openbox xdotool xprop jq; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
done

tmp=$(mktemp -d)
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*"
  echo "--- agent log"; cat "$tmp/agent.log"
  exit 1
}
eventually() {
  local _
  for _ in $(seq 100); do eval "$1" >/dev/null 2>&1 && return 0; sleep 0.1; done
  fail "$2"
}
status() { "$ctl" status --json; }

export PELMARIK_HOME=$tmp/home PELMARIK_SOCKET=$tmp/agent.sock PELMARIK_STATUS_FILE=$tmp/status.json
export XDG_RUNTIME_DIR=$tmp XDG_CONFIG_HOME=$tmp/config XDG_SESSION_TYPE=x11
unset PELMARIK_HID WAYLAND_DISPLAY XDG_CURRENT_DESKTOP SWAYSOCK HYPRLAND_INSTANCE_SIGNATURE
export DBUS_SESSION_BUS_ADDRESS=unix:path=$tmp/no-bus

exec 3>"$tmp/display"
Xvfb -displayfd 3 -screen 0 640x480x24 -nolisten tcp >"$tmp/xvfb.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -s "$tmp/display" ] && break; sleep 0.1; done
export DISPLAY=":$(head -1 "$tmp/display")"

# The windows first, then openbox, which manages the windows it finds at start.
"$window" Alpha >"$tmp/alpha" & pids+=($!)
"$window" Beta >"$tmp/beta" & pids+=($!)
eventually "[ -s $tmp/alpha ] && [ -s $tmp/beta ]" "the test windows did not map"
openbox --sm-disable >"$tmp/openbox.log" 2>&1 & pids+=($!)
eventually "xprop -root _NET_CLIENT_LIST 2>/dev/null | grep -q ," "openbox did not manage the windows"

mkdir -p "$PELMARIK_HOME/.config/pelmarik"
"$agent" --hid sim >"$tmp/agent.log" 2>&1 &
pids+=($!)
eventually "status | jq -e '.hardware.connected'" "the virtual mouse was not found"
grep -q "Per-application settings: X11 _NET_ACTIVE_WINDOW" "$tmp/agent.log" || fail "not the X11 focus backend"
status | jq -e 'has("focusedApplication")' >/dev/null ||
  { echo "skipped: the status has no focusedApplication field on this branch"; exit 77; }

focused() { status | jq -r '.focusedApplication'; }
for name in Alpha Beta Alpha Beta; do
  target=$(head -1 "$tmp/$(tr '[:upper:]' '[:lower:]' <<<"$name")")
  xdotool windowactivate --sync "$target"
  switched=$(date +%s%N)
  eventually "[ \"\$(focused)\" = $name ]" "the status did not name $name (it says $(focused))"
  echo "$name in the status $(( ($(date +%s%N) - switched) / 1000000 )) ms after the switch (polled)"
done
echo "ok"
