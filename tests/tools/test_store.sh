#!/usr/bin/env bash
# quarn-dsc --store as an operator uses it, on real SQLite files:
#   basics    the queue (kept across a restart, delivered in order after the
#             logon, expired, cancelled), history, a terminal's kept
#             parameters, the registry refusing and then letting a terminal in
#   files     files it refuses, each left as it was: not a database, damaged,
#             another program's, a newer schema, held by a running centre
#   durability  SIGKILL in the middle of 500 terminals' load: every frame a
#             terminal saw acknowledged is in the store exactly once, and the
#             file opens cleanly
#   diskfull  a small tmpfs filled up: the centre serves on, acknowledges
#             only what it stored, says how many it could not, and recovers
#   mqtt      the store's commands over MQTT against a real Mosquitto:
#             history paged with correlation data, queue, "queue": true and
#             the queue and queue user properties, the events on P/events/,
#             export refused; and a centre without a store saying so
#   absent    (Windows) --store refused in words
# Usage: test_store.sh DSC TERM CASE [udp|tcp]
dsc=$1 term=$2 case=$3 proto=()
[[ ${4:-udp} == tcp ]] && proto=(--tcp)
here=$(dirname "$0")
. "$here/lib.sh"
tools_init

J=$work/c.out
db=$work/centre.db

# jqs FILE FILTER [ARGS...]: FILTER over every line of FILE as one array.
jqs() {
  local f=$1
  shift
  jq -s -e "$@" "$f" >/dev/null
}

# ask COMMAND: a console command with a request id; waits for its result.
ask_n=0
ask() {
  ask_n=$((ask_n + 1))
  echo "#q$ask_n $*" >&7
  wait_for "$J" "\"event\":\"result\",\"request\":\"q$ask_n\""
}
# answer: the result of the last ask.
answer() { jq -c --arg r "q$ask_n" 'select(.event == "result" and .request == $r)' "$J"; }

case $case in
absent)
  status=0
  "${run[@]}" "$dsc" --store "$db" </dev/null >"$work/absent.out" 2>&1 || status=$?
  [[ $status -eq 1 ]] || fail "--store on a build without a store: status $status, not 1"
  grep -qF "this quarn-dsc has no store, so --store cannot be used" "$work/absent.out" ||
    fail "no words on the missing store"
  [[ ! -e $db ]] || fail "a file was made all the same"
  ;;

