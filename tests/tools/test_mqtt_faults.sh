#!/usr/bin/env bash
# Faults of the MQTT gateway, each against a real Mosquitto broker (or a
# fake one that speaks only 3.1.1) and a second client library (paho):
#   retained: a retained command is never run, neither when it is
#     published nor at a later connection of the centre, nor its clearing;
#     on 3.1.1 the stored one is not run either.
#   response: an answer never goes to a response topic under P/commands/.
#   restart: the Last Will's since is the time of its connection; a centre
#     killed and started again publishes offline the states it left online
#     and clears the stale offline ones; the status carries its counts.
#   meta: MQTT 5 metadata and user properties, read with paho.
#   closing: a broker that closes an MQTT 5 CONNECT without a CONNACK gets
#     3.1.1 next (auto), or 5 again (--mqtt-version 5).
#   errors: a wrong password said once, retried at 30 s; TLS to a plain
#     listener says TLS failed on each try; undelivered records counted at
#     the stop, nothing when nothing was pending; no password of a URL shown.
#   failover: several brokers; the first that answers; the next when it goes.
#   bounds: states only for ids in the table; a refused logon is no logon;
#     the states and answers waiting for a broker that takes nothing are
#     bounded, and put right when it takes them again.
#   limits: a payload larger than the centre takes: held back by the
#     broker on MQTT 5, refused by its size on 3.1.1.
# Usage: test_mqtt_faults.sh DSC TERM CASE [udp|tcp]
set -euo pipefail
dsc=$1 term=$2 case=$3 proto=()
[[ ${4:-udp} == tcp ]] && proto=(--tcp)
here=$(dirname "$0")
. "$here/lib.sh"
tools_init
. "$here/mqtt_lib.sh"
id=13900000001

# retained_count FILTER: how many retained messages match FILTER.
retained_count() {
  mqtt_args
  mosquitto_sub "${mqtt_auth[@]}" -t "$1" --retained-only -W 2 -F '%t' 2>/dev/null | wc -l
}

# watched_centre: the broker, a centre bridged to it (P its prefix) and a
# subscriber of all the centre's topics ($work/all.out) that has its status.
watched_centre() {
  start_broker
  start_gateway dsc 7
  P=quarn/$port
  subscribe all -t "$P/#"
  wait_message "$work/all.out" "$P/status" '.online'
}

# answers_to TOPIC: how many answers name TOPIC.
answers_to() { payloads "$work/all.out" "$P/results" | jq -s "map(select(.topic == \"$1\")) | length"; }

case $case in
retained)
  watched_centre
  start_term t1 8 --id $id --logon-retry 0
  wait_for "$work/t1.out" "recv logon-ack"
  pub "$P/commands/terminals/$id/send" "kept" -r
  wait_message "$work/all.out" "$P/results" '.ok == false and (.text | startswith("a retained message is never run"))'
  # The centre connects again: the retained command does not come back.
  stop_broker
  start_broker
  wait_count "$work/dsc.out" '"event":"mqtt_connected"' 2
  subscribe all -t "$P/#"
  wait_message "$work/all.out" "$P/status" '.online'
  pub "$P/commands/centre/users" ""
  wait_message "$work/all.out" "$P/results" '.command == "users"'
  # The centre takes the messages of a connection in order: by the answer
  # to users, a retained command sent at its subscription has been answered
  # in its output, refused or not (the mutation that shows it: subscribe
  # without retain handling "do not send").
  wait_for "$work/dsc.out" '"command":"users"'
  [[ $(count "$work/dsc.out" "\"topic\":\"$P/commands/terminals/$id/send\"") -eq 1 ]] ||
    fail "the retained command came again at the new connection"
  # Its clearing (an empty retained message) is not run either.
  pub "$P/commands/terminals/$id/send" "" -r
  wait_message "$work/all.out" "$P/results" '.ok == false and (.text | startswith("a retained message"))'
  # A centre of 3.1.1 gets the stored one with the retain flag: not run.
  pub "$P/commands/terminals/$id/send" "kept" -r
  echo "stop" >&7
  wait_exit "$dsc_pid" "quarn-dsc"
  start_dsc_on dsc2 7 "$port" --json --mqtt "mqtt://127.0.0.1:$broker_port" --mqtt-user "$mqtt_user" \
    --mqtt-password-file "$work/password" --mqtt-version 3.1.1
  wait_for "$work/dsc2.out" '"event":"mqtt_connected"'
  wait_for "$work/dsc2.out" '"outcome":"error","text":"a retained message is never run'
  pub "$P/commands/terminals/$id/send" "" -r
  pub "$P/commands/centre/users" ""
  wait_for "$work/dsc2.out" '"command":"users"'
  # The mutation that shows it: take the retain check out of run_one.
  [[ $(count "$work/t1.out" "recv data") -eq 0 ]] || fail "a retained command reached the terminal"
  ;;

