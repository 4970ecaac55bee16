#!/usr/bin/env bash
# A mouse that sleeps and wakes forgets its button diversions and says so with a 0x1D4B
# reconnection notification; through the kernel path the agent sees it and writes its
# settings again, diversions included.
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh"

diverted='any(.controls[]; .diverted == true)'
settings=$PELMARIK_HOME/.config/pelmarik/settings.json

start_sim bolt
start_agent
wait_until 30 "agent connected" status '.hardware.connected'

# A diverted back button, given the way a user without the button command would: edit
# the settings file the agent saved, then reload it.
"$ctl" dpi 2000 >/dev/null
wait_until 10 "settings saved" jq -e '.dpi == 2000' "$settings"
jq '.backButtonAction = "mission-control"' "$settings" >"$scratch/settings.json"
cp "$scratch/settings.json" "$settings"
"$ctl" reload >/dev/null
wait_until 10 "the back button diverted on the device" sim_state bolt 1 "$diverted"

sim_tell bolt 'sleep 1' >/dev/null
sim_tell bolt 'wake 1' >/dev/null
wait_until 10 "the agent saw the 0x1D4B event" grep -q "0x1D4B" "$scratch/agent.log"
wait_until 10 "diversion re-applied after the wake" sim_state bolt 1 "$diverted"
wait_until 10 "the agent re-probed" grep -q "re-probed" "$scratch/agent.log"
say "PASS"
