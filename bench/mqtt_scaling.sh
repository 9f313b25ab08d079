#!/usr/bin/env bash
# The gateway under load (docs/scaling.md): CENTRES quarn-dsc --tcp --mqtt
# through one Mosquitto, each with `quarn-term --count TERMINALS` against
# it, every frame stamped with its send time, and one subscriber at QoS 1
# on every data record. Prints records per second end to end, terminal to
# subscriber latency p50/p99, records lost and duplicated, and processor
# time per record of quarn-dsc and the broker; first the load generator's
# own capacity (the same swarms against centres without --mqtt).
# Everything runs on 127.0.0.1; every process started here is ended here.
#
# Usage: bench/mqtt_scaling.sh [BUILD_DIR]   (default build/linux)
# Environment: CENTRES (4), TERMINALS (500), FRAMES per terminal (40),
# INTERVAL ms between a terminal's frames (100).
set -euo pipefail
cd "$(dirname "$0")/.."
bin=$(cd "${1:-build/linux}" && pwd)
centres=${CENTRES:-4} terminals=${TERMINALS:-500} frames=${FRAMES:-40} interval=${INTERVAL:-100}
work=$(mktemp -d)
started=()
cleanup() {
  local p
  for p in "${started[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  [[ -n ${KEEP:-} ]] || rm -rf "$work"
}
trap cleanup EXIT

tick=$(getconf CLK_TCK)
# cpu PID: the processor seconds the process has used (user + system).
cpu() { awk -v t="$tick" '{ print ($14 + $15) / t }' "/proc/$1/stat"; }
free_port() { echo $((20000 + RANDOM % 30000)); }

for _ in 1 2 3 4 5; do
  broker_port=$(free_port)
  cat >"$work/mosquitto.conf" <<EOF
user $(id -un)
listener $broker_port 127.0.0.1
allow_anonymous true
max_queued_messages 0
log_dest none
EOF
  mosquitto -c "$work/mosquitto.conf" 2>/dev/null &
  broker=$!
  started+=("$broker")
  for _ in $(seq 50); do mosquitto_pub -p "$broker_port" -t probe -n 2>/dev/null && break; sleep 0.1; done
  kill -0 "$broker" 2>/dev/null && mosquitto_pub -p "$broker_port" -t probe -n 2>/dev/null && break
done

# run_swarms MQTT(0|1): the centres and their swarms; the summaries in
# $work/swarm-N.out, the centres' processor time in $dsc_cpu.
run_swarms() {
  local with_mqtt=$1 i pids=() dsc=() ports=() args
  for ((i = 0; i < centres; i++)); do
    # Another program may hold a port picked at random: a few tries.
    for _ in 1 2 3 4 5; do
      ports[i]=$(free_port)
      args=(--tcp --ack --port "${ports[i]}")
      [[ $with_mqtt -eq 1 ]] && args+=(--mqtt "mqtt://127.0.0.1:$broker_port" --mqtt-prefix "bench/$i")
      "$bin/quarn-dsc" "${args[@]}" </dev/null >"$work/dsc-$i.out" 2>&1 &
      dsc[i]=$!
      started+=("${dsc[i]}")
      for _ in $(seq 100); do
        grep -q "started:\|did not start" "$work/dsc-$i.out" && break
        sleep 0.05
      done
      grep -q "started:" "$work/dsc-$i.out" && break
      wait "${dsc[i]}" || true
    done
    for _ in $(seq 100); do
      [[ $with_mqtt -eq 0 ]] || grep -q "mqtt: connected" "$work/dsc-$i.out" && break
      sleep 0.05
    done
  done
  local before=0
  for ((i = 0; i < centres; i++)); do before=$(echo "$before + $(cpu "${dsc[i]}")" | bc); done
  broker_before=$(cpu "$broker")
  for ((i = 0; i < centres; i++)); do
    "$bin/quarn-term" --tcp --port "${ports[i]}" --count "$terminals" --frames "$frames" \
      --interval "$interval" --stamp --id "$((13900000000 + i * 1000))" --data "bench $i" \
      >"$work/swarm-$i.out" 2>&1 &
    pids[i]=$!
  done
  swarm_cpu=0
  for ((i = 0; i < centres; i++)); do
    wait "${pids[i]}" || true
  done
  # The broker hands the last records on to the subscriber.
  sleep 2
  local after=0
  for ((i = 0; i < centres; i++)); do after=$(echo "$after + $(cpu "${dsc[i]}")" | bc); done
  dsc_cpu=$(echo "$after - $before" | bc)
  broker_cpu=$(echo "$(cpu "$broker") - $broker_before" | bc)
  for ((i = 0; i < centres; i++)); do kill "${dsc[i]}"; wait "${dsc[i]}" 2>/dev/null || true; done
}

