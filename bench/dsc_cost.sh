#!/usr/bin/env bash
# What quarn-dsc itself costs (docs/scaling.md, bench/README.md):
#  1. processor time per record: one centre (--tcp --ack, message work
#     mode) and `quarn-term --tcp --count TERMINALS` against it, with the
#     records printed readable to a file, as --json to a file, and with
#     --log FILE and standard output to /dev/null (as the service unit runs
#     it). The centre's user + system time over the run, over the records it
#     printed; the swarm's own rate beside it (the load is paced, so the
#     generator is not the limit: its summary says what it sent).
#  2. idle wake-ups: a centre with its console open and no terminal, in each
#     work mode over UDP and TCP (and with --mqtt to a broker of its own when
#     Mosquitto is installed): the context switches of all its threads per
#     second, and those of its main thread alone.
# Not a test: it runs for about a minute. Everything runs on 127.0.0.1; every
# process started here is ended here.
#
# Usage: bench/dsc_cost.sh [BUILD_DIR]   (default build/linux)
# Environment: TERMINALS (500), FRAMES per terminal (100), INTERVAL ms
# between a terminal's frames (50: 10,000 frames/s offered by 500),
# IDLE_SECONDS per idle row (5), PARTS ("cost idle").
set -euo pipefail
cd "$(dirname "$0")/.."
bin=$(cd "${1:-build/linux}" && pwd)
terminals=${TERMINALS:-500} frames=${FRAMES:-100} interval=${INTERVAL:-50}
idle_seconds=${IDLE_SECONDS:-5} parts=${PARTS:-cost idle}
work=$(mktemp -d)
started=()
cleanup() {
  local p
  for p in "${started[@]}"; do kill "$p" 2>/dev/null || true; done
  exec 3>&- 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

tick=$(getconf CLK_TCK)
# cpu PID: the processor seconds the process has used (user + system; its
# ended threads included).
cpu() { awk -v t="$tick" '{ print ($14 + $15) / t }' "/proc/$1/stat"; }
# switches PID [main]: context switches (voluntary and not) of all the
# process's threads, or of its main thread alone.
switches() {
  local files=("/proc/$1/task/"*/status)
  [[ ${2:-} == main ]] && files=("/proc/$1/status")
  awk '/^(non)?voluntary_ctxt_switches:/ { n += $2 } END { print n }' "${files[@]}" 2>/dev/null
}
free_port() { echo $((20000 + RANDOM % 30000)); }

# start_dsc OUT ARGS...: a centre on a free port, its console a fifo held
# open on descriptor 3, its standard output to OUT; sets dsc_pid and port.
start_dsc() {
  local out=$1 i
  shift
  rm -f "$work/console"
  mkfifo "$work/console"
  exec 3<>"$work/console"
  for _ in 1 2 3 4 5; do
    port=$(free_port)
    "$bin/quarn-dsc" --port "$port" "$@" <"$work/console" >"$out" 2>"$work/dsc.err" 3>&- &
    dsc_pid=$!
    started+=("$dsc_pid")
    for ((i = 0; i < 100; i++)); do
      grep -q "started\|did not start" "$out" "$work/dsc.err" "$work/dsc.log" 2>/dev/null && break
      sleep 0.05
    done
    grep -q "started" "$out" "$work/dsc.log" 2>/dev/null && return 0
    wait "$dsc_pid" || true
  done
  echo "dsc_cost: no centre started: $(cat "$work/dsc.err")" >&2
  exit 1
}

stop_dsc() {
  exec 3>&-
  kill "$dsc_pid" 2>/dev/null || true
  wait "$dsc_pid" 2>/dev/null || true
}

# records FILE: the records a centre printed to FILE.
records() {
  if grep -q '"event":"started"' "$1"; then grep -c '"event":"record"' "$1"
  else grep -cE '^[0-9-]+ [0-9:]+  [^ ]+  (logon|logout|data|data-not-online)  ' "$1"; fi
}

# cost NAME ARGS...: one run of the swarm against a centre started with ARGS;
# the records are counted in $work/NAME (the log with --log, else its output).
cost() {
  local name=$1 out=$work/$1 counted n last before after
  shift
  rm -f "$work/dsc.log"
  if [[ " $* " == *" --log "* ]]; then
    start_dsc /dev/null "$@"
    counted=$work/dsc.log
  else
    start_dsc "$out" "$@"
    counted=$out
  fi
  sleep 0.5
  before=$(cpu "$dsc_pid")
  "$bin/quarn-term" --tcp --port "$port" --count "$terminals" --frames "$frames" \
    --interval "$interval" --id 13900000000 --data "bench" >"$work/swarm.out" 2>&1 || true
  # The centre prints what it still holds: until its count stands still.
  last=-1
  for _ in $(seq 100); do
    n=$(records "$counted")
    [[ $n -eq $last ]] && break
    last=$n
    sleep 0.2
  done
  after=$(cpu "$dsc_pid")
  stop_dsc
  local summary rate
  summary=$(grep '^summary:' "$work/swarm.out" || echo "summary: none")
  rate=$(sed -n 's/.*rate \([0-9.]*\) frames.*/\1/p' <<<"$summary")
  awk -v n="$n" -v b="$before" -v a="$after" -v name="$name" -v rate="${rate:-?}" \
    -v sent="$(sed -n 's/.*frames sent \([0-9]*\),.*/\1/p' <<<"$summary")" \
    'BEGIN { printf "%-8s records %7d  processor %6.2f s  %6.1f us a record   (swarm: %s frames sent, %s frames/s)\n",
             name, n, a - b, n ? (a - b) * 1e6 / n : 0, sent, rate }'
}

