#!/usr/bin/env bash
# quarn-dsc --mqtt against a real Mosquitto broker that the test starts on
# a free loopback port with its own config and password file.
#   exchange: records as the --json objects on P/terminals/<id>/<kind>, the
#     retained state after logon, close and logout, commands from the broker
#     reaching the terminal, MQTT 5 request/response, bad commands answered
#     with an error and nothing else changed, the retained status at the
#     stop, the password nowhere in the output.
#   outage: the broker stopped for 5 s mid-stream and started again: every
#     record arrives once and in order; a small spool drops and logs what
#     does not fit; the Last Will when quarn-dsc is killed.
#   centres: two centres on different ports share the broker, each under
#     its own prefix, one with an idle timeout.
#   absent: a build without the gateway (Windows) refuses --mqtt in words.
#   fallback: a broker of MQTT 3.1.1 only refuses version 5; the centre
#     connects again with 3.1.1.
#   run: scripts/run --mqtt --demo as the README has a new user run it: the
#     mosquitto_sub line it prints shows the records, its mosquitto_pub line
#     reaches the terminal.
#   foreign: scripts/run --mqtt where another broker answers on the port
#     refuses to start rather than bridge the centre to it.
# Usage: test_mqtt.sh DSC TERM CASE [udp|tcp] [SOURCE_DIR]
set -euo pipefail
dsc=$1 term=$2 case=$3 proto=()
[[ ${4:-udp} == tcp ]] && proto=(--tcp)
here=$(dirname "$0")
. "$here/lib.sh"
tools_init

id=13900000001

if [[ $case == absent ]]; then
  status=0
  "${run[@]}" "$dsc" --mqtt mqtt://127.0.0.1:1883 </dev/null >"$work/absent.out" 2>&1 || status=$?
  [[ $status -eq 2 ]] || fail "--mqtt in a build without the gateway: status $status, not 2"
  grep -qF "this quarn-dsc has no MQTT gateway, so --mqtt cannot be used" "$work/absent.out" ||
    fail "no words for the missing gateway"
  echo "PASS"
  exit 0
fi

if [[ $case == fallback ]]; then
  python3 "$here/fake_mqtt311.py" "$work/fake.port" >"$work/fake.out" 2>&1 &
  fake_pid=$!
  pids+=("$fake_pid")
  wait_for_match "$work/fake.port" '^[0-9]+$'
  start_dsc dsc 7 --mqtt "mqtt://127.0.0.1:$(cat "$work/fake.port")"
  wait_for "$work/dsc.out" "connected to 127.0.0.1:$(cat "$work/fake.port") (MQTT 3.1.1)"
  grep -qF "refused MQTT 5: Unsupported Protocol Version; trying MQTT 3.1.1 next" "$work/dsc.out" ||
    fail "the refusal of version 5 not logged"
  [[ $(tr '\n' ' ' <"$work/fake.out") == "connect level 5 connect level 4 " ]] || fail "the CONNECTs: $(cat "$work/fake.out")"
  echo "stop" >&7
  wait_exit "$dsc_pid" "quarn-dsc" 0 20
  echo "PASS"
  exit 0
fi