response)
  watched_centre
  start_term t1 8 --id $id --logon-retry 0
  wait_for "$work/t1.out" "recv logon-ack"
  pub "$P/commands/centre/users" "" -D publish response-topic "$P/commands/centre/help"
  pub "$P/commands/centre/users" "" -D publish response-topic "$P/commands/terminals/$id/send"
  pub "$P/commands/centre/users" "" -D publish response-topic "client/+/x"
  pub "$P/commands/terminals/$id/send" "once" -D publish response-topic "$P/commands/terminals/$id/send"
  pub "$P/commands/centre/params" ""
  wait_message "$work/all.out" "$P/results" '.command == "params"'
  for check in "$P/commands/centre/help is under $P/commands/, where the centre takes commands: not run" \
    "$P/commands/terminals/$id/send is under $P/commands/" "client/+/x holds a wildcard: not run"; do
    payloads "$work/all.out" "$P/results" | jq -e -s --arg t "$check" 'any(.[]; .ok == false and (.text | contains($t)))' \
      >/dev/null || fail "no refusal with $check"
  done
  # Five commands, five answers; none ran, and no answer went to the
  # command subtree (the mutation that shows it: publish to any response
  # topic; No Local keeps the centre from running it, not other clients).
  [[ $(payloads "$work/all.out" "$P/results" | wc -l) -eq 5 ]] || fail "not five answers"
  [[ -z $(payloads "$work/all.out" "$P/commands/centre/help") ]] || fail "an answer went to $P/commands/centre/help"
  [[ $(payloads "$work/all.out" "$P/commands/terminals/$id/send" | wc -l) -eq 1 ]] ||
    fail "an answer went to $P/commands/terminals/$id/send"
  [[ $(count "$work/t1.out" "recv data") -eq 0 ]] || fail "a command with a bad response topic ran, or an answer reached the terminal"
  ;;

restart)
  watched_centre
  dsc_a=$dsc_pid
  start_term t1 8 --id $id --logon-retry 0
  t1=$term_pid
  start_term t2 9 --id 13900000002 --logon-retry 0
  wait_for "$work/t1.out" "recv logon-ack"
  wait_for "$work/t2.out" "recv logon-ack"
  exec 9>&-
  wait_retained "$P/terminals/13900000002/state" '.online == false and .reason == "logout"'
  first=$(retained "$P/status" | jq -r .since)
  wait_retained "$P/status" '.store == false and .dropped == 0 and (.records | type) == "number"'
  # A second connection: its Last Will says the second's time.
  stop_broker
  wait_for "$work/dsc.out" '"event":"mqtt_disconnected"'
  start_broker
  wait_count "$work/dsc.out" '"event":"mqtt_connected"' 2
  wait_retained "$P/status" '.online and .since != "'"$first"'"'
  second=$(retained "$P/status" | jq -r .since)
  # The counts go out again within 10 s of a change.
  echo "more" >&8
  # (the mutation that shows it: no republishing while the counts change)
  wait_until 15 retained_is "$P/status" '.records >= 4' ||
    fail "the status was not republished: $(retained "$P/status")"
  kill -KILL "$dsc_a" "$t1"
  wait_retained "$P/status" '.online == false and .reason == "connection lost"'
  will=$(retained "$P/status" | jq -r .since)
  # (the mutation that shows it: the will made with the first connection's time)
  [[ $will == "$second" ]] || fail "the will's since $will is not the connection's $second (the first: $first)"
  wait_retained "$P/terminals/$id/state" '.online'
  # Started again: what it left online goes offline, the offline one is
  # cleared (the mutations that show it: the states learned left as they
  # are; the offline ones kept).
  exec 7>&-
  start_dsc_on dsc2 7 "$port" --json --mqtt "mqtt://127.0.0.1:$broker_port" --mqtt-user "$mqtt_user" \
    --mqtt-password-file "$work/password"
  wait_retained "$P/terminals/$id/state" '.online == false and .reason == "centre restarted" and .user == "'$id'"'
  no_state() { [[ -z $(retained "$P/terminals/13900000002/state") ]]; }
  wait_until 6 no_state || fail "the stale offline state is still there"
  ;;

