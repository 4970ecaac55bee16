#!/usr/bin/env bash
# The tray app end to end on a virtual X server: `pelmarik --window` on the virtual
# receiver (pelmarik-sim in a process of its own, so the mouse outlives the app), clicked
# with xdotool through the tabs; a DPI preset chip, reverse scrolling off and a Bolt scan
# are checked through `pelmarikctl status`; Quit must end the process cleanly within the
# engine's 2 s hand-back, leave no socket or status file, and leave no control of the
# mouse diverted (asked of the receiver through its control socket).
set -euo pipefail
app=$1 ctl=$2 sim=$3
for tool in Xvfb xdotool jq; do command -v "$tool" >/dev/null || { echo "$tool missing"; exit 77; }; done
tmp=$(mktemp -d)
cleanup() {
  [ -n "${app_pid:-}" ] && kill "$app_pid" 2>/dev/null || true
  [ -n "${sim_pid:-}" ] && kill "$sim_pid" 2>/dev/null || true
  [ -n "${x_pid:-}" ] && kill "$x_pid" 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT
export PELMARIK_HOME=$tmp PELMARIK_SOCKET=$tmp/agent.sock PELMARIK_STATUS_FILE=$tmp/status.json
export PELMARIK_UI_MAP=$tmp/controls XDG_RUNTIME_DIR=$tmp QT_QPA_PLATFORM=xcb
exec 3>"$tmp/display"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp >"$tmp/xvfb.log" 2>&1 &
x_pid=$!
for _ in $(seq 100); do [ -s "$tmp/display" ] && break; sleep 0.1; done
export DISPLAY=":$(head -1 "$tmp/display")"

# Two diverted buttons: the top one for gestures, the back one for the DPI clutch.
mkdir -p "$PELMARIK_HOME/.config/pelmarik"
echo '{"topButtonAction": "gestures", "backButtonAction": "dpi-clutch"}' >"$PELMARIK_HOME/.config/pelmarik/settings.json"
"$sim" --socket "$tmp/rx.sock" --control "$tmp/sim.ctl" >"$tmp/sim.log" 2>&1 &
sim_pid=$!
for _ in $(seq 100); do [ -S "$tmp/rx.sock" ] && [ -S "$tmp/sim.ctl" ] && break; sleep 0.1; done
# The mouse's controls that are diverted now, as the receiver sees them.
diverted() { "$sim" --tell "$tmp/sim.ctl" "state 1" | sed 's/^ok: //' | jq -c '[.controls[] | select(.diverted) | .cid]'; }

"$app" --window --hid "unix:$tmp/rx.sock" >"$tmp/app.log" 2>&1 &
app_pid=$!

fail() { echo "FAIL: $*"; echo "--- app log"; cat "$tmp/app.log"; echo "--- sim log"; cat "$tmp/sim.log"; echo "--- controls"; cat "$tmp/controls" 2>/dev/null; exit 1; }
# Polls until the condition holds (up to 10 s): the engine answers within its 0.25 s batch.
eventually() {
  for _ in $(seq 100); do eval "$1" >/dev/null 2>&1 && return 0; sleep 0.1; done
  fail "$2"
}
status() { "$ctl" status --json; }
click() {  # click NAME: the named control's centre, from the app's control map
  local line
  eventually "grep -q -F \"$1\"$'\t' '$tmp/controls'" "no control $1"
  line=$(grep -F "$1"$'\t' "$tmp/controls" | head -1)
  xdotool mousemove --window "$window" "$(cut -f2 <<<"$line")" "$(cut -f3 <<<"$line")" click 1
}

eventually "xdotool search --name '^pelmarik$'" "no window"
window=$(xdotool search --name '^pelmarik$' | head -1)
eventually "status | jq -e '.hardware.connected'" "the virtual mouse was not found"
eventually "[ \"\$(diverted)\" != '[]' ]" "the buttons were not diverted"

click "tab:Scroll & Aim"
eventually "grep -q 'switch:reverseScroll' '$tmp/controls'" "Scroll & Aim tab not shown"
status | jq -e '.settings.reverseScroll == true' >/dev/null || fail "reverse scrolling should start on"
click "switch:reverseScroll"
eventually "status | jq -e '.settings.reverseScroll == false'" "reverse scrolling still on"

click "tab:Mouse"
click "chip:3200"
eventually "status | jq -e '.settings.dpi == 3200 and .hardware.currentDPI == 3200'" "DPI preset not applied"

click "tab:Logi Bolt"
click "button:Scan (30s)"
eventually "status | jq -e '.boltPairing.phase == \"discovering\"'" "Bolt scan not started"

click "tab:Buttons"
eventually "grep -q 'chip:Off' '$tmp/controls'" "Buttons tab not shown"

click "button:Quit"
for _ in $(seq 50); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$app_pid" 2>/dev/null && fail "still running 5 s after Quit"
wait "$app_pid" || fail "exit status $?"
app_pid=
[ ! -e "$PELMARIK_SOCKET" ] || fail "socket left behind"
[ ! -e "$PELMARIK_STATUS_FILE" ] || fail "status file left behind"
[ "$(diverted)" = '[]' ] || fail "still diverted after Quit: $(diverted)"
echo "ok"