if [[ $case == foreign ]]; then
  export QUARN_BUILD
  QUARN_BUILD=$(cd "$(dirname "$dsc")" && pwd)
  bport=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  printf 'user %s\nlistener %s 127.0.0.1\nallow_anonymous true\nlog_dest file %s/foreign.log\n' \
    "$(id -un)" "$bport" "$work" >"$work/foreign.conf"
  mosquitto -c "$work/foreign.conf" </dev/null >/dev/null 2>&1 6>&- 7>&- 8>&- 9>&- &
  pids+=("$!")
  wait_until 10 mosquitto_pub -p "$bport" -t probe -n 2>/dev/null || fail "the other broker did not start"
  # refused_run SCRIPT TEXT: scripts/run --mqtt on that port ends with
  # status 1 and TEXT, and no centre connects to the other broker.
  refused_run() {
    local status=0
    timeout 30 bash "$1" --mqtt --mqtt-port "$bport" </dev/null >"$work/run.out" 2>&1 6>&- 7>&- 8>&- 9>&- || status=$?
    [[ $status -eq 1 ]] || fail "$1 --mqtt with another broker on the port: status $status, not 1"
    grep -qF "$2" "$work/run.out" || fail "$1 did not say: $2"
    ! grep -qF "started: " "$work/run.out" || fail "$1 started a centre beside another broker"
  }
  refused_run "$5/scripts/run" \
    "scripts/run: an MQTT broker already answers on 127.0.0.1:$bport, and this script did not start it"
  # Without the check before the start (as when the other broker comes up
  # between that check and the start), the probe's answer is not found in
  # the script's own broker's log.
  mkdir -p "$work/copy/scripts"
  sed '/^  if mosquitto_pub -h 127.0.0.1 -p "\$mqtt_port" -t probe -n/,/^  fi$/d' "$5/scripts/run" \
    >"$work/copy/scripts/run"
  ! grep -qF "already answers" "$work/copy/scripts/run" || fail "the copy still checks before the start"
  refused_run "$work/copy/scripts/run" \
    "scripts/run: the broker that answers on 127.0.0.1:$bport is not the one this script started"
  echo "PASS"
  exit 0
fi

if [[ $case == run ]]; then
  export QUARN_BUILD
  QUARN_BUILD=$(cd "$(dirname "$dsc")" && pwd)
  # Free ports: a centre started and stopped there; the broker's likewise.
  start_dsc probe 7
  echo "stop" >&7
  wait_exit "$dsc_pid" "quarn-dsc"
  exec 7>&-
  # A free port for the broker that scripts/run starts: one the system gave
  # to a socket just closed (a port picked at random may be taken).
  bport=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  open_console demo 7
  setsid "$5/scripts/run" --mqtt --mqtt-port "$bport" --demo "${proto[@]}" --port "$port" \
    <"$work/demo.in" >"$work/demo.out" 2>&1 6>&- 8>&- 9>&- &
  demo_pid=$!
  pids+=("-$demo_pid")
  wait_for "$work/demo.out" "  mosquitto_sub "
  # Where the anonymous broker starts, the script says what that allows.
  wait_for "$work/demo.out" "scripts/run: the broker lets anyone in without a password: every user of this machine can read"
  wait_for "$work/demo.out" "mqtt: connected to 127.0.0.1:$bport"
  sub_line=$(grep -m1 '^  mosquitto_sub ' "$work/demo.out")
  pub_line=$(grep -m1 '^  mosquitto_pub ' "$work/demo.out")
  eval "${sub_line/mosquitto_sub/mosquitto_sub -C 3 -W 15} -t '#'" >"$work/records.out" 2>&1 ||
    fail "the printed line showed no records: $sub_line"
  grep -qE "^quarn/$port/terminals/1390000000[1-3]/" "$work/records.out" || fail "no records on $sub_line"
  wait_for "$work/demo.out" "[terminal 1] recv logon-ack"
  eval "$pub_line" || fail "the printed line failed: $pub_line"
  wait_for "$work/demo.out" '[terminal 1] recv data len=14'
  grep -qF '"hello terminal"' "$work/demo.out" || fail "the command did not reach the terminal"
  echo "stop" >&7
  wait_exit "$demo_pid" "scripts/run --mqtt --demo"
  echo "PASS"
  exit 0
fi

. "$here/mqtt_lib.sh"
start_broker

# A record on MQTT is the object that --json printed for it.
same_as_json() {
  local out=$1 topic=$2 select=$3 mq js
  mq=$(payloads "$work/sub.out" "$topic" | jq -s -c "map(select($select)) | .[0]")
  js=$(jq -s -c "map(select(.event == \"record\") | select($select)) | .[0]" "$work/$out.out")
  [[ -n $mq && $mq == "$js" ]] || fail "on $topic: $mq, but --json printed $js"
}

