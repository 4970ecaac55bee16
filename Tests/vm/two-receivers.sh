#!/usr/bin/env bash
# A Unifying receiver is plugged in first, then a Bolt one: the agent opens the Bolt one,
# and never opens the other. The kernel's receiver driver (hid-logitech-dj) binds the
# Unifying one, 046D:C52B, and keeps it open, so no program's opening reaches the sim: it
# is the program's requests (hidraw writes, "host -> sim") that must be absent; the
# driver's own come as SET_REPORT ("driver -> sim"). Then the Bolt one is unplugged and
# the agent takes the Unifying one through its hidraw node, driver and all: the receiver
# and its paired mouse show in the status.
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh"

start_sim other --profile unifying-c52b --verbose
start_sim bolt
# Otherwise the first vendor interface would be the Bolt one anyway and prove nothing.
grep -q '^HID_ID=0003:0000046D:0000C52B$' /sys/class/hidraw/hidraw0/device/uevent ||
  fail "the non-Bolt receiver is not the first hidraw node"
start_agent
wait_until 30 "agent connected" status '.hardware.connected'
status '.hardware.productID == 50504 and .hardware.isBoltReceiver' ||
  fail "opened product $(status_field '.hardware.productID'), not the Bolt receiver (50504)"

"$ctl" dpi 1200 >/dev/null
wait_until 10 "DPI written to the Bolt receiver's mouse" sim_state bolt 1 '.dpi.current == 1200'
sim_state other 1 '.dpi.current != 1200' || fail "the non-Bolt receiver's mouse got the DPI write too"
grep -q "logitech-djreceiver" /sys/class/hidraw/hidraw0/device/uevent ||
  fail "the kernel's receiver driver is not bound to the non-Bolt receiver: $(grep DRIVER /sys/class/hidraw/hidraw0/device/uevent)"
[ "$(log_count "$scratch/sim-other.log" 'host -> sim')" -eq 0 ] ||
  fail "the agent wrote to the non-Bolt receiver: $(grep 'host -> sim' "$scratch/sim-other.log" | head -3)"

stop_sim bolt TERM
"$ctl" reprobe >/dev/null
wait_until 30 "agent connected to the Unifying receiver" status '.hardware.connected and .hardware.productID == 50475'
status '.hardware.isBoltReceiver | not' || fail "the Unifying receiver is taken for a Bolt one"
status '.hardware.deviceIndex == 1 and .hardware.deviceName == "M510"' ||
  fail "not the paired M510 in slot 1: $(status_field '.hardware | {deviceIndex, deviceName}')"
status '.hardware.receiverFirmware == "12.10.B0032"' ||
  fail "receiver firmware $(status_field '.hardware.receiverFirmware'), not the dump's 12.10.B0032"
"$ctl" status | grep -q "M510" || fail "pelmarikctl status does not name the mouse: $("$ctl" status | head -20)"
grep -q "logitech-djreceiver" /sys/class/hidraw/hidraw0/device/uevent ||
  fail "the kernel's receiver driver let go of the Unifying receiver"
[ "$(log_count "$scratch/sim-other.log" 'host -> sim')" -gt 0 ] || fail "no request of the agent reached the Unifying receiver"
say "PASS"