basics)
  id2=13900000002 id3=13900000003
  # The restart reads in another work mode: the polling mode on the loop's
  # timer (udp); the blocking mode on a reader thread, which hands a logon's
  # queued commands and the acknowledgements to the loop (tcp, where its
  # reads never wait, so that a hand-over is quick).
  restart_mode=nonblocking
  [[ ${4:-udp} == tcp ]] && restart_mode=blocking
  start_dsc c 7 --json --ack --store "$db"
  # Queued for a terminal that is offline, in this order; the cmd expires,
  # the sendhex is cancelled.
  ask send --queue $id2 first words
  jqs "$J" 'any(.[]; .event == "queued" and .n == 1 and .user == $u and .command == "send first words"
      and .expires == null)' --arg u $id2 || fail "no queued event for the send"
  ask cmd --queue --ttl 1 $id2 7
  ask sendhex --queue $id2 41 42
  ask setparam --queue --ttl 3600 $id2 2=pump-9
  # Values the library refuses are refused when queued, not at the delivery,
  # where they would hold up the queue (with no check by the library before
  # queueing, this one is queued).
  ask setparam --queue $id2 18=9600-9-1-0-1
  answer | jq -e '.ok == false and (.text | contains("parameter 18"))' >/dev/null ||
    fail "a serial line the library refuses was queued: $(answer)"
  ask queue $id2
  answer | jq -e '.ok and .count == 4' >/dev/null || fail "queue lists $(answer)"
  ask unqueue 3
  answer | jq -e '.ok' >/dev/null || fail "unqueue 3: $(answer)"
  wait_for "$J" '"event":"cancelled"'
  ask unqueue 3
  answer | jq -e '.ok == false and (.text | contains("cancelled already"))' >/dev/null ||
    fail "a second unqueue: $(answer)"
  wait_for "$J" '"event":"expired"' 10
  jqs "$J" 'any(.[]; .event == "expired" and .n == 2)' || fail "the cmd did not expire"
  ask send --queue --ttl 0 $id2 x
  answer | jq -e '.ok == false and (.text | contains("--ttl"))' >/dev/null || fail "--ttl 0 taken"

  # A restart keeps the queue.
  echo stop >&7
  wait_exit "$dsc_pid" quarn-dsc
  exec 7>&-
  mv "$J" "$work/first.out"
  start_dsc_on c 7 "$port" --json --ack --store "$db" --mode "$restart_mode"
  ask queue
  answer | jq -e '.count == 2' >/dev/null || fail "after the restart the queue holds $(answer)"

  # Its logon answered, the terminal gets them in order: the data, then the
  # parameter update (which it answers).
  start_term t2 8 --id $id2 --logon-retry 500
  wait_for "$work/t2.out" 'recv data len=11'
  wait_for "$work/t2.out" 'recv param-update'
  grep -n 'recv' "$work/t2.out" | grep -A1 'logon-ack' | grep -q 'recv data len=11' ||
    fail "the data did not come right after the logon answer"
  jqs "$J" '[.[] | select(.event == "delivered") | .n] == [1, 4]' || fail "delivered: not 1 then 4"
  ask queue
  answer | jq -e '.count == 0' >/dev/null || fail "the queue is not empty: $(answer)"
  # Online: a queued command goes at once.
  ask send --queue $id2 now
  answer | jq -e '.state == "delivered"' >/dev/null || fail "not delivered at once: $(answer)"
  wait_for "$work/t2.out" 'recv data len=3'

  # History and the terminal's parameters, kept after it has gone.
  echo "first line" >&8
  wait_for "$J" '"utf8":"first line"'
  ask readparam $id2
  wait_for "$J" '"type":"param-reply"'
  jqs "$J" 'any(.[]; .type == "param-reply" and .params["2"] == "pump-9")' ||
    fail "the param-reply record does not carry the values"
  exec 8>&-
  wait_exit "$term_pid" quarn-term
  wait_for "$J" '"type":"logout"'
  ask params $id2
  answer | jq -e '.ok and .online == false and .values >= 1' >/dev/null || fail "params: $(answer)"
  jqs "$J" 'any(.[]; .event == "param" and .request == $r and .id == 2 and .value == "pump-9"
      and (.reply_time | test("^20[0-9-]+T[0-9:.]+Z$")))' \
    --arg r "q$ask_n" || fail "params from the store lacks 2=pump-9 with its time"
  ask history $id2 --limit 2
  answer | jq -e '.count == 2 and (.next | type) == "number"' >/dev/null || fail "history: $(answer)"
  jqs "$J" '[.[] | select(.event == "record" and .request == $r)] | length == 2 and
      .[0].type == "logout" and all(.seq > 0 and (.utc | test("Z$")))' --arg r "q$ask_n" ||
    fail "history's records"
  next=$(answer | jq .next)
  ask history $id2 --before "$next" --limit 1000
  jqs "$J" 'any(.[]; .event == "record" and .request == $r and .utf8 == "first line")' \
    --arg r "q$ask_n" || fail "the second page lacks the data"
  ask history $id2 --since yesterday
  answer | jq -e '.ok == false' >/dev/null || fail "a bad time taken"
  ask export --since 2020-01-01 --format csv "$work/all.csv"
  wait_for "$J" '"event":"export_done"'
  grep -q ',first line,' "$work/all.csv" || fail "the export lacks the data"
  ask export --since 2020-01-01 --format csv "$work/all.csv"
  wait_for "$J" '"event":"export_failed"'
  # Every table answers the operator's query of docs/store.md.
  sqlite3 "$db" "SELECT count(*) FROM records WHERE user_id = '$id2' AND type = 9" | grep -qx '[1-9][0-9]*' ||
    fail "sqlite3 finds no data records"

  # The registry: an unknown terminal is refused (and told nothing) until
  # it is added.
  echo stop >&7
  wait_exit "$dsc_pid" quarn-dsc
  exec 7>&-
  start_dsc_on c 7 "$port" --json --ack --store "$db" --registry
  start_term t3 8 --id $id3 --logon-retry 300
  wait_for "$J" '"event":"refused"'
  jqs "$J" 'any(.[]; .event == "refused" and .user == $u and (.peer | startswith("127.0.0.1:")))' \
    --arg u $id3 || fail "the refused event"
  grep -q 'recv logon-ack' "$work/t3.out" && fail "a refused terminal got a logon answer"
  jqs "$J" 'any(.[]; .event == "record" and .type == "logon")' && fail "a refused logon shown as a record"
  ask terminal add $id3 pump station 3
  wait_for "$work/t3.out" 'recv logon-ack' 10
  wait_for "$J" '"type":"logon"'
  ask terminal list
  jqs "$J" 'any(.[]; .event == "terminal" and .user == $u and .allowed and .name == "pump station 3")' \
    --arg u $id3 || fail "terminal list"
  ask terminal rename $id3 well 3
  ask terminal list
  jqs "$J" 'any(.[]; .event == "terminal" and .request == $r and .user == $u and .name == "well 3")' \
    --arg u $id3 --arg r "q$ask_n" || fail "terminal rename"
  ask terminal remove $id3
  answer | jq -e '.ok and (.text | contains("stays online"))' >/dev/null || fail "remove: $(answer)"
  ;;

