#!/usr/bin/env bash
# The broker users and access list of docs/mqtt.md on a real Mosquitto:
# examples/mosquitto-quarn.acl, which the docs show as it stands, with the
# users centre, operator and reader. The centre connects and publishes; a
# reader reads its status and answers, but each publish it makes (commands,
# a terminal's state, the status) is refused by the broker and never
# reaches the centre; an operator's command is answered, also on a response
# topic under replies/; an anonymous client is turned away.
# Usage: test_mqtt_acl.sh DSC SOURCE_DIR
set -euo pipefail
dsc=$1 src=$2 term= proto=()
. "$(dirname "$0")/lib.sh"
tools_init
umask 077

acl=$src/examples/mosquitto-quarn.acl
# The docs show the file as it stands: the block after they name it.
awk '/`examples\/mosquitto-quarn.acl`\):$/ { s = 1 } s && /^```/ { n++; next } s && n == 1' "$src/docs/mqtt.md" \
  >"$work/docs.acl"
diff "$work/docs.acl" "$acl" >"$work/acl-diff.out" || fail "docs/mqtt.md does not show $acl: $(cat "$work/acl-diff.out")"

P=quarn/5001
for u in centre operator reader; do
  create=()
  [[ -f $work/passwd ]] || create=(-c)
  mosquitto_passwd "${create[@]}" -b "$work/passwd" "$u" "pw-$u"
done
printf 'pw-centre\n' >"$work/centre.password"
bport=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
# As root the broker would turn into the user mosquitto: it stays ours.
cat >"$work/mosquitto.conf" <<CONF
user $(id -un)
listener $bport 127.0.0.1
allow_anonymous false
password_file $work/passwd
acl_file $acl
log_dest stdout
CONF
mosquitto -c "$work/mosquitto.conf" </dev/null >"$work/broker.out" 2>&1 6>&- 7>&- 8>&- 9>&- &
pids+=("$!")
# as USER CLIENT ARGS...: a client of the broker logged in as USER.
as() { local u=$1; shift; "$@" -p "$bport" -V mqttv5 -q 1 -u "$u" -P "pw-$u"; }
# Nobody subscribes yet: the probe reaches no centre.
wait_until 10 as operator mosquitto_pub -t "$P/commands/probe" -n 2>/dev/null || fail "the broker did not start"

# A state that a killed centre left online: the next one reads it at its
# connection and puts it right, so the list lets the centre read the states
# (the mutation that shows it: no read of terminals/+/state for the centre).
as centre mosquitto_pub -r -t "$P/terminals/13900000009/state" \
  -m '{"user":"13900000009","online":true,"address":"10.1.2.3","port":4000,"since":"2026-12-25 10:00:00"}'
start_dsc centre 7 --mqtt "mqtt://127.0.0.1:$bport" --mqtt-prefix "$P" --mqtt-user centre \
  --mqtt-password-file "$work/centre.password"
wait_for "$work/centre.out" "mqtt: connected to 127.0.0.1:$bport"
mosquitto_sub -p "$bport" -V mqttv5 -q 1 -u reader -P pw-reader -F '%t %p' -t "$P/status" -t "$P/results" \
  -t "$P/terminals/+/state" >"$work/reader.out" 2>&1 6>&- 7>&- 8>&- 9>&- &
pids+=("$!")
# The retained status: the centre may write it, the reader read it.
wait_for "$work/reader.out" "$P/status {\"online\":true"
wait_for "$work/reader.out" '"reason":"centre restarted"'

# Refused by the broker (MQTT 5 says so to the publisher).
for topic in commands/closeall2 commands/centre/closeall2 terminals/13900000001/state status; do
  as reader mosquitto_pub -t "$P/$topic" -m '{"online":false}' >"$work/pub.out" 2>&1 || true
  grep -qF "Not authorized" "$work/pub.out" || fail "the reader's publish to $P/$topic was not refused: $(cat "$work/pub.out")"
done
status=0
mosquitto_pub -p "$bport" -V mqttv5 -t "$P/commands/centre/closeall2" -n >"$work/anon.out" 2>&1 || status=$?
[[ $status -ne 0 ]] && grep -qF "Not authorized" "$work/anon.out" || fail "an anonymous client was let in"

# The operator's command after them is answered; the broker passes on in
# order what it took, so no answer to the reader's came first.
as operator mosquitto_pub -t "$P/commands/centre/users" -n
wait_for "$work/reader.out" "\"topic\":\"$P/commands/centre/users\""
grep -qF closeall2 "$work/reader.out" "$work/centre.out" && fail "a refused command reached the centre"
[[ $(grep -cF "$P/status " "$work/reader.out") -eq 1 ]] || fail "the reader's status got through"
# Answers to a response topic under replies/ reach the operator.
as operator mosquitto_rr -t "$P/commands/centre/users" -e "$P/replies/operator" -n -W 10 >"$work/rr.out" 2>&1 ||
  fail "no answer on the operator's response topic: $(cat "$work/rr.out")"
grep -qF "\"topic\":\"$P/commands/centre/users\"" "$work/rr.out" || fail "the reply: $(cat "$work/rr.out")"
echo "stop" >&7
wait_exit "$dsc_pid" "quarn-dsc" 0 10
echo "PASS"
