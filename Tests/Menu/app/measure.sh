#!/usr/bin/env bash
# Measures the tray app on the virtual receiver under Xvfb with an XEmbed tray host
# (trayer): resident memory and CPU over 60 s with the popover closed, then over 60 s
# with it open (the 0.35 s refresh). Not a test: run by hand, figures on stdout.
#   Tests/Menu/app/measure.sh build/pelmarik [SECONDS]
set -euo pipefail
app=$1 seconds=${2:-60}
tmp=$(mktemp -d)
trap 'kill ${app_pid:-} ${tray_pid:-} ${x_pid:-} 2>/dev/null; rm -rf "$tmp"' EXIT
export PELMARIK_HOME=$tmp PELMARIK_SOCKET=$tmp/agent.sock PELMARIK_STATUS_FILE=$tmp/status.json XDG_RUNTIME_DIR=$tmp
exec 3>"$tmp/display"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
x_pid=$!
for _ in $(seq 100); do [ -s "$tmp/display" ] && break; sleep 0.1; done
export DISPLAY=":$(head -1 "$tmp/display")" QT_QPA_PLATFORM=xcb
trayer --edge top --align right --widthtype pixel --width 200 --heighttype pixel --height 24 >/dev/null 2>&1 &
tray_pid=$!
sleep 2
"$app" --hid sim >"$tmp/app.log" 2>&1 &
app_pid=$!
ticks() { awk '{print $14 + $15}' "/proc/$app_pid/stat"; }
rss() { awk '/VmRSS/ {printf "%.1f MiB", $2 / 1024}' "/proc/$app_pid/status"; }
hz=$(getconf CLK_TCK)
sample() {  # label: CPU % of one core over the period, and RSS at its end
  local before after
  before=$(ticks); sleep "$seconds"; after=$(ticks)
  echo "$1: RSS $(rss), CPU $(awk -v d=$((after - before)) -v hz="$hz" -v s="$seconds" 'BEGIN {printf "%.3f", 100 * d / hz / s}') % of a core over $seconds s"
}
sleep 5
sample "closed"
# The tray icon is the app's only small window; a click on it opens the popover.
icon=""
for w in $(xdotool search --pid "$app_pid" 2>/dev/null); do
  read -r width height < <(xdotool getwindowgeometry "$w" | awk '/Geometry/ {split($2, g, "x"); print g[1], g[2]}')
  if [ "${width:-0}" -gt 0 ] && [ "$width" -le 64 ] && [ "$height" -le 64 ]; then icon=$w; fi
done
[ -n "$icon" ] || { echo "no tray icon found (is trayer running?)"; exit 1; }
xdotool mousemove --window "$icon" 5 5 click 1
sleep 2
xdotool search --onlyvisible --name '^pelmarik$' >/dev/null || { echo "the popover did not open"; exit 1; }
sample "open"