mqtt)
  . "$here/mqtt_lib.sh"
  start_broker
  id=13900000005
  start_dsc c 7 --json --ack --store "$db" --mqtt "mqtt://127.0.0.1:$broker_port" \
    --mqtt-user "$mqtt_user" --mqtt-password-file "$work/password"
  wait_for "$J" '"event":"mqtt_connected"'
  P=quarn/$port C=quarn/$port/commands
  subscribe all -t "$P/#"
  # The status says the centre keeps a store (without the gateway told of
  # the store, "store" stays false here).
  wait_message "$work/all.out" "$P/status" '.online and .store == true'
  # Queued four ways while the terminal is away; each an event on P/events/.
  pub "$C/terminals/$id/cmd" '{"code": 7, "queue": true, "ttl": 600}'
  pub "$C/terminals/$id/send" 'by property' -D publish user-property queue true -D publish user-property ttl 600
  pub "$C/centre/send" "--queue $id by console form"
  pub "$C/terminals/$id/params/set" '{"2": "well-5", "queue": true}'
  wait_message "$work/all.out" "$P/events/queued" '.command == "send by console form"'
  wait_message "$work/all.out" "$P/events/queued" '.command == "cmd 7" and .expires != null'
  pub "$C/terminals/$id/queue" ''
  wait_message "$work/all.out" "$P/results" '.command == "queue" and (.queued | length == 4) and
      ([.queued[].n] == [1, 2, 3, 4]) and .queued[1].command == "send by property"
      and (.queued[3].command | startswith("setparam"))'
  pub "$C/terminals/$id/cmd" '{"code": 7, "ttl": 5}'
  wait_message "$work/all.out" "$P/results" '.ok == false and (.text | contains("ttl goes with queue"))'
  start_term t5 8 --id $id --logon-retry 500
  wait_message "$work/all.out" "$P/events/delivered" '.n == 4'
  wait_for "$work/t5.out" '"by console form"'
  wait_for "$work/t5.out" 'recv param-update'
  for i in 1 2 3 4 5 6; do echo "line $i" >&8; done
  wait_for "$J" '"utf8":"line 6"'
  # History in pages, the answer to the response topic with the correlation data.
  mqtt_args
  mosquitto_rr "${mqtt_auth[@]}" -q 1 -t "$C/terminals/$id/history" -e "replies/$port" \
    -D publish correlation-data page-1 -m '{"limit": 4}' -W 10 >"$work/page1.json" || fail "no answer to history"
  jq -e '.ok and (.records | length == 4) and .records[0].utf8 == "line 6" and (.next | type) == "number"
      and all(.records[]; .seq > 0 and (.utc | test("Z$")) and .user == $u)' --arg u $id \
    "$work/page1.json" >/dev/null || fail "history page 1: $(cat "$work/page1.json")"
  next=$(jq .next "$work/page1.json")
  mosquitto_rr "${mqtt_auth[@]}" -q 1 -t "$C/terminals/$id/history" -e "replies/$port" \
    -m "{\"before\": $next, \"limit\": 1000}" -W 10 >"$work/page2.json" || fail "no second page"
  jq -e --argjson n "$next" '.next == null and all(.records[]; .seq < $n) and any(.records[]; .utf8 == "line 2")' \
    "$work/page2.json" >/dev/null || fail "history page 2: $(head -c 2000 "$work/page2.json")"
  pub "$C/terminals/$id/history" '{"since": "yesterday"}'
  wait_message "$work/all.out" "$P/results" '.command == "history" and .ok == false'
  pub "$C/centre/export" "--since 2020-01-01 --format csv $work/x.csv"
  wait_message "$work/all.out" "$P/results" '.command == "export" and .ok == false and (.text | contains("console"))'
  [[ ! -e $work/x.csv ]] || fail "an export from MQTT wrote a file"
  # The registry over MQTT.
  pub "$C/centre/terminal" "add $id pump 5"
  wait_message "$work/all.out" "$P/results" '.command == "terminal" and .ok'
  # A centre without a store answers the store's commands with that.
  echo stop >&7
  wait_exit "$dsc_pid" quarn-dsc
  exec 7>&-
  start_dsc_on c 7 "$port" --json --mqtt "mqtt://127.0.0.1:$broker_port" \
    --mqtt-user "$mqtt_user" --mqtt-password-file "$work/password"
  wait_for "$J" '"event":"mqtt_connected"'
  wait_message "$work/all.out" "$P/status" '.online and .store == false'
  pub "$C/terminals/$id/history" '{}'
  pub "$C/terminals/$id/send" 'x' -D publish user-property queue true
  wait_message "$work/all.out" "$P/results" '.command == "history" and .ok == false and (.text | contains("no store"))'
  wait_message "$work/all.out" "$P/results" '.command == "send" and .ok == false and (.text | contains("no store"))'
  ;;

