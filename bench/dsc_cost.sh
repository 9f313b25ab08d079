#!/usr/bin/env bash
# What quarn-dsc itself costs (docs/scaling.md, bench/README.md):
#  1. processor time per record: one centre (--tcp --ack, message work
#     mode) and `quarn-term --tcp --count TERMINALS` against it, with the
#     records printed readable to a file, as --json to a file, and with
#     --log FILE and standard output to /dev/null (as the service unit runs
#     it), and as --json to a file with --store FILE. The centre's user +
#     system time over the run, and its main thread's, over the records it
#     printed; the swarms' own rate beside it (their summaries say what they
#     sent, and how much the centre acknowledged).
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
# IDLE_SECONDS per idle row (5), PARTS ("cost idle"), SWARMS (1): quarn-term
# processes sharing the terminals (one is a single thread: near 60,000
# frames/s is its own limit), ACK (1): the centre acknowledges data frames
# (--ack), 0: it does not (the frames are counted as the centre's records).
set -euo pipefail
cd "$(dirname "$0")/.."
bin=$(cd "${1:-build/linux}" && pwd)
terminals=${TERMINALS:-500} frames=${FRAMES:-100} interval=${INTERVAL:-50} swarms=${SWARMS:-1}
ack=${ACK:-1}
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
# main_cpu PID: those of its main thread alone (the event loop: the reads,
# the records' lines and their writing).
main_cpu() { awk -v t="$tick" '{ print ($14 + $15) / t }' "/proc/$1/task/$1/stat"; }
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

# swarm: SWARMS quarn-term processes sharing the terminals against $port
# (one is a single thread, and its own rate is the limit of what it offers);
# their summaries in $work/swarm.out.
swarm() {
  # Without acknowledgements a swarm ends when nothing has moved for --wait
  # ms; its rate counts that wait, so it is kept short.
  local s pids=() wait=()
  [[ $ack == 1 ]] || wait=(--wait 300)
  for ((s = 0; s < swarms; s++)); do
    "$bin/quarn-term" --tcp --port "$port" --count $((terminals / swarms)) --frames "$frames" \
      --interval "$interval" --id $((13900000000 + s * 10000)) --data "bench" "${wait[@]}" \
      >"$work/swarm.$s.out" 2>&1 &
    pids+=($!)
  done
  for s in "${pids[@]}"; do wait "$s" || true; done
  cat "$work"/swarm.*.out >"$work/swarm.out"
  rm -f "$work"/swarm.*.out
}

# rates: the swarms' summed rate (they ran side by side) and what they sent
# and saw acknowledged, from $work/swarm.out.
rates() {
  local summary quiet=0
  summary=$(grep '^summary:' "$work/swarm.out" || echo "summary: none")
  # Without acknowledgements the quiet wait at the end is taken out of
  # each swarm's time (sent / rate).
  [[ $ack == 1 ]] || quiet=0.3
  rate=$(sed -n 's/.*frames sent \([0-9]*\),.*rate \([0-9.]*\) frames.*/\1 \2/p' <<<"$summary" |
    awk -v q="$quiet" '$2 > 0 { t = $1 / $2 - q; if (t > 0) r += $1 / t } END { printf "%.0f", r }')
  sent=$(sed -n 's/.*frames sent \([0-9]*\),.*/\1/p' <<<"$summary" | awk '{ n += $1 } END { print n + 0 }')
  acked=$(sed -n 's/.*acks received \([0-9]*\),.*/\1/p' <<<"$summary" | awk '{ n += $1 } END { print n + 0 }')
}

# generator: the same swarms against bench's ack_sink (answers logons and
# data, keeps and prints nothing): the load generator's own capacity.
generator() {
  local sink=$bin/ack_sink
  [[ -x $sink ]] || sink=$bin/bench/ack_sink
  [[ -x $sink ]] || { echo "generator: no ack_sink in $bin"; return 0; }
  local sink_pid i
  for _ in 1 2 3 4 5; do
    port=$(free_port)
    "$sink" "$port" 2>"$work/sink.err" &
    sink_pid=$!
    started+=("$sink_pid")
    # Until it accepts; a port in use ends it, and another is tried.
    for ((i = 0; i < 50; i++)); do
      (exec 9<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break 2
      kill -0 "$sink_pid" 2>/dev/null || break
      sleep 0.1
    done
    kill "$sink_pid" 2>/dev/null || true
    wait "$sink_pid" 2>/dev/null || true
  done
  local keep_ack=$ack
  ack=1  # the sink acknowledges every frame
  swarm
  rates
  ack=$keep_ack
  kill "$sink_pid" 2>/dev/null || true
  wait "$sink_pid" 2>/dev/null || true
  printf "%-8s the swarms against ack_sink: %s frames sent, %s acknowledged, %s frames/s\n" \
    generator "$sent" "$acked" "$rate"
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
  before=$(cpu "$dsc_pid") main_before=$(main_cpu "$dsc_pid")
  swarm
  # The centre prints what it still holds: until its count stands still.
  last=-1
  for _ in $(seq 100); do
    n=$(records "$counted")
    [[ $n -eq $last ]] && break
    last=$n
    sleep 0.2
  done
  after=$(cpu "$dsc_pid") main_after=$(main_cpu "$dsc_pid")
  stop_dsc
  local rate sent acked
  rates
  awk -v n="$n" -v b="$before" -v a="$after" -v mb="$main_before" -v ma="$main_after" \
    -v name="$name" -v rate="${rate:-?}" \
    -v sent="$sent" -v acked="$acked" \
    'BEGIN { printf "%-8s records %7d  processor %6.2f s  %6.1f us a record (main thread %5.1f)   (swarm: %s frames sent, %s acknowledged, %s frames/s)\n",
             name, n, a - b, n ? (a - b) * 1e6 / n : 0, n ? (ma - mb) * 1e6 / n : 0, sent, acked, rate }'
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
  ackflag=()
  [[ $ack == 1 ]] && ackflag=(--ack)
  echo "== processor time per record: $terminals TCP terminals ($swarms swarms), $frames frames each every $interval ms, --tcp ${ackflag[*]}, message work mode"
  generator
  cost plain --tcp "${ackflag[@]}"
  cost json --tcp "${ackflag[@]}" --json
  cost log --tcp "${ackflag[@]}" --log "$work/dsc.log"
  # With the store every record is also kept in SQLite (docs/store.md).
  rm -f "$work"/store.db*
  cost store --tcp "${ackflag[@]}" --json --store "$work/store.db"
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
