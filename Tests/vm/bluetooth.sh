#!/usr/bin/env bash
# A mouse connected over Bluetooth, no receiver anywhere: pelmarik-sim --uhid puts its
# mouse collection and its HID++ collection (page 0xFF43, long reports only) on the
# Bluetooth bus, where the kernel's hid-logitech-hidpp driver binds it as on a user's
# machine: it turns the wheel's high-resolution mode on and divides every wheel report by
# the multiplier it read. The agent finds the mouse through hidapi and hidraw beside the
# driver, binds index 0xFF without asking for receiver registers, writes to it but never
# the wheel's resolution mode, and when the mouse goes away and comes back (its hidraw
# node goes and returns, the driver binds again) finds it again and writes the settings
# again, after the driver's own start-up requests.
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh"

mouse=255
cycle=50  # the engine looks for a missing mouse every 20 s
not_connected='.hardware | (.connected | not) and .currentDPI == null and .deviceIndex == 0'

# --- the kernel's driver and the simulated mouse ----------------------------------------
# The driver's lines about the mouse's HID device (hid-logitech-hidpp logs under the
# device's name, "logitech-hidpp-device 0005:046D:B034.N").
driver_log() { dmesg | grep -E 'logitech-hidpp-device 0005:046D:B034' || true; }

# The kernel's input device of the mouse (its parent is the mouse's HID device).
mouse_evdev() {
  local e
  for e in /sys/class/input/event*; do
    if grep -qs '^HID_ID=0005:0000046D:0000B034$' "$e/device/device/uevent"; then
      echo "/dev/input/${e##*/}"
      return 0
    fi
  done
  return 1
}

# wheel_notch [horizontal]: one notch through the mouse; prints the hi-res units and the
# wheel steps the kernel's input device ($evdev) reported for it ("HIRES STEPS"). The
# device's phys carries this project's tag, so the agent's evdev tap never grabs it and
# the kernel's own numbers are read while the agent runs too. The shell opens the node
# itself (open before the notch, no waiting for a reader to start); evdev hands a frame
# over whole, with its SYN_REPORT, so a non-empty capture is the notch's frame.
wheel_notch() {
  local capture=$scratch/wheel.bin fd reader deadline hires=720898 steps=524290
  [ "${1:-}" = horizontal ] && hires=786434 steps=393218  # REL_HWHEEL_HI_RES, REL_HWHEEL
  : >"$capture"
  exec {fd}<"$evdev" || fail "cannot read $evdev"
  cat <&$fd >"$capture" &
  reader=$!
  sim_tell bt "wheel $mouse 1 ${1:-}" >/dev/null || fail "the sim sent no wheel report"
  deadline=$((SECONDS + 5))
  until [ -s "$capture" ]; do
    [ $SECONDS -lt $deadline ] || { kill "$reader"; fail "no event frame on $evdev for a wheel notch"; }
    sleep 0.05
  done
  kill "$reader" 2>/dev/null
  wait "$reader" 2>/dev/null || true
  exec {fd}<&-
  # input_event records of 24 bytes: time, then type | code << 16, then the value.
  od -An -v -w24 -t d4 "$capture" |
    awk -v hires=$hires -v steps=$steps '$5 == hires { h += $6 } $5 == steps { s += $6 } END { print h + 0, s + 0 }'
}

# expect_notch WHEN [horizontal]: a notch is 120 hi-res units and one wheel step.
expect_notch() {
  local got
  got=$(wheel_notch "${2:-}")
  [ "$got" = "120 1" ] || fail "${2:-vertical} notch $1: $got (hi-res units, steps), not 120 1"
  say "ok: ${2:-vertical} notch $1 is 120 hi-res units and one step"
}

start_sim bt --profile bluetooth-mx-master-3s --verbose
grep -q 'created on the Bluetooth bus' "$scratch/sim-bt.log" || fail "the sim did not create a Bluetooth device"
grep -qs '^HID_ID=0005:0000046D:0000B034' /sys/class/hidraw/*/device/uevent ||
  fail "no hidraw node of a Bluetooth 046D:B034 device: $(cat /sys/class/hidraw/*/device/uevent | grep HID_ID)"
say "ok: the mouse is a hidraw node on the Bluetooth bus"

wait_until 20 "the kernel's HID++ driver bound the mouse" sh -c "dmesg | grep -q 'HID++ 4.5 device connected'"
bad=$(driver_log | grep -iE 'timeout|timed out|error|fail|not connected' || true)
[ -z "$bad" ] || fail "the driver had trouble with the mouse:"$'\n'"$bad"
grep -q "device opened by the kernel's logitech-hidpp-device driver (probing)" "$scratch/sim-bt.log" ||
  fail "the sim's log does not name the driver as the opener"
