# Helpers of the MQTT gateway's tests, sourced after lib.sh: a Mosquitto
# broker of the test's own on a free loopback port (its config, password
# file and persistence in $work/broker), and clients that log in to it.

# quarn-dsc refuses a password file that other users may read: the files
# these tests make are their owner's alone.
umask 077

mqtt_user=quarn
mqtt_secret=not-on-any-command-line-4711
# Arguments every client of the broker takes (a test over TLS sets its own).
mqtt_client=()

# start_broker: makes the config on the first call and starts the broker on
# $broker_port (a free one, found on the first call); sets $broker_pid.
start_broker() {
  local attempt
  mkdir -p "$work/broker"
  if [[ -z ${broker_port:-} ]]; then
    mosquitto_passwd -c -b "$work/broker/passwd" "$mqtt_user" "$mqtt_secret" || fail "mosquitto_passwd"
    printf '%s\n' "$mqtt_secret" >"$work/password"
    # A port the system gave out just before: one picked at random is often
    # held by another program's connection on a loaded machine.
    for attempt in 1 2 3 4 5; do
      broker_port=$(free_port)
      run_broker && return 0
    done
    fail "no free port for the broker"
  fi
  run_broker || fail "the broker did not start again on $broker_port"
}

run_broker() {
  # As root the broker would turn into the user mosquitto, who cannot read
  # the test's files: it stays the user running the test.
  cat >"$work/broker/mosquitto.conf" <<EOF
user $(id -un)
listener $broker_port 127.0.0.1
${broker_extra:-}
allow_anonymous false
password_file $work/broker/passwd
persistence true
persistence_location $work/broker/
log_dest stdout
log_type error
log_type warning
log_type notice
EOF
  mosquitto -c "$work/broker/mosquitto.conf" >>"$work/broker.out" 2>&1 6>&- 7>&- 8>&- 9>&- &
  broker_pid=$!
  pids+=("$broker_pid")
  wait_until 5 broker_answers && kill -0 "$broker_pid" 2>/dev/null
}
# (the look ends when the broker has ended: its port was taken)
broker_answers() {
  kill -0 "$broker_pid" 2>/dev/null || return 0
  mosquitto_pub "${mqtt_client[@]}" -p "$broker_port" -u "$mqtt_user" -P "$mqtt_secret" -t probe -n 2>/dev/null
}

stop_broker() {
  kill -TERM "$broker_pid"
  wait "$broker_pid" 2>/dev/null || true
}

mqtt_auth=()
mqtt_args() { mqtt_auth=("${mqtt_client[@]}" -p "$broker_port" -u "$mqtt_user" -P "$mqtt_secret" -V mqttv5); }

# subscribe NAME ARGS...: mosquitto_sub printing "topic payload" lines into
# $work/NAME.out (FORMAT=... before the call: another -F format, which must
# begin with %t); sets $sub_pid. Returns once the subscriber has shown that
# its subscriptions stand: it also subscribes to quarn-test/ready/NAME, and
# a message published there until one comes out proves it.
subscribe() {
  local name=$1
  shift
  mqtt_args
  mosquitto_sub "${mqtt_auth[@]}" -q 1 -F "${FORMAT:-%t %p}" "$@" -t "quarn-test/ready/$name" \
    >"$work/$name.out" 2>&1 6>&- 7>&- 8>&- 9>&- &
  sub_pid=$!
  pids+=("$sub_pid")
  wait_until 15 subscriber_ready "$name" || fail "the subscriber $name received nothing"
}

subscriber_ready() {
  grep -qF "quarn-test/ready/$1 " "$work/$1.out" && return 0
  mosquitto_pub "${mqtt_auth[@]}" -t "quarn-test/ready/$1" -m ready 2>/dev/null || true
  return 1
}

# pub TOPIC PAYLOAD [ARGS...]: one message at QoS 1.
pub() {
  local topic=$1 payload=$2
  shift 2
  mqtt_args
  mosquitto_pub "${mqtt_auth[@]}" -q 1 -t "$topic" -m "$payload" "$@" || fail "mosquitto_pub $topic"
}

# retained TOPIC: the retained message of TOPIC (empty when none).
retained() {
  mqtt_args
  mosquitto_sub "${mqtt_auth[@]}" -t "$1" -C 1 -W 3 --retained-only -F '%p' 2>/dev/null
}

# wait_retained TOPIC JQ: bounded wait for the retained message of TOPIC to pass JQ.
wait_retained() {
  wait_until 6 retained_is "$1" "$2" || fail "the retained $1 is not $2 but: $(retained "$1")"
}
retained_is() { retained "$1" | jq -e "$2" >/dev/null 2>&1; }

# payloads FILE TOPIC: the payloads that came on TOPIC, one a line.
payloads() { awk -v t="$2" '$1 == t { sub(/^[^ ]+ /, ""); print }' "$1"; }

# wait_message FILE TOPIC JQ: bounded wait for a payload on TOPIC that passes JQ.
wait_message() {
  wait_until 15 has_message "$1" "$2" "$3" || fail "no message on $2 with $3 in $(basename "$1")"
}
has_message() { payloads "$1" "$2" | jq -e -s "any(.[]; $3)" >/dev/null 2>&1; }

# wait_messages FILE TOPIC N: bounded wait for N payloads on TOPIC.
wait_messages() {
  wait_until 15 has_messages "$1" "$2" "$3" || fail "fewer than $3 messages on $2 in $(basename "$1")"
}
has_messages() { [[ $(payloads "$1" "$2" | wc -l) -ge $3 ]]; }

# start_gateway NAME FD ARGS...: quarn-dsc --json bridged to the broker, on
# a free port; waits until it is connected.
start_gateway() {
  local name=$1 fd=$2
  shift 2
  start_dsc "$name" "$fd" --json --mqtt "mqtt://127.0.0.1:$broker_port" --mqtt-user "$mqtt_user" \
    --mqtt-password-file "$work/password" "$@"
  wait_for "$work/$name.out" '"event":"mqtt_connected"'
}

# free_port: a port the system gave to a socket just closed.
free_port() { /usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
