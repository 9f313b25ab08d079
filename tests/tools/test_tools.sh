#!/usr/bin/env bash
# quarn-dsc and quarn-term against each other on 127.0.0.1: logon, data with
# and without acknowledgement, a parameter read and update, the closing and
# control commands and what they say, bad console commands, the texts a user
# reads (errors, counts, versions, help), many terminals with the JSON
# output, and the polling and blocking work modes.
# Usage: test_tools.sh DSC TERM [full|smoke] [udp|tcp] [CASE]  (an .exe
# runs under Wine; smoke leaves out the signals, which a Wine console does
# not get; without a CASE every case runs).
set -euo pipefail
dsc=$1 term=$2 scope=${3:-full} proto=()
[[ ${4:-udp} == tcp ]] && proto=(--tcp)
. "$(dirname "$0")/lib.sh"
tools_init

# A command that must be refused with one error line and no other output.
# A marked command that fails with one line follows it: once its answer is
# there, everything the refused one printed is there before it.
refusals=0
refused() {
  local before errors
  refusals=$((refusals + 1))
  before=$(wc -l <"$work/dsc.out")
  errors=$(count "$work/dsc.out" "error: ")
  printf '%s\n#after%s frob\n' "$1" "$refusals" >&7
  wait_for "$work/dsc.out" "#after$refusals error: frob: unknown command"
  [[ $(count "$work/dsc.out" "error: ") -eq $((errors + 2)) ]] || fail "'$1' not refused"
  [[ $(wc -l <"$work/dsc.out") -eq $((before + 2)) ]] || fail "'$1' printed more than one line"
}

