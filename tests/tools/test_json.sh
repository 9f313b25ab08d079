#!/usr/bin/env bash
# quarn-dsc --json as a program reads it: every line valid UTF-8 JSON with a
# documented event name whatever comes in on the console; a line of 8 MB
# answered by one short error; results that name their command, target and
# request id; param events with the replying user and the time of the
# reply; the start event's fields; the library's GBK texts as UTF-8;
# --hide-address in the start report.
# Usage: test_json.sh DSC TERM [full|smoke] [udp|tcp] [CASE]  (without a
# CASE every case runs)
set -euo pipefail
dsc=$1 term=$2 transport=${4:-udp} proto=()
[[ $transport == tcp ]] && proto=(--tcp)
. "$(dirname "$0")/lib.sh"
tools_init

J=$work/json.out
id=13900000001
events='["started","start_failed","stopped","console_closed","log_reopened","problem","read_error",
         "frame_refused","record","result","help","user","param"]'

# expect FILE SELECT CHECK WHAT [JQ ARGS...]: the events that SELECT keeps
# are there and each passes CHECK.
expect() {
  local file=$1 select=$2 check=$3 what=$4
  shift 4
  jq -s -e "$@" "[.[] | $select] | length > 0 and all($check)" "$file" >/dev/null || fail "$what"
}

# check_lines FILE: each line valid JSON, valid UTF-8, and a known event.
check_lines() {
  valid_utf8 "$1" || fail "$(basename "$1") is not UTF-8"
  while IFS= read -r line; do
    jq -e --argjson events "$events" '.event as $e | $events | index($e) != null' >/dev/null \
      <<<"$line" || fail "not JSON, or an event not documented: ${line:0:300}"
  done <"$1"
}

# ---- The console's exchange, and hostile input in both forms.
case_exchange() {
start_dsc json 7 --json
# The start event: the library's text with its parts as fields.
wait_for "$J" '"event":"started"' 
expect "$J" 'select(.event == "started")' '.port == $port and .protocol == $proto and
      .mode == "message" and .bind == null and (.host | length > 0) and (.addresses | length > 0) and
      (.version | test("^[0-9]+\\.")) and (.text | startswith("*****无线数据服务中心已启动端口")) and
      (. as $s | $s.text | contains("---" + $s.host + "(")) and (.time | test("^[0-9]{4}-"))' \
  "the start event's fields" --argjson port "$port" --arg proto "$transport"

start_term t1 8 --id $id --param 2=alpha
wait_for "$work/t1.out" "recv logon-ack"

# Results name the command, the target and the request id.
echo "#r1 readparam $id" >&7
wait_for "$J" '"event":"result","request":"r1"'
expect "$J" 'select(.request == "r1")' '.ok and .outcome == "ok" and .command == "readparam" and
      .target == $id' "the result of #r1" --arg id $id
wait_for "$J" '"type":"param-reply"'
echo "#r2 params" >&7
wait_for "$J" '"event":"result","request":"r2"'
reply_time=$(jq -r 'select(.event == "record" and .type == "param-reply") | .time' "$J")
jq -s -e --arg id $id --arg t "$reply_time" '[.[] | select(.event == "param")] |
      length >= 3 and all(.request == "r2" and .user == $id and .reply_time == $t) and
      any(.id == 2 and .value == "alpha")' "$J" >/dev/null || fail "the param events"
expect "$J" 'select(.event == "result" and .request == "r2")' '.command == "params" and
      .target == null and .user == $id and .values >= 3' "the result of params" --arg id $id
# A request id that is no UTF-8 is cleaned, not echoed raw.
printf '#\xff\xfe users\n' >&7
wait_for "$J" '"request":"��"'
echo "#r3 close2 $id" >&7
wait_for "$J" '"event":"result","request":"r3"'
expect "$J" 'select(.request == "r3")' '.command == "close2" and .target == $id and
      (.library_text | startswith("**[" + $id + "] 退出 "))' \
  "the close2 result with the library's text in UTF-8" --arg id $id
echo "#r4 stopsend $id" >&7
wait_for "$J" '"event":"result","request":"r4"'
expect "$J" 'select(.request == "r4")' '.ok == false and .outcome == "error"' "a refused command"

# ---- Hostile input: bytes that are no UTF-8, control characters, a NUL,
# overlong forms and surrogates, a line of 8 MB.
{
  printf 'frob\xff\xfe\n'
  printf 'send %s \xc3\x28\n' "$id"
  printf '\xed\xa0\x80 \xc0\xaf \xf8\x88\x80\x80\x80\n'
  printf '\x80\x81\x82 users\n'
  printf 'help\x01\x02\x1b[31m\n'
  printf 'a\x00b c\n'
  printf 'setparam %s 2=\xff\xfe\xfd\n' "$id"
  printf 'sendhex %s \xe4\xbd\n' "$id"
  head -c 8388608 /dev/zero | tr '\0' 'x'
  printf '\n#end users\n'
} >&7
wait_for "$J" '"request":"end"' 60
long=$(jq -c 'select((.text // "") | test("at most 8192 bytes"))' "$J")
[[ -n $long ]] || fail "no error for the 8 MB line"
[[ ${#long} -lt 500 ]] || fail "the 8 MB line echoed at length: ${#long} bytes"
[[ $long == *"this one had 8388608"* ]] || fail "the 8 MB line's size not said"
[[ $(wc -L <"$J") -lt 4000 ]] || fail "a line of more than 4000 bytes"
# Control characters as docs/json.md says: an echo of the console shows
# them as U+FFFD; the data of a record keep them, escaped.
expect "$J" 'select(.event == "result" and (.command | startswith("help")))' \
  '.command == "help\ufffd\ufffd\ufffd[31m"' "the echo's control characters are not U+FFFD"
printf 'esc\x1bx\n' >&8
wait_for "$J" '"utf8":"esc\u001bx"'

# ---- The same input in the readable form: valid UTF-8 there too.
start_dsc readable 9
{
  printf 'frob\xff\xfe\n\xed\xa0\x80 x\nhelp\x01\x1b[31m\n'
  head -c 100000 /dev/zero | tr '\0' 'y'
  printf '\n#end users\n'
} >&9
wait_for "$work/readable.out" "#end ok: users: "
valid_utf8 "$work/readable.out" || fail "the readable output is not UTF-8"
[[ $(wc -L <"$work/readable.out") -lt 1000 ]] || fail "the readable output echoed a long line"
echo "stop" >&9
wait_exit "$dsc_pid" "quarn-dsc (readable)"

exec 8>&-
wait_exit "$term_pid" "quarn-term"
echo "stop" >&7
wait_for "$J" '"event":"stopped"'
check_lines "$J"
}

# ---- --hide-address: the address and those of its prefix leave the report.
case_hide_address() {
start_dsc shown 9 --json
wait_for "$work/shown.out" '"event":"started"'
first_address=$(jq -r 'select(.event == "started") | .addresses[0]' "$work/shown.out")
echo "stop" >&9
wait_exit "$dsc_pid" "quarn-dsc"
exec 9>&-
start_dsc hidden 9 --json --hide-address "$first_address"
H=$work/hidden.out
wait_for "$H" '"event":"started"' 
expect "$H" 'select(.event == "started")' '(.addresses | index($a) == null) and .hidden == [$a]' \
  "--hide-address $first_address still in the report" --arg a "$first_address"
echo "stop" >&9
wait_exit "$dsc_pid" "quarn-dsc --hide-address"
check_lines "$H"
}

run_cases "${5:-}"