# 0x2121 is feature 9 of this mouse: its setWheelMode (function 2) with the resolution bit.
grep -qE 'driver -> sim  11 FF 09 2[0-9A-F] 02' "$scratch/sim-bt.log" ||
  fail "the driver did not write the wheel's high-resolution mode"
wait_until 10 "the driver turned the wheel's high-resolution mode on" sim_state bt $mouse '.hiResScroll == true'
evdev=$(mouse_evdev) || fail "the kernel made no input device of the mouse"
battery_node=$(ls -d /sys/class/power_supply/hidpp_battery_* 2>/dev/null | head -1)
[ -n "$battery_node" ] || fail "the driver made no battery: $(ls /sys/class/power_supply)"
wait_until 10 "the driver's battery capacity is the mouse's 85 %" sh -c "[ \$(cat $battery_node/capacity) = 85 ]"
expect_notch "before the agent starts"
expect_notch "before the agent starts" horizontal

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
status '.hardware.kernelDriver == "logitech-hidpp-device" and .hardware.hiResScroll == true' ||
  fail "the status does not show the kernel's driver and its mode: $(status_field '.hardware | {kernelDriver, hiResScroll}')"
"$ctl" status | grep -q '^Kernel:     logitech-hidpp-device' || fail "pelmarikctl status does not name the kernel's driver"
say "ok: status shows the kernel's driver and the mode it set"

# Only long feature requests ever reach the mouse from programs: no short report, no
# register access (the kernel's driver sends through SET_REPORT, logged as "driver").
receiver_style='host -> sim  (10 |11 FF 8[0-3] )'
[ "$(log_count "$scratch/sim-bt.log" "$receiver_style")" -eq 0 ] ||
  fail "requests a Bluetooth mouse ignores: $(grep -E "$receiver_style" "$scratch/sim-bt.log" | head -3)"
say "ok: $(log_count "$scratch/sim-bt.log" 'host -> sim') requests, all long feature requests"

# The agent applied its settings (hi-res off by default) without touching the mode.
sim_state bt $mouse '.hiResScroll == true' || fail "the agent wrote the wheel's resolution mode under the driver"
expect_notch "while the agent runs"
if out=$("$ctl" hires off 2>&1); then fail "pelmarikctl hires off succeeded under the kernel's driver: $out"; fi
grep -q "managed by the kernel's hid-logitech-hidpp driver" <<<"$out" || fail "hires off did not say why: $out"
sim_state bt $mouse '.hiResScroll == true' || fail "hires off reached the mouse"
expect_notch "after pelmarikctl hires off (refused)"

"$ctl" dpi 2400 >/dev/null
wait_until 10 "DPI 2400 written to the mouse" sim_state bt $mouse '.dpi.current == 2400'
"$ctl" wheel freespin >/dev/null
wait_until 10 "free-spin written to the mouse" sim_state bt $mouse '.wheel.mode == "freespin"'

# The mouse's own notification at index 0xFF reaches the engine and the driver: 12 % is
# under the low-battery threshold, so it alerts at once (the status's reading follows at
# the next 20 s telemetry refresh, which may be after this wait).
sim_tell bt "battery $mouse 12 discharging" >/dev/null
wait_until 10 "the battery notification reached the engine (low-battery alert)" \
  grep -q 'low battery alert sent (12%)' "$scratch/agent.log"
wait_until 10 "the driver's battery follows the notification (12 %)" sh -c "[ \$(cat $battery_node/capacity) = 12 ]"

# Out of range: the hidraw node goes; back in range: a fresh node, the driver binds again
# and sends its start-up requests, and the settings are written again after them.
stop_sim bt TERM
wait_until $cycle "agent shows the not-connected snapshot" status "$not_connected"
agent_alive || fail "agent died when the mouse went away"
start_sim bt --profile bluetooth-mx-master-3s --verbose
sim_state bt $mouse '.dpi.current != 2400' || fail "the returned mouse already has DPI 2400; the test proves nothing"
wait_until $cycle "agent found the mouse again" status '.hardware.connected and .hardware.deviceIndex == 255'
wait_until 10 "DPI 2400 re-applied to the returned mouse" sim_state bt $mouse '.dpi.current == 2400'
wait_until 10 "free-spin re-applied to the returned mouse" sim_state bt $mouse '.wheel.mode == "freespin"'
sim_state bt $mouse '.hiResScroll == true' || fail "the returned mouse's mode was changed under the driver"
agent_alive || fail "agent died"

kill "$agent_pid"
wait "$agent_pid" 2>/dev/null || true
agent_pid=
say "agent stopped"
sim_state bt $mouse '.hiResScroll == true and .dpi.current == 2400' || fail "the agent's exit changed the mouse"
evdev=$(mouse_evdev) || fail "the kernel made no input device of the returned mouse"
expect_notch "after the agent exits"
say "PASS"
