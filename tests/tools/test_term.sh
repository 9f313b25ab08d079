#!/usr/bin/env bash
# quarn-term as a real terminal behaves: it resends an unanswered logon until
# the centre answers, says so when no answer has come within 5 s, exits
# non-zero when none ever came, logs on again when the centre restarts (over
# TCP with --reconnect), and a swarm counts its retries; 200 terminals at
# once all log on. Options that do not apply say what they do.
# Usage: test_term.sh DSC TERM [full|smoke] [udp|tcp] [CASE]  (without a
# CASE every case runs)
set -euo pipefail
dsc=$1 term=$2 proto=()
[[ ${4:-udp} == tcp ]] && proto=(--tcp)
. "$(dirname "$0")/lib.sh"
tools_init
tcp=0
[[ ${#proto[@]} -gt 0 ]] && tcp=1

# ---- Options that do not apply say so.
case_options() {
status=0
"${run[@]}" "$term" --count 600 >"$work/count.out" 2>&1 || status=$?
[[ $status -eq 2 ]] || fail "--count 600 was taken"
wait_for "$work/count.out" "--count 600: at most 500 terminals; the centre's user table holds 500 users"
status=0
"${run[@]}" "$term" --frames 3 >"$work/frames.out" 2>&1 || status=$?
[[ $status -eq 2 ]] || fail "--frames without --count was taken"
wait_for "$work/frames.out" "--frames K counts the frames of each terminal of --count N"
for bad in "--data x --interval 0:--interval 0 would send --data without a pause and without end" \
           "--stamp:--stamp marks the frames of --count N terminals" \
           "--wait 100:--wait MS ends a --count N run when nothing moves" \
           "--data x:--data TEXT is sent every --interval MS; without --interval" \
           "--reconnect:--reconnect connects again when the centre closes a TCP connection (--tcp)"; do
  # shellcheck disable=SC2086  # the options are words
  status=0
  "${run[@]}" "$term" ${bad%%:*} </dev/null >"$work/alone.out" 2>&1 || status=$?
  [[ $status -eq 2 ]] || fail "'${bad%%:*}' was taken"
  wait_for "$work/alone.out" "${bad#*:}"
done
status=0
"${run[@]}" "$term" --server no-such-host.invalid >"$work/server.out" 2>&1 </dev/null || status=$?
[[ $status -eq 2 ]] || fail "a --server name that does not resolve was taken"
wait_for "$work/server.out" "--server no-such-host.invalid: the name does not resolve to an IPv4 address: 11001 (host not found)"
}

# ---- Logons before the centre comes, and after it restarts.
case_centre_comes_and_restarts() {
# A free port: a centre started there and stopped again.
start_dsc probe 7
echo "stop" >&7
wait_exit "$dsc_pid" "quarn-dsc"
exec 7>&-

if [[ $tcp -eq 0 ]]; then
  # ---- Terminals before the centre: their logons go unanswered.
  start_term early 8 --id 13400000001 --logon-retry 300
  early_pid=$term_pid
  start_term never 9 --id 13400000002 --logon-retry 300
  never_pid=$term_pid
  wait_for "$work/early.out" "sent logon 13400000001 from 127.0.0.1:"
  wait_for "$work/early.out" "(again: no answer yet)"
  wait_for "$work/early.out" "warning: no logon answer (0x81) from 127.0.0.1:$port over UDP within 5 s" 10
  wait_for "$work/early.out" "is the centre running there, and on this transport (--tcp for a TCP centre)?"
  # Data typed meanwhile wait for the logon answer.
  echo "held back" >&8
  wait_for "$work/early.out" "data held until the logon is answered (1 waiting)"
  # The one that never got an answer ends with status 1 and says why.
  exec 9>&-
  wait_exit "$never_pid" "quarn-term (never answered)" 1
  wait_for "$work/never.out" "error: never logged on: no logon answer (0x81) from 127.0.0.1:$port over UDP to "
  # A swarm before the centre, too.
  "${run[@]}" "$term" --server 127.0.0.1 --port "$port" --id 13300000001 --count 20 --frames 2 \
    --interval 10 --logon-retry 300 --wait 20000 >"$work/swarm-early.out" 2>&1 </dev/null \
    6>&- 7>&- 8>&- 9>&- &
  swarm_pid=$!
  pids+=("$swarm_pid")
  # Its logons go unanswered and are sent again: the count that the summary
  # checks below shows in its progress line (one a second) before the
  # centre comes.
  wait_for_match "$work/swarm-early.out" "^progress: logons 0/20, logon retries ([2-9][0-9]|[0-9]{3,}),"

  # The centre comes: the next retry is answered, the held data follow.
  start_dsc_on dsc 7 "$port" --ack
  grep -qF "started" "$work/dsc.out" || fail "no centre on $port"
  wait_for "$work/early.out" "recv logon-ack"
  wait_for "$work/dsc.out" "  13400000001  data  127.0.0.1:"
  wait_for "$work/dsc.out" '"held back"'
  wait_exit "$swarm_pid" "quarn-term --count before the centre"
  grep -qE "summary: terminals 20, logons answered 20, logon retries ([2-9][0-9]|[0-9]{3,}), frames sent 40, acks received 40," \
    "$work/swarm-early.out" || fail "the swarm's retries"

  # ---- The centre restarts: the table is new, the terminal's data come
  # back as not logged on (0x83) and it logs on again.
  echo "stop" >&7
  wait_exit "$dsc_pid" "quarn-dsc"
  exec 7>&-
  start_dsc_on dsc2 7 "$port" --ack
  grep -qF "started" "$work/dsc2.out" || fail "no second centre on $port"
  echo "after the restart" >&8
  wait_for "$work/dsc2.out" "  13400000001  data-not-online  "
  wait_for "$work/early.out" "recv disconnect-ppp-link"
  wait_count "$work/early.out" "recv logon-ack" 2
  echo "logged on again" >&8
  wait_for "$work/dsc2.out" '"logged on again"'
  exec 8>&-
  wait_exit "$early_pid" "quarn-term"
else
  # ---- Nothing listens: the terminal says so in words and ends.
  status=0
  "${run[@]}" "$term" --tcp --server 127.0.0.1 --port "$port" >"$work/refused.out" 2>&1 </dev/null ||
    status=$?
  [[ $status -eq 1 ]] || fail "a terminal without a centre did not exit with 1"
  wait_for "$work/refused.out" "error: cannot connect to 127.0.0.1:$port over TCP: 10061 (connection refused: nothing listens there)"

  # ---- The centre restarts: the terminal connects again and logs on.
  start_dsc_on dsc 7 "$port" --ack
  grep -qF "started" "$work/dsc.out" || fail "no centre on $port"
  start_term early 8 --id 13400000001 --reconnect
  early_pid=$term_pid
  wait_for "$work/early.out" "recv logon-ack"
  echo "stop" >&7
  wait_exit "$dsc_pid" "quarn-dsc"
  exec 7>&-
  wait_for "$work/early.out" "connection closed by the centre"
  start_dsc_on dsc2 7 "$port" --ack
  grep -qF "started" "$work/dsc2.out" || fail "no second centre on $port"
  wait_count "$work/early.out" "recv logon-ack" 2
  echo "logged on again" >&8
  wait_for "$work/dsc2.out" '"logged on again"'
  exec 8>&-
  wait_exit "$early_pid" "quarn-term"
fi
echo "stop" >&7
wait_exit "$dsc_pid" "quarn-dsc"
exec 7>&-
}

# ---- 200 terminals at once: every logon is answered (again if need be).
case_swarm_of_200() {
start_dsc dsc 7 --ack
swarm swarm200 --id 13200000001 --count 200 --frames 1 --interval 10 --logon-retry 500
[[ $swarm_status -eq 0 ]] || fail "200 terminals"
wait_for "$work/swarm200.out" "summary: terminals 200, logons answered 200, "
echo "stop" >&7
wait_exit "$dsc_pid" "quarn-dsc"
exec 7>&-
}

# ---- A terminal found by its host name, with all 38 parameters in its set:
# its reply carries the 35 the centre takes, and it says which.
case_full_parameter_set() {
start_dsc params 7 --ack
set_args=(--param 6=13500000009 --param 14=abcdefg --param 18=9600-8-1-0-1 --param 38=01)
for i in 2 3 4 5 23 112 113 114 115 116 117; do set_args+=(--param "$i=a"); done
for i in 7 8 9 10 11 12 13 15 16 17 19 20 21 22 24 25 32 33 34 35 36 37; do set_args+=(--param "$i=1"); done
start_term full 8 --id 13500000001 "${set_args[@]}" --server localhost
wait_for "$work/full.out" "recv logon-ack"
echo "readparam 13500000001" >&7
wait_for "$work/full.out" "sent param-reply with 35 parameters: 1, 2, 3, 4, 5, 6, 7, "
wait_for "$work/full.out" ", 38, 112, 113, 114 (3 more of its set left out: a reply carries at most 35 entries"
echo "params" >&7
wait_for "$work/params.out" "ok: params: 35 values of the last parameter reply, from 13500000001"
grep -qF "param 114=a" "$work/params.out" && ! grep -qF "param 115=" "$work/params.out" ||
  fail "the centre did not store the 35 parameters the reply carried"
exec 8>&-
echo "stop" >&7
wait_exit "$dsc_pid" "quarn-dsc"
exec 7>&-
}

run_cases "${5:-}"