case $case in
exchange)
  subscribe sub -t '#'
  start_gateway dsc 7 --log "$work/dsc.log"
  P=quarn/$port
  wait_message "$work/sub.out" "$P/status" '.online == true and .port == '"$port"
  start_term t1 8 --id $id --logon-retry 0
  wait_for "$work/t1.out" "recv logon-ack"
  wait_retained "$P/terminals/$id/state" '.online == true and .address == "127.0.0.1" and .port > 0'
  printf 'meter 42 \xe6\xb8\xa9\n' >&8
  wait_message "$work/sub.out" "$P/terminals/$id/data" '.utf8 == "meter 42 温" and .len == 12'
  same_as_json dsc "$P/terminals/$id/logon" '.type == "logon"'
  same_as_json dsc "$P/terminals/$id/data" '.type == "data"'

  # ---- Commands through the broker reach the terminal; each is answered.
  pub "$P/commands/terminals/$id/send" "to the terminal"
  wait_for "$work/t1.out" '"to the terminal"'
  pub "$P/commands/terminals/$id/sendhex" "68 65 78"
  wait_for "$work/t1.out" 'recv data len=3 [68 65 78] "hex"'
  pub "$P/commands/terminals/$id/cmd" '{"code": 7}'
  pub "$P/commands/terminals/$id/params/set" '{"2": "pump station 7", "13": 5, "18": "9600-8-1-0-1"}'
  wait_message "$work/sub.out" "$P/terminals/$id/param-update-reply" '.user == "'$id'"'
  pub "$P/commands/terminals/$id/params/read" ""
  wait_message "$work/sub.out" "$P/terminals/$id/param-reply" '.user == "'$id'"'
  # MQTT 5 request/response: the answer also on the response topic, with
  # the correlation data.
  FORMAT='%t %D %p' subscribe rr -t client/7/answers
  pub "$P/commands/centre/params" "" -D publish correlation-data "req-77" -D publish response-topic client/7/answers
  wait_for "$work/rr.out" "client/7/answers req-77 {"
  sed -n 's#^client/7/answers req-77 ##p' "$work/rr.out" | jq -e '.command == "params" and .ok and
      (.lines | map(select(.id == 2)) | .[0].value == "pump station 7") and
      (.lines | map(select(.id == 13)) | .[0].value == "5")' >/dev/null ||
    fail "the answer to params: $(cat "$work/rr.out")"
  R="$P/results"
  wait_message "$work/sub.out" "$R" '.command == "send" and .target == "'$id'" and .ok and .bytes == 15 and
      .topic == "'"$P/commands/terminals/$id/send"'"'
  wait_message "$work/sub.out" "$R" '.command == "sendhex" and .ok and .bytes == 3'
  wait_message "$work/sub.out" "$R" '.command == "cmd" and .ok and .code == 7'
  wait_message "$work/sub.out" "$R" '.command == "setparam" and .ok and .values == 3'
  wait_message "$work/sub.out" "$R" '.command == "readparam" and .ok'
  # (the library sends the code in a frame 0x84)
  wait_for "$work/t1.out" "recv invalid-cmd-ack"

  # ---- Bad commands: a clear error each, and nothing else happens. (A
  # parameter key in JSON terms: the mutation that shows it, the key passed
  # on unchecked, answers in the console's words "no parameter 99".)
  frames_before=$(count "$work/t1.out" "recv ")
  pub "$P/commands/terminals/$id/cmd" '{"code": 7'
  pub "$P/commands/terminals/$id/cmd" '{"code": "seven"}'
  pub "$P/commands/terminals/$id/params/set" '{"13": [5]}'
  pub "$P/commands/terminals/$id/params/set" '{"99": 1}'
  pub "$P/commands/terminals/99999999999/send" "to nobody"
  pub "$P/commands/terminals/$id/send" "$(head -c 9000 /dev/zero | tr '\0' 'x')"
  pub "$P/commands/terminals/$id/send" "$(head -c 2000 /dev/zero | tr '\0' 'y')"
  pub "$P/commands/terminals/$id/sendhex" "6"
  pub "$P/commands/centre/frob" ""
  pub "$P/commands/centre/stop" ""
  pub "$P/commands/centre/users" "" -D publish correlation-data "last"
  wait_message "$work/sub.out" "$R" '.command == "users" and .online == 1'
  # A good command after the bad ones: once it is there, whatever the bad
  # ones would have sent would be there too.
  pub "$P/commands/terminals/$id/send" "after the bad ones"
  wait_for "$work/t1.out" '"after the bad ones"'
  for check in \
    '.command == "cmd" and (.text | startswith("malformed JSON: expected"))' \
    '.command == "cmd" and .text == "cmd takes {\"code\": N}, N a number 0 to 255"' \
    '.command == "setparam" and (.text | contains("no nested values"))' \
    '.command == "setparam" and .text == "no parameter \"99\": the keys of params/set are parameter ids, such as \"13\""' \
    '.command == "send" and .target == "99999999999" and .text == "not sent: 99999999999 is not online"' \
    '.command == "send" and .target == "'$id'" and
     .text == "a command'"'"'s payload takes at most 8192 bytes; this one had 9000 and was not run"' \
    '.command == "send" and .text == "data must be 1 to 1024 bytes, not 2000"' \
    '.command == "sendhex" and (.text | startswith("bad hex"))' \
    '.command == "frob" and .text == "unknown command (help lists them)"' \
    '.command == "stop" and (.text | contains("not stopped from MQTT"))'; do
    payloads "$work/sub.out" "$R" | jq -e -s "any(.[]; .ok == false and .outcome == \"error\" and $check)" \
      >/dev/null || fail "no error answer with $check"
  done
  [[ $(count "$work/t1.out" "recv ") -eq $((frames_before + 1)) ]] || fail "a bad command reached the terminal"
  kill -0 "$dsc_pid" || fail "quarn-dsc ended"
  [[ $(count "$work/dsc.out" '"event":"mqtt_command"') -eq 18 ]] || fail "the commands are not in the output"

  # ---- close takes the terminal off the table: its state goes offline;
  # a second terminal's logout does the same.
  pub "$P/commands/terminals/$id/close" ""
  wait_for "$work/t1.out" "recv logout-ack"
  wait_retained "$P/terminals/$id/state" '.online == false and .reason == "closed by the centre"'
  start_term t2 9 --id 13900000002
  wait_for "$work/t2.out" "recv logon-ack"
  wait_retained "$P/terminals/13900000002/state" '.online == true'
  exec 9>&-
  wait_retained "$P/terminals/13900000002/state" '.online == false and .reason == "logout"'

  echo "stop" >&7
  wait_exit "$dsc_pid" "quarn-dsc"
  wait_retained "$P/status" '.online == false and .reason == "stopped"'
  grep -rqF "$mqtt_secret" "$work"/*.out "$work/dsc.log" && fail "the password is in the output"
  ;;

outage)
  subscribe sub -t 'quarn/#' -c -i "quarn-test-sub-$$"
  start_gateway dsc 7
  P=quarn/$port dsc_a=$dsc_pid
  start_term t1 8 --id $id
  wait_for "$work/t1.out" "recv logon-ack"
  # A second centre whose spool holds 5: what does not fit is dropped.
  start_gateway small 9 --mqtt-spool 5
  Q=quarn/$port
  start_term t2 6 --id 13900000002
  wait_for "$work/t2.out" "recv logon-ack"
  wait_message "$work/sub.out" "$Q/terminals/13900000002/state" '.online'
  # (the pauses spread the records over the outage; nothing waits on them)
  for n in $(seq 1 15); do
    echo "seq $n" >&8
    sleep 0.1
  done
  stop_broker
  wait_for "$work/dsc.out" '"event":"mqtt_disconnected"'
  # Five seconds down, the records go on.
  for n in $(seq 16 55); do
    echo "seq $n" >&8
    [[ $n -le 25 ]] && echo "small $n" >&6
    sleep 0.125
  done
  start_broker
  for n in $(seq 56 70); do
    echo "seq $n" >&8
    sleep 0.05
  done
  wait_count "$work/dsc.out" '"event":"mqtt_connected"' 2
  wait_messages "$work/sub.out" "$P/terminals/$id/data" 70
  got=$(payloads "$work/sub.out" "$P/terminals/$id/data" | jq -r .utf8 | tr '\n' ' ')
  want=$(for n in $(seq 1 70); do printf 'seq %s ' "$n"; done)
  [[ $got == "$want" ]] || fail "the records across the outage: $got"
  jq -s -e '[.[] | select(.event == "mqtt_connected")][1].spooled > 0' "$work/dsc.out" >/dev/null ||
    fail "the reconnection names no spooled records"
  # The small spool: the first five records of the outage arrive, the other
  # five are dropped, each logged; a record after the reconnection comes
  # after those the spool kept, so once it is there they all are.
  wait_count "$work/small.out" '"event":"mqtt_connected"' 2
  echo "small 99" >&6
  wait_message "$work/sub.out" "$Q/terminals/13900000002/data" '.utf8 == "small 99"'
  got=$(payloads "$work/sub.out" "$Q/terminals/13900000002/data" | jq -r .utf8 | tr '\n' ' ')
  [[ $got == "small 16 small 17 small 18 small 19 small 20 small 99 " ]] || fail "through the spool of 5: $got"
  [[ $(count "$work/small.out" '"event":"mqtt_dropped"') -eq 5 ]] || fail "not 5 drops logged"
  jq -s -e '[.[] | select(.event == "mqtt_dropped")] | map(.dropped) == [1,2,3,4,5] and
      all(.[]; .topic == "'"$Q/terminals/13900000002/data"'")' "$work/small.out" >/dev/null ||
    fail "the drops as logged"

  # ---- Killed: the broker publishes its Last Will.
  wait_retained "$P/status" '.online == true'
  kill -KILL "$dsc_a" "$dsc_pid"
  wait_retained "$P/status" '.online == false and .reason == "connection lost"'
  wait_retained "$Q/status" '.online == false and .reason == "connection lost"'
  ;;

centres)
  subscribe sub -t '#'
  start_gateway a 7
  A=quarn/$port port_a=$port
  start_gateway b 9 --mqtt-prefix site-b/centre --idle-timeout 2
  B=site-b/centre port_b=$port
  port=$port_a start_term ta 8 --id $id
  port=$port_b start_term tb 6 --id $id
  wait_for "$work/ta.out" "recv logon-ack"
  wait_for "$work/tb.out" "recv logon-ack"
  echo "from a" >&8
  echo "from b" >&6
  wait_message "$work/sub.out" "$A/terminals/$id/data" '.utf8 == "from a"'
  wait_message "$work/sub.out" "$B/terminals/$id/data" '.utf8 == "from b"'
  # A second command to each after the first two: once it is there, a
  # command that went to the other centre's terminal would be there too.
  pub "$B/commands/terminals/$id/send" "to b only"
  pub "$A/commands/terminals/$id/send" "to a only"
  pub "$B/commands/terminals/$id/send" "b again"
  pub "$A/commands/terminals/$id/send" "a again"
  wait_for "$work/tb.out" '"to b only"'
  wait_for "$work/ta.out" '"to a only"'
  wait_for "$work/tb.out" '"b again"'
  wait_for "$work/ta.out" '"a again"'
  wait_message "$work/sub.out" "$B/results" '.command == "send" and .ok'
  wait_message "$work/sub.out" "$A/results" '.command == "send" and .ok'
  # The idle timeout of B takes its terminal offline; A's stays.
  wait_retained "$B/terminals/$id/state" '.online == false and .reason == "logout"'
  wait_retained "$A/terminals/$id/state" '.online == true'
  grep -qF '"to a only"' "$work/tb.out" && fail "A's command reached B's terminal"
  grep -qF '"to b only"' "$work/ta.out" && fail "B's command reached A's terminal"
  [[ $(payloads "$work/sub.out" "$A/terminals/$id/data" | wc -l) -eq 1 ]] || fail "A's data twice, or B's under A"
  [[ $(payloads "$work/sub.out" "$B/terminals/$id/data" | wc -l) -eq 1 ]] || fail "B's data twice, or A's under B"
  [[ $(retained "$A/status" | jq -r .port) == "$port_a" ]] || fail "A's status"
  [[ $(retained "$B/status" | jq -r .port) == "$port_b" ]] || fail "B's status"
  ;;
*)
  fail "no case $case"
  ;;
esac
echo "PASS"
