# Shared by the VM scenario scripts, which run as root inside Tests/vm/run:
#   . "$(dirname "$0")/lib.sh" BUILD_DIR
# Virtual receivers are pelmarik-sim --uhid processes (kernel devices, seen through
# hidraw); the agent runs with no --hid, so it finds them as it would real hardware.
# PELMARIK_VM_LOGS=1 shows the programs' logs after a passing run too.
set -euo pipefail

bin=$(cd "${1:?usage: $0 BUILD_DIR}" && pwd)
command -v jq >/dev/null || { echo "$0: jq not installed" >&2; exit 1; }
for tool in pelmarik-sim pelmarik-agent pelmarikctl; do
  [ -x "$bin/$tool" ] || { echo "$0: $bin/$tool not built" >&2; exit 1; }
done
[ -c /dev/uhid ] || { echo "$0: no /dev/uhid: run this through Tests/vm/run" >&2; exit 1; }
sim=$bin/pelmarik-sim
agent=$bin/pelmarik-agent
ctl=$bin/pelmarikctl

scratch=$(mktemp -d /tmp/pelmarik-vm.XXXXXX)
export PELMARIK_HOME=$scratch/home
mkdir -p "$PELMARIK_HOME"
unset PELMARIK_HID
agent_pid=
declare -A sim_pids=()
t0=$(date +%s%N)

say() { printf '[%6.1fs] %s\n' "$(($(date +%s%N) - t0))e-9" "$*"; }

show_logs() {
  local f
  for f in "$scratch"/*.log; do
    [ -f "$f" ] || continue
    echo "---- $(basename "$f") (last 40 lines)"
    tail -n 40 "$f"
  done
  echo "---- kernel log (HID lines)"
  dmesg 2>/dev/null | grep -iE 'hid|logitech' | tail -n 30 || true
  echo "---- status"
  "$ctl" status --json 2>&1 | head -c 4000 || true
  echo
}

fail() {
  say "FAIL: $*"
  show_logs
  exit 1
}

finish() {
  local rc=$?
  [ "$rc" -eq 0 ] && [ -n "${PELMARIK_VM_LOGS:-}" ] && show_logs
  [ -n "$agent_pid" ] && kill "$agent_pid" 2>/dev/null
  for name in "${!sim_pids[@]}"; do kill "${sim_pids[$name]}" 2>/dev/null; done
  wait 2>/dev/null
  exit $rc
}
trap finish EXIT

# wait_until SECONDS WHAT COMMAND...: polls COMMAND every 0.25 s.
wait_until() {
  local limit=$1 what=$2 deadline
  shift 2
  deadline=$(($(date +%s) + limit))
  until "$@" >/dev/null 2>&1; do
    [ "$(date +%s)" -lt "$deadline" ] || fail "not within ${limit} s: $what"
    sleep 0.25
  done
  say "ok: $what"
}

# --- virtual receivers -----------------------------------------------------------------
hidraw_count() { ls /sys/class/hidraw 2>/dev/null | wc -l; }

# start_sim NAME [pelmarik-sim options]: a receiver plugged in, with its control socket.
start_sim() {
  local name=$1 before
  shift
  before=$(hidraw_count)
  "$sim" --uhid --control "$scratch/$name.ctl" "$@" >>"$scratch/sim-$name.log" 2>&1 &
  sim_pids[$name]=$!
  wait_until 20 "receiver $name plugged in as a hidraw node" sh -c "[ \$(ls /sys/class/hidraw | wc -l) -gt $before ]"
}

# stop_sim NAME [SIGNAL]: the receiver unplugged (its process ends, the device goes away).
stop_sim() {
  local name=$1 signal=${2:-TERM}
  kill "-$signal" "${sim_pids[$name]}" 2>/dev/null || true
  wait "${sim_pids[$name]}" 2>/dev/null || true
  unset "sim_pids[$name]"
  say "receiver $name unplugged (SIG$signal)"
}

sim_tell() { "$sim" --tell "$scratch/$1.ctl" "${@:2}"; }

# sim_state NAME SLOT JQ-FILTER: true when the filter holds for the device's live state.
sim_state() {
  local reply
  reply=$(sim_tell "$1" "state $2") || return 1
  printf '%s' "${reply#ok: }" | jq -e "$3" >/dev/null
}

# --- the agent ---------------------------------------------------------------------------
start_agent() {
  "$agent" "$@" >>"$scratch/agent.log" 2>&1 &
  agent_pid=$!
  wait_until 20 "agent answering on its socket" "$ctl" status --json
}

agent_alive() { kill -0 "$agent_pid" 2>/dev/null; }

# status JQ-FILTER: true when the filter holds for the agent's status (jq, not python:
# under emulation a python start costs seconds).
status() {
  "$ctl" status --json | jq -e "$1" >/dev/null
}

# The value of a status filter, for messages.
status_field() { "$ctl" status --json | jq -c "$1"; }

# Waits for a status published after this call, so the next check cannot read one from
# before (the engine publishes once a second, but not while its worker is in a probe).
fresh_status() {
  local before
  before=$(status_field '.uptimeSeconds') || fail "no status"
  wait_until 10 "a status newer than ${before} s of uptime" status ".uptimeSeconds > $before"
}

# log_count FILE PATTERN: lines of FILE matching the extended regular expression.
log_count() {
  local n
  n=$(grep -cE "$2" "$1" 2>/dev/null) || true
  echo "${n:-0}"
}
