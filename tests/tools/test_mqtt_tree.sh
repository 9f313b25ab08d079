#!/usr/bin/env bash
# The MQTT topic tree of quarn-dsc against a real Mosquitto broker:
# records and states under P/terminals/<tid>/, commands in a subtree of
# their own (P/commands/), terminal ids that are not topic-safe encoded
# %XX both ways, and an answer to every message under P/commands/, unknown
# and malformed topics too.
# Usage: test_mqtt_tree.sh DSC TERM [udp|tcp]
set -euo pipefail
dsc=$1 term=$2 proto=()
[[ ${3:-udp} == tcp ]] && proto=(--tcp)
here=$(dirname "$0")
. "$here/lib.sh"
tools_init
. "$here/mqtt_lib.sh"
start_broker

start_dsc dsc 7 --json --mqtt "mqtt://127.0.0.1:$broker_port" --mqtt-user "$mqtt_user" \
  --mqtt-password-file "$work/password"
wait_for "$work/dsc.out" '"event":"mqtt_connected"'
P=quarn/$port
# Ready once the retained status has come to it.
subscribe all -t "$P/#"
wait_message "$work/all.out" "$P/status" '.online'

# Two ids a topic level cannot hold as they are: one of / + # %, one of
# bytes above 0x7E (UTF-8 of one character).
odd='a/b+c#%' odd_level='a%2Fb%2Bc%23%25'
wide=$'\xe6\xb8\xa9' wide_level='%E6%B8%A9'
start_term t1 8 --id "$odd" --logon-retry 0
start_term t2 9 --id "$wide" --logon-retry 0
wait_for "$work/t1.out" "recv logon-ack"
wait_for "$work/t2.out" "recv logon-ack"
wait_retained "$P/terminals/$odd_level/state" '.online and .user == "a/b+c#%"'
wait_retained "$P/terminals/$wide_level/state" '.online'
# Ready once the retained states have come to it: records and states only.
subscribe records -t "$P/terminals/+/+"
wait_message "$work/records.out" "$P/terminals/$odd_level/state" '.online'
echo "odd data" >&8
wait_message "$work/all.out" "$P/terminals/$odd_level/data" '.utf8 == "odd data" and .user == "a/b+c#%"'

# Commands on the encoded levels reach their terminals.
pub "$P/commands/terminals/$odd_level/send" "to the odd one"
pub "$P/commands/terminals/$wide_level/send" "to the wide one"
wait_for "$work/t1.out" '"to the odd one"'
wait_for "$work/t2.out" '"to the wide one"'

# Every message under P/commands/ is answered, however wrong its topic (the
# mutation that shows it: an unknown terminal command left unanswered).
C=$P/commands
bad=(
  "$C/terminals/$odd_level/bogus|.command == \"bogus\" and .text == \"unknown terminal command (docs/mqtt.md lists them)\""
  "$C/terminals/$odd_level/send/extra|.command == \"send/extra\" and (.text | startswith(\"unknown terminal command\"))"
  "$C/terminals/a%2fb/send|.text | contains(\"is not an encoded terminal id\")"
  "$C/terminals/$odd_level|.text | startswith(\"not a command topic: a terminal command is\")"
  "$C/bogus|.text | startswith(\"not a command topic: commands are under\")"
  "$C/centre/Users|.text | startswith(\"not a command topic: a centre command is one word\")"
  "$C/centre/frob|.command == \"frob\" and .text == \"unknown command (help lists them)\""
)
for b in "${bad[@]}"; do pub "${b%%|*}" "bad $RANDOM"; done
pub "$C/centre/users" ""
wait_message "$work/all.out" "$P/results" '.command == "users" and .ok and .online == 2'
for b in "${bad[@]}"; do
  wait_message "$work/all.out" "$P/results" ".topic == \"${b%%|*}\" and .ok == false and (${b#*|})"
done
[[ $(payloads "$work/all.out" "$P/results" | wc -l) -eq $((${#bad[@]} + 3)) ]] ||
  fail "not one answer per command: $(payloads "$work/all.out" "$P/results" | wc -l)"
[[ $(count "$work/t1.out" "recv data") -eq 1 ]] || fail "a bad command reached the terminal"

# The subscriber of records saw records and states, no command payloads.
# (the subscriber's own readiness message aside)
others=$(grep -v '^quarn-test/ready/' "$work/records.out" | sed 's/^[^ ]* //' |
  jq -c 'select(.event != "record" and (has("online") | not))' 2>&1 || echo "not JSON")
[[ -z $others ]] || fail "other than records and states on $P/terminals/+/+: $others"
[[ $(count "$work/records.out" '"type":"data"') -eq 1 ]] || fail "not the one data record on $P/terminals/+/+"

echo "stop" >&7
wait_exit "$dsc_pid" "quarn-dsc"
echo "PASS"