meta)
  start_broker
  start_gateway dsc 7
  P=quarn/$port
  start_term t1 8 --id $id --logon-retry 0
  wait_for "$work/t1.out" "recv logon-ack"
  wait_retained "$P/terminals/$id/state" '.online'
  /usr/bin/python3 "$here/mqtt_paho.py" meta 127.0.0.1 "$broker_port" "$mqtt_user" "$mqtt_secret" "$P" "$id" \
    >"$work/paho.out" 2>&1 || fail "paho: $(cat "$work/paho.out")"
  ;;

closing)
  /usr/bin/python3 "$here/fake_mqtt311.py" "$work/fake.port" close >"$work/fake.out" 2>&1 &
  pids+=("$!")
  wait_for_match "$work/fake.port" '^[0-9]+$'
  fport=$(cat "$work/fake.port")
  start_dsc dsc 7 --mqtt "mqtt://127.0.0.1:$fport"
  wait_for "$work/dsc.out" "connected to 127.0.0.1:$fport (MQTT 3.1.1)"
  # (the mutation that shows it: fall back on a refusal in words only)
  grep -qF "closed the connection without answering the CONNECT; trying MQTT 3.1.1 next" "$work/dsc.out" ||
    fail "the closed CONNECT not said"
  [[ $(tr '\n' ' ' <"$work/fake.out") == "connect level 5 connect level 4 " ]] || fail "the CONNECTs: $(cat "$work/fake.out")"
  echo "stop" >&7
  wait_exit "$dsc_pid" "quarn-dsc"
  # MQTT 5 asked for: no fallback.
  /usr/bin/python3 "$here/fake_mqtt311.py" "$work/fake5.port" close >"$work/fake5.out" 2>&1 &
  pids+=("$!")
  wait_for_match "$work/fake5.port" '^[0-9]+$'
  start_dsc dsc5 7 --mqtt "mqtt://127.0.0.1:$(cat "$work/fake5.port")" --mqtt-version 5
  wait_count "$work/fake5.out" "connect level 5" 2
  grep -qF "level 4" "$work/fake5.out" && fail "3.1.1 tried with --mqtt-version 5"
  echo "stop" >&7
  wait_exit "$dsc_pid" "quarn-dsc"
  "$dsc" --mqtt mqtt://127.0.0.1:1 --mqtt-version 4 </dev/null >"$work/v4.out" 2>&1 && fail "--mqtt-version 4 taken"
  grep -qF "bad --mqtt-version 4: 5, 3.1.1 or auto" "$work/v4.out" || fail "no words for a bad version"
  ;;

