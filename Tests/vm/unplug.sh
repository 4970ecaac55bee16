#!/usr/bin/env bash
# The receiver goes away while the agent runs, once in use and once in the middle of a
# probe: the agent keeps running, shows the not-connected snapshot, finds the receiver
# again when it comes back and writes the settings to it again.
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh"

# The engine looks for a missing mouse every 20 s and notices a lost one at its next
# refresh (also every 20 s).
cycle=50

not_connected='.hardware | (.connected | not) and .currentDPI == null and .wheelMode == null and .deviceIndex == 0'

start_sim bolt
start_agent
wait_until 30 "agent connected" status '.hardware.connected'
"$ctl" dpi 2400 >/dev/null
wait_until 10 "DPI 2400 written" sim_state bolt 1 '.dpi.current == 2400'

# 1. Unplugged in use.
stop_sim bolt TERM
wait_until $cycle "agent shows the not-connected snapshot" status "$not_connected"
agent_alive || fail "agent died after the unplug"
start_sim bolt
sim_state bolt 1 '.dpi.current != 2400' || fail "a fresh receiver already has DPI 2400; the test proves nothing"
wait_until $cycle "agent found the receiver again" status '.hardware.connected'
wait_until 10 "DPI 2400 re-applied to the returned mouse" sim_state bolt 1 '.dpi.current == 2400'

# 2. Unplugged (killed outright) in the middle of a probe: a slower receiver takes the
# first one's place at once and a re-probe is asked for. With 150 ms per reply a probe
# takes seconds; the request log shows when it is under way.
stop_sim bolt TERM
start_sim slow --latency-ms 150 --verbose
reprobes=$(log_count "$scratch/agent.log" 're-probed')
"$ctl" reprobe >/dev/null
wait_until 10 "a probe under way" sh -c "[ \$(grep -c 'host -> sim' '$scratch/sim-slow.log') -ge 5 ]"
stop_sim slow KILL
# Until the probe ends the published status is the one from before it: wait for the
# probe's own outcome.
wait_until $cycle "the cut probe ended" sh -c "[ \$(grep -c 're-probed' '$scratch/agent.log') -gt $reprobes ]"
agent_alive || fail "agent died when the receiver went away mid-probe"
fresh_status
status "$not_connected" || fail "after the cut probe: $(status_field '.hardware | {connected, deviceIndex, deviceName, currentDPI}')"
say "ok: agent shows the not-connected snapshot after the cut probe"
requests=$(grep -c 'host -> sim' "$scratch/sim-slow.log")
say "the cut probe had sent $requests requests"
start_sim bolt
wait_until $cycle "agent found the receiver again" status '.hardware.connected'
wait_until 10 "DPI 2400 re-applied" sim_state bolt 1 '.dpi.current == 2400'
agent_alive || fail "agent died"
say "PASS"
