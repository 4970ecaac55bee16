#!/usr/bin/env bash
# A non-Bolt receiver is plugged in first, then a Bolt one: the agent opens the Bolt one,
# and never opens the other. The kernel's receiver driver (hid-logitech-dj) binds the
# non-Bolt one, 046D:C52B, and keeps it open, so no program's opening reaches the sim: it
# is the program's requests (hidraw writes, "host -> sim") that must be absent; the
# driver's own come as SET_REPORT ("driver -> sim").
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh"

start_sim other --pid 0xC52B --name "USB Receiver" --verbose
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
say "PASS"