errors)
  start_broker
  printf 'wrong\n' >"$work/wrong"
  start_dsc dsc 7 --json --mqtt "mqtt://127.0.0.1:$broker_port" --mqtt-user "$mqtt_user" \
    --mqtt-password-file "$work/wrong"
  wait_for "$work/dsc.out" '"event":"mqtt_refused"'
  # Said once: the next try comes at the longest back-off, 30 s on.
  jq -s -e '[.[] | select(.event == "mqtt_refused")] | length == 1 and .[0].retry_in == 30 and
      (.[0].text | test("(not authori[sz]ed|user name or password).*check --mqtt-user and the password file"; "i"))' \
    "$work/dsc.out" >/dev/null || fail "the refusal of the password"
  grep -qF '"event":"mqtt_retry"' "$work/dsc.out" && fail "a retry line for a refused password"
  # Nothing was pending: nothing undelivered.
  echo "stop" >&7
  wait_exit "$dsc_pid" "quarn-dsc"
  # (the mutation that shows it: the offline status counted with the records)
  grep -qF "mqtt_undelivered" "$work/dsc.out" && fail "undelivered messages reported, none was pending"
  # The broker twice in the list: two refusals in one round, said once, and
  # the round's retry line shows the wait (the mutations that show it: say
  # every refusal; wait the plain back-off after a refused password).
  start_dsc dsc 7 --json --mqtt "mqtt://127.0.0.1:$broker_port,mqtt://127.0.0.1:$broker_port" \
    --mqtt-user "$mqtt_user" --mqtt-password-file "$work/wrong"
  wait_for "$work/dsc.out" '"event":"mqtt_retry"'
  jq -s -e '[.[] | select(.event == "mqtt_refused")] | length == 1' "$work/dsc.out" >/dev/null ||
    fail "a refused password said more than once"
  jq -s -e '[.[] | select(.event == "mqtt_retry")][0].retry_in == 30' "$work/dsc.out" >/dev/null ||
    fail "the next round after a refused password is not 30 s on"
  echo "stop" >&7
  wait_exit "$dsc_pid" "quarn-dsc"
  # Records spooled at the stop: counted as records.
  start_gateway dsc 7
  start_term t1 8 --id $id --logon-retry 0
  wait_for "$work/t1.out" "recv logon-ack"
  wait_retained "quarn/$port/terminals/$id/state" '.online'
  stop_broker
  wait_for "$work/dsc.out" '"event":"mqtt_disconnected"'
  printf 'a\nb\nc\n' >&8
  wait_count "$work/dsc.out" '"type":"data"' 3
  echo "stop" >&7
  wait_exit "$dsc_pid" "quarn-dsc"
  jq -s -e 'any(.[]; .event == "mqtt_undelivered" and .records == 3)' "$work/dsc.out" >/dev/null ||
    fail "the 3 undelivered records not counted"
  # TLS to a plain listener: the words say TLS on every try (the mutations
  # that show it: a handshake the broker ended said as a refused connect;
  # the system's authorities by libmosquitto's option, refused as invalid
  # arguments after the first try).
  start_broker
  start_dsc dsc 7 --json --mqtt "mqtts://127.0.0.1:$broker_port"
  wait_count "$work/dsc.out" '"event":"mqtt_disconnected"' 2
  jq -s -e '[.[] | select(.event == "mqtt_disconnected")] | all(.text | startswith("TLS failed"))' \
    "$work/dsc.out" >/dev/null || fail "a try without the words TLS failed"
  echo "stop" >&7
  wait_exit "$dsc_pid" "quarn-dsc"
  # A password in the URL is refused and never shown (the mutation that
  # shows it: the URL shown as given).
  "$dsc" --mqtt "mqtt://centre:hunter2@127.0.0.1:1" </dev/null >"$work/url.out" 2>&1 && fail "a URL with a password taken"
  grep -qF "hunter2" "$work/url.out" && fail "the URL's password was shown"
  grep -qF "mqtt://(user part hidden)@127.0.0.1:1: give the user with --mqtt-user" "$work/url.out" ||
    fail "no words for the user part"
  ;;

