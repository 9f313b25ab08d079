#!/usr/bin/env bash
# Text from a broker's client reaches no output raw: a params/set whose
# duplicated key holds a line break and a forged record line, ESC [2J to
# centre/close2 and an OSC with BEL to a terminal's send leave no line of
# their own and no control character in quarn-dsc's readable output or its
# log, and the answers' texts hold none either, nor the raw key. (The
# mutation that shows it: answers::result's text left unfiltered; the key
# of flat_json's error and the printer's lines are filtered as well, so
# each of those alone is covered twice.)
# Usage: test_mqtt_forged.sh DSC TERM [udp|tcp]
set -euo pipefail
dsc=$1 term=$2 proto=()
[[ ${3:-udp} == tcp ]] && proto=(--tcp)
here=$(dirname "$0")
. "$here/lib.sh"
tools_init
. "$here/mqtt_lib.sh"
id=13900000001

start_broker
start_dsc dsc 7 --log "$work/dsc.log" --mqtt "mqtt://127.0.0.1:$broker_port" \
  --mqtt-user "$mqtt_user" --mqtt-password-file "$work/password"
wait_for "$work/dsc.out" "connected to"
P=quarn/$port
subscribe results -t "$P/results"
start_term t1 8 --id $id --logon-retry 0
wait_for "$work/t1.out" "recv logon-ack"

forged='2026-12-25 00:00:00  FORGED  logon  1.2.3.4:5'
pub "$P/commands/terminals/$id/params/set" "{\"2\\n$forged\": 1, \"2\\n$forged\": 2}"
pub "$P/commands/centre/close2" $'\x1b[2J'
pub "$P/commands/terminals/$id/send" $'\x1b]0;owned\x07'
wait_until 15 has_messages "$work/results.out" "$P/results" 3 || fail "not every command was answered"
wait_for "$work/t1.out" "owned"  # the data itself goes to the terminal as sent
echo "stop" >&7
wait_exit "$dsc_pid" "quarn-dsc"

for f in "$work/dsc.out" "$work/dsc.log"; do
  if grep -q "^$forged" "$f"; then fail "a forged line in $(basename "$f")"; fi
  no_raw_controls "$f"
done
payloads "$work/results.out" "$P/results" | jq -s -e '(map(select(.command == "setparam")) |
    length == 1 and (.[0].text | contains("twice"))) and
    all(.[]; (.text + (.target // "")) | test("[\u0000-\u001f\u007f-\u009f]") | not)' >/dev/null ||
  fail "an answer echoes a control character: $(payloads "$work/results.out" "$P/results" | head -3)"
echo "PASS"
