#!/usr/bin/env bash
# A mouse connected over Bluetooth, no receiver anywhere: pelmarik-sim --uhid puts its
# HID++ collection (page 0xFF43, long reports only) on the Bluetooth bus. The agent finds
# it through hidapi and hidraw, binds index 0xFF without asking for receiver registers,
# writes to it, and when the mouse goes away and comes back (its hidraw node goes and
# returns) finds it again and writes the settings again.
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh"

mouse=255
cycle=50  # the engine looks for a missing mouse every 20 s
not_connected='.hardware | (.connected | not) and .currentDPI == null and .deviceIndex == 0'

start_sim bt --profile bluetooth-mx-master-3s --verbose
grep -q 'created on the Bluetooth bus' "$scratch/sim-bt.log" || fail "the sim did not create a Bluetooth device"
grep -qs '^HID_ID=0005:0000046D:0000B034' /sys/class/hidraw/*/device/uevent ||
  fail "no hidraw node of a Bluetooth 046D:B034 device: $(cat /sys/class/hidraw/*/device/uevent | grep HID_ID)"
say "ok: the mouse is a hidraw node on the Bluetooth bus"

start_agent
wait_until 30 "agent connected to the Bluetooth mouse through hidraw" status '.hardware.connected'

problems=$(jq -n -r --argjson status "$("$ctl" status --json)" --argjson device "$(sim_tell bt "state $mouse" | sed 's/^ok: //')" \
  --argjson pid $((0xB034)) --arg name "Bluetooth (no receiver)" -f "$here/probe-fields.jq") ||
  fail "cannot compare the probe with the device"
[ -z "$problems" ] || fail "the probe over Bluetooth missed fields:"$'\n'"$problems"
status '.hardware | .receiverFirmware == null and .receiverSerial == null and (.boltPairedDevices | length) == 0
        and (.reportRateNote | test("Bluetooth"))' ||
  fail "receiver fields in a Bluetooth snapshot: $(status_field '.hardware | {receiverName, receiverFirmware, receiverSerial, reportRateNote}')"
say "ok: probe fields agree with the device: $(status_field '.hardware | [.deviceName, .receiverName, .deviceIndex, .currentDPI, .wheelMode, .batteryPercent]')"

# Only long feature requests ever reach the mouse: no short report, no register access.
receiver_style='host -> sim  (10 |11 FF 8[0-3] )'
[ "$(log_count "$scratch/sim-bt.log" "$receiver_style")" -eq 0 ] ||
  fail "requests a Bluetooth mouse ignores: $(grep -E "$receiver_style" "$scratch/sim-bt.log" | head -3)"
say "ok: $(log_count "$scratch/sim-bt.log" 'host -> sim') requests, all long feature requests"

"$ctl" dpi 2400 >/dev/null
wait_until 10 "DPI 2400 written to the mouse" sim_state bt $mouse '.dpi.current == 2400'
"$ctl" wheel freespin >/dev/null
wait_until 10 "free-spin written to the mouse" sim_state bt $mouse '.wheel.mode == "freespin"'

# The mouse's own notification at index 0xFF reaches the engine: 12 % is under the
# low-battery threshold, so it alerts at once (the status's reading follows at the next
# 20 s telemetry refresh, which may be after this wait).
sim_tell bt "battery $mouse 12 discharging" >/dev/null
wait_until 10 "the battery notification reached the engine (low-battery alert)" \
  grep -q 'low battery alert sent (12%)' "$scratch/agent.log"

# Out of range: the hidraw node goes; back in range: a fresh node, settings written again.
stop_sim bt TERM
wait_until $cycle "agent shows the not-connected snapshot" status "$not_connected"
agent_alive || fail "agent died when the mouse went away"
start_sim bt --profile bluetooth-mx-master-3s --verbose
sim_state bt $mouse '.dpi.current != 2400' || fail "the returned mouse already has DPI 2400; the test proves nothing"
wait_until $cycle "agent found the mouse again" status '.hardware.connected and .hardware.deviceIndex == 255'
wait_until 10 "DPI 2400 re-applied to the returned mouse" sim_state bt $mouse '.dpi.current == 2400'
wait_until 10 "free-spin re-applied to the returned mouse" sim_state bt $mouse '.wheel.mode == "freespin"'
agent_alive || fail "agent died"
say "PASS"
