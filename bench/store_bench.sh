#!/usr/bin/env bash
# The store under load: 500 TCP terminals (quarn-term --count, in SWARMS
# processes) send data frames to quarn-dsc --tcp --ack, with --store and
# without, paced to a load above what the centre takes (OFFERED frames a
# second in all: its capacity) and to the goal's 50,000 (the latency there);
# first flat out against ack_sink (answers logons and data, keeps and prints
# nothing): the load generator's own capacity. Prints, for each: frames
# acknowledged a second and the acknowledgement latency p50/p99 the
# terminals saw (the worst swarm's). With --store an acknowledgement waits
# for its record's commit.
# Everything runs on 127.0.0.1; every process started here is ended here.
#
# Usage: bench/store_bench.sh [BUILD_DIR]   (default build/linux)
# Environment: TERMINALS (500), SWARMS (5), OFFERED frames/s (100000),
# SECONDS_EACH (10), RUNS (3; the best of them is shown, the machine being
# shared).
set -euo pipefail
cd "$(dirname "$0")/.."
bin=$(cd "${1:-build/linux}" && pwd)
terminals=${TERMINALS:-500} swarms=${SWARMS:-5} offered=${OFFERED:-100000}
seconds=${SECONDS_EACH:-10} runs=${RUNS:-3}
per=$((terminals / swarms))
work=$(mktemp -d)
started=()
cleanup() {
  local p
  for p in "${started[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
free_port() { echo $((20000 + RANDOM % 30000)); }

# one_run WHAT LOAD: the centre (or sink) and the swarms at LOAD frames/s in
# all; prints "rate p50 p99".
one_run() {
  local what=$1 load=$2 port centre i pids=() interval frames
  interval=$((terminals * 1000 / load))
  ((interval >= 1)) || interval=1
  frames=$((seconds * 1000 / interval))
  for _ in 1 2 3 4 5; do
    port=$(free_port)
    case $what in
      sink) "$bin/ack_sink" "$port" 2>"$work/centre.err" & ;;
      store) rm -f "$work"/store.db*
             "$bin/quarn-dsc" --tcp --ack --port "$port" --store "$work/store.db" </dev/null >/dev/null 2>"$work/centre.err" & ;;
      plain) "$bin/quarn-dsc" --tcp --ack --port "$port" </dev/null >/dev/null 2>"$work/centre.err" & ;;
    esac
    centre=$!
    sleep 0.5
    kill -0 "$centre" 2>/dev/null && break
  done
  started+=("$centre")
  for ((i = 0; i < swarms; i++)); do
    "$bin/quarn-term" --tcp --port "$port" --count "$per" --id "13$((i + 10))0000000" \
      --frames "$frames" --interval "$interval" --wait 2000 >"$work/swarm-$i.out" 2>&1 &
    pids+=($!)
  done
  wait "${pids[@]}" || true
  kill "$centre" 2>/dev/null || true
  wait "$centre" 2>/dev/null || true
  # summary: ..., frames sent S, acks received A, ..., rate R frames/s, ack latency p50 X ms p99 Y ms
  awk '/^summary:/ {
         for (i = 1; i <= NF; i++) {
           if ($i == "sent") s = $(i + 1) + 0; if ($i == "received") a = $(i + 1) + 0
           if ($i == "rate") r = $(i + 1) + 0; if ($i == "p50") p = $(i + 1) + 0; if ($i == "p99") q = $(i + 1) + 0
         }
         acks += a; t = s / r; if (t > secs) secs = t; if (p > p50) p50 = p; if (q > p99) p99 = q
       }
       END { printf "%.0f %.2f %.2f\n", acks / secs, p50, p99 }' "$work"/swarm-*.out
}

best() {
  local what=$1 load=$2 line best_line="" r
  for ((r = 0; r < runs; r++)); do
    line=$(one_run "$what" "$load")
    if [[ -z $best_line || ${line%% *} -gt ${best_line%% *} ]]; then best_line=$line; fi
  done
  echo "$best_line"
}

echo "store bench: $terminals TCP terminals in $swarms swarms, ${seconds} s a run, best of $runs;" \
     "$(nproc) cores, load $(cut -d' ' -f1 /proc/loadavg)"
printf '%-52s %9s %9s %8s %8s\n' "run" "offered/s" "acked/s" "p50 ms" "p99 ms"
row() {
  local name=$1 what=$2 load=$3 rate p50 p99
  read -r rate p50 p99 <<<"$(best "$what" "$load")"
  printf '%-52s %9s %9s %8s %8s\n' "$name" "$load" "$rate" "$p50" "$p99"
}
row "load generator, flat out, against ack_sink" sink $((terminals * 1000))
row "quarn-dsc --tcp --ack, no store" plain "$offered"
row "quarn-dsc --tcp --ack --store" store "$offered"
row "quarn-dsc --tcp --ack, no store, at the goal" plain 50000
row "quarn-dsc --tcp --ack --store, at the goal" store 50000
echo "goal: --store at least 50000 acknowledged frames/s, beside the run without a store"