sent_total() { grep -h '^summary:' "$work"/swarm-*.out | sed 's/.*frames sent \([0-9]*\),.*/\1/' | paste -sd+ | bc; }
rate_total() { grep -h '^summary:' "$work"/swarm-*.out | sed 's/.*rate \([0-9.]*\) frames.*/\1/' | paste -sd+ | bc; }

echo "== the load generator alone: $centres x $terminals TCP terminals, $frames frames each every $interval ms, centres without --mqtt"
run_swarms 0
echo "frames sent $(sent_total), $(rate_total) frames/s in all (the swarms' own count)"
grep -h '^summary:' "$work"/swarm-*.out | sed 's/^/  /'
echo "quarn-dsc processor time $dsc_cpu s"

echo "== through Mosquitto: the same load, centres with --mqtt, one subscriber at QoS 1"
mosquitto_sub -p "$broker_port" -V mqttv5 -q 1 -t 'bench/+/terminals/+/data' -F '%U %p' >"$work/sub.out" &
sub=$!
started+=("$sub")
sleep 0.5
run_swarms 1
kill "$sub"
grep -h '^summary:' "$work"/swarm-*.out | sed 's/^/  /'
grep -h 'mqtt: dropped\|not delivered' "$work"/dsc-*.out | head -5 || true
python3 - "$work/sub.out" "$(sent_total)" "$dsc_cpu" "$broker_cpu" <<'EOF'
import json, sys
path, sent, dsc_cpu, broker_cpu = sys.argv[1], int(sys.argv[2]), float(sys.argv[3]), float(sys.argv[4])
lat, seen, dup, first, last = [], set(), 0, None, None
for line in open(path, encoding="utf-8", errors="replace"):
    at, _, payload = line.partition(" ")
    try:
        rec = json.loads(payload)
    except ValueError:
        continue
    words = rec["utf8"].split()
    key = (rec["user"], words[2])
    if key in seen:
        dup += 1
        continue
    seen.add(key)
    t_recv = float(at)
    t_sent = int(words[3][2:]) / 1e6
    lat.append((t_recv - t_sent) * 1000)
    first = t_recv if first is None else min(first, t_recv)
    last = t_recv if last is None else max(last, t_recv)
lat.sort()
got = len(lat)
pct = lambda p: lat[min(len(lat) - 1, int(p * (len(lat) - 1) + 0.5))] if lat else 0
span = (last - first) if got > 1 else 0
print(f"records sent {sent}, received {got}, lost {sent - got}, duplicated {dup}")
print(f"end to end {got / span if span else 0:.0f} records/s over {span:.1f} s")
print(f"terminal to subscriber latency p50 {pct(0.50):.2f} ms, p99 {pct(0.99):.2f} ms, max {lat[-1] if lat else 0:.2f} ms")
print(f"processor time per record: quarn-dsc {dsc_cpu / max(got, 1) * 1e6:.1f} us "
      f"({dsc_cpu:.2f} s for {got}), broker {broker_cpu / max(got, 1) * 1e6:.1f} us ({broker_cpu:.2f} s)")
EOF
