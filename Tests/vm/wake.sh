#!/usr/bin/env bash
# A mouse that sleeps and wakes forgets its button diversions and says so with a 0x1D4B
# reconnection notification; through the kernel path the agent sees it and diverts again.
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh"

diverted='any(.controls[]; .diverted == true)'

start_sim bolt
start_agent
wait_until 30 "agent connected" status '.hardware.connected'
"$ctl" button back mission-control >/dev/null
wait_until 10 "the back button diverted on the device" sim_state bolt 1 "$diverted"

sim_tell bolt 'sleep 1' >/dev/null
sim_tell bolt 'wake 1' >/dev/null
wait_until 10 "the agent saw the 0x1D4B event" grep -q "0x1D4B" "$scratch/agent.log"
wait_until 10 "diversion re-applied after the wake" sim_state bolt 1 "$diverted"
grep -q "re-probed" "$scratch/agent.log" || fail "no re-probe after the wake"
say "PASS"