files)
  # cmp-checked: each is refused with status 1, in words, and left as it was.
  refused() {
    local what=$1 says=$2
    cp "$db" "$work/before"
    status=0
    "${run[@]}" "$dsc" --port 1 --store "$db" </dev/null >"$work/refused.out" 2>&1 || status=$?
    [[ $status -eq 1 ]] || fail "$what: status $status, not 1"
    grep -qF -- "$says" "$work/refused.out" || fail "$what: no '$says' in $(cat "$work/refused.out")"
    cmp -s "$db" "$work/before" || fail "$what: the file was changed"
  }
  printf 'meter readings\n%.0s' {1..50} >"$db"
  refused "a text file" "is not an SQLite database"
  rm -f "$db"*
  sqlite3 "$db" 'CREATE TABLE invoices (n INTEGER); INSERT INTO invoices VALUES (1);'
  refused "another program's database" "another program's SQLite database"
  rm -f "$db"*
  start_dsc c 7 --store "$db"
  echo stop >&7
  wait_exit "$dsc_pid" quarn-dsc
  exec 7>&-
  sqlite3 "$db" 'PRAGMA user_version = 7'
  refused "a newer schema" "version 7, newer than version 1"
  sqlite3 "$db" 'PRAGMA user_version = 1'
  # Damage: a page of the schema overwritten.
  dd if=/dev/urandom of="$db" bs=4096 seek=1 count=1 conv=notrunc status=none
  refused "a damaged store" "is damaged"
  rm -f "$db"*
  start_dsc c 7 --store "$db"
  mypid=$dsc_pid
  refused "a store in use" "in use by another running centre (quarn-dsc pid $mypid"
  ;;

