#!/usr/bin/env bash
# The agent with no --hid finds the uhid receiver through hidapi and hidraw, probes the
# mouse behind it, and its DPI, wheel-mode and hi-res writes land in the device model.
# The kernel's Logitech drivers are loaded, but this kernel's (6.1) hid-logitech-dj does
# not list the Bolt receiver (046D:C548): hid-generic serves it, no kernel HID++ driver
# binds its mouse, and pelmarik manages the wheel's resolution mode itself. (A receiver
# the driver does list, 046D:C52B, is bound by it, see two-receivers; its paired mouse
# would need the receiver's DJ mode and pairing reports, which the sim does not speak,
# so the kernel's HID++ driver never binds a mouse behind a simulated receiver.)
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh"

start_sim bolt
hires_before=$(sim_tell bolt 'state 1' | sed 's/^ok: //' | jq '.hiResScroll')
start_agent
wait_until 30 "agent connected to the mouse through hidraw" status '.hardware.connected'

# Every field the probe reads, against the device model's own state.
problems=$(jq -n -r --argjson status "$("$ctl" status --json)" --argjson device "$(sim_tell bolt 'state 1' | sed 's/^ok: //')" \
  --argjson pid $((0xC548)) --arg name "USB Receiver" -f "$here/probe-fields.jq") || fail "cannot compare the probe with the device"
[ -z "$problems" ] || fail "the probe through the kernel missed fields:"$'\n'"$problems"
say "ok: probe fields agree with the device: $(status_field '.hardware | [.deviceName, .receiverName, .featureCount, .currentDPI, .wheelMode, .hiResScroll, .batteryPercent]')"

grep -q '^DRIVER=hid-generic$' /sys/class/hidraw/hidraw0/device/uevent ||
  fail "the Bolt receiver is not on hid-generic: $(grep DRIVER /sys/class/hidraw/hidraw0/device/uevent)"
status '.hardware.kernelDriver == null' || fail "a kernel driver shown for the Bolt mouse: $(status_field '.hardware.kernelDriver')"
say "skip: the kernel's HID++ driver beside a Bolt receiver's mouse (hid-logitech-dj of kernel 6.1 does not list 046D:C548)"

# pelmarikctl doctor on the kernel's own node. Its exit status is its count of problems.
sock=${XDG_RUNTIME_DIR:+$XDG_RUNTIME_DIR/pelmarik/agent.sock}
sock=${PELMARIK_SOCKET:-${sock:-/tmp/pelmarik-$(id -u).sock}}
# doctor WHAT JQ-FILTER [setpriv OPTIONS]: the filter holds for the doctor's findings, by check.
doctor() {
  local what=$1 filter=$2 out rc=0
  shift 2
  out=$(${1:+setpriv "$@"} "$ctl" --socket "$sock" doctor --json) || rc=$?
  [ "$rc" -eq "$(jq '.problems' <<<"$out")" ] || fail "doctor: exit status $rc is not the count of problems: $out"
  jq -e "[.checks[] | {(.check): .}] | add | $filter" <<<"$out" >/dev/null || fail "doctor: not $what: $out"
  say "ok: doctor: $what"
}
doctor "the receiver, its node and the agent found; pelmarik alone on the node" \
  '(.device.text | contains("/dev/hidraw0")) and .["device-access"].verdict == "ok" and .agent.verdict == "ok"
   and (.["other-program"].text | contains("only pelmarik-agent"))'
sleep 60 7<>/dev/hidraw0 &
holder=$!
doctor "another program holding the node named" \
  ".[\"other-program\"].verdict == \"problem\" and (.[\"other-program\"].text | contains(\"sleep (pid $holder)\"))"
kill "$holder"
wait "$holder" 2>/dev/null || true
nobody=(--reuid=65534 --regid=65534 --clear-groups)
doctor "a user without access told the node's owner, mode and remedy" \
  '.["device-access"].verdict == "problem" and (.["device-access"].text | contains("/dev/hidraw0 is not readable and writable by nobody (owner root, group root, mode 0600"))
   and (.["device-access"].remedy | contains("udevadm trigger --subsystem-match=hidraw"))
   and .agent.verdict == "problem" and (.agent.text | contains("belongs to uid 0"))' "${nobody[@]}"
chown 65534 /dev/hidraw0
doctor "the same user with access" '.["device-access"].verdict == "ok"' "${nobody[@]}"
chown 0 /dev/hidraw0

# Values other than the settings' defaults, which the agent wrote when it connected.
"$ctl" dpi 2400 >/dev/null
wait_until 10 "DPI 2400 written to the device" sim_state bolt 1 '.dpi.current == 2400'
wait_until 10 "DPI 2400 read back in the status" status '.hardware.currentDPI == 2400'

"$ctl" wheel freespin >/dev/null
wait_until 10 "wheel mode free-spin written to the device" sim_state bolt 1 '.wheel.mode == "freespin"'
wait_until 10 "free-spin read back in the status" status '.hardware.wheelMode == "freespin"'
"$ctl" wheel ratchet >/dev/null
wait_until 10 "wheel mode ratchet written to the device" sim_state bolt 1 '.wheel.mode == "ratchet"'
wait_until 10 "ratchet read back in the status" status '.hardware.wheelMode == "ratchet"'

# Hi-res both ways, whatever the agent wrote at connection, ending away from the mode the
# mouse had before the agent started.
order="on off on"
[ "$hires_before" = true ] && order="off on off"
for want in $order; do
  value=$([ $want = on ] && echo true || echo false)
  "$ctl" hires $want >/dev/null
  wait_until 10 "hi-res $want written to the device" sim_state bolt 1 ".hiResScroll == $value"
  wait_until 10 "hi-res $want read back in the status" status ".hardware.hiResScroll == $value"
done

agent_alive || fail "agent died"

# Without the kernel's driver the mode found at start is put back when the agent stops.
sim_state bolt 1 ".hiResScroll != $hires_before" || fail "hi-res ended where it began; the exit proves nothing"
kill "$agent_pid"
wait "$agent_pid" 2>/dev/null || true
agent_pid=
sim_state bolt 1 ".hiResScroll == $hires_before" || fail "the agent's exit left hi-res changed (found $hires_before)"
say "ok: the agent's exit put hi-res back to $hires_before"
say "PASS"
