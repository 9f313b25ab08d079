#!/usr/bin/env bash
# quarn-dsc and quarn-term against each other on 127.0.0.1: logon, data with
# and without acknowledgement, a parameter read and update, the closing
# commands, bad console commands, the JSON output, and the ways to stop.
# Usage: test_tools.sh DSC TERM [full|smoke] [udp|tcp]  (an .exe runs under
# Wine; smoke leaves out the signals, which a Wine console does not get).
set -u
dsc=$1 term=$2 scope=${3:-full} proto=()
[[ ${4:-udp} == tcp ]] && proto=(--tcp)
run=()
[[ $dsc == *.exe ]] && run=(wine)
work=$(mktemp -d)
pids=()

cleanup() {
  local p
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  exec 6>&- 7>&- 8>&- 9>&- 2>/dev/null
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*"
  local f
  for f in "$work"/*.out; do echo "--- $(basename "$f")"; cat "$f"; done
  exit 1
}

# wait_for FILE TEXT [SECONDS]: bounded wait for a fixed text in FILE.
wait_for() {
  local i
  for ((i = 0; i < ${3:-15} * 10; i++)); do
    grep -qF -- "$2" "$1" 2>/dev/null && return 0
    sleep 0.1
  done
  fail "no '$2' in $(basename "$1")"
}

count() { grep -cF -- "$2" "$1" 2>/dev/null || true; }

# wait_exit PID NAME: the program ends by itself within the bound, status 0.
wait_exit() {
  local i
  for ((i = 0; i < 150; i++)); do
    kill -0 "$1" 2>/dev/null || break
    sleep 0.1
  done
  kill -0 "$1" 2>/dev/null && fail "$2 did not stop"
  wait "$1" || fail "$2 exited with status $?"
}

# The console of each program is a fifo held open on a descriptor of ours
# (6 to 9), so that closing it is the programs' end of input.
# start_dsc NAME FD ARGS...: starts quarn-dsc on a free port, sets $port.
start_dsc() {
  local name=$1 fd=$2 attempt
  shift 2
  for attempt in 1 2 3 4 5; do
    port=$((20000 + RANDOM % 30000))
    rm -f "$work/$name.in" "$work/$name.out"
    mkfifo "$work/$name.in"
    eval "exec $fd<>\"$work/$name.in\""
    "${run[@]}" "$dsc" "${proto[@]}" --port "$port" "$@" <"$work/$name.in" >"$work/$name.out" 2>&1 6>&- 7>&- 8>&- 9>&- &
    dsc_pid=$!
    pids+=("$dsc_pid")
    wait_for "$work/$name.out" "" 30  # its first line: started, or why not
    grep -qF "started" "$work/$name.out" && return 0
    grep -qF "Bind" "$work/$name.out" || fail "$name did not start"
    eval "exec $fd>&-"
    wait "$dsc_pid"
  done
  fail "no free port for $name"
}

# start_term NAME FD ARGS...: one terminal whose standard input is FD.
start_term() {
  local name=$1 fd=$2
  shift 2
  rm -f "$work/$name.in"
  mkfifo "$work/$name.in"
  eval "exec $fd<>\"$work/$name.in\""
  "${run[@]}" "$term" "${proto[@]}" --server 127.0.0.1 --port "$port" "$@" <"$work/$name.in" \
    >"$work/$name.out" 2>&1 6>&- 7>&- 8>&- 9>&- &
  term_pid=$!
  pids+=("$term_pid")
}

# A command that must be refused with one error line and no other output.
refused() {
  local before errors
  before=$(wc -l <"$work/dsc.out")
  errors=$(count "$work/dsc.out" "error: ")
  echo "$1" >&7
  for ((i = 0; i < 100; i++)); do
    [[ $(count "$work/dsc.out" "error: ") -gt $errors ]] && break
    sleep 0.1
  done
  [[ $(count "$work/dsc.out" "error: ") -eq $((errors + 1)) ]] || fail "'$1' not refused"
  sleep 0.2
  [[ $(wc -l <"$work/dsc.out") -eq $((before + 1)) ]] || fail "'$1' printed more than one line"
}

D=$work/dsc.out T=$work/t1.out
id=13900000001

# ---- One terminal against the centre in its default (message) work mode.
start_dsc dsc 7
start_term t1 8 --id $id --param 2=alpha
t1_pid=$term_pid
wait_for "$D" "  $id  logon  127.0.0.1:"
wait_for "$T" "recv logon-ack"

echo "hello one" >&8
wait_for "$D" '"hello one"'
echo "ack on" >&7
wait_for "$D" "ok: acknowledgements on"
echo "hello two" >&8
wait_for "$D" '"hello two"'
wait_for "$T" "recv data-ack"
# The data before "ack on" went unacknowledged: one ack for two frames.
[[ $(count "$T" "recv data-ack") -eq 1 ]] || fail "data acknowledged while ack was off"

echo "readparam $id" >&7
wait_for "$D" "  $id  param-reply  "
echo "params" >&7
wait_for "$D" "param 2=alpha"
wait_for "$D" "param 6=$id"

echo "setparam $id 1=NEWV 7=1234 18=9600-8-1-0-2" >&7
wait_for "$T" "recv param-update 1=NEWV 7=1234 18=9600-8-1-0-2"
wait_for "$D" "  $id  param-update-reply  "
echo "readparam $id" >&7
for ((i = 0; i < 100 && $(count "$D" "param-reply  ") < 2; i++)); do sleep 0.1; done
echo "params" >&7
wait_for "$D" "param 1=NEWV"
wait_for "$D" "param 7=1234"
wait_for "$D" "param 18=9600-8-1-0-2"

echo "send $id hi there" >&7
wait_for "$T" 'recv data len=8 [68 69 20 74 68 65 72 65] "hi there"'
wait_for "$D" "  $id  data-reply  "

for bad in "frobnicate" "send $id" "send 123456789012 x" "setparam $id 99=1" \
           "setparam $id 7=70000" "cmd $id 256" "ack maybe" "chl $id 1 2 3" "chl $id 1 2 3 511" "sendhex $id 7G" \
           "readparam"; do
  refused "$bad"
done
echo "users" >&7
wait_for "$D" "ok: 1 users, 1 online"
echo "help" >&7
wait_for "$D" "setparam ID N=VALUE..."

echo "sendhex $id 01 02 7b" >&7
wait_for "$T" "recv data len=3 [01 02 7B]"
echo "stopsend $id" >&7
wait_for "$T" "recv invalid-cmd-ack"
echo "chl $id 1 2 3 255" >&7
wait_for "$T" "recv chlctrllevel-update 43=01 59=02 75=03 91=FF"

echo "disconnect $id" >&7
wait_for "$T" "recv disconnect-ppp-link"
echo "close2 $id" >&7
wait_for "$T" "recv logout-ack"
wait_for "$D" "ok: close2: **[$id] 退出 "

# Two more terminals: one closed silently, the other by closeall2.
exec 8>&-
wait_exit "$t1_pid" "quarn-term"
wait_for "$T" "sent logout $id"
start_term t2 8 --id 13900000002
wait_for "$work/t2.out" "recv logon-ack"
reconnect=()
[[ ${#proto[@]} -gt 0 ]] && reconnect=(--reconnect)
start_term t3 6 --id 13900000003 "${reconnect[@]}"
wait_for "$work/t3.out" "recv logon-ack"
echo "close 13900000002" >&7
wait_for "$D" "ok: close: **[13900000002]"
echo "closeall2" >&7
wait_for "$work/t3.out" "recv logout-ack"
if [[ ${#reconnect[@]} -gt 0 ]]; then
  # Over TCP closeall2 closes the connection: the terminal comes back.
  wait_for "$work/t3.out" "connection closed by the centre"
  wait_for "$work/t3.out" "reconnecting"
  for ((i = 0; i < 100 && $(count "$work/t3.out" "recv logon-ack") < 2; i++)); do sleep 0.1; done
  [[ $(count "$work/t3.out" "recv logon-ack") -eq 2 ]] || fail "no logon after reconnecting"
  echo "close 13900000003" >&7
  wait_for "$D" "ok: close: **[13900000003]"
fi
echo "users" >&7
wait_for "$D" " users, 0 online"

# End of input stops the centre cleanly, with the stop text.
exec 8>&- 6>&- 7>&-
wait_exit "$dsc_pid" "quarn-dsc"
wait_for "$D" "stopped: *****无线数据服务中心已停止"

# ---- Many terminals, acknowledged, and the JSON output.
start_dsc json 9 --json --ack
"${run[@]}" "$term" "${proto[@]}" --server 127.0.0.1 --port "$port" --id 13800000001 --count 5 --frames 3 \
  --interval 10 >"$work/swarm.out" 2>&1 6>&- 7>&- 8>&- 9>&- || fail "quarn-term --count failed"
grep -qF "summary: terminals 5, logons answered 5, frames sent 15, acks received 15" \
  "$work/swarm.out" || fail "swarm summary"
echo "bogus" >&9
wait_for "$work/json.out" '"ok":false'
if [[ $scope == full ]]; then
  kill -TERM "$dsc_pid"
else
  exec 9>&-
fi
wait_exit "$dsc_pid" "quarn-dsc --json"
exec 9>&-
J=$work/json.out
while IFS= read -r line; do
  jq -e . >/dev/null <<<"$line" || fail "not JSON: $line"
done <"$J"
[[ $(jq -s '[.[] | select(.event == "record" and .type == "logon")] | length' "$J") -eq 5 ]] ||
  fail "JSON: five logons"
[[ $(jq -s '[.[] | select(.event == "record" and .type == "data" and .len > 0)] | length' "$J") -eq 15 ]] ||
  fail "JSON: fifteen data records"
[[ $(jq -r 'select(.event == "stopped") | .text' "$J") == "*****无线数据服务中心已停止" ]] ||
  fail "JSON: the stop text"
jq -s -e '[.[] | select(.event == "record" and .type == "data")] |
           all(.user | test("^138000000[0-9]{2}$")) and all(.peer | startswith("127.0.0.1:")) and
           all(.text | startswith("hello ")) and all(.hex | startswith("68 65 6C 6C 6F 20"))' \
  "$J" >/dev/null || fail "JSON: record fields"

# ---- The polling and blocking work modes, bound to 127.0.0.1, stopped by a
# signal (by end of input under Wine).
for mode_signal in nonblocking:INT blocking:TERM; do
  mode=${mode_signal%%:*} sig=${mode_signal##*:}
  start_dsc "$mode" 9 --mode "$mode" --ack --bind 127.0.0.1
  # With a bind address the report names it instead of the host's addresses.
  # (the line may still be on its way when the program's first output shows)
  for ((i = 0; i < 50; i++)); do
    tr -d '\r' <"$work/$mode.out" | grep -qE "^started: .*---.*\(127\.0\.0\.1\)$" && break
    sleep 0.1
  done
  tr -d '\r' <"$work/$mode.out" | grep -qE "^started: .*---.*\(127\.0\.0\.1\)$" ||
    fail "report with --bind"
  start_term "t_$mode" 8 --id 13700000001
  wait_for "$work/t_$mode.out" "recv logon-ack"
  echo "in $mode" >&8
  wait_for "$work/t_$mode.out" "recv data-ack"
  wait_for "$work/$mode.out" '"in '"$mode"'"'
  echo "users" >&9
  wait_for "$work/$mode.out" "ok: 1 users, 1 online"
  exec 8>&-
  wait_exit "$term_pid" "quarn-term ($mode)"
  if [[ $scope == full ]]; then kill -"$sig" "$dsc_pid"; else exec 9>&-; fi
  wait_exit "$dsc_pid" "quarn-dsc --mode $mode"
  exec 9>&-
  wait_for "$work/$mode.out" "stopped: "
done
echo "PASS"