durability)
  # Only TCP: UDP loses datagrams by design, and a terminal resends them.
  # Acknowledging at the read instead of after the commit (the library's ack
  # argument) fails this: tens of acknowledged frames missing after the kill.
  start_dsc c 7 --ack --store "$db"
  python3 "$here/store_terminals.py" run "$port" 500 13800000000 "$work/acks" &
  load=$!
  pids+=("$load")
  # In the middle of the load: acknowledgements flowing.
  acks_above() { [[ $(cat "$work/acks.progress" 2>/dev/null || echo 0) -gt $1 ]]; }
  wait_until 30 acks_above 20000 || acks_above 0 || fail "no acknowledgement came"
  kill -KILL "$dsc_pid"
  wait "$dsc_pid" 2>/dev/null || true
  wait_exit "$load" "the terminals" 0 70
  python3 "$here/store_terminals.py" check "$db" "$work/acks" >"$work/check.out" || {
    cat "$work/check.out"
    fail "acknowledged frames missing from the store, or stored twice"
  }
  cat "$work/check.out"
  # The file opens cleanly: the centre starts on it (it checks the file).
  exec 7>&-
  start_dsc_on c 7 "$port" --store "$db"
  grep -q started "$J" || fail "the centre did not start on the file after the kill"
  [[ $(sqlite3 "$db" 'PRAGMA integrity_check') == ok ]] || fail "integrity_check"
  ;;

diskfull)
  if [[ $(id -u) -ne 0 ]]; then
    [[ ${CI:-} == true ]] && fail "the full-disk test needs root to mount a tmpfs"
    echo "skipped: the full-disk test needs root to mount a tmpfs"
    exit 77
  fi
  mnt=$work/small
  mkdir "$mnt"
  mount -t tmpfs -o size=2m tmpfs "$mnt" || fail "cannot mount a tmpfs"
  trap 'st=$?; umount "$mnt" 2>/dev/null || true; (exit $st); tools_cleanup' EXIT
  db=$mnt/centre.db
  start_dsc c 7 --json --ack --store "$db"
  start_term t1 8 --id 13900000001 --data reading --interval 20
  wait_for "$work/t1.out" 'recv data-ack'
  # Fill the disk: the store cannot write, the centre serves on.
  dd if=/dev/zero of="$mnt/filler" bs=4k status=none 2>/dev/null || true  # until no room is left
  wait_for "$J" '"event":"store_failing"' 20
  jqs "$J" 'any(.[]; .event == "store_failing" and .not_stored > 0 and (.error | length > 0))' ||
    fail "the store_failing event"
  acks_failing=$(count "$work/t1.out" 'recv data-ack')
  records_failing=$(count "$J" '"type":"data"')
  wait_count "$J" '"type":"data"' $((records_failing + 10))
  [[ $(count "$work/t1.out" 'recv data-ack') -le $((acks_failing + 4)) ]] ||
    fail "data were acknowledged while they could not be stored"
  rm -f "$mnt/filler"
  wait_for "$J" '"event":"store_recovered"' 20
  jqs "$J" 'any(.[]; .event == "store_recovered" and .not_stored > 0)' || fail "store_recovered"
  acks_back=$(count "$work/t1.out" 'recv data-ack')
  wait_count "$work/t1.out" 'recv data-ack' $((acks_back + 5))
  kill -TERM "$term_pid"
  wait_exit "$term_pid" quarn-term
  echo stop >&7
  wait_exit "$dsc_pid" quarn-dsc
  # Nothing acknowledged that is not stored.
  acked=$(count "$work/t1.out" 'recv data-ack')
  stored=$(sqlite3 "$db" 'SELECT count(*) FROM records WHERE type = 9')
  sent=$(count "$work/t1.out" 'sent data')
  echo "sent $sent, stored $stored, acknowledged $acked"
  [[ $acked -le $stored && $stored -lt $sent ]] || fail "sent $sent, stored $stored, acknowledged $acked"
  ;;
*)
  fail "unknown case $case"
  ;;
esac
echo "store $case ${4:-udp}: passed"