# alive: the centre still runs, or the run ends saying why not.
alive() {
  kill -0 "$dsc_pid" 2>/dev/null && return 0
  echo "dsc_cost: the centre ended: $(cat "$work/dsc.err")" >&2
  exit 1
}

# idle NAME ARGS...: the wake-ups of an idle centre started with ARGS.
idle() {
  local name=$1 s0 m0 s1 m1
  shift
  start_dsc "$work/idle.out" "$@"
  sleep 1
  alive
  s0=$(switches "$dsc_pid") m0=$(switches "$dsc_pid" main)
  local c0
  c0=$(cpu "$dsc_pid")
  sleep "$idle_seconds"
  alive
  s1=$(switches "$dsc_pid") m1=$(switches "$dsc_pid" main)
  local c1 threads
  c1=$(cpu "$dsc_pid")
  threads=$(ls "/proc/$dsc_pid/task" | wc -l)
  stop_dsc
  awk -v name="$name" -v s=$((s1 - s0)) -v m=$((m1 - m0)) -v t="$idle_seconds" -v th="$threads" \
    -v c="$(echo "$c1 - $c0" | bc)" \
    'BEGIN { printf "%-22s %2d threads  wake-ups %7.1f/s  main thread %7.1f/s  processor %5.1f ms/s\n",
             name, th, s / t, m / t, c * 1000 / t }'
}

echo "quarn-dsc: $bin/quarn-dsc ($(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg))"
if [[ " $parts " == *" cost "* ]]; then
  echo "== processor time per record: $terminals TCP terminals, $frames frames each every $interval ms, --tcp --ack, message work mode"
  cost plain --tcp --ack
  cost json --tcp --ack --json
  cost log --tcp --ack --log "$work/dsc.log"
fi
if [[ " $parts " == *" idle "* ]]; then
  echo "== idle: console open, no terminal, $idle_seconds s each"
  for proto in udp tcp; do
    flag=()
    [[ $proto == tcp ]] && flag=(--tcp)
    for mode in message nonblocking blocking; do idle "$proto $mode" "${flag[@]}" --mode "$mode"; done
  done
  if command -v mosquitto >/dev/null; then
    broker_port=$(free_port)
    printf "user %s\nlistener %s 127.0.0.1\nallow_anonymous true\nlog_dest none\n" "$(id -un)" "$broker_port" >"$work/mosquitto.conf"
    mosquitto -c "$work/mosquitto.conf" 2>/dev/null &
    started+=($!)
    for _ in $(seq 50); do mosquitto_pub -p "$broker_port" -t probe -n 2>/dev/null && break; sleep 0.1; done
    idle "udp message --mqtt" --mqtt "mqtt://127.0.0.1:$broker_port"
  fi
fi
