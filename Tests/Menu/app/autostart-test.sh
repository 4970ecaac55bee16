#!/usr/bin/env bash
# The tray app as the autostart entry starts it (--autostart), on a virtual X server with a
# private session bus: with no tray host it opens no window, runs its engine (pelmarikctl
# answers) and sends one notification naming `pelmarik --window`; with a tray host (a fake
# StatusNotifierWatcher) it puts its icon there and opens no window; started as from the
# launcher with no tray host it still opens its window.
set -euo pipefail
app=$1 ctl=$2 watcher=$3
for tool in Xvfb xdotool dbus-daemon; do command -v "$tool" >/dev/null || { echo "$tool missing"; exit 77; }; done
tmp=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT
export PELMARIK_HOME=$tmp PELMARIK_SOCKET=$tmp/agent.sock PELMARIK_STATUS_FILE=$tmp/status.json
export XDG_RUNTIME_DIR=$tmp QT_QPA_PLATFORM=xcb PELMARIK_HID=sim
# A notify-send that records its arguments, one line per notification.
mkdir -p "$tmp/bin"
printf '#!/bin/sh\nprintf "%%s|" "$@" >>"%s/notices"; echo >>"%s/notices"\n' "$tmp" "$tmp" >"$tmp/bin/notify-send"
chmod +x "$tmp/bin/notify-send"
export PATH=$tmp/bin:$PATH
# And no systemctl: no user unit is enabled here, whatever the machine has.
printf '#!/bin/sh\nexit 1\n' >"$tmp/bin/systemctl"
chmod +x "$tmp/bin/systemctl"

fail() {
  echo "FAIL: $*"
  for f in "$tmp"/*.log "$tmp/notices"; do [ -f "$f" ] && { echo "--- $f"; cat "$f"; }; done
  exit 1
}
# Polls until the condition holds (up to 10 s).
eventually() {
  for _ in $(seq 100); do eval "$1" >/dev/null 2>&1 && return 0; sleep 0.1; done
  fail "$2"
}
windows() { xdotool search --name '^pelmarik$' 2>/dev/null || true; }

exec 3>"$tmp/display"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp >"$tmp/xvfb.log" 2>&1 &
pids+=($!)
exec 4>"$tmp/bus"
dbus-daemon --session --nofork --print-address=4 >"$tmp/dbus.log" 2>&1 &
pids+=($!)
eventually "[ -s '$tmp/display' ] && [ -s '$tmp/bus' ]" "no X server or session bus"
export DISPLAY=":$(head -1 "$tmp/display")" DBUS_SESSION_BUS_ADDRESS=$(head -1 "$tmp/bus")

# run NAME ARGS...: starts the app; stop_app: ends it (SIGTERM takes the Quit path).
run() {
  local name=$1
  shift
  "$app" "$@" >"$tmp/$name.log" 2>&1 &
  app_pid=$!
  pids+=($app_pid)
}
stop_app() {
  kill "$app_pid"
  wait "$app_pid" || fail "exit status $? after SIGTERM"
}

# 1. Log-in, no tray host.
run autostart-no-tray --autostart
eventually "[ -s '$tmp/notices' ]" "no notification at log-in without a tray"
eventually "'$ctl' status" "the engine does not answer"
grep -q -- 'pelmarik --window' "$tmp/notices" || fail "the notification does not say how to open the window"
[ -z "$(windows)" ] || fail "a window opened at log-in without a tray"
[ "$(wc -l <"$tmp/notices")" -eq 1 ] || fail "more than one notification"
stop_app
echo "ok: log-in without a tray: no window, one notification, the engine runs"

# 2. Log-in with a tray host.
"$watcher" >"$tmp/watcher.log" 2>&1 &
watcher_pid=$!
pids+=($watcher_pid)
eventually "grep -q '^ready' '$tmp/watcher.log'" "the fake tray host did not start"
rm -f "$tmp/notices"
run autostart-tray --autostart
eventually "grep -q '^item ' '$tmp/watcher.log'" "no tray icon registered with the tray host"
eventually "'$ctl' status" "the engine does not answer"
[ -z "$(windows)" ] || fail "a window opened at log-in beside the tray icon"
[ ! -e "$tmp/notices" ] || fail "a notification although the tray icon is there"
stop_app
kill "$watcher_pid"
wait "$watcher_pid" 2>/dev/null || true
echo "ok: log-in with a tray host: the icon, no window"

# 3. From the launcher, no tray host: the window.
run launcher
eventually "[ -n \"\$(windows)\" ]" "no window from the launcher without a tray"
stop_app
echo "ok: from the launcher without a tray: the window"
