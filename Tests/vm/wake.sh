#!/usr/bin/env bash
# A mouse that sleeps and wakes forgets its button diversions and says so with a 0x1D4B
# reconnection notification; through the kernel path the agent sees it and writes its
# settings again, diversions included.
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh"

diverted='any(.controls[]; .cid == "0x0053" and .diverted == true)'
settings=$PELMARIK_HOME/.config/pelmarik/settings.json

start_sim bolt --verbose
start_agent
wait_until 30 "agent connected" status '.hardware.connected'

# A diverted back button. The engine does not take the button command yet, so the way a
# user would today: edit the settings file the agent saved, then reload it.
"$ctl" dpi 2000 >/dev/null
wait_until 10 "settings saved" jq -e '.dpi == 2000' "$settings"
jq '.backButtonAction = "mission-control"' "$settings" >"$scratch/settings.json"
cp "$scratch/settings.json" "$settings"
"$ctl" reload >/dev/null
wait_until 10 "the back button diverted on the device" sim_state bolt 1 "$diverted"

# The wake forgets the diversion on the device; only a new divert request for the back
# button (0x1B04 setCidReporting, CID 0x0053) through hidraw can bring it back.
divert_back='host -> sim  11 01 [0-9A-F]{2} 3[0-9A-F] 00 53 '
diverts=$(log_count "$scratch/sim-bolt.log" "$divert_back")
[ "$diverts" -gt 0 ] || fail "the diversion request is not in the receiver's log as expected"
sim_tell bolt 'sleep 1' >/dev/null
sim_tell bolt 'wake 1' >/dev/null
wait_until 10 "the agent saw the 0x1D4B event" grep -q "0x1D4B" "$scratch/agent.log"
wait_until 10 "the agent re-probed" grep -q "re-probed" "$scratch/agent.log"
wait_until 10 "the back button diverted again through hidraw" \
  sh -c "[ \$(grep -cE '$divert_back' '$scratch/sim-bolt.log') -gt $diverts ]"
wait_until 10 "diversion re-applied after the wake" sim_state bolt 1 "$diverted"
say "PASS"
