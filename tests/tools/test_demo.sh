#!/usr/bin/env bash
# scripts/run as a new user runs it: without input it serves on until
# SIGTERM, and its demo passes the transport (and the bind address) on to
# its three terminals, which all log on, send and answer a parameter read.
# Usage: test_demo.sh DSC TERM SOURCE_DIR [udp|tcp] [CASE]  (without a CASE
# every case runs)
set -euo pipefail
dsc=$1 term=$2 src=$3 proto=()
[[ ${4:-udp} == tcp ]] && proto=(--tcp)
. "$(dirname "$0")/lib.sh"
tools_init
export QUARN_BUILD
QUARN_BUILD=$(cd "$(dirname "$dsc")" && pwd)

# A free port: a centre started there and stopped again.
free_port() {
start_dsc probe 7
echo "stop" >&7
wait_exit "$dsc_pid" "quarn-dsc"
exec 7>&-
}

# ---- No input: the centre serves on.
case_no_input() {
free_port
"$src/scripts/run" "${proto[@]}" --port "$port" </dev/null >"$work/run.out" 2>&1 &
run_pid=$!
pids+=("$run_pid")
wait_for "$work/run.out" "the console is closed; the service runs on"
still_running "$run_pid" "scripts/run </dev/null" 0.5
kill -TERM "$run_pid"
wait_exit "$run_pid" "scripts/run"
wait_for "$work/run.out" "[SIGTERM]"
}

# ---- The demo, in a process group of its own (the cleanup ends it whole).
case_demo() {
free_port
open_console demo 7
setsid "$src/scripts/run" --demo "${proto[@]}" --bind 127.0.0.1 --port "$port" <"$work/demo.in" \
  >"$work/demo.out" 2>&1 6>&- 8>&- 9>&- &
demo_pid=$!
pids+=("-$demo_pid")
for i in 1 2 3; do
  wait_for "$work/demo.out" "[terminal $i] recv logon-ack"
  wait_for "$work/demo.out" "  1390000000$i  data  127.0.0.1:"
  wait_for "$work/demo.out" "[terminal $i] recv data-ack"
done
wait_for "$work/demo.out" "param 1=QTERM01"
echo "stop" >&7
wait_exit "$demo_pid" "scripts/run --demo"
exec 7>&-
for i in 1 2 3; do
  [[ $(count "$work/demo.out" "  1390000000$i  logon  ") -eq 1 ]] ||
    fail "terminal $i did not log on to the demo's centre once"
done
[[ $(count "$work/demo.out" "warning: no logon answer") -eq 0 ]] || fail "a demo terminal got no answer"
# scripts/run stores by default: the demo's data are in its store.
stored=$(sqlite3 "$QUARN_DATA/quarn-dsc-$port.db" "SELECT count(DISTINCT user_id) FROM records WHERE type = 9")
[[ $stored -eq 3 ]] || fail "the demo's store holds data of $stored terminals, not 3"
}

run_cases "${5:-}"
