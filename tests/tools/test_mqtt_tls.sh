#!/usr/bin/env bash
# quarn-dsc over TLS to a Mosquitto broker whose authority and certificates
# the test makes with openssl: mqtts:// with --mqtt-cafile, a wrong
# authority and a host name that the certificate does not carry (refused,
# in words), client certificates (--mqtt-cert, --mqtt-key), and a broker
# that goes away and comes back: tries at the plain back-off, no spinning,
# connected again.
# Usage: test_mqtt_tls.sh DSC TERM
set -euo pipefail
dsc=$1 term=$2 proto=()
here=$(dirname "$0")
. "$here/lib.sh"
tools_init
. "$here/mqtt_lib.sh"

# The authority, the broker's certificate (for 127.0.0.1 only), a client
# certificate, and an authority that signed none of them.
pki=$work/pki
mkdir -p "$pki"
ossl() { openssl "$@" >>"$work/openssl.log" 2>&1 || fail "openssl $1"; }
ossl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=quarn-test-ca -keyout "$pki/ca.key" -out "$pki/ca.crt"
ossl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=other-ca -keyout "$pki/other.key" -out "$pki/other.crt"
printf 'subjectAltName=IP:127.0.0.1\n' >"$pki/server.ext"
ossl req -newkey rsa:2048 -nodes -subj /CN=127.0.0.1 -keyout "$pki/server.key" -out "$pki/server.csr"
ossl x509 -req -in "$pki/server.csr" -CA "$pki/ca.crt" -CAkey "$pki/ca.key" -CAcreateserial -days 2 \
  -extfile "$pki/server.ext" -out "$pki/server.crt"
ossl req -newkey rsa:2048 -nodes -subj /CN=centre-7 -keyout "$pki/client.key" -out "$pki/client.csr"
ossl x509 -req -in "$pki/client.csr" -CA "$pki/ca.crt" -CAkey "$pki/ca.key" -CAcreateserial -days 2 \
  -out "$pki/client.crt"

# Two TLS listeners: one for any client, one that wants a client certificate.
mtls_port=$(free_port)
broker_extra="cafile $pki/ca.crt
certfile $pki/server.crt
keyfile $pki/server.key
listener $mtls_port 127.0.0.1
cafile $pki/ca.crt
certfile $pki/server.crt
keyfile $pki/server.key
require_certificate true"
# The test's clients speak TLS here. (Wrapping the client programs in shell
# functions instead left each subscriber running after the test: its pid
# was that of the subshell around it.)
mqtt_client=(-h 127.0.0.1 --cafile "$pki/ca.crt")
start_broker
tls_gateway() {
  local name=$1 url=$2
  shift 2
  start_dsc "$name" 7 --json --mqtt "$url" --mqtt-user "$mqtt_user" --mqtt-password-file "$work/password" "$@"
}
# disconnected NAME JQ: bounded wait for a failed try whose text passes JQ.
disconnected() {
  wait_for "$work/$1.out" '"event":"mqtt_disconnected"'
  jq -s -e "[.[] | select(.event == \"mqtt_disconnected\")][0].text | $2" "$work/$1.out" >/dev/null ||
    fail "$1: the failure says $(jq -s '[.[] | select(.event == "mqtt_disconnected")][0].text' "$work/$1.out")"
  grep -qF '"event":"mqtt_connected"' "$work/$1.out" && fail "$1 connected"
  echo "stop" >&7
  wait_exit "$dsc_pid" "quarn-dsc"
}

# A wrong authority, and a name the certificate does not carry: refused.
tls_gateway wrongca "mqtts://127.0.0.1:$broker_port" --mqtt-cafile "$pki/other.crt"
disconnected wrongca 'startswith("TLS failed") and contains("certificate verify failed") and contains("other.crt")'
tls_gateway name "mqtts://localhost:$broker_port" --mqtt-cafile "$pki/ca.crt"
disconnected name 'startswith("TLS failed") and contains("does not name the host")'
# The listener that wants a client certificate: refused without one.
tls_gateway nocert "mqtts://127.0.0.1:$mtls_port" --mqtt-cafile "$pki/ca.crt"
disconnected nocert 'startswith("TLS failed")'
tls_gateway cert "mqtts://127.0.0.1:$mtls_port" --mqtt-cafile "$pki/ca.crt" \
  --mqtt-cert "$pki/client.crt" --mqtt-key "$pki/client.key"
wait_for "$work/cert.out" "\"event\":\"mqtt_connected\",\"time\""
echo "stop" >&7
wait_exit "$dsc_pid" "quarn-dsc"

# The right authority: records flow; the broker goes and comes back.
tls_gateway dsc "mqtts://127.0.0.1:$broker_port" --mqtt-cafile "$pki/ca.crt"
wait_for "$work/dsc.out" '"event":"mqtt_connected"'
P=quarn/$port
subscribe all -t "$P/#"
wait_message "$work/all.out" "$P/status" '.online'
start_term t1 8 --id 13900000001 --logon-retry 0
wait_for "$work/t1.out" "recv logon-ack"
echo "over tls" >&8
wait_message "$work/all.out" "$P/terminals/13900000001/data" '.utf8 == "over tls"'
cpu() { awk '{ print $14 + $15 }' "/proc/$dsc_pid/stat"; }
stop_broker
before=$(cpu)
# Tries after 1 and 2 s; each a TLS try like the first, not a spin (the
# mutation that shows it: no look at the hung-up socket of a TLS try, where
# libmosquitto's loop returns at once without an error).
wait_count "$work/dsc.out" '"event":"mqtt_retry"' 2
ticks=$(($(cpu) - before))
[[ $ticks -lt $(($(getconf CLK_TCK) / 2)) ]] || fail "the link used $ticks ticks of CPU while the broker was away"
# A broker that is down is no TLS failure (the mutation that shows it: the
# hung-up socket said to be a handshake the broker ended).
jq -s -e '[.[] | select(.event == "mqtt_disconnected" and (.was_connected | not))] | length >= 1 and
    all(.text == "the connection was refused, or the host is unreachable")' "$work/dsc.out" >/dev/null ||
  fail "the tries while the broker was away: $(jq -s -c 'map(select(.event == "mqtt_disconnected") | .text)' "$work/dsc.out")"
start_broker
wait_count "$work/dsc.out" '"event":"mqtt_connected"' 2
jq -s -e '[.[] | select(.event == "mqtt_disconnected")] | .[1:] | all(.text | contains("Invalid") | not)' \
  "$work/dsc.out" >/dev/null || fail "a later try failed otherwise than the first"
echo "stop" >&7
wait_exit "$dsc_pid" "quarn-dsc"
echo "PASS"