failover)
  start_broker
  a_port=$broker_port
  # A second broker of its own, with the same users.
  mkdir -p "$work/b"
  b_port=$(free_port)
  printf 'user %s\nlistener %s 127.0.0.1\nallow_anonymous false\npassword_file %s\n' \
    "$(id -un)" "$b_port" "$work/broker/passwd" >"$work/b/mosquitto.conf"
  mosquitto -c "$work/b/mosquitto.conf" >"$work/b.log" 2>&1 6>&- 7>&- 8>&- 9>&- &
  pids+=("$!")
  wait_until 5 mosquitto_pub -p "$b_port" -u "$mqtt_user" -P "$mqtt_secret" -t probe -n 2>/dev/null ||
    fail "the second broker did not start"
  start_dsc dsc 7 --json --mqtt "mqtt://127.0.0.1:$a_port,mqtt://127.0.0.1:$b_port" \
    --mqtt-user "$mqtt_user" --mqtt-password-file "$work/password"
  wait_for "$work/dsc.out" '"event":"mqtt_connected"'
  P=quarn/$port
  jq -s -e '[.[] | select(.event == "mqtt_connected")][0] | .broker == "127.0.0.1:'$a_port'" and .failover_from == null' \
    "$work/dsc.out" >/dev/null || fail "not connected to the first broker"
  broker_port=$b_port subscribe onb -t "$P/#"
  # Ready once a retained message has come to it.
  broker_port=$b_port pub "$P/ready" "{}" -r
  wait_message "$work/onb.out" "$P/ready" 'true'
  start_term t1 8 --id $id --logon-retry 0
  wait_for "$work/t1.out" "recv logon-ack"
  for n in 1 2 3; do echo "seq $n" >&8; done
  wait_count "$work/dsc.out" '"utf8":"seq 3"' 1
  stop_broker
  for n in 4 5 6; do echo "seq $n" >&8; done
  wait_count "$work/dsc.out" '"event":"mqtt_connected"' 2
  jq -s -e '[.[] | select(.event == "mqtt_connected")][1] | .broker == "127.0.0.1:'$b_port'" and
      .failover_from == "127.0.0.1:'$a_port'"' "$work/dsc.out" >/dev/null || fail "no failover to the second broker"
  grep -qF "failing over from 127.0.0.1:$a_port" "$work/dsc.out" && fail "the JSON form held the readable line"
  # At once: no round's wait between (the mutation that shows it: try the
  # lost broker again first).
  [[ $(count "$work/dsc.out" '"event":"mqtt_retry"') -eq 0 ]] || fail "the next broker was tried after a wait"
  # What came while the first went reaches the second (QoS 1: duplicates allowed, no loss).
  for n in 4 5 6; do wait_message "$work/onb.out" "$P/terminals/$id/data" ".utf8 == \"seq $n\""; done
  broker_port=$b_port wait_retained "$P/status" '.online'
  broker_port=$b_port wait_retained "$P/terminals/$id/state" '.online'
  echo "stop" >&7
  wait_exit "$dsc_pid" "quarn-dsc"
  # The first broker away from the start: the next one that answers.
  start_dsc dsc2 7 --mqtt "mqtt://127.0.0.1:$(free_port),mqtt://127.0.0.1:$b_port" \
    --mqtt-user "$mqtt_user" --mqtt-password-file "$work/password"
  wait_for "$work/dsc2.out" "mqtt: connected to 127.0.0.1:$b_port (MQTT 5)"
  ;;

