#!/usr/bin/env bash
# The agent with no --hid finds the uhid receiver through hidapi and hidraw, probes the
# mouse behind it, and its DPI, wheel-mode and hi-res writes land in the device model.
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh"

start_sim bolt
start_agent
wait_until 30 "agent connected to the mouse through hidraw" status '.hardware.connected'

# Every field the probe reads, against the device model's own state.
problems=$(jq -n -r --argjson status "$("$ctl" status --json)" --argjson device "$(sim_tell bolt 'state 1' | sed 's/^ok: //')" \
  --argjson pid $((0xC548)) --arg name "USB Receiver" -f "$here/probe-fields.jq") || fail "cannot compare the probe with the device"
[ -z "$problems" ] || fail "the probe through the kernel missed fields:"$'\n'"$problems"
say "ok: probe fields agree with the device: $(status_field '.hardware | [.deviceName, .receiverName, .featureCount, .currentDPI, .wheelMode, .hiResScroll, .batteryPercent]')"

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

# Hi-res both ways, whatever the agent wrote at connection.
for want in on off on; do
  value=$([ $want = on ] && echo true || echo false)
  "$ctl" hires $want >/dev/null
  wait_until 10 "hi-res $want written to the device" sim_state bolt 1 ".hiResScroll == $value"
  wait_until 10 "hi-res $want read back in the status" status ".hardware.hiResScroll == $value"
done

agent_alive || fail "agent died"
say "PASS"
