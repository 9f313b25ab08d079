#!/usr/bin/env bash
# examples/quarn-dsc.service: systemd-analyze verify takes it without a
# word (where systemd-analyze is at hand), and so it does its MQTT lines
# taken in; the sandbox of both scores at most 2.0 in systemd-analyze
# security (1.1 when written); and its ExecStart, run as systemd runs it (no
# input, output to nowhere), serves and logs until SIGTERM, with
# ExecReload's SIGHUP reopening the log.
# Usage: test_unit.sh UNIT DSC TERM
set -euo pipefail
unit=$1 dsc=$2 term=$3 proto=()
. "$(dirname "$0")/lib.sh"
tools_init
skipped=0

# The unit as installed, pointed at this build's program, and with the
# lines of the MQTT gateway taken in as its comment says.
sed "s#/usr/local/bin/quarn-dsc#$dsc#" "$unit" >"$work/quarn-dsc.service"
sed -E 's/^#(LoadCredential|ExecStart)/\1/' "$work/quarn-dsc.service" >"$work/quarn-dsc-mqtt.service"
[[ $(grep -c '^LoadCredential=mqtt-password:' "$work/quarn-dsc-mqtt.service") -eq 1 ]] ||
  fail "the unit has no LoadCredential line for the MQTT password to take in"
if command -v systemd-analyze >/dev/null; then
  for u in quarn-dsc quarn-dsc-mqtt; do
    status=0
    out=$(systemd-analyze verify "$work/$u.service" 2>&1) || status=$?
    [[ $status -eq 0 && -z $out ]] || fail "systemd-analyze verify $u: status $status: $out"
    out=$(systemd-analyze security --offline=true "$work/$u.service" 2>&1 | tail -n 1)
    score=$(sed -nE 's/.*Overall exposure level for [^:]*: ([0-9.]+) .*/\1/p' <<<"$out")
    [[ -n $score ]] || fail "no exposure level in: $out"
    awk -v s="$score" 'BEGIN { exit !(s <= 2.0) }' || fail "$u.service is exposed: $out"
    echo "$u.service: exposure $score"
  done
else
  echo "skipped: systemd-analyze verify (no systemd-analyze here; Debian's systemd package has it)"
  skipped=1
fi

# Its command line, with the log in the scratch directory and a free port.
exec_start=$(sed -n 's/^ExecStart=//p' "$work/quarn-dsc.service")
[[ $exec_start == "$dsc --port 5001 --log /var/log/quarn-dsc/quarn-dsc.log" ]] ||
  fail "ExecStart changed ($exec_start): adjust this test"
grep -qx "StandardInput=null" "$unit" || fail "the unit gives quarn-dsc an input"
grep -qx 'ExecReload=/bin/kill -HUP $MAINPID' "$unit" || fail "ExecReload is not SIGHUP"
log=$work/quarn-dsc.log
started_or_ended() { grep -qE "started: |start_failed" "$log" 2>/dev/null || ! kill -0 "$dsc_pid" 2>/dev/null; }
for attempt in 1 2 3 4 5; do
  port=$((20000 + RANDOM % 30000))
  "$dsc" --port "$port" --log "$log" </dev/null >/dev/null 2>"$work/stderr.out" &
  dsc_pid=$!
  pids+=("$dsc_pid")
  wait_until 5 started_or_ended || true
  grep -qF "started: " "$log" 2>/dev/null && break
  wait "$dsc_pid" || true
  grep -qF "10048 (address in use" "$work/stderr.out" || fail "no start: $(cat "$work/stderr.out")"
done
wait_for "$log" "end of input: the console is closed; the service runs on"
still_running "$dsc_pid" "quarn-dsc under the unit's conditions" 0.5
"$term" --port "$port" --id 13100000001 --data x --interval 50 >"$work/t.out" 2>&1 &
pids+=($!)
wait_for "$log" "  13100000001  data  "
mv "$log" "$log.1"
kill -HUP "$dsc_pid"
wait_for "$log" "log reopened: $log"
kill -TERM "$dsc_pid"
wait_exit "$dsc_pid" "quarn-dsc" 0 5
wait_for "$log" "stopped: "
[[ -s $work/stderr.out ]] && fail "quarn-dsc wrote to standard error: $(cat "$work/stderr.out")"

# The MQTT lines' command line, with the password where LoadCredential puts
# it (%d: a folder only the service's user reads, the file 0400), against a
# broker of the test's own that knows the unit's user.
. "$(dirname "$0")/mqtt_lib.sh"
mqtt_user=centre
start_broker
mkdir -m 500 "$work/credentials"
cp "$work/password" "$work/credentials/mqtt-password"
chmod 400 "$work/credentials/mqtt-password"
mqtt_start=$(sed -n 's/^ExecStart=\(.\)/\1/p' "$work/quarn-dsc-mqtt.service" | tail -n 1)
[[ $mqtt_start == *" --mqtt mqtt://broker.example:1883 --mqtt-user centre --mqtt-password-file %d/mqtt-password" ]] ||
  fail "the MQTT ExecStart changed ($mqtt_start): adjust this test"
mqtt_start=${mqtt_start//%d/$work/credentials}
mqtt_start=${mqtt_start/broker.example:1883/127.0.0.1:$broker_port}
mqtt_start=${mqtt_start/--port 5001/--port $port}
mqtt_start=${mqtt_start//\/var\/log\/quarn-dsc\//$work/mqtt-}
read -ra words <<<"$mqtt_start"
"${words[@]}" </dev/null >/dev/null 2>"$work/stderr.out" &
dsc_pid=$!
pids+=("$dsc_pid")
wait_for "$work/mqtt-quarn-dsc.log" "mqtt: connected to 127.0.0.1:$broker_port"
kill -TERM "$dsc_pid"
wait_exit "$dsc_pid" "quarn-dsc with the MQTT lines" 0 10
[[ -s $work/stderr.out ]] && fail "quarn-dsc wrote to standard error: $(cat "$work/stderr.out")"
[[ $skipped -eq 1 ]] && exit 77
echo "PASS"