bounds)
  proto=(--tcp)
  watched_centre
  # 600 ids log on and off; the table holds 500, so 300 offline entries
  # are taken over: their states are cleared (the mutation that shows it:
  # keep the states of ids that left the table).
  swarm s1 --id 13900000001 --count 300 --frames 1 --wait 2000
  swarm s2 --id 13900001001 --count 300 --frames 1 --wait 2000
  wait_count "$work/dsc.out" '"type":"logout"' 600
  states_are() { [[ $(retained_count "$P/terminals/+/state") -eq $1 ]]; }
  wait_until 20 states_are 300 ||
    fail "$(retained_count "$P/terminals/+/state") retained states, not the 300 of the ids in the table"
  echo "stop" >&7
  wait_exit "$dsc_pid" "quarn-dsc"
  # A broker that takes nothing for a while (stopped, its connection up):
  # 300 ids log on and off twice, 1,200 states; 1,000 wait, the rest are
  # dropped and counted (the mutation that shows it: no bound for states
  # and answers). Once the broker takes them again every state is put right
  # (the mutation: no states again after a drop; the last logouts were the
  # ones dropped, so their terminals stayed online on the broker).
  start_gateway dsc 7
  P=quarn/$port
  subscribe st -t "$P/status" -t "$P/terminals/+/state"
  wait_message "$work/st.out" "$P/status" '.online'
  # (a stopped broker would not end at the cleanup's TERM: it goes on first)
  trap 'kept=$?; kill -CONT "$broker_pid" 2>/dev/null; (exit $kept); tools_cleanup' EXIT
  kill -STOP "$broker_pid"
  swarm s3 --id 13900003001 --count 300 --frames 1 --wait 1000
  swarm s4 --id 13900003001 --count 300 --frames 1 --wait 1000
  wait_count "$work/dsc.out" '"type":"logout"' 600
  # (a TCP terminal's logout frame and its closed connection can both be
  # logouts. The status, sent before the stop or republished, may hold a
  # place among the 1,000, and so may the clearing of an id whose offline
  # entry another id's logon took before its own logon again: the order of
  # the 300 logons varies, and the table check once a second clears the
  # state of an id gone from the table; at most one for each id.)
  jq -s -e '(map(select(.type == "logon" or .type == "logout")) | length - 1000) as $over |
      [.[] | select(.event == "mqtt_dropped")] | length >= $over and length <= $over + 303 and
      map(.dropped) == [range(1; length + 1)] and all(.what | test("^the (state|clearing) of ")) and
      all(.why == "more than 1000 states and answers wait for the broker")' "$work/dsc.out" >/dev/null ||
    fail "not the states beyond 1,000 dropped and counted: $(grep -c '"event":"mqtt_dropped"' "$work/dsc.out")"
  kill -CONT "$broker_pid"
  # The subscriber sees what waited (about 1,000), then all 300 states
  # again: the last word on each is offline.
  put_right() {
    awk -v p="$P/terminals/" 'index($1, p) == 1' "$work/st.out" |
      jq -R -s -e 'split("\n") | map(select(length > 0) | capture("^(?<t>[^ ]+) (?<p>.*)$")) |
        length >= 1250 and (group_by(.t) | length == 300 and all(last.p | fromjson | .online == false))' \
        >/dev/null
  }
  wait_until 15 put_right || fail "the states not put right: $(grep -c /state "$work/st.out") came"
  echo "stop" >&7
  wait_exit "$dsc_pid" "quarn-dsc"
  # A full table (over UDP: TCP refuses the 501st connection before any
  # logon): the 501st logon is refused, shown as such and no logon.
  proto=()
  start_gateway dsc 7
  P=quarn/$port
  subscribe all -t "$P/#"
  wait_message "$work/all.out" "$P/status" '.online'
  "$term" --server 127.0.0.1 --port "$port" --id 13900002001 --count 500 --frames 100 --interval 1000 \
    >"$work/full.out" 2>&1 </dev/null 6>&- 7>&- 8>&- 9>&- &
  pids+=("$!")
  wait_count "$work/dsc.out" '"type":"logon"' 500
  # (a logon tried again: one datagram among the 500 terminals' may be lost)
  start_term t9 8 --id 13900009999 --logon-retry 500
  wait_message "$work/all.out" "$P/events/refused" '.event == "refused" and .user == "13900009999"'
  wait_for "$work/dsc.out" '"event":"refused","time"'
  # (the mutation that shows it: the refused logon printed as a record)
  grep -qF '"user":"13900009999","type":"logon"' "$work/dsc.out" && fail "the refused logon came out as a logon"
  [[ -z $(retained "$P/terminals/13900009999/state") ]] || fail "a refused id has a state"
  ;;

limits)
  watched_centre
  head -c 20000000 /dev/zero | tr '\0' 'x' >"$work/big"
  mqtt_args
  # MQTT 5: the centre's Maximum Packet Size keeps it at the broker (the
  # mutation that shows it: no Maximum Packet Size in the CONNECT).
  mosquitto_pub "${mqtt_auth[@]}" -q 1 -t "$P/commands/terminals/$id/send" -f "$work/big"
  pub "$P/commands/centre/users" ""
  wait_message "$work/all.out" "$P/results" '.command == "users"'
  [[ $(answers_to "$P/commands/terminals/$id/send") -eq 0 ]] || fail "the 20 MB message reached the centre"
  # 3.1.1 has no such bound: refused by its size, not run.
  start_dsc dsc3 9 --json --mqtt "mqtt://127.0.0.1:$broker_port" --mqtt-user "$mqtt_user" \
    --mqtt-password-file "$work/password" --mqtt-version 3.1.1
  wait_for "$work/dsc3.out" '"event":"mqtt_connected"'
  mosquitto_pub "${mqtt_auth[@]}" -q 1 -t "quarn/$port/commands/terminals/$id/send" -f "$work/big"
  wait_for "$work/dsc3.out" "this one had 20000000 and was not run" 30
  ;;
*)
  fail "no case $case"
  ;;
esac
echo "PASS"