D=$work/dsc.out T=$work/t1.out
id=13900000001
tcp=0
[[ ${#proto[@]} -gt 0 ]] && tcp=1

# ---- The versions, and the help that says what --hide-address does.
case_versions_and_help() {
for p in "$dsc" "$term"; do
  v=$("${run[@]}" "$p" --version | tr -d '\r')
  [[ $v =~ ^quarn-(dsc|term)\ [0-9]+\.[0-9]+\.[0-9]+$ ]] || fail "--version of $p: $v"
done
"${run[@]}" "$dsc" --help >"$work/help.out" 2>&1 || fail "quarn-dsc --help"
wait_for "$work/help.out" "--hide-address ADDR"
wait_for "$work/help.out" "It filters no traffic"
wait_for "$work/help.out" "also --filter"
}

# ---- Options refused before anything starts (status 2), in words that say
# what is wrong: numbers are decimal, gateway options need --mqtt, the
# log's bound needs the log.
case_options_refused() {
for bad in "--port 0x10:bad port: 0x10 (a decimal number, 1 to 65535)" \
           "--port 08x:bad port: 08x (a decimal number, 1 to 65535)" \
           "--idle-timeout -1:bad idle timeout: -1 (whole seconds as a decimal number, 0 for never)" \
           "--mqtt-user u:--mqtt-user sets up the MQTT gateway and needs --mqtt URL, which is not given" \
           "--mqtt-prefix a/#:--mqtt-prefix sets up the MQTT gateway and needs --mqtt URL" \
           "--tcp --mqtt-spool 5:--mqtt-spool sets up the MQTT gateway and needs --mqtt URL" \
           "--log-max-mb 1:--log-max-mb bounds the log and needs --log FILE, which is not given" \
           "--log x --log-keep 3:--log-keep counts the old logs of --log-max-mb, which is not given" \
           "--log x --log-max-mb 0:bad --log-max-mb: 0 (MiB, 1 to 1048576)" \
           "--log x --log-max-mb 1 --log-keep 101:bad --log-keep: 101 (old files, 0 to 100)"; do
  # shellcheck disable=SC2086  # the options are words
  status=0
  "${run[@]}" "$dsc" ${bad%%:*} </dev/null >"$work/option.out" 2>&1 || status=$?
  [[ $status -eq 2 ]] || fail "'${bad%%:*}': status $status, not 2"
  grep -qF -- "${bad#*:}" "$work/option.out" || fail "'${bad%%:*}' not refused in words: $(cat "$work/option.out")"
done
}

# ---- One terminal against the centre in its default (message) work mode;
# 010 is ten seconds, not eight.
case_one_terminal() {
start_dsc dsc 7 --idle-timeout 010
wait_for "$D" ", idle timeout 10 s"
start_term t1 8 --id $id --param 2=alpha
t1_pid=$term_pid
wait_for "$D" "  $id  logon  127.0.0.1:"
wait_for "$T" "recv logon-ack"

# A second centre on the same port: the library's text once, and the
# number in words.
status=0
"${run[@]}" "$dsc" "${proto[@]}" --port "$port" >"$work/busy.out" 2>&1 </dev/null || status=$?
[[ $status -eq 1 ]] || fail "a second centre on a port in use did not exit with 1"
wait_for "$work/busy.out" "Error:Bind Server Failed: 10048 (address in use: another program holds the port)"
[[ $(grep -o "rror" "$work/busy.out" | wc -l) -eq 1 ]] || fail "the bind error is said more than once"

echo "params" >&7
wait_for "$D" "ok: params: no parameter reply has come yet"
echo "hello one" >&8
wait_for "$D" '"hello one"'
echo "ack on" >&7
wait_for "$D" "ok: ack: data frames are acknowledged (0x85) from now on"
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
wait_for "$D" "values of the last parameter reply, from $id at "

echo "setparam $id 1=NEWV 7=1234 18=9600-8-1-0-2" >&7
wait_for "$T" "recv param-update 1=NEWV 7=1234 18=9600-8-1-0-2"
wait_for "$D" "  $id  param-update-reply  "
echo "readparam $id" >&7
wait_count "$D" "param-reply  " 2
echo "params" >&7
wait_for "$D" "param 1=NEWV"
wait_for "$D" "param 7=1234"
wait_for "$D" "param 18=9600-8-1-0-2"
# Parameters 14 and 38 take up to 128 bytes, as the library's table has them.
long14=$(printf 'x%.0s' {1..128})
echo "setparam $id 14=$long14 38=$(printf '%02X' {1..128})" >&7
wait_for "$D" "parameter update (0x8D) with 2 values sent"
wait_for "$T" "recv param-update 14=$long14 38=01 02 03 "

# Decimal values, a code in hex after 0x.
echo "setparam $id 7=010" >&7
wait_for "$T" "recv param-update 7=10"
echo "cmd $id 0x05" >&7
wait_for "$D" "ok: cmd $id: command code 5 sent"
wait_count "$T" "recv data-ack" 2

echo "send $id hi there" >&7
wait_for "$T" 'recv data len=8 [68 69 20 74 68 65 72 65] "hi there"'
wait_for "$D" "  $id  data-reply  "
wait_for "$D" "ok: send $id: 8 bytes sent"

for bad in "frobnicate" "send $id" "send 123456789012 x" "setparam $id 99=1" "setparam $id 999=1" \
           "setparam $id 7=70000" "setparam $id 7=0x10" "cmd $id 256" "cmd $id 0x100" "ack maybe" \
           "chl $id 1 2 3" "chl $id 1 2 3 511" "chl $id 1 2 3 0x10" "sendhex $id 7G" \
           "readparam" "#" "#7" "send 13999999999 x" "stopsend 13999999999"; do
  refused "$bad"
done
wait_for "$D" "error: send 13999999999: not sent: 13999999999 is not online"
wait_for "$D" "error: setparam $id: no parameter 999"
wait_for "$D" "error: setparam $id: parameter 7 takes a decimal number up to 65535"
wait_for "$D" "error: cmd $id: a command code is 0 to 255, decimal or hex after 0x (0x85), not 0x100"
wait_for "$D" "error: chl $id: levels are decimal numbers 0 to 255, not 0x10"
echo "users" >&7
wait_for "$D" "ok: users: 1 user in the table, 1 online"
echo "help" >&7
wait_for "$D" "setparam ID N=VALUE..."
wait_for "$D" "ok: help: the commands above"

echo "sendhex $id 01 02 7b" >&7
wait_for "$T" "recv data len=3 [01 02 7B]"
# The three control commands send one and the same frame, and the library
# cannot confirm any of them: the centre says so.
for c in stopsend startsend flush; do
  echo "$c $id" >&7
  wait_for "$D" "sent: $c $id: frame 0x84 sent; stopsend, startsend and flush all send this same frame"
done
wait_count "$T" "recv invalid-cmd-ack" 3
[[ $(count "$D" "the library answers -1 for every control command") -eq 3 ]] ||
  fail "a control command did not say that its result is always -1"
echo "chl $id 1 2 3 255" >&7
wait_for "$T" "recv chlctrllevel-update 43=01 59=02 75=03 91=FF"

# disconnect (0x83): the terminal drops its logon and logs on again at once.
echo "disconnect $id" >&7
wait_for "$D" "sent: disconnect $id: frame 0x83 (drop the link) sent"
wait_for "$T" "recv disconnect-ppp-link"
wait_count "$D" "  $id  logon  " 2
wait_count "$T" "recv logon-ack" 2
echo "close2 $id" >&7
wait_for "$T" "recv logout-ack"
if [[ $tcp -eq 1 ]]; then
  wait_for "$D" "ok: close2 $id: told with 0x82 and taken off the table; its connection stays open. Library: **[$id] 退出 "
else
  wait_for "$D" "ok: close2 $id: told with 0x82 and taken off the table. Library: **[$id] 退出 "
fi
wait_for "$T" "logged out by the centre; logging on again in 3000 ms"

# Its input ends before it logs on again: it had been logged on, so it ends
# well, without a logout for a logon the centre no longer holds.
exec 8>&-
wait_exit "$t1_pid" "quarn-term"
[[ $(count "$T" "sent logout") -eq 0 ]] || fail "a logout after the centre had logged the terminal out"

# Two more terminals: one closed silently, the other by closeall2. The
# second would log on again only after a minute.
start_term t2 8 --id 13900000002
wait_for "$work/t2.out" "recv logon-ack"
reconnect=()
[[ $tcp -eq 1 ]] && reconnect=(--reconnect)
start_term t3 6 --id 13900000003 --logon-retry 60000 "${reconnect[@]}"
wait_for "$work/t3.out" "recv logon-ack"
echo "close 13900000002" >&7
if [[ $tcp -eq 1 ]]; then
  wait_for "$D" "ok: close 13900000002: taken off the table without being told; its connection stays open, no longer bound to it. Library: **[13900000002]"
else
  wait_for "$D" "ok: close 13900000002: taken off the table without being told. Library: **[13900000002]"
fi
echo "closeall2" >&7
wait_for "$work/t3.out" "recv logout-ack"
if [[ $tcp -eq 1 ]]; then
  wait_for "$D" "ok: closeall2: 1 user told with 0x82 and taken off the table; their connections are closed."
  # Over TCP closeall2 closes the connection: the terminal comes back.
  wait_for "$work/t3.out" "connection closed by the centre"
  wait_for "$work/t3.out" "reconnecting"
  wait_count "$work/t3.out" "recv logon-ack" 2
  echo "close 13900000003" >&7
  wait_for "$D" "ok: close 13900000003: "
else
  wait_for "$D" "ok: closeall2: 1 user told with 0x82 and taken off the table."
fi
echo "users" >&7
wait_for "$D" " users in the table, 0 online"
# t2 still thinks it is logged on: its data come as not logged on. Over UDP
# the answer (0x83) reaches it and it logs on again; over TCP its connection
# is bound to no user any more, so the answer cannot reach it.
echo "still here" >&8
wait_for "$D" "  13900000002  data-not-online  "
if [[ $tcp -eq 0 ]]; then
  wait_for "$work/t2.out" "recv disconnect-ppp-link"
  wait_count "$work/t2.out" "recv logon-ack" 2
fi

echo "stop" >&7
wait_exit "$dsc_pid" "quarn-dsc"
wait_for "$D" "ok: stop: stopping the service"
wait_for "$D" "stopped: *****无线数据服务中心已停止  [stop command]"
valid_utf8 "$D" || fail "the readable output is not UTF-8"
}

# ---- Many terminals, acknowledged, and the JSON output.
case_many_terminals_json() {
start_dsc json 9 --json --ack
swarm swarm --id 13800000001 --count 5 --frames 3 --interval 10
[[ $swarm_status -eq 0 ]] || fail "quarn-term --count failed"
wait_for "$work/swarm.out" "summary: terminals 5, logons answered 5, logon retries 0, frames sent 15, acks received 15,"
echo "bogus" >&9
wait_for "$work/json.out" '"ok":false'
if [[ $scope == full ]]; then kill -TERM "$dsc_pid"; else echo "stop" >&9; fi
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
}

# ---- The polling and blocking work modes, bound to 127.0.0.1, stopped by a
# signal (by the stop command under Wine). The records show as they come,
# before any console command.
case_work_modes() {
for mode_signal in nonblocking:INT blocking:TERM; do
  mode=${mode_signal%%:*} sig=${mode_signal##*:}
  start_dsc "$mode" 9 --mode "$mode" --ack --bind 127.0.0.1
  # With a bind address the report names it instead of the host's addresses.
  # (the line may still be on its way when the program's first output shows)
  wait_for_match "$work/$mode.out" "  started: .*---.*\(127\.0\.0\.1\)  \[(UDP|TCP), $mode mode\]"$'\r?$'
  start_term "t_$mode" 8 --id 13700000001
  wait_for "$work/t_$mode.out" "recv logon-ack"
  echo "in $mode" >&8
  wait_for "$work/t_$mode.out" "recv data-ack"
  wait_for "$work/$mode.out" '"in '"$mode"'"'
  echo "users" >&9
  wait_for "$work/$mode.out" "ok: users: 1 user in the table, 1 online"
  exec 8>&-
  wait_exit "$term_pid" "quarn-term ($mode)"
  if [[ $scope == full ]]; then kill -"$sig" "$dsc_pid"; else echo "stop" >&9; fi
  wait_exit "$dsc_pid" "quarn-dsc --mode $mode"
  exec 9>&-
  wait_for "$work/$mode.out" "stopped: "
done
}

run_cases "${5:-}"
